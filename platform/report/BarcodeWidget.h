#pragma once
// The on-screen barcode control of the product register: shows the symbol of a code and gives
// back the code with its computed check digit (the register's automatic 13th digit).
#include "platform/report/Barcode.h"

#include <QWidget>

namespace report {

class BarcodeWidget : public QWidget {
public:
    explicit BarcodeWidget(QWidget* parent = nullptr);

    void SetSymbology(Symbology symbology);
    Symbology GetSymbology() const { return symbology_; }
    void SetShowText(bool show);
    void SetCheckDigit(bool on);

    // The code to show; a code the symbology cannot carry shows no symbol.
    void SetCode(const QString& code);
    QString Code() const { return code_; }
    const BarcodeSymbol& Symbol() const { return symbol_; }

    // EAN-13: the 13-digit code whose last digit is the check digit of the first twelve (empty
    // unless the code is 12 or 13 digits). Code 39: the encoded text, check character included
    // when it is on (empty when the code cannot be encoded).
    QString BarcodeText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Encode();

    Symbology symbology_ = Symbology::Ean13;
    bool showText_ = true;
    bool checkDigit_ = true;
    QString code_;
    BarcodeSymbol symbol_;
};

} // namespace report
