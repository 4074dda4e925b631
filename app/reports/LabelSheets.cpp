// The barcode label sheets. See LabelSheets.h.
//
// Measures are millimetres from the block's top left corner (the page's margins are 10 mm). Each
// cell stacks its name, its bars and its text line inside the 21.43 mm pitch of the rows; the bars
// take the room between the name and the text line, so that no text covers a bar and a scanner
// reads every cell.
#include "app/reports/LabelSheets.h"

#include "app/printing/PrnLayout.h"
#include "platform/fw/SysUtils.h"
#include "platform/ui/UiText.h"

namespace labels {

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

constexpr double kBlockWidth = 195.8;
constexpr double kBlockHeight = 257.4;
constexpr double kRowPitch = 21.43;
const char* const kFont = "EucrosiaUPC";

struct TCellDesign {
    double columns[kSheetColumns];
    double nameTop, nameWidth, nameHeight, namePoints;
    double barTop, barWidth, barHeight;
    double lineTop;          // the code and price line
    double priceWidth;
    bool humanText;          // digits under the bars
    bool codeLine;           // the code printed as text at the left
    report::Symbology symbology;
};

const TCellDesign& Design(TSheetKind kind) {
    static const TCellDesign code39{{4.5, 68.3, 131.0}, 23.0, 58.7, 4.3, 11, 27.4, 58.7, 7.8, 35.4, 58.7, false, true,
                                    report::Symbology::Code39};
    static const TCellDesign ean13{{11.4, 71.2, 131.0}, 22.0, 31.0, 3.6, 9, 25.7, 29.9, 10.6, 36.5, 31.0, true, false,
                                   report::Symbology::Ean13};
    return kind == TSheetKind::Code39 ? code39 : ean13;
}

QString CellName(const char* what, int row, int column) {
    return QStringLiteral("%1_%2_%3").arg(QString::fromLatin1(what)).arg(row + 1).arg(column + 1);
}

} // namespace

QString SheetCaption(TSheetKind kind) {
    return kind == TSheetKind::Code39 ? U(" พิมพ์ Barcode") : U(" พิมพ์ Barcode EAN 13");
}

QString PriceLine(const QString& priceText) {
    const double price = fw::StrToFloat(ui::ToCp874(priceText));
    return U("ราคา  ") + report::FormatFloat(QStringLiteral("###,###,##0.00"), price);
}

std::unique_ptr<report::Report> MakeBarcodeSheet(TSheetKind kind, const TLabelInput& input) {
    const TCellDesign& d = Design(kind);
    auto r = std::make_unique<report::Report>(QStringLiteral("quickrep2"));
    r->title = SheetCaption(kind);
    r->page = report::PageSetup::Letter();
    r->page.SetMargins(10, 10, 10, 10);
    auto& block = r->AddBand(report::BandKind::Detail, QStringLiteral("QRBand1"), kBlockHeight);

    auto& title = block.AddLabel(QStringLiteral("Title"), d.columns[0], 13.0, kBlockWidth - d.columns[0], {},
                                 {QString::fromLatin1(kFont), 14});
    title.height = 5.5;
    auto& rule = block.AddShape(QStringLiteral("TitleRule"), report::ShapeKind::HorLine, 0, 19.6, kBlockWidth, 0.5);
    rule.penStyle = report::PenStyle::Dot;

    for (int row = 0; row < kSheetRows; ++row) {
        const double y = row * kRowPitch;
        for (int col = 0; col < kSheetColumns; ++col) {
            const double x = d.columns[col];
            auto& name = block.AddLabel(CellName("Name", row, col), x, y + d.nameTop, d.nameWidth, {},
                                        {QString::fromLatin1(kFont), d.namePoints}, report::Align::Center);
            name.height = d.nameHeight;
            auto& bars = block.Add<report::Barcode>(CellName("Bar", row, col), x + (d.nameWidth - d.barWidth) / 2,
                                                    y + d.barTop, d.barWidth, d.barHeight);
            bars.symbology = d.symbology;
            bars.showText = d.humanText;
            bars.checkDigit = true;
            if (d.codeLine) {
                auto& code = block.AddLabel(CellName("Code", row, col), x, y + d.lineTop, d.barWidth / 2, {},
                                            {QString::fromLatin1(kFont), 11});
                code.height = 4.3;
            }
            auto& price = block.AddLabel(CellName("Price", row, col), x + d.nameWidth - d.priceWidth,
                                         y + d.lineTop, d.priceWidth, {}, {QString::fromLatin1(kFont), 11},
                                         report::Align::Right);
            price.height = 4.3;
        }
        if (row + 1 < kSheetRows) {
            auto& between = block.AddShape(CellName("Rule", row, 0), report::ShapeKind::HorLine, 0,
                                           y + d.lineTop + 5.0, kBlockWidth, 0.5);
            between.penStyle = report::PenStyle::Dot;
        }
    }

    // The block's only handler: every text from the boxes, the price converted first so that a
    // text that is no number stops the sheet before anything changes.
    block.beforePrint = [input](report::Band& b, bool&) {
        const QString priceLine = PriceLine(input.PriceText);
        for (const auto& e : b.Elements()) {
            if (auto* bars = dynamic_cast<report::Barcode*>(e.get())) {
                bars->code = input.Code;
                continue;
            }
            auto* label = dynamic_cast<report::Label*>(e.get());
            if (!label) continue;
            if (label->name == QLatin1String("Title") || label->name.startsWith(QLatin1String("Name_")))
                label->text = input.Name;
            else if (label->name.startsWith(QLatin1String("Code_")))
                label->text = input.Code;
            else if (label->name.startsWith(QLatin1String("Price_")))
                label->text = priceLine;
        }
    };
    return r;
}

void PreviewAndFree(std::unique_ptr<report::Report> report, QWidget* parent) {
    report::Report* self = report.release();
    prn::StartAndRelease(*self, [self] { delete self; }, true, parent);
}

} // namespace labels
