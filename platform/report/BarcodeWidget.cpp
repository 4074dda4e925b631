/*
 * Keeps an encoded symbol in step with the code, symbology and check setting: a change to one of
 * those encodes at once and asks for a repaint, and painting only draws the stored result.
 */
#include "platform/report/BarcodeWidget.h"

#include <QPainter>

namespace report {

BarcodeWidget::BarcodeWidget(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setMinimumSize(120, 50);
}

void BarcodeWidget::SetSymbology(Symbology symbology) {
    symbology_ = symbology;
    Encode();
}

void BarcodeWidget::SetShowText(bool show) {
    showText_ = show;
    update();
}

void BarcodeWidget::SetCheckDigit(bool on) {
    checkDigit_ = on;
    Encode();
}

void BarcodeWidget::SetCode(const QString& code) {
    code_ = code;
    Encode();
}

void BarcodeWidget::Encode() {
    symbol_ = EncodeBarcode(symbology_, code_, checkDigit_);
    update();
}

// For EAN-13 this works from the code, not the symbol, so a wrong 13th digit shows no bars yet
// still returns the corrected number.
QString BarcodeWidget::BarcodeText() const {
    if (symbology_ == Symbology::Ean13) return Ean13WithCheckDigit(code_);
    return symbol_.valid ? symbol_.data : QString();
}

void BarcodeWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double margin = 4;
    PaintBarcode(p, QRectF(margin, margin, width() - 2 * margin, height() - 2 * margin), symbol_, showText_);
}

} // namespace report
