// The three registers' tables. See RegisterConfig.h.
#include "app/registers/RegisterConfig.h"

namespace registers {

namespace {

// Describes the customer, supplier and staff registers as data: the boxes of the record view, the
// SQL statements, the parameter names and the titles. Customer and supplier are put together from
// the same three helpers, where one flag adds the taxpayer number; staff is written out in full.
// The parts refer to each other by plain strings, so a box's parameter must be spelled the same in
// the insert and update statements, and box names must match those in the box list. Each register
// is built once, on first request, and handed out by constant reference.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Rows of the record view: label column, box column, and the distance between rows.
constexpr int kBoxLeft = 150;
constexpr int kFirstRow = 44;
constexpr int kRowStep = 26;
// The top of row n: Row(0) is 44 and Row(8) is 44 + 8 * 26 = 252.
constexpr int Row(int n) { return kFirstRow + n * kRowStep; }

// The boxes the customer and supplier registers share; `codeLabel` and `nameLabel` differ.
std::vector<TBoxDef> PartyBoxes(const char* codeLabel, const char* nameLabel, bool taxpayer) {
    std::vector<TBoxDef> b;
    // Each entry also names another box, and these names make a ring in screen order: DBEdit1, 2,
    // 3, 4, 6, 11, 9, 5, then the credit and grade boxes and back to DBEdit1. The numbers in the
    // names are not the order, so a box put in or taken out means changing the entry before it.
    b.push_back({"DBEdit1", "CUST_NO", U(codeLabel), U("( ไม่เกิน 5 หลัก )"), 5, true, "DBEdit2", "pcust_no",
                 TBoxKind::Text, true, kBoxLeft, Row(0), 60});
    b.push_back({"DBEdit2", "CUST_NAME", U(nameLabel), {}, 80, true, "DBEdit3", "pcust_name", TBoxKind::Text, true,
                 kBoxLeft, Row(1), 330});
    b.push_back({"DBEdit3", "CUST_ADD1", U("ที่อยู่"), {}, 80, true, "DBEdit4", "pcust_add1", TBoxKind::Text, true,
                 kBoxLeft, Row(2), 420});
    b.push_back({"DBEdit4", "CUST_ADD2", {}, {}, 80, true, "DBEdit6", "pcust_add2", TBoxKind::Text, true, kBoxLeft,
                 Row(3), 420});
    b.push_back({"DBEdit6", "CUST_ADD4", U("จังหวัด"), {}, 80, true, "DBEdit11", "pcust_add4", TBoxKind::Text, true,
                 kBoxLeft, Row(4), 220});
    b.push_back({"DBEdit11", "CUST_ZIP", U("รหัสไปรษณีย์"), {}, 5, true, "DBEdit9", "pcust_zip", TBoxKind::Text, true,
                 kBoxLeft, Row(5), 60});
    b.push_back({"DBEdit9", "CUST_TEL", U("โทร."), {}, 25, true, "DBEdit5", "pcust_tel", TBoxKind::Text, true,
                 kBoxLeft, Row(6), 220});
    // Edit1 exists only with the taxpayer number; without it the ring must go straight on to the
    // credit box.
    b.push_back({"DBEdit5", "CUST_FAX", U("FAX"), {}, 25, true, taxpayer ? "Edit1" : "DBComboBox1", "pcust_fax",
                 TBoxKind::Text, true, kBoxLeft, Row(7), 220});
    if (taxpayer)
        b.push_back({"Edit1", "CUST_CARD", U("เลขประจำตัวผู้เสียภาษี"), {}, 13, false, "DBComboBox1", "pcust_card",
                     TBoxKind::Text, true, kBoxLeft, Row(8), 140});
    // Without the taxpayer box the rows below it move up.
    const int next = taxpayer ? 9 : 8;
    b.push_back({"DBComboBox1", "CUST_CRE", U("เครดิต"), {}, 6, false, "DBEdit7", "pcust_cre", TBoxKind::Credit, true,
                 kBoxLeft, Row(next), 100});
    b.push_back({"DBEdit7", "CUST_GROUP", U("เกรด"), U("( 1 หลัก )"), 1, true, "DBEdit1", "pcust_group",
                 TBoxKind::Text, true, kBoxLeft, Row(next + 1), 30});
    // Stands on the grade's row, 260 further right. No other entry names this box, so it is
    // outside the ring, though it leads back to DBEdit1.
    b.push_back({"DBEdit8", "CUST_DISC", U("ส่วนลดรวม %"), {}, 5, true, "DBEdit1", "pcust_disc", TBoxKind::Number,
                 false, kBoxLeft + 260, Row(next + 1), 60});
    return b;
}

// The code itself can be changed: the row is found by the old code in :pocust_no while :pcust_no
// carries the new one. The taxpayer column is named only when its box exists, as otherwise nothing
// would supply :pcust_card. The table name is joined into the text, so it must be a constant from
// this file and not user input.
std::vector<std::string> PartyUpdate(const std::string& table, bool taxpayer) {
    return {" update " + table + " ",
            " set ",
            taxpayer ? " cust_no=:pcust_no,cust_name=:pcust_name,cust_card=:pcust_card,cust_add1=:pcust_add1, "
                     : " cust_no=:pcust_no,cust_name=:pcust_name,cust_add1=:pcust_add1, ",
            " cust_add2=:pcust_add2,cust_add4=:pcust_add4,cust_zip=:pcust_zip, ",
            " cust_tel=:pcust_tel,cust_fax=:pcust_fax,cust_cre=:pcust_cre, ",
            " cust_disc=:pcust_disc,cust_group=:pcust_group ",
            " where cust_no =:pocust_no "};
}

// Sets what does not depend on the table. The caller still has to give the boxes, statements and
// titles, and its statements must use the parameter names set here: m_cust_no in the check,
// pocust_no in the update, pcust_no in the delete and mCust_No in the envelope.
void PartyCommon(TRegisterConfig& c) {
    c.CreditBox = "DBComboBox1";
    c.DiscountBox = "DBEdit8";
    // The discount box, so a new record starts with a zero discount.
    c.ZeroOnAdd = {"DBEdit8"};
    c.KeyColumn = "CUST_NO";
    c.NameColumn = "CUST_NAME";
    c.CheckParam = "m_cust_no";
    c.OldKeyParam = "pocust_no";
    c.DeleteParam = "pcust_no";
    c.EnvelopeParam = "mCust_No";
    c.EnvName = "CUST_NAME";
    c.EnvAdd1 = "cust_add1";
    c.EnvAdd2 = "cust_add2";
    c.EnvAdd4 = "cust_add4";
    c.EnvZip = "cust_zip";
}

TRegisterConfig MakeCustomer() {
    TRegisterConfig c;
    c.ClassName = QStringLiteral("TRef_Cust_Sql");
    c.Caption = U(" ทะเบียนลูกค้า");
    c.Table = "customer";
    c.Boxes = PartyBoxes("รหัสลูกค้า", "ชื่อลูกค้า", true);
    PartyCommon(c);
    c.BrowseSql = {" select * from customer ", " order by cust_no "};
    c.CheckSql = {" Select cust_no from customer ", " where cust_no =:m_cust_no "};
    // Columns and values are matched by position, twelve of each. A new column needs its value at
    // the same place, a box with that parameter and an entry in PartyUpdate.
    c.InsertSql = {" insert into customer",
                   " (cust_no,cust_name,cust_card,cust_add1,cust_add2, ",
                   " cust_add4,cust_zip,cust_tel,cust_fax,cust_cre,cust_disc,cust_group ) ",
                   " values ",
                   " (:pcust_no,:pcust_name,:pcust_card,:pcust_add1,:pcust_add2,:pcust_add4,:pcust_zip, ",
                   " :pcust_tel,:pcust_fax,:pcust_cre,:pcust_disc,:pcust_group ) "};
    c.UpdateSql = PartyUpdate("customer", true);
    c.DeleteSql = {" delete from Customer ", " where cust_no =:pcust_no "};
    c.EnvelopeSql = {"Select * from Customer where Cust_No =:mCust_No"};
    c.CodeTitle = U("รหัสลูกค้า");
    c.NameTitle = U("ชื่อลูกค้า");
    return c;
}

TRegisterConfig MakeSupplier() {
    TRegisterConfig c;
    c.ClassName = QStringLiteral("TRef_Supply_Sql");
    c.Caption = U(" ทะเบียนผู้ขาย");
    c.Table = "supply";
    // Suppliers have no taxpayer box, so the insert has eleven columns and the update is built
    // with the same false flag. The two flags and the insert must change together.
    c.Boxes = PartyBoxes("รหัสผู้ขาย", "ชื่อผู้ขาย", false);
    PartyCommon(c);
    c.BrowseSql = {" select * from supply ", " order by cust_no "};
    c.CheckSql = {" Select cust_no from supply ", " where cust_no =:m_cust_no "};
    c.InsertSql = {" insert into supply",
                   " (cust_no,cust_name,cust_add1,cust_add2, ",
                   " cust_add4,cust_zip,cust_tel,cust_fax,cust_cre,cust_disc,cust_group ) ",
                   " values ",
                   " (:pcust_no,:pcust_name,:pcust_add1,:pcust_add2,:pcust_add4,:pcust_zip, ",
                   " :pcust_tel,:pcust_fax,:pcust_cre,:pcust_disc,:pcust_group ) "};
    c.UpdateSql = PartyUpdate("supply", false);
    c.DeleteSql = {" delete from supply ", " where cust_no =:pcust_no "};
    c.EnvelopeSql = {"Select * from supply where Cust_No =:mCust_No"};
    c.CodeTitle = U("รหัสผู้ขาย");
    c.NameTitle = U("ชื่อผู้ขาย");
    // Laid out where the other registers keep it: below the toolbar, left.
    c.SearchLeft = 8;
    c.SearchTop = 40;
    return c;
}

// Sets every name itself instead of calling PartyCommon, because the columns begin with "sale_"
// and there is no credit or discount box. CreditBox and DiscountBox keep the values they have in a
// new configuration.
TRegisterConfig MakeStaff() {
    TRegisterConfig c;
    c.ClassName = QStringLiteral("TRef_Sale_Sql");
    c.Caption = U(" ทะเบียนพนักงาน");
    c.Table = "sale";
    auto& b = c.Boxes;
    b.push_back({"DBEdit1", "SALE_NO", U("รหัสพนักงาน"), U("( ไม่เกิน 5 หลัก )"), 5, true, "DBEdit2", "psale_no",
                 TBoxKind::Text, true, kBoxLeft, Row(0), 60});
    b.push_back({"DBEdit2", "SALE_NAME", U("ชื่อพนักงาน"), {}, 80, true, "DBEdit3", "psale_name", TBoxKind::Text, true,
                 kBoxLeft, Row(1), 330});
    b.push_back({"DBEdit3", "SALE_ADD1", U("ที่อยู่"), {}, 80, true, "DBEdit4", "psale_add1", TBoxKind::Text, true,
                 kBoxLeft, Row(2), 420});
    b.push_back({"DBEdit4", "SALE_ADD2", {}, {}, 80, true, "DBEdit6", "psale_add2", TBoxKind::Text, true, kBoxLeft,
                 Row(3), 420});
    b.push_back({"DBEdit6", "SALE_ADD4", U("จังหวัด"), {}, 80, true, "DBEdit11", "psale_add4", TBoxKind::Text, true,
                 kBoxLeft, Row(4), 220});
    b.push_back({"DBEdit11", "SALE_ZIP", U("รหัสไปรษณีย์"), {}, 5, true, "DBEdit9", "psale_zip", TBoxKind::Text, true,
                 kBoxLeft, Row(5), 60});
    b.push_back({"DBEdit9", "SALE_TEL", U("โทร."), {}, 25, true, "DBEdit8", "psale_tel", TBoxKind::Text, true,
                 kBoxLeft, Row(6), 220});
    // DBEdit8 is the salary and DBEdit7 the commission rate here, while in the other two registers
    // the same names stand for discount and grade. Code that goes by box name must therefore know
    // which register it has.
    b.push_back({"DBEdit8", "SALARY", U("เงินเดือน"), {}, 15, true, "DBEdit7", "psalary", TBoxKind::Number, true,
                 kBoxLeft, Row(7), 120});
    b.push_back({"DBEdit7", "SALE_COM", U("อัตราคอมมิสชั่น %"), {}, 5, true, "DBEdit1", "psale_com", TBoxKind::Number,
                 true, kBoxLeft, Row(8), 60});
    // Both number boxes start at zero in a new record.
    c.ZeroOnAdd = {"DBEdit8", "DBEdit7"};
    c.KeyColumn = "SALE_NO";
    c.NameColumn = "SALE_NAME";
    c.BrowseSql = {" select * from sale ", " order by sale_no "};
    // The parameter keeps the name m_cust_no although the column is sale_no; CheckParam below has
    // to say the same. The envelope statement does likewise with mCust_No.
    c.CheckSql = {" Select sale_no from sale ", " where sale_no =:m_cust_no "};
    c.InsertSql = {" insert into sale",
                   " (sale_no,sale_name,sale_add1,sale_add2, ",
                   " sale_add4,sale_zip,sale_tel,salary,sale_com ) ",
                   " values ",
                   " (:psale_no,:psale_name,:psale_add1,:psale_add2,:psale_add4,:psale_zip, ",
                   " :psale_tel,:psalary,:psale_com ) "};
    // As in PartyUpdate, the old code in :posale_no finds the row, so the new code in :psale_no
    // may differ from it.
    c.UpdateSql = {" update sale ",
                   " set ",
                   " sale_no=:psale_no,sale_name=:psale_name,sale_add1=:psale_add1, ",
                   " sale_add2=:psale_add2,sale_add4=:psale_add4,sale_zip=:psale_zip, ",
                   " sale_tel=:psale_tel,salary=:psalary, ",
                   " sale_com=:psale_com ",
                   " where sale_no =:posale_no "};
    c.DeleteSql = {" delete from sale ", " where sale_no =:psale_no "};
    c.EnvelopeSql = {"Select * from sale where sale_no =:mCust_No"};
    c.CheckParam = "m_cust_no";
    c.OldKeyParam = "posale_no";
    c.DeleteParam = "psale_no";
    c.EnvelopeParam = "mCust_No";
    c.EnvName = "SALE_NAME";
    c.EnvAdd1 = "sale_add1";
    c.EnvAdd2 = "sale_add2";
    c.EnvAdd4 = "sale_add4";
    c.EnvZip = "sale_zip";
    c.CodeTitle = U("รหัสพนักงาน");
    c.NameTitle = U("ชื่อพนักงาน");
    c.NameWidth = 270;
    c.SearchLeft = 8;
    c.SearchTop = 40;
    return c;
}

} // namespace

// Cash first, then 3 to 120 days, then 0 to 6 months. The longest term, "120 ว.", has six
// characters, which is the length given for the credit box, so a longer term needs that number
// raised too.
const QStringList& CreditTerms() {
    static const QStringList terms = {U("สด"),    U("3 ว."), U("7 ว."), U("15 ว."), U("30 ว."), U("45 ว."),
                                      U("60 ว."), U("90 ว."), U("120 ว."), U("0 ด."), U("1 ด."), U("2 ด."),
                                      U("3 ด."),  U("4 ด."), U("5 ด."), U("6 ด.")};
    return terms;
}

// The configuration is made on the first call and never changes afterwards, so callers may keep
// the reference. The supplier and staff functions do the same.
const TRegisterConfig& CustomerRegister() {
    static const TRegisterConfig c = MakeCustomer();
    return c;
}

const TRegisterConfig& SupplierRegister() {
    static const TRegisterConfig c = MakeSupplier();
    return c;
}

const TRegisterConfig& StaffRegister() {
    static const TRegisterConfig c = MakeStaff();
    return c;
}

namespace text {
// Each call in this group decodes its literal into a new QString, so a caller may change or extend
// the result freely.
QString NoCode() { return U("ไม่มีข้อมูลรหัสลูกค้า ... "); }
QString BadCredit() { return U("ข้อมูลเครดิตไม่ถูกต้อง"); }
QString DuplicateCode() { return U("รหัสข้อมูลซ้ำ ..."); }
QString SaveFailed() { return U("ขณะนี้ ไม่สามารถบันทึกข้อมูลได้ "); }
QString Cancelled() { return U("ข้อมูล ถูกยกเลิก... "); }
QString DeleteQuestion() { return U("ต้องการลบข้อมูลนี้ ?"); }
} // namespace text

} // namespace registers
