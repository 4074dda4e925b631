#pragma once
// The barcode label sheets: one Letter page of 30 identical price labels (3 across, 10 down) for
// one product, with Code 39 or EAN-13 symbols. The sheets read no table: the code, the name and
// the first selling price come as the product register's boxes show them when the page is made.
//
// Invariants:
// - The block prints once, so a sheet is exactly one page whatever the texts hold.
// - The price text is converted when the page is made; a text that is no number stops the sheet
//   with the framework's conversion error before anything is shown.
// - Symbols carry their check character (Code 39 modulo 43, EAN-13 digit 13); a code the
//   symbology cannot carry draws no bars, the texts of its cells still print.
#include "platform/report/Report.h"

#include <QString>

#include <memory>

class QWidget;

namespace labels {

enum class TSheetKind { Code39, Ean13 };

// What the product register's boxes hold: code box, name box, first selling price box.
struct TLabelInput {
    QString Code;
    QString Name;
    QString PriceText;
};

inline constexpr int kSheetColumns = 3;
inline constexpr int kSheetRows = 10;

// The window captions of the two sheet forms.
QString SheetCaption(TSheetKind kind);

// The sheet's report; its block reads `input` when the page is made (Prepare, Preview, export).
std::unique_ptr<report::Report> MakeBarcodeSheet(TSheetKind kind, const TLabelInput& input);

// "ราคา  " and the price text as a number formatted "###,###,##0.00"; EConvertError for a text
// that is no number.
QString PriceLine(const QString& priceText);

// Previews a report that frees itself when its preview closes (or at once when nothing was
// printed or making the pages failed, the error passed on).
void PreviewAndFree(std::unique_ptr<report::Report> report, QWidget* parent);

} // namespace labels
