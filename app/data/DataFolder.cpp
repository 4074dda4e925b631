// A new data folder's database: tables, settings row, administrator and the demonstration shop.
//
// Rows go in through the storage engine's table cursor. Every text is given here in UTF-8 and
// stored as code page 874; a text that does not convert losslessly or does not fit its column
// stops the build instead of being cut. Document totals are computed from the lines by the
// document model's rules, so that a demonstration document reads back the way a saved one does.
#include "app/data/DataFolder.h"

#include "app/data/QuorSchema.h"
#include "engine/storage/disktable/KVXDiskEngineTableAccess.h"
#include "platform/os/Cp874.h"

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace quordata {
namespace {

// One column name with its value. Only two kinds of value are kept, text in UTF-8 and double, so
// RowWriter has two cases to check against the schema.
struct Cell {
    const char* Column;
    std::variant<std::string, double> Value;
    Cell(const char* c, const char* text) : Column(c), Value(std::string(text)) {}
    Cell(const char* c, std::string text) : Column(c), Value(std::move(text)) {}
    Cell(const char* c, double v) : Column(c), Value(v) {}
    // Needed for cells such as {"FG_BILL", 0}: a literal 0 converts equally well to double and to
    // a null const char*, so without this exact match the call would be ambiguous.
    Cell(const char* c, int v) : Column(c), Value(static_cast<double>(v)) {}
};

// Inserts rows into one table, checking every value against the schema.
class RowWriter {
public:
    // The table is looked up before the cursor is made, so an unknown name throws with nothing
    // opened. The cursor then stays open on that table for the writer's lifetime.
    RowWriter(TKVXTableAccessSession& session, const char* table)
        : spec_(Known(table)), cursor_(session, spec_.Name) {
        cursor_.OpenTable();
    }

    // Lets callers write a row as nested braces. The explicit vector makes the call go to the
    // other overload instead of back to this one.
    void Insert(std::initializer_list<Cell> cells) { Insert(std::vector<Cell>(cells)); }

    // Writes one row. Columns that are not named get no value here, and any mismatch throws before
    // Post, so a half-filled row is never posted; CreateDatabase then rolls back the rows before
    // it.
    void Insert(const std::vector<Cell>& cells) {
        cursor_.BeginInsert();
        for (const Cell& cell : cells) {
            const ColumnShape* col = spec_.FindColumn(cell.Column);
            if (!col) throw std::runtime_error(std::string("no column ") + cell.Column + " in " + spec_.Name);
            TKVXVariant v;
            if (const std::string* text = std::get_if<std::string>(&cell.Value)) {
                // There is no conversion between text and number: "0" fits only a string column
                // and 0 only a numeric one, so the quotes in the seed rows matter.
                if (col->Type != kftString) throw std::runtime_error(std::string("text for ") + cell.Column);
                bool lossless = true;
                const std::string bytes = os::Utf8ToCp874(*text, &lossless);
                // The length is measured after conversion, in code page 874 bytes. "ถุง" takes
                // nine bytes in UTF-8 but three here, so testing the UTF-8 length would refuse
                // texts that fit.
                if (!lossless || static_cast<int32_t>(bytes.size()) > col->Size)
                    throw std::runtime_error(std::string("value does not fit ") + spec_.Name + "." + cell.Column);
                v.VariantFromString(bytes);
            } else {
                const double d = std::get<double>(cell.Value);
                // Numbers arrive as double and are narrowed to the column's type. A value for a
                // small integer column must be whole and within 16 bits, because the cast reports
                // nothing.
                if (col->Type == kftSmallInt)
                    v.SetAsSmallInt(static_cast<int16_t>(d));
                else if (col->Type == kftFloat)
                    v.SetAsDouble(d);
                else
                    throw std::runtime_error(std::string("number for ") + cell.Column);
            }
            cursor_.SetValue(col->Name, v);
        }
        cursor_.Post(true);
    }

private:
    // Static because it runs in the constructor's initializer list, before any member exists. It
    // turns a missing table into an exception, so spec_ is always a valid reference.
    static const TableShape& Known(const char* table) {
        const TableShape* t = FindTable(table);
        if (!t) throw std::runtime_error(std::string("no table ") + table);
        return *t;
    }
    // Must stay declared before cursor_: members are initialized in this order, and the cursor is
    // constructed from spec_.Name.
    const TableShape& spec_;
    TKVXTableAccessCursor cursor_;
};

// Writes the single settings row. The demonstration documents repeat some of these values as
// literals: "PO01" with mode 4 as in PREFIX4, "TQUO" with mode 8 as in PREFIX8, and "001" as
// OF_NO. Change them together to keep the two alike.
void SeedSettings(TKVXTableAccessSession& s) {
    RowWriter w(s, kSettingsTable);
    w.Insert({{"OF_NAME", "ร้านควอร์แวนต์ การค้า"},
              {"OF_ADD1", "99/9 ถนนสุขุมวิท"},
              {"OF_ADD2", "แขวงคลองตัน เขตคลองเตย"},
              {"OF_ADD3", ""},
              {"OF_ADD4", "กรุงเทพมหานคร"},
              {"OF_ZIP", "10110"},
              {"OF_ADD5", "0"},
              {"OF_TAXID", "0105500000000"},
              {"OF_TEL", "02-000-0000"},
              {"OF_FAX", "02-000-0001"},
              {"OF_EMAIL", "shop@example.com"},
              {"OF_PHEAD", "0"},
              {"OF_STATE", "0"},
              {"PREFIX1", "IV01"},
              {"PREFIX2", "IV01"},
              {"PREFIX3", "PO01"},
              {"PREFIX4", "PO01"},
              {"PREFIX5", "TORD"},
              {"PREFIX6", "TORD"},
              {"PREFIX7", "TQUO"},
              {"PREFIX8", "TQUO"},
              {"PREFIX9", "CN01"},
              {"PREFIX0", "PS01"},
              {"LINE1", "0"},
              {"LINE2", "0"},
              {"LINE3", "0"},
              {"LINE4", "0"},
              {"LINE5", "0"},
              {"LINE6", "0"},
              {"VIEW1", "1"},
              {"VIEW2", "1"},
              {"VIEW3", "1"},
              {"VIEW4", "1"},
              {"HEAD1", "ขอบคุณที่ใช้บริการ"},
              {"FOOT1", "สินค้าซื้อแล้วไม่รับคืน"},
              {"PRN_TOP", 0.0},
              {"PRN_LEFT", 0.0},
              {"PRN_PREVIEW", "1"},
              {"PRN_LOGO", "0"},
              {"COM_PORT", "1"},
              {"SKIN_BUSINESS", "0"},
              {"SKIN_SERVICE", "0"},
              {"SKIN_RENT", "0"},
              {"TYPE_VAT", "0"},
              {"OF_NO", "001"},
              // The cash drawer switch: "0" the drawer is not used.
              {"APP_PATH", "0"},
              {"POS_CHK_STK", "1"},
              // The stock card fills its receipt, issue and balance columns only for "1".
              {"PACK", "1"},
              {"POS_PRINT", "0"},
              {"AUTO_MIX", "0"}});
}

// Writes a staff row and the user row that points to it through PER_NO; both use kAdminStaffNo.
// The hash is stored as it is given and must fit PASSWD like any other text, otherwise the whole
// build stops.
void SeedAdministrator(TKVXTableAccessSession& s, const std::string& passwordHash) {
    RowWriter staff(s, "sale");
    staff.Insert({{"SALE_NO", kAdminStaffNo}, {"SALE_NAME", "ผู้ดูแลระบบ"}, {"SALE_COM", 0.0}, {"SALARY", 0.0}});
    RowWriter users(s, "market");
    // Built as a vector, not as braces in the Insert call, so that the loop below can append the
    // remaining columns.
    std::vector<Cell> row{{"USRNAME", kAdminUserName},
                          {"PASSWD", passwordHash},
                          {"NAME", "ผู้ดูแลระบบ"},
                          {"POSITION", "ผู้ดูแลระบบ"},
                          {"PER_NO", kAdminStaffNo},
                          {"AC1", 1}};
    // AC1 is 1 in the row above; these 29 columns, AC2 to AC30, are written as an explicit 0.
    static const char* const kRights[] = {"AC2",  "AC3",  "AC4",  "AC5",  "AC6",  "AC7",  "AC8",  "AC9",
                                          "AC10", "AC11", "AC12", "AC13", "AC14", "AC15", "AC16", "AC17",
                                          "AC18", "AC19", "AC20", "AC21", "AC22", "AC23", "AC24", "AC25",
                                          "AC26", "AC27", "AC28", "AC29", "AC30"};
    for (const char* n : kRights) row.emplace_back(n, 0);
    users.Insert(row);
}

// Stock has a second meaning: 0 marks a service, which gets another product group and no stock
// deduction. A stocked article therefore needs a Stock other than 0 here.
struct DemoProduct {
    const char* No;
    const char* Name;
    const char* Unit;
    double Buy, Sell, Stock;
};

// The order is part of the data. DemoLine refers to products by position, and the second entry is
// the one put into mix group "001", so new products belong at the end.
const DemoProduct kProducts[] = {
    {"8850001000019", "ข้าวหอมมะลิ 5 กก.", "ถุง", 150, 185, 40},
    {"8850001000026", "น้ำปลาแท้ 700 มล.", "ขวด", 22, 29, 120},
    {"8850001000033", "น้ำตาลทราย 1 กก.", "ถุง", 20, 25, 80},
    {"8850001000040", "ไข่ไก่ เบอร์ 2 แผง 30 ฟอง", "แผง", 95, 120, 25},
    {"8850001000057", "น้ำดื่ม 1.5 ลิตร แพ็ค 6", "แพ็ค", 48, 60, 60},
    {"P0006", "ค่าบริการจัดส่ง", "ครั้ง", 0, 50, 0},
};

// The codes written here are repeated as literals in SeedDemoDocuments: staff "00002" as the
// seller, and the customer and supplier codes with their names and credit terms. A change has to
// be made in both places.
void SeedDemoRegisters(TKVXTableAccessSession& s) {
    RowWriter staff(s, "sale");
    staff.Insert({{"SALE_NO", "00002"}, {"SALE_NAME", "สมชาย ใจดี"}, {"SALE_COM", 3.0}, {"SALE_ADD1", "12 ถนนพหลโยธิน"},
                  {"SALE_ZIP", "10400"}, {"SALE_TEL", "081-000-0002"}, {"SALARY", 15000.0}});
    staff.Insert({{"SALE_NO", "00003"}, {"SALE_NAME", "สมหญิง รักงาน"}, {"SALE_COM", 2.5}, {"SALE_ADD1", "7 ถนนรามคำแหง"},
                  {"SALE_ZIP", "10240"}, {"SALE_TEL", "081-000-0003"}, {"SALARY", 14000.0}});

    RowWriter customers(s, "customer");
    customers.Insert({{"CUST_NO", "00001"}, {"CUST_HEAD", "บริษัท"}, {"CUST_NAME", "บริษัท สยามค้าส่ง จำกัด"},
                      {"CUST_CARD", "0105550000011"}, {"CUST_ADD1", "45 ถนนเพชรบุรี"}, {"CUST_ADD2", "แขวงทุ่งพญาไท เขตราชเทวี"},
                      {"CUST_ADD4", "กรุงเทพมหานคร"}, {"CUST_ZIP", "10400"}, {"CUST_TEL", "02-111-1111"},
                      {"CUST_CRE", "30 ว."}, {"CUST_DISC", 0.0}, {"CUST_GROUP", "1"}});
    customers.Insert({{"CUST_NO", "00002"}, {"CUST_HEAD", "คุณ"}, {"CUST_NAME", "คุณมานี มีสุข"},
                      {"CUST_ADD1", "8 หมู่ 3 ตำบลบางพูด"}, {"CUST_ADD4", "นนทบุรี"}, {"CUST_ZIP", "11120"},
                      {"CUST_TEL", "089-222-2222"}, {"CUST_CRE", "สด"}, {"CUST_DISC", 0.0}, {"CUST_GROUP", "1"}});
    customers.Insert({{"CUST_NO", "00003"}, {"CUST_HEAD", "ร้าน"}, {"CUST_NAME", "ร้านชัยพัฒนา"},
                      {"CUST_ADD1", "101 ถนนมิตรภาพ"}, {"CUST_ADD4", "นครราชสีมา"}, {"CUST_ZIP", "30000"},
                      {"CUST_TEL", "044-333-333"}, {"CUST_CRE", "15 ว."}, {"CUST_DISC", 0.0}, {"CUST_GROUP", "2"}});

    // Suppliers use the same CUST_ column names as customers but a separate number series, so
    // "00001" exists in both tables. The supplier bill list reads its names from this table.
    RowWriter suppliers(s, "supply");
    suppliers.Insert({{"CUST_NO", "00001"}, {"CUST_HEAD", "บริษัท"}, {"CUST_NAME", "บริษัท ไทยอาหารภัณฑ์ จำกัด"},
                      {"CUST_CARD", "0105540000022"}, {"CUST_ADD1", "9 ถนนบางนา-ตราด"}, {"CUST_ADD4", "สมุทรปราการ"},
                      {"CUST_ZIP", "10540"}, {"CUST_TEL", "02-444-4444"}, {"CUST_CRE", "30 ว."}, {"CUST_DISC", 0.0},
                      {"CUST_GROUP", "1"}});
    suppliers.Insert({{"CUST_NO", "00002"}, {"CUST_HEAD", "ห้าง"}, {"CUST_NAME", "ห้างหุ้นส่วนจำกัด น้ำใสดี"},
                      {"CUST_ADD1", "3 ถนนสุขสวัสดิ์"}, {"CUST_ADD4", "กรุงเทพมหานคร"}, {"CUST_ZIP", "10140"},
                      {"CUST_TEL", "02-555-5555"}, {"CUST_CRE", "สด"}, {"CUST_DISC", 0.0}, {"CUST_GROUP", "1"}});

    RowWriter types(s, "Type");
    for (const char* name : {"อาหารแห้ง", "เครื่องปรุง", "เครื่องดื่ม", "บริการ"}) types.Insert({{"TYPE_NAME", name}});

    // Mix group "001" has prices 27, 26 and 25 for quantities 10, 50 and 100, all below the 29 of
    // the second product, which joins the group in the loop below.
    RowWriter groups(s, "scale");
    groups.Insert({{"PRO_MIX", "001"}, {"PRO_QTY1", 10.0}, {"PRO_PRICE1", 27.0}, {"PRO_QTY2", 50.0},
                   {"PRO_PRICE2", 26.0}, {"PRO_QTY3", 100.0}, {"PRO_PRICE3", 25.0}, {"ATTRIB", "เครื่องปรุงคละ"},
                   {"SCALE1", 1.0}, {"SCALE2", 10.0}, {"SCALE3", 20.0}, {"SCALE4", 50.0}, {"SCALE5", 100.0},
                   {"SCALE6", 0.0}, {"SCALE7", 0.0}, {"SCALE8", 0.0}});

    RowWriter products(s, "product");
    int k = 0;
    for (const DemoProduct& p : kProducts) {
        // k counts from 1 while DemoLine counts from 0, so k == 2 below is kProducts[1].
        ++k;
        const bool service = p.Stock == 0;
        // Price levels 2 to 5 are 97, 95, 93 and 90 percent of the selling price: 185 gives
        // 179.45, 175.75, 172.05 and 166.50.
        products.Insert({{"PRO_NO", p.No}, {"PRO_NAME", p.Name}, {"PRO_UNIT", p.Unit}, {"PRO_GROUP", service ? "4" : "1"},
                         {"ATTRIB", ""}, {"PRO_BPRICE", p.Buy}, {"PRO_SPRICE", p.Sell}, {"PRO_SP2", p.Sell * 0.97},
                         {"PRO_SP3", p.Sell * 0.95}, {"PRO_SP4", p.Sell * 0.93}, {"PRO_SP5", p.Sell * 0.9},
                         {"SCALE1", 1.0}, {"SCALE2", 10.0}, {"SCALE3", 20.0}, {"SCALE4", 50.0}, {"SCALE5", 100.0},
                         {"PRICE1_MIX", 0.0}, {"PRICE2_MIX", 0.0}, {"PRICE3_MIX", 0.0}, {"SCALE1_MIX", 0.0},
                         {"SCALE2_MIX", 0.0}, {"SCALE3_MIX", 0.0}, {"TAX_RATE", 7.0}, {"PRO_RORDER", 10.0},
                         {"PRO_TOTAL", p.Stock}, {"EARN", 0.0}, {"PRO_MIX", k == 2 ? "001" : ""},
                         {"CUT_STOCK", service ? "0" : "1"}, {"WARN_TERM", "-"}, {"PRO_PICT", ""}, {"PRO_PACK", ""},
                         {"FP", "0"}, {"PRO_RPRICE", p.Sell}, {"FINE", 0.0}, {"F_VAT", "1"}, {"LAST_BUY", ""},
                         {"LAST_SALE", ""}, {"INVEN_NO", ""}, {"INV_NO", ""}});
    }
}

// The unit price is given per line and not taken from the product: the purchase lines carry the
// buying price, the invoices and the quotation the selling price. Product must be a valid index,
// as it is used unchecked.
struct DemoLine {
    int Product;  // index into kProducts
    double Qty, UnitPrice, DiscountPercent;
};

// Mode decides most of what is computed: an even mode has VAT, the digit goes into the document
// number and the bill key, and it selects the posting code of the lines.
struct DemoDocument {
    const char* Header;  // header table
    const char* LineTable;
    const char* Prefix;
    int Mode;
    const char* RunningNo;
    const char* Date;      // dd/mm/yyyy, Buddhist era
    // Must have the same dd/mm/yyyy shape as Date, because the bill key cuts the month and year
    // out by position.
    const char* DueDate;
    const char* PartyTable;
    const char* PartyNo;
    const char* PartyName;
    const char* Term;
    std::vector<DemoLine> Lines;
    // An amount, not a percentage, and it lowers the total only in a mode without VAT.
    double BillDiscount;
};

// The posting code of a product line of a mode.
double StockPost(int mode) { return mode <= 2 ? 1 : mode <= 4 ? 2 : mode <= 6 ? 3 : 4; }

// For each document, writes the lines first while adding up their amounts, then the header with
// the totals. Product data comes from kProducts and party data from the list below; no table is
// read back.
void SeedDemoDocuments(TKVXTableAccessSession& s) {
    const std::vector<DemoDocument> docs = {
        {"invoice", "invoice1", "IV01", 2, "000001", "05/01/2569", "04/02/2569", "customer", "00001", "บริษัท สยามค้าส่ง จำกัด",
         "30 ว.", {{0, 10, 185, 0}, {1, 24, 29, 5}}, 0},
        {"invoice", "invoice1", "IV01", 2, "000002", "12/01/2569", "12/01/2569", "customer", "00002", "คุณมานี มีสุข", "สด",
         {{3, 2, 120, 0}, {4, 3, 60, 0}, {5, 1, 50, 0}}, 0},
        {"invoice", "invoice1", "IV01", 1, "000001", "15/01/2569", "15/01/2569", "customer", "00002", "คุณมานี มีสุข", "สด",
         {{2, 5, 25, 0}}, 5},
        {"order0", "order1", "PO01", 4, "000001", "03/01/2569", "02/02/2569", "supply", "00001", "บริษัท ไทยอาหารภัณฑ์ จำกัด",
         "30 ว.", {{0, 20, 150, 0}, {1, 48, 22, 0}, {2, 40, 20, 0}}, 0},
        {"Quotation", "Quotation1", "TQUO", 8, "000001", "20/01/2569", "19/02/2569", "customer", "00003", "ร้านชัยพัฒนา", "15 ว.",
         {{4, 50, 60, 3}}, 0},
    };
    for (const DemoDocument& d : docs) {
        // Prefix, mode digit and running number: "IV012000001" and "IV011000001" are both running
        // number 000001, kept apart only by the mode digit.
        const std::string invNo = std::string(d.Prefix) + std::to_string(d.Mode) + d.RunningNo;
        const bool vatMode = d.Mode % 2 == 0;
        const std::string dueDate = d.DueDate;
        // "0", the due date's two-digit year and month, the mode digit, the party's code.
        const std::string billKey = "0" + dueDate.substr(8, 2) + dueDate.substr(3, 2) + std::to_string(d.Mode) + d.PartyNo;
        RowWriter lines(s, d.LineTable);
        double subtotal = 0, vat = 0;
        for (const DemoLine& l : d.Lines) {
            const DemoProduct& p = kProducts[l.Product];
            const double rate = vatMode ? 7.0 : 0.0;
            const double gross = l.Qty * l.UnitPrice;
            // A percentage of 0 or less means no discount. For 24 at 29 with 5 percent, gross is
            // 696, net 661.20 and, at 7 percent VAT, tax 46.284; nothing is rounded.
            const double net = gross - (l.DiscountPercent > 0 ? gross * l.DiscountPercent / 100 : 0);
            const double tax = vatMode ? net * rate / 100 : 0;
            subtotal += net;
            vat += tax;
            lines.Insert({{"INV_NO", invNo}, {"PRO_NO", p.No}, {"PRO_PICT", ""}, {"PRO_NAME", p.Name}, {"ATTRIB", ""},
                          {"ATTRIB2", ""}, {"PRO_QTY", l.Qty}, {"PRO_UNIT", p.Unit}, {"UNIT_PRICE", l.UnitPrice},
                          {"EARN", 0.0}, {"WARN_DATE", d.Date}, {"DISCOUNT", l.DiscountPercent}, {"V_STATUS", "0"},
                          {"PRICE", net}, {"S_PRICE", p.Sell}, {"FG_BILL", 0}, {"P_BILL", billKey}, {"TAX_RATE", rate},
                          {"TAX", tax}, {"TOTAL", net + tax}, {"CUT_STOCK", p.Stock == 0 ? "0" : "1"},
                          {"STK_POST", StockPost(d.Mode)}});
        }
        // Without VAT the bill discount is subtracted: 5 times 25 is 125, less 5 gives 120. With
        // VAT the tax is added instead: the first invoice has 2511.20 plus 175.784, which is
        // 2686.984.
        const double discount = vatMode ? 0 : d.BillDiscount;
        const double grand = vatMode ? subtotal + vat : subtotal - d.BillDiscount;
        // Converted to std::string so that the characters are compared and not the pointers. A
        // cash document starts with FG_OK 1, any other term with 0.
        const bool cash = std::string(d.Term) == "สด";
        RowWriter headers(s, d.Header);
        // Written after the lines because TOTAL, TAX and SUM_TOTAL are known only now. FG_BILL 0
        // lets a purchase appear among the supplier documents, whose statement leaves out rows
        // with 1.
        headers.Insert({{"INV_NO", invNo}, {"OF_NO", "001"}, {"RET_NO", ""}, {"REF_BILL", ""}, {"P_BILL", billKey},
                        {"INV_TYPE", std::to_string(d.Mode)}, {"INV_DATE", d.Date}, {"WARN_DATE", ""}, {"RET_DATE", ""},
                        {"CUST_NO", d.PartyNo}, {"CUST_NAME", d.PartyName}, {"CUST_CARD", ""}, {"CUST_BIRTH", ""},
                        {"SALE_NO", "00002"}, {"SALE_NAME", "สมชาย ใจดี"}, {"REF_ORDER", ""},
                        {"TAX_RATE", vatMode ? 7.0 : 0.0}, {"TOTAL", subtotal}, {"TAX", vat}, {"SUM_TOTAL", grand},
                        {"DUE_DATE", d.DueDate}, {"GET_BILL", ""}, {"FG_BILL", 0}, {"GET_MONEY", ""}, {"FG_MONEY", 0},
                        {"MONEY_OK", ""}, {"FG_OK", cash ? 1 : 0}, {"CUST_CRE", d.Term}, {"CUST_DISC", d.BillDiscount},
                        {"EARN", 0.0}, {"DISCOUNT", discount}, {"ID_CODE1", ""}, {"ID_CODE2", ""}, {"ID_CODE3", ""},
                        {"ID_CODE4", ""}, {"FP", "0"}, {"FG_END", "0"}, {"FG_BYE", "0"}, {"INV_TIME", "10:30:00"}});
    }
}

} // namespace

// The file and its tables are made before the transaction starts, so the transaction covers the
// seeded rows only: they are committed together or not at all, and any error reaches the caller as
// an exception.
void CreateDatabase(const NewDatabase& request) {
    TKVXTableAccessSession s(request.FileName, false, kDataFolderConnections);
    s.CreateDatabase();
    s.Connect();
    CreateSchema(s);
    s.StartTransaction();
    try {
        SeedSettings(s);
        SeedAdministrator(s, request.AdminPasswordHash);
        // Settings and administrator are written for every new folder, the demonstration shop only
        // on request.
        if (request.Demo) {
            SeedDemoRegisters(s);
            SeedDemoDocuments(s);
        }
        // The row writers are locals of the seed functions, so their cursors are already destroyed
        // before the commit and the disconnect.
        s.Commit(true);
    } catch (...) {
        // A failing Commit lands here too, so the state is tested first. An error from Rollback is
        // swallowed so that the final throw passes on the original one, which tells why the build
        // stopped.
        if (s.InTransaction) {
            try {
                s.Rollback();
            } catch (...) {
            }
        }
        throw;
    }
    s.Disconnect();
}

} // namespace quordata
