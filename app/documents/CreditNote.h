#pragma once
// The logic of the credit-note screen Tcreditnote1 (document mode 0): credit notes that are also
// tax invoices, numbered in the series of the VAT sales and told apart from them by INV_TYPE "0".
// It is the document screen's logic with the credit note's set-up, and its own lines: a credit
// line refers to one line of a VAT tax invoice, copies that line's product, unit, price, discount
// and tax rate, and stores the credited quantity negative with stock posting code 8, so that the
// goods count back into stock.
//
// Invariants:
// - A credit line never credits more of a product than the tax invoice it refers to holds: the
//   check runs inside the line's transaction after the write, so that two workstations crediting
//   one invoice at once are serialised by the engine's write lock on the line table and the
//   second sees the first's committed credit.
// - An edited credit line keeps the reference, product, unit, tax rate and date it was saved
//   with; only its amounts change.
// - The header's TOTAL, TAX and SUM_TOTAL are the credited value, VAT and net total of its lines
//   (DISCOUNT 0), rewritten in the transaction of every line save and delete.
#include "app/documents/CreditTotals.h"
#include "app/documents/DocScreen.h"

#include <QString>

#include <optional>

namespace docs {

// The credit note's set-up on the screen.
TModeSetup CreditModeSetup(int mode);

// A line of a tax invoice that a credit line may refer to.
struct TInvoiceLinePick {
    std::string INV_NO, INV_DATE, PRO_NO, PRO_NAME, PRO_PICT, PRO_UNIT, CUT_STOCK;
    double PRO_QTY = 0, UNIT_PRICE = 0, DISCOUNT = 0, PRICE = 0, TAX_RATE = 0;
};

// The credit-line panel's boxes.
struct TCreditBoxes {
    QString InvoiceNo;  // the tax invoice to list (MaskEdit2)
    QString Code;       // the product of the picked line (MaskEdit1)
    QString Former;     // the former value (Edit5)
    QString Sold;       // the quantity the customer sold (Edit8)
    QString Credited;   // the credited quantity, positive (Edit15)
    QString Unit;       // (Edit7)
    QString Price;      // (Edit10)
    QString Discount;   // percent (Edit6)
};

// How a credit line's save ended.
enum class TCreditSave { Saved, Refused, OverCredit, Failed };

class TCreditNoteLogic : public TDocScreenLogic {
public:
    TCreditNoteLogic();

    // "ค้นหา": the lines of the tax invoice in the invoice box; "ดูทั้งหมด": of every document of
    // the VAT-sale series. The list's first row is current.
    void ListInvoiceLines(bool all);
    TKVXQuery& InvoiceLines() { return *list_part_; }
    // A click in the list: its current row is the line to credit. False when the list is empty.
    bool PickInvoiceLine();
    const std::optional<TInvoiceLinePick>& Picked() const { return picked_; }

    TCreditBoxes& CreditBoxes() { return creditBoxes_; }
    // "เพิ่ม" / "แก้ไข" under the lines.
    bool AddCreditLine();
    bool EditCreditLine();
    // "ตกลง": the checks, then the line and the header totals in one transaction. In add mode the
    // panel closes after each line (the next line needs a new pick).
    TCreditSave AcceptCreditLine();
    // "ยกเลิก".
    void CancelCreditLine();
    // The credit-line panel reuses the line panel's state; the general panel's accept is not
    // one of this screen's.
    bool AcceptLine() override { return AcceptCreditLine() == TCreditSave::Saved; }

    // The totals of the shown credit note, recomputed from its lines at every load, save and
    // delete.
    const TCreditTotals& Totals() const { return totals_; }
    void RecalcCreditTotals();

protected:
    void ShowCurrentDocument() override;
    // In the order of the tax invoices the lines refer to, with the credit totals recomputed.
    void ReopenLines() override;

private:
    std::optional<TInvoiceLinePick> picked_;
    bool invoiceList_ = false;
    TCreditBoxes creditBoxes_;
    TCreditTotals totals_;
};

namespace text {
QString OverCredit();     // more credited than the tax invoice holds
QString NoInvoiceLine();  // no tax-invoice line picked
} // namespace text

} // namespace docs
