#pragma once
// The point of sale's logic, without widgets: a cashier rings up one cash sale after another for
// a customer, from the keyboard or a barcode scanner, takes the cash, opens the cash drawer and
// prints the sale. A sale is an ordinary sale document of the screen's mode (1 flat-rate tax, 2
// VAT): an invoice header numbered in the mode's sale series and invoice1 lines that post stock
// (STK_POST 1), stored as they are rung up.
//
// The logic keeps what the screen's boxes hold (the form copies every change of a box into
// TPosBoxes and shows them back after each action), the page shown, the control that should have
// the focus, which controls are enabled or shown, and the figures of the total display. Tests
// drive it directly; the Qt form (Cpos_sql.h) only forwards keys and clicks.
//
// Invariants:
// - The kept mode is DocMode at the first activation and never changes.
// - Lines, totals and the cash discount only ever address the sale in progress (SaleDocNo); with
//   no sale in progress they write nothing.
// - A line and its header's totals are written in one transaction, committed with a flush; the
//   header's totals are always those of its stored lines (docs::RecalcTotals).
// - Money is fw::Currency: the totals, the cash received and the change.
// - A sale whose header could not be stored takes no lines: the screen is back at customer entry.
#include "app/documents/DocKind.h"
#include "app/documents/DocLines.h"
#include "app/documents/DocProduct.h"
#include "app/documents/DocRows.h"
#include "app/documents/DocScreen.h"
#include "app/documents/DocStore.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/Currency.h"
#include "platform/fw/DataSource.h"
#include "platform/serial/SerialPort.h"

#include <QString>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pos {

// The five pages of the screen; their tabs are hidden, the screen switches itself.
enum class TPosPage { Main, FindProduct, FindCust, Print, Cash };

// The controls the logic hands the focus to.
enum class TPosFocus {
    None,
    Edit1,      // customer code
    Edit4,      // product code
    Edit5,      // quantity
    Edit6,      // cash received
    Edit7,      // discount percent
    Edit9,      // staff
    DBEdit1,    // cash discount
    DBGrid1,    // the sale's lines
    DBGrid3,    // customers
    MaskEdit1,  // product search
    Button5,    // take the product
    Button9,    // take the customer
    BitBtn1     // thank-you
};

// What the boxes hold, as typed (or as the logic set them).
struct TPosBoxes {
    QString Edit1;      // customer code
    QString Edit2;      // customer name
    QString Edit3;      // address
    QString Edit8;      // second address line, telephone, fax
    QString Edit4;      // product code or barcode
    QString Edit5 = QStringLiteral("1");  // quantity
    QString Edit7 = QStringLiteral("0");  // discount percent
    QString Edit9;      // staff
    QString Edit6;      // cash received
    QString DBEdit1 = QStringLiteral("0");  // cash discount
    QString MaskEdit1;  // product search
};

// Which controls are enabled, writable or shown.
struct TPosControls {
    bool Edit1Enabled = true, Edit1ReadOnly = false, Button4Enabled = true;
    bool Edit4Enabled = false, Button8Enabled = false;
    bool Button10Enabled = false;  // end of sale
    bool Button1Enabled = true;    // reprint page
    bool BitBtn1Enabled = false;   // thank-you
    bool Edit9Enabled = true;
    bool Label25Visible = false;   // the operator keys
    bool Label6Visible = true;     // "จำนวน"
    bool Edit5Visible = true;
    bool PercentVisible = false;   // Edit7 and Label40
    bool Label12Visible = true;    // "พนักงาน" with Edit9
    bool Panel6Visible = false;    // cash discount panel
    bool Label17Visible = false;   // line count
    bool Label1Visible = true;     // grand total
    bool CashDiscountShown = true; // Button7 and Label11 (mode 1)
};

// The figures the screen shows.
struct TPosDisplay {
    QString Label17 = QStringLiteral("# 0");  // "# n", or the available quantity while a line is tested
    QString Label18;
    QString Label1 = QStringLiteral("0.00");   // grand total, large
    QString Label14 = QStringLiteral("0.00");  // VAT
    QString Label11 = QStringLiteral("0.00");  // cash discount
    QString Label15 = QStringLiteral("0.00");  // grand total
    QString Label30 = QStringLiteral("0.00");  // the cash page's grand total
    QString Label31;                           // the business name on the cash page
    QString Label33;                           // change
    QString Label37;                           // the due date shown
    QString Label39;                           // the customer's credit term
};

// What a print of a sale hands to the layouts.
struct TPosPrintJob {
    QString DocNo;
    int Mode = 0;
    int CopyKind = 1;
    double CashReceived = 0, CashChange = 0;
    QString Line6, View1;
};

// The customer of the sale.
using TCustomer = docs::TPartyRecord;

// The thresholds of the price levels (SCALE1 to SCALE5 of the first row of "scale").
using TScale = std::array<double, 5>;

// The unit price of a quantity: the product's price of the highest threshold the quantity
// reaches; below the first threshold the product's first selling price.
double PosUnitPrice(const TScale& thresholds, const docs::TPriceLevels& product, double qty);

