// Re-consignment: the goods of the slip shown stay with the customer on a new slip. One
// transaction makes the new slip (the next number of the series, today's date, the old slip's
// party, due date and term, and the old number as its reference), copies every line onto it in
// entry order, and empties the old slip's lines and totals, so that the stock taken out moves from
// the old slip to the new one and is never taken twice. See ConsignSlip.h.
#include "app/documents/ConsignSlip.h"

#include "app/documents/DocLines.h"
#include "app/documents/DocNumbering.h"
#include "app/documents/DocServices.h"
#include "app/documents/DocSql.h"
#include "app/documents/DocTexts.h"
#include "app/shell/tolvifunc.h"
#include "platform/fw/DateTime.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"

#include <QRandomGenerator>

#include <stdexcept>

namespace docs {
namespace {

constexpr const char* kOldLineEmptied =
    " update invoice1 \n set \n"
    " pro_no=:ppro_no,pro_pict=:ppro_pict,pro_name=:ppro_name,attrib=:pattrib,attrib2=:pattrib2,pro_qty=:ppro_qty, \n"
    " pro_unit=:ppro_unit,unit_price=:punit_price,earn=:pearn,warn_date=:pwarn_date,discount=:pdiscount, \n"
    " v_status=:pv_status,price=:pprice,s_price=:ps_price,fg_bill=:pfg_bill,p_bill=:pp_bill,tax_rate=:ptax_rate,"
    "tax=:ptax,total=:ptotal,cut_stock=:pcut_stock,stk_post=:pstk_post \n"
    " where auto =:pauto ";

struct ENumberFailed : std::runtime_error {
    ENumberFailed() : std::runtime_error("no number for the new slip") {}
};

void WriteTotals(TKVXDatabase& db, const TDocKind& kind, const std::string& invNo, const TTotals& t) {
    TKVXQuery q;
    q.SetDatabaseName(db.DatabaseName());
    q.SetSQLText(sql::HeaderTotals(kind));
    q.ParamByName("ptotal")->SetAsFloat(t.Subtotal.ToDouble());
    q.ParamByName("pdiscount")->SetAsFloat(t.Discount.ToDouble());
    q.ParamByName("ptax")->SetAsFloat(t.Vat.ToDouble());
    q.ParamByName("psum_total")->SetAsFloat(t.Grand.ToDouble());
    q.ParamByName("pinv_no")->SetAsString(invNo);
    q.ExecSQL();
}

} // namespace

bool TConsignLogic::ReConsignSlip() {
    if (!ReConsignEnabled()) return false;
    ui::TDialogs& dialogs = ui::Dialogs();
    if (!dialogs.YesNo(text::ReConsignAsk())) {
        // Nothing stored; the screen keeps browsing the slip shown.
        dialogs.ShowMessage(text::ReConsignCancelled());
        return false;
    }
    const THeaderRow old = header_;
    TKVXDatabase& db = *database_;
    bool numberFailed = false;
    std::string newNo;
    try {
        db.StartTransaction();
        const std::vector<TLineRow> lines = store_->Lines(old.INV_NO);
        const TTotals totals = RecalcTotals(Kind(), lines, settings_.TypeVat, old.DISCOUNT);

        THeaderRow slip = old;
        slip.INV_TYPE = std::to_string(Kind().Mode);
        slip.INV_DATE = DateToThaiText(fw::Date());
        slip.REF_ORDER = old.INV_NO;
        slip.TAX_RATE = 0;
        slip.FG_OK = MoneyStatus(old.CUST_CRE);
        slip.FG_BILL = 0;
        slip.CUST_DISC = old.DISCOUNT;
        slip.TOTAL = totals.Subtotal.ToDouble();
        slip.DISCOUNT = totals.Discount.ToDouble();
        slip.TAX = 0;
        slip.SUM_TOTAL = totals.Grand.ToDouble();
        slip.INV_NO = ProvisionalNumber(QRandomGenerator::global()->bounded(999999u));
        // The number is taken inside the transaction, from the highest number stored; a number
        // another workstation stored meanwhile is skipped.
        if (store_->SaveNewHeader(slip, Head(), nullptr) != TNumberStatus::Allocated) {
            numberFailed = true;
            throw ENumberFailed();
        }
        newNo = slip.INV_NO;

        for (TLineRow line : lines) {
            line.INV_NO = newNo;
            TKVXQuery q;
            q.SetDatabaseName(db.DatabaseName());
            q.SetSQLText(sql::LineInsert(Kind()));
            BindRow(q.Params(), line);
            q.ExecSQL();
        }
        WriteTotals(db, Kind(), newNo, RecalcTotals(Kind(), store_->Lines(newNo), settings_.TypeVat, old.DISCOUNT));
        if (OnSlipCopied) OnSlipCopied();

        // The old slip keeps its lines' products and texts, without quantities or amounts.
        for (TLineRow line : lines) {
            line.PRO_QTY = line.UNIT_PRICE = line.DISCOUNT = line.PRICE = line.S_PRICE = line.TAX = line.TOTAL = 0;
            TKVXQuery q;
            q.SetDatabaseName(db.DatabaseName());
            q.SetSQLText(kOldLineEmptied);
            BindRow(q.Params(), line);
            q.ParamByName("pauto")->SetAsInteger(line.AUTO);
            q.ExecSQL();
        }
        WriteTotals(db, Kind(), old.INV_NO, TTotals{});
        db.Commit(true);
    } catch (const std::exception&) {
        RollbackQuietly(db);
        dialogs.ShowMessage(numberFailed ? text::NumberFailed() : text::SaveLocked());
        OpenDocList();
        q_master_->Locate("inv_no", fw::Variant(old.INV_NO), {});
        SetToolbarState(5);
        return false;
    }
    // The list ends on the new slip, which is shown.
    OpenDocList();
    q_master_->Locate("inv_no", fw::Variant(newNo), {});
    SetToolbarState(5);
    return true;
}

} // namespace docs
