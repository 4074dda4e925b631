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
QString RepriceFailed() { return U("ไม่สามารถบันทึกข้อมูลได้ได้ ข้อมูลถูกยกเลิก...  ต้องทำรายการนี้ใหม่อีกครั้ง ... "); }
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

TConsignLogic::TConsignLogic()
    : TDocScreenLogic(TDocScreenConfig{TDocScreen::Tcreditnote2, 9, 9, "d_fak", ConsignModeSetup, "auto", true}) {}

bool TConsignLogic::ReConsignEnabled() const {
    return HasDocument() && headerState_ == THeaderState::Normal && lineState_ == THeaderState::Normal;
}

void TConsignLogic::RepriceInTransaction(const std::string& invNo, const std::string& proNo) {
    if (settings_.AutoMix != "1" || proNo.empty()) return;
    RepriceProductLines(*database_, *store_, invNo, proNo);
}

bool TConsignLogic::AcceptLine() {
    if (lineState_ == THeaderState::Normal) return false;
    // A slip line's discount is a percent off the price, never a surcharge.
    double discount = 0;
    if (fw::TryStrToFloat(ui::ToCp874(lineBoxes_.Discount.trimmed()), discount) && discount < 0) {
        IsNumberText("?");  // shows the number message
        return false;
    }
    const std::string invNo = header_.INV_NO;
    // The line's product as typed: a saved line with a code names that product (a free-text line
    // has none); the panel may reopen empty for the next line.
    const std::string proNo = ui::ToCp874(lineBoxes_.Code.trimmed());
    const bool saved = TDocScreenLogic::AcceptLine();
    if (!saved || settings_.AutoMix != "1" || proNo.empty()) return saved;
    // The repricing runs in a transaction of its own; the saved line stays when it fails.
    const bool repriced = WriteLineAndTotals([&] { RepriceInTransaction(invNo, proNo); }, invNo);
    if (!repriced) ui::Dialogs().ShowMessage(text::RepriceFailed());
    Changed();
    return saved;
}

bool TConsignLogic::DeleteLine() {
    if (headerState_ != THeaderState::Normal || lineState_ != THeaderState::Normal) return false;
    if (!table4_->Active() || table4_->IsEmpty()) return false;
    if (!ui::Dialogs().YesNo(text::LineDeleteAsk())) return false;
    const int32_t autoNo = table4_->FieldByName("AUTO")->AsInteger();
    const std::string proNo = table4_->FieldByName("PRO_NO")->AsString();
    const std::string invNo = header_.INV_NO;
    line_ = TLineRow{};
    const bool ok = WriteLineAndTotals(
        [&] {
            TKVXQuery q;
            q.SetDatabaseName(database_->DatabaseName());
            q.SetSQLText(sql::LineDelete(Kind()));
            q.ParamByName("q_inv_id")->SetAsInteger(autoNo);
            q.ExecSQL();
            RepriceInTransaction(invNo, proNo);
        },
        invNo);
    if (!ok) ui::Dialogs().ShowMessage(text::RepriceFailed());
    Changed();
    return ok;
}

} // namespace docs