// The change of a payment: the amount typed, rounded half to even at the fourth decimal, less the
// grand total. Empty when the text is not a number.
struct TPayment {
    fw::Currency Received, Change;
};
std::optional<TPayment> ComputePayment(const QString& typed, fw::Currency grandTotal);

namespace text {
QString CodeNotFound();        // "ไม่พบรหัสนี้... "
QString CustomerNotFound();    // "ไม่พบลูกค้านี้"
QString SaveAsk();             // "ต้องการบันทึกข้อมูลนี้ ?"
QString NotEnough(double available);  // " สินค้า มีจำนวน n หน่วย  ไม่พอจำหน่าย "
QString LineDeleteAsk();       // "ลบข้อมูลรายการนี้ จำนวนสินค้าจะกลับคืน STOCK"
QString LineDeleteCaption();   // "ตกลง"
QString LineDeleteDeclined();  // "คุณ ยกเลิก การลบรายการนี้... ข้อมูลจะไม่ถูกลบออกจากระบบ "
QString LineDeleteFailed();    // the lock message: the line stays
QString EndSaleAsk();          // "ต้องการจบรายการขายนี้..."
QString EndSaleCaption();      // "จบรายการขาย"
QString EndSaleFailed();
QString CashShort();           // " จำนวนเงินไม่พอชำระค่าสินค้า.. "
QString PrintAsk();            // "ต้องการพิมพ์ หรือไม่"
QString PrintCaption();        // "พิมพ์"
QString OperatorKeys();        // "  * ,  /  ,  -  ,  + "
QString ThankYou();            // "   ขอบคุณทุกท่านที่ใช้บริการ"
QString SaleKind(int mode);    // the window caption's kind of sale
} // namespace text

class TPosLogic {
public:
    // Creation: the window's own database component takes the program-wide file settings.
    TPosLogic();
    ~TPosLogic();
    TPosLogic(const TPosLogic&) = delete;
    TPosLogic& operator=(const TPosLogic&) = delete;

    // ---- life ---------------------------------------------------------------------------------
    // Once: the kept mode (1 or 2, std::out_of_range otherwise), the open flag, the settings and
    // the price thresholds, an empty screen.
    void FirstActivate();
    // Every activation empties the product box.
    void Activate();
    // The open flag cleared, the port closed, the lists and the connection closed.
    void Close();
    bool Activated() const { return activated_; }

    // ---- state the form shows -----------------------------------------------------------------
    int Mode() const { return mode_; }
    const docs::TDocKind& Kind() const { return docs::DocKind(mode_); }
    QString Caption() const { return caption_; }
    TPosPage Page() const { return page_; }
    TPosFocus Focus() const { return focus_; }
    // Raised at every focus request, also one for the control that has the focus already.
    int FocusRequests() const { return focusRequests_; }
    TPosBoxes& Boxes() { return boxes_; }
    const TPosControls& Controls() const { return controls_; }
    const TPosDisplay& Display() const { return display_; }
    const TCustomer& Customer() const { return customer_; }
    const std::string& SaleDocNo() const { return saleDocNo_; }
    const std::string& CurrentDocNo() const { return currentDocNo_; }
    int LineCount() const { return lineCount_; }
    const docs::TTotals& Totals() const { return totals_; }
    fw::Currency CashReceived() const { return cashReceived_; }
    fw::Currency CashChange() const { return cashChange_; }
    // A column of the settings row as read at the first activation (upper-case name).
    QString Setting(const char* column) const;
    const TScale& Thresholds() const { return thresholds_; }

    // The datasets the grids show.
    fw::TDataSource& DataLines() { return *dataLines_; }
    fw::TDataSource& DataCustomers() { return *dataCust_; }
    fw::TDataSource& DataProducts() { return *dataProduct_; }
    fw::TDataSource& DataDocuments() { return *dataMaster_; }
    TKVXQuery& LinesList() { return *tbDetail_; }
    TKVXQuery& DocumentList() { return *tbMaster_; }

    // ---- customer entry -----------------------------------------------------------------------
    // Enter in the customer box: with text the customer entry; empty the customer list.
    void CustomerEnter();
    // Ctrl+C in the customer box: the staff box.
    void CustomerCtrlC();
    // The customer box got the focus.
    void CustomerBoxEntered();
    // "รหัสลูกค้า": the customer list.
    void OpenCustomerList();
    // "ปิด" of the customer list: the customer under the cursor.
    void TakeListedCustomer();
    // A click, Enter or leaving the customer grid.
    void CustomerGridDone();

