// The consignment-slip screen's logic: set-up, and the line save and delete with the repricing
// of the line's product. Re-consignment is in Reconsign.cpp. See ConsignSlip.h.
#include "app/documents/ConsignSlip.h"

#include "app/documents/DocReprice.h"
#include "app/documents/DocSql.h"
#include "app/documents/DocTexts.h"
#include "app/shell/tolvifunc.h"
#include "platform/fw/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"

#include <stdexcept>

namespace docs {
namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

} // namespace

namespace text {
QString ReConsignAsk() { return U("ต้องการ Clear ข้อมูล เพื่อลดหนี้ และทำรายการฝากต่อ หรือไม่?... "); }
QString ReConsignCancelled() { return U("ยกเลิกการลดหนี้ และการฝากต่อ..."); }
} // namespace text

TModeSetup ConsignModeSetup(int mode) {
    if (mode != 9) throw std::out_of_range("mode " + std::to_string(mode) + " of the consignment-slip screen");
    TModeSetup s;
    s.Caption = U("ฝากสินค้าโดยใบฝากขาย เมื่อขายได้แล้วจึงออกใบเสร็จ หรือ ใบกำกับภาษี");
    s.PartyCodeLabel = U("รหัสลูกค้า");
    s.PartyNameLabel = U("ชื่อลูกค้า");
    s.Print9 = U("ใบฝากขาย");
    s.Print10 = s.Print7 = U("------");
    s.Print10Visible = s.Print7Visible = false;
    s.RefLabel = U("อ้างถึงใบฝากขาย");
    s.BillDiscountVisible = true;
    s.DiscountLineVisible = true;
    s.VatLineVisible = false;
    s.SalesLabel = U("พนักงานขาย");
    return s;
}

namespace {

TDocScreenConfig ConsignConfig() {
    TDocScreenConfig c;
    c.Screen = TDocScreen::Tcreditnote2;
    c.FirstMode = c.LastMode = 9;
    c.DatabaseBase = "d_fak";
    c.Setup = ConsignModeSetup;
    c.LineOrder = "auto";
    c.LineDeleteFailureMessage = true;
    return c;
}

} // namespace

TConsignLogic::TConsignLogic() : TDocScreenLogic(ConsignConfig()) {}

bool TConsignLogic::ReConsignEnabled() const {
    return HasDocument() && headerState_ == THeaderState::Normal && lineState_ == THeaderState::Normal;
}

bool TConsignLogic::Repricing(const TLineRow& line) const {
    return settings_.AutoMix == "1" && !line.PRO_NO.empty() && line.STK_POST != kFreeTextStockPost;
}

bool TConsignLogic::AcceptLine() {
    if (lineState_ == THeaderState::Normal) return false;
    // A slip line's discount is a percent off the price, never a surcharge.
    double discount = 0;
    if (fw::TryStrToFloat(ui::ToCp874(lineBoxes_.Discount.trimmed()), discount) && discount < 0) {
        IsNumberText("?");  // shows the number message
        return false;
    }
    return TDocScreenLogic::AcceptLine();
}

void TConsignLogic::AfterLineSaved(const TLineRow& line) {
    if (!Repricing(line)) return;
    TKVXDatabase& db = *database_;
    // Every line of the product on the slip, by the product's quantity there; no groups.
    const bool ok = WriteLineAndTotals(
        [&] { TRepricer(db, Kind(), settings_.TypeVat).RepriceProduct(line.INV_NO, line.PRO_NO, header_.DISCOUNT); },
        line.INV_NO);
    if (!ok) ui::Dialogs().ShowMessage(text::WriteCancelled());
}

void TConsignLogic::InsideLineDelete(const TLineRow& deleted) {
    if (!Repricing(deleted)) return;
    TRepricer(*database_, Kind(), settings_.TypeVat).RepriceProduct(deleted.INV_NO, deleted.PRO_NO, header_.DISCOUNT);
}

} // namespace docs
