/*
 * Shows a PageModel in a dialog that pages, zooms and prints. Paging and zooming change current_
 * or zoom_, and Refresh then renders that one page anew. The dialog works on its own copy of the
 * model, so what it shows stays the same when the source is prepared again or destroyed. Printing
 * goes from PrintWithDialog through PrintTo to PrintPages, and onPrinted runs only when that
 * succeeds.
 */
#include "platform/report/Preview.h"

#include "platform/report/Render.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>

namespace report {

namespace {

constexpr double kScreenDpi = 96;
constexpr double kMinZoom = 0.25;
// Image memory grows with the square of the zoom: a Letter page at 4.0 is 384 dpi, 3264 x 4224
// pixels, about 55 MB at 4 bytes each.
constexpr double kMaxZoom = 4.0;

QPushButton* Button(QWidget* parent, QHBoxLayout* bar, const QString& text, const QString& tip) {
    auto* b = new QPushButton(text, parent);
    b->setToolTip(tip);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
    // one.
    b->setAutoDefault(false);
    bar->addWidget(b);
    return b;
}

} // namespace

PreviewDialog::PreviewDialog(const PageModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setWindowTitle(model_.title.isEmpty() ? QStringLiteral("Preview") : model_.title);
    resize(900, 1000);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    layout->addLayout(bar);

    auto* first = Button(this, bar, QStringLiteral("|<"), QStringLiteral("First page"));
    auto* prev = Button(this, bar, QStringLiteral("<"), QStringLiteral("Previous page"));
    pageLabel_ = new QLabel(this);
    bar->addWidget(pageLabel_);
    auto* next = Button(this, bar, QStringLiteral(">"), QStringLiteral("Next page"));
    auto* last = Button(this, bar, QStringLiteral(">|"), QStringLiteral("Last page"));
    bar->addSpacing(16);
    auto* zoomOut = Button(this, bar, QStringLiteral("-"), QStringLiteral("Zoom out"));
    auto* zoomIn = Button(this, bar, QStringLiteral("+"), QStringLiteral("Zoom in"));
    auto* actual = Button(this, bar, QStringLiteral("100%"), QStringLiteral("Actual size"));
    bar->addStretch();
    auto* print = Button(this, bar, QStringLiteral("พิมพ์"), QStringLiteral("Print"));
    auto* close = Button(this, bar, QStringLiteral("ปิด"), QStringLiteral("Close"));

    scroll_ = new QScrollArea(this);
    scroll_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    scroll_->setBackgroundRole(QPalette::Dark);
    // Needs no parent, as setWidget hands the label to the scroll area. The area does not resize
    // its widget by default, so Refresh must.
    pageView_ = new QLabel;
    scroll_->setWidget(pageView_);
    layout->addWidget(scroll_, 1);

    connect(first, &QPushButton::clicked, this, [this] { ShowPage(0); });
    connect(prev, &QPushButton::clicked, this, [this] { ShowPage(current_ - 1); });
    connect(next, &QPushButton::clicked, this, [this] { ShowPage(current_ + 1); });
    connect(last, &QPushButton::clicked, this, [this] { ShowPage(PageCount() - 1); });
    // Six steps in from 1.0 give about 3.81 and the seventh is cut to 4.0; a step out then gives
    // 3.2, not 3.81.
    connect(zoomOut, &QPushButton::clicked, this, [this] { SetZoom(zoom_ / 1.25); });
    connect(zoomIn, &QPushButton::clicked, this, [this] { SetZoom(zoom_ * 1.25); });
    connect(actual, &QPushButton::clicked, this, [this] { SetZoom(1.0); });
    connect(print, &QPushButton::clicked, this, [this] { PrintWithDialog(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    auto* pgDown = new QShortcut(QKeySequence(Qt::Key_PageDown), this);
    connect(pgDown, &QShortcut::activated, this, [this] { ShowPage(current_ + 1); });
    auto* pgUp = new QShortcut(QKeySequence(Qt::Key_PageUp), this);
    connect(pgUp, &QShortcut::activated, this, [this] { ShowPage(current_ - 1); });

    Refresh();
}

void PreviewDialog::ShowPage(int index) {
    // Without pages the upper bound would be -1, and std::clamp with its bounds out of order is
    // undefined.
    if (PageCount() == 0) return;
    current_ = std::clamp(index, 0, PageCount() - 1);
    Refresh();
}

void PreviewDialog::SetZoom(double zoom) {
    zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
    Refresh();
}

void PreviewDialog::Refresh() {
    pageLabel_->setText(QStringLiteral("%1 / %2").arg(PageCount() ? current_ + 1 : 0).arg(PageCount()));
    // Zoom 1.25 renders at 120 dpi, so a Letter page becomes 1020 pixels wide. With no pages this
    // is a blank sheet.
    QImage image = RenderPage(model_, current_, kScreenDpi * zoom_);
    pageView_->setPixmap(QPixmap::fromImage(image));
    pageView_->resize(image.size());
}

bool PreviewDialog::PrintWithDialog() {
    QPrinter printer(QPrinter::HighResolution);
    // Set before the dialog opens, so that it starts from the report's paper, copies and duplex.
    printer.setPageLayout(PageLayoutOf(model_));
    printer.setCopyCount(model_.copies);
    printer.setDuplex(model_.duplex ? QPrinter::DuplexLongSide : QPrinter::DuplexNone);
    printer.setDocName(model_.title);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return false;
    QString error;
    // The true keeps the copies and duplex picked in the dialog; PrintPages would otherwise put
    // the model's back.
    if (!PrintTo(printer, &error, true)) {
        QMessageBox::warning(this, windowTitle(), error);
        return false;
    }
    return true;
}

bool PreviewDialog::PrintTo(QPrinter& printer, QString* error, bool keepJobOptions) {
    if (!PrintPages(model_, printer, error, keepJobOptions)) return false;
    if (onPrinted) onPrinted();
    return true;
}

} // namespace report