    // ---- lines --------------------------------------------------------------------------------
    // The product box got or lost the focus.
    void ProductBoxFocus(bool in);
    // Enter in the product box: the product of the code (or the product list for an empty box).
    void ProductEnter();
    // An operator key typed in the product box ("*", "/", "-", "+"); the form still lets the box
    // take the character afterwards. False for any other character.
    bool OperatorKey(QChar key);
    // Enter in the quantity box and in the percent box (a text that is not a number raises the
    // framework's conversion error).
    void QuantityEnter();
    void PercentEnter();
    // Enter in the lines grid: the line delete when the product box holds "-".
    void LinesGridEnter();
    // Any key in the lines grid, after its own handling.
    void LinesGridKey();
    // "รหัสสินค้า": the product list.
    void OpenProductList();
    // The product list's search: by code (0) or name (1).
    void SetSearchBy(int index);
    int SearchBy() const { return searchBy_; }
    void SearchChanged();
    void SearchEnter();
    void ProductGridClick();
    void ProductGridEnter();
    // "กลับ": the product under the cursor is rung up.
    void TakeProduct();
    // "ยกเลิก".
    void CancelProductList();

    // The line of the product of the code in the product box, as the scanner's Enter adds it.
    // True when a line was stored.
    bool AddSaleLine(const docs::TProductPick& product);
    // The totals of the sale in progress (or of the document chosen on the reprint page) with the
    // cash discount box, shown.
    void RecalcPosTotals();

    // ---- cash discount, end of sale, payment ----------------------------------------------------
    // "ลดเงินสด": the cash discount panel (flat-rate sales).
    void OpenCashDiscount();
    // Enter in the cash discount box: the sale's header takes the totals with the discount.
    void CashDiscountEnter();
    // "+" in the product box (fromButton false) or "จบการขาย".
    void EndOfSale(bool fromButton);
    // Enter in the cash box: the drawer opens, then the amount is taken and the change shown.
    void Payment();
    // "<--- กลับ".
    void BackFromCash();
    // The thank-you button: the print question, then an empty screen for the next customer.
    void FinishSale();

    // ---- reprint ------------------------------------------------------------------------------
    void OpenReprintPage();
    // A click in the document grid.
    void ReprintGridClick();
    // "พิมพ์ ใบสำคัญนี้".
    void Reprint();
    // "ปิด หน้านี้".
    void CloseReprintPage();
    void PrintSale();

    // ---- collaborators ------------------------------------------------------------------------
    // The drawer's port (the program's serial port unless a test put another in).
    serial::TSerialPort& DrawerPort() { return *nrComm1_; }
    void SetDrawerPort(std::unique_ptr<serial::TSerialPort> port) { nrComm1_ = std::move(port); }
    // What prints a sale; by default the sale layouts and slips (PosPrint.h).
    std::function<void(const TPosPrintJob&)> Printer;
    // Runs inside a line's transaction after the line is written (tests inject failures here).
    std::function<void()> OnLineWritten;
    // Runs after the state the form shows has changed.
    std::function<void()> OnChanged;

    TKVXDatabase& Database() { return *database_; }

private:
    void ClearSaleScreen();
    void CloseSaleLists();
    void OpenSaleLines(const std::string& invNo);
    void OpenPosDocList(const std::string& head);
    void OpenCustomers();
    void OpenProducts();
    bool CustomerEntry(bool fromList);
    void TakeCustomerRow();
    void EmptyCustomerBoxes();
    bool NewSaleHeader();
    bool FindProduct(const std::string& code, docs::TProductPick& product);
    double PosStockBalance(const std::string& proNo);
    void DeleteLine();
    // The header's totals from its stored lines (read again, or as the line list shows them).
    void UpdateHeaderTotals(const std::string& invNo, bool withStaff);
    void UpdateHeaderTotals(const std::string& invNo, bool withStaff, const std::vector<docs::TLineRow>& lines);
    // The rows of the line list, its cursor back on the last.
    std::vector<docs::TLineRow> ShownLines();
    void KickCashDrawer();
    void ShowTotals();
    void SetFocus(TPosFocus focus);
    void Changed();
    std::string Head() const;
    void ReadSettings();

    std::unique_ptr<TKVXDatabase> database_;
    std::unique_ptr<docs::TDocStore> store_;
    std::unique_ptr<TKVXQuery> tbCust_, tbProduct_, tbMaster_, tbDetail_;
    std::unique_ptr<fw::TDataSource> dataCust_, dataProduct_, dataMaster_, dataLines_;
    std::unique_ptr<serial::TSerialPort> nrComm1_;

    bool activated_ = false;
    int mode_ = 1;
    QString caption_;
    docs::TDocSettings docSettings_;
    std::map<std::string, QString> settings_;
    TScale thresholds_{};
    TPosPage page_ = TPosPage::Main;
    TPosFocus focus_ = TPosFocus::None;
    int focusRequests_ = 0;
    TPosBoxes boxes_;
    TPosControls controls_;
    TPosDisplay display_;
    TCustomer customer_;
    std::string saleDocNo_, currentDocNo_;
    // The document RecalcPosTotals addresses: the sale in progress, or the reprint page's choice.
    std::string totalsDocNo_;
    int lineCount_ = 0;
    docs::TTotals totals_;
    fw::Currency cashReceived_, cashChange_;
    // The cash discount in force (the box's last accepted value).
    fw::Currency cashDiscount_;
    // The amount the cash box shows after a payment, as written there.
    QString cashShown_;
    int searchBy_ = 0;
};

} // namespace pos
