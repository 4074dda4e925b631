// The database of a Quorvant data folder: the table of tables and its creation through the
// storage engine's table API (field, index and constraint definitions of one cursor per table).
//
// Sizes are those the registers and the document screens show and write. A column is wider than
// the box that writes it only where another screen writes a longer value into it; each such
// widening carries a comment saying which value would not fit.
#include "app/data/QuorSchema.h"

#include "engine/storage/disktable/KVXDiskEngineTableAccess.h"
#include "engine/storage/tables/KVXBaseDefs.h"

#include <string>

namespace quordata {
namespace {

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

ColumnShape S(const char* name, int32_t size) { return {name, kftString, size}; }
ColumnShape F(const char* name) { return {name, kftFloat, 0}; }
ColumnShape F0(const char* name) { return {name, kftFloat, 0, true, 0.0}; }
ColumnShape I16(const char* name) { return {name, kftSmallInt, 0}; }
ColumnShape Auto(const char* name) { return {name, kftAutoInc, 0}; }
ColumnShape Picture(const char* name) { return {name, kftGraphic, 0}; }

// The settings row: business header, document prefixes, layouts and switches (each switch a
// one-character digit).
TableShape Settings() {
    TableShape t{kSettingsTable, {}, {}};
    auto& c = t.Columns;
    c.push_back(S("OF_NAME", 80));
    for (const char* n : {"OF_ADD1", "OF_ADD2", "OF_ADD3", "OF_ADD4"}) c.push_back(S(n, 80));
    c.push_back(S("OF_ZIP", 5));
    c.push_back(S("OF_ADD5", 1));
    c.push_back(S("OF_TAXID", 13));
    c.push_back(S("OF_TEL", 25));
    c.push_back(S("OF_FAX", 25));
    c.push_back(S("OF_EMAIL", 50));
    c.push_back(Picture("OF_MENU"));
    c.push_back(S("OF_PHEAD", 1));
    c.push_back(S("OF_STATE", 1));
    for (const char* n : {"PREFIX1", "PREFIX2", "PREFIX3", "PREFIX4", "PREFIX5", "PREFIX6", "PREFIX7", "PREFIX8",
                          "PREFIX9"})
        c.push_back(S(n, 4));
    for (const char* n : {"LINE1", "LINE2", "LINE3", "LINE4", "LINE5"}) c.push_back(S(n, 1));
    for (const char* n : {"VIEW1", "VIEW2", "VIEW3", "VIEW4"}) c.push_back(S(n, 1));
    for (const char* n : {"HEAD1", "HEAD2", "HEAD3", "HEAD4", "FOOT1", "FOOT2", "FOOT3", "FOOT4"}) c.push_back(S(n, 80));
    c.push_back(Picture("OF_LOGO"));
    c.push_back(F("PRN_TOP"));
    c.push_back(F("PRN_LEFT"));
    for (const char* n : {"PRN_PREVIEW", "PRN_LOGO", "COM_PORT", "SKIN_BUSINESS", "SKIN_SERVICE", "SKIN_RENT",
                          "TYPE_VAT"})
        c.push_back(S(n, 1));
    c.push_back(S("OF_NO", 3));
    c.push_back(S("APP_PATH", 100));
    c.push_back(S("POS_CHK_STK", 1));
    c.push_back(S("PACK", 20));
    c.push_back(S("POS_PRINT", 1));
    c.push_back(S("LINE6", 1));
    c.push_back(S("PREFIX0", 4));
    c.push_back(S("AUTO_MIX", 1));
    t.Indexes.push_back({"PK_OF_NO", {"OF_NO"}, true, true});
    return t;
}

// Users and their rights: AC1 is the level (1 administrator .. 5), AC2.. the rights matrix.
TableShape Users() {
    TableShape t{"market", {}, {}};
    auto& c = t.Columns;
    c.push_back(S("USRNAME", 16));
    // Holds the salted password hash ("pbkdf2-sha256$<iterations>$<salt>$<hash>", about 120
    // characters), never the password: 16 characters held only a password in the clear.
    c.push_back(S("PASSWD", 160));
    c.push_back(S("NAME", 40));
    c.push_back(S("POSITION", 20));
    static const char* const kRights[] = {"AC1",  "AC2",  "AC3",  "AC4",  "AC5",  "AC6",  "AC7",  "AC8",
                                          "AC9",  "AC10", "AC11", "AC12", "AC13", "AC14", "AC15", "AC16",
                                          "AC17", "AC18", "AC19", "AC20", "AC21", "AC22", "AC23", "AC24",
                                          "AC25", "AC26", "AC27", "AC28", "AC29", "AC30"};
    for (const char* n : kRights) c.push_back(I16(n));
    c.push_back(S("PER_NO", 5));
    // Login compares user names without regard to case: two names differing only in case would
    // make one of them unreachable.
    t.Indexes.push_back({"PK_USRNAME", {"USRNAME"}, true, true, true});
    return t;
}

TableShape Staff() {
    TableShape t{"sale", {}, {}};
    auto& c = t.Columns;
    c.push_back(S("SALE_NO", 5));
    c.push_back(S("SALE_NAME", 80));
    c.push_back(F("SALE_COM"));
    for (const char* n : {"SALE_ADD1", "SALE_ADD2", "SALE_ADD3", "SALE_ADD4"}) c.push_back(S(n, 80));
    c.push_back(S("SALE_ZIP", 5));
    c.push_back(S("SALE_TEL", 25));
    c.push_back(F("SALARY"));
    t.Indexes.push_back({"PK_SALE_NO", {"SALE_NO"}, true, true});
    return t;
}

// Customers and suppliers have the same columns.
TableShape Party(const char* name) {
    TableShape t{name, {}, {}};
    auto& c = t.Columns;
    c.push_back(S("CUST_NO", 5));
    c.push_back(S("CUST_FLAG", 1));
    c.push_back(S("CUST_HEAD", 6));
    c.push_back(S("CUST_NAME", 100));
    c.push_back(S("CUST_CARD", 13));
    c.push_back(S("CUST_BIRTH", 10));
    c.push_back(S("CUST_ATTN", 50));
    for (const char* n : {"CUST_ADD1", "CUST_ADD2", "CUST_ADD3", "CUST_ADD4"}) c.push_back(S(n, 80));
    c.push_back(S("CUST_ADD5", 1));
    c.push_back(S("CUST_ZIP", 5));
    c.push_back(S("CUST_TEL", 25));
    c.push_back(S("CUST_FAX", 25));
    c.push_back(S("CUST_CRE", 6));
    // The registers' inserts leave it out; documents read it as a number.
    c.push_back(F0("CUST_DISC"));
    c.push_back(S("CUST_GROUP", 1));
    t.Indexes.push_back({std::string(name) == "customer" ? "PK_CUST_NO" : "PK_SUPP_NO", {"CUST_NO"}, true, true});
    t.Indexes.push_back({"IX_CUST_NAME", {"CUST_NAME"}});
    return t;
}

TableShape Product() {
    TableShape t{"product", {}, {}};
    auto& c = t.Columns;
    c.push_back(Auto("PRO_AUTO"));
    c.push_back(S("PRO_NO", 15));
    c.push_back(S("PRO_NAME", 50));
    c.push_back(S("PRO_UNIT", 10));
    c.push_back(S("PRO_GROUP", 5));
    c.push_back(S("ATTRIB", 40));
    for (const char* n : {"PRO_BPRICE", "PRO_SPRICE", "PRO_SP2", "PRO_SP3", "PRO_SP4", "PRO_SP5", "SCALE1", "SCALE2",
                          "SCALE3", "SCALE4", "SCALE5", "PRICE1_MIX", "PRICE2_MIX", "PRICE3_MIX", "SCALE1_MIX",
                          "SCALE2_MIX", "SCALE3_MIX", "TAX_RATE", "PRO_RORDER", "PRO_TOTAL", "EARN"})
        c.push_back(F(n));
    c.push_back(S("PRO_MIX", 3));
    c.push_back(S("CUT_STOCK", 1));
    c.push_back(S("WARN_TERM", 10));
    // A picture's file name, chosen from the folder listing: 16 characters cut off ordinary
    // file names.
    c.push_back(S("PRO_PICT", 100));
    c.push_back(S("PRO_PACK", 15));
    c.push_back(S("FP", 1));
    // Read by the stock and reorder reports and the point of sale.
    c.push_back(F("PRO_RPRICE"));
    c.push_back(F("FINE"));
    c.push_back(S("F_VAT", 1));
    c.push_back(S("LAST_BUY", 10));
    c.push_back(S("LAST_SALE", 10));
    c.push_back(S("INVEN_NO", 2));
    c.push_back(S("INV_NO", 11));
    t.Indexes.push_back({"PK_PRO_AUTO", {"PRO_AUTO"}, true, true});
    // Edits and deletes address a product by its code: two rows with one code would both change.
    t.Indexes.push_back({"UX_PRO_NO", {"PRO_NO"}, false, true});
    return t;
}

TableShape ProductType() {
    TableShape t{"Type", {}, {}};
    t.Columns = {Auto("TYPE_AUTO"), S("TYPE_NAME", 50), S("TYPE_NO", 2)};
    t.Indexes.push_back({"PK_TYPE_AUTO", {"TYPE_AUTO"}, true, true});
    return t;
}

// Mix groups: quantity thresholds and prices of a group of products; the point of sale reads
// SCALE1..SCALE8 of the first row.
TableShape MixGroups() {
    TableShape t{"scale", {}, {}};
    auto& c = t.Columns;
    c.push_back(Auto("AUTO"));
    c.push_back(S("PRO_MIX", 3));
    // A null price would lock the group in the register: every level starts at 0.
    for (const char* n : {"PRO_QTY1", "PRO_QTY2", "PRO_QTY3", "PRO_PRICE1", "PRO_PRICE2", "PRO_PRICE3"})
        c.push_back(F0(n));
    c.push_back(S("ATTRIB", 40));
    for (const char* n : {"SCALE1", "SCALE2", "SCALE3", "SCALE4", "SCALE5", "SCALE6", "SCALE7", "SCALE8"})
        c.push_back(F(n));
    t.Indexes.push_back({"PK_AUTO", {"AUTO"}, true, true});
    t.Indexes.push_back({"UX_PRO_MIX", {"PRO_MIX"}, false, true});
    return t;
}

// A document header: sales, credit notes and consignment slips (invoice), purchases (order0),
// purchase orders (Tmpord), quotations (Quotation).
TableShape Header(const char* name) {
    TableShape t{name, {}, {}};
    auto& c = t.Columns;
    c.push_back(S("INV_NO", 11));
    // Copied from the settings row, whose OF_NO holds 3 characters.
    c.push_back(S("OF_NO", 3));
    c.push_back(S("RET_NO", 11));
    c.push_back(S("REF_BILL", 11));
    c.push_back(S("P_BILL", 11));
    c.push_back(S("INV_TYPE", 1));
    c.push_back(S("INV_DATE", 10));
    c.push_back(S("WARN_DATE", 10));
    c.push_back(S("RET_DATE", 10));
    c.push_back(S("CUST_NO", 5));
    c.push_back(S("CUST_NAME", 100));
    c.push_back(S("CUST_CARD", 13));
    c.push_back(S("CUST_BIRTH", 10));
    c.push_back(S("SALE_NO", 13));
    // Copied from the staff register, whose SALE_NAME holds 80 characters (50 cut them off).
    c.push_back(S("SALE_NAME", 80));
    c.push_back(S("REF_ORDER", 100));
    for (const char* n : {"TAX_RATE", "TOTAL", "TAX", "SUM_TOTAL"}) c.push_back(F(n));
    c.push_back(S("DUE_DATE", 10));
    c.push_back(S("GET_BILL", 10));
    c.push_back(I16("FG_BILL"));
    c.push_back(S("GET_MONEY", 10));
    c.push_back(I16("FG_MONEY"));
    c.push_back(S("MONEY_OK", 10));
    c.push_back(I16("FG_OK"));
    c.push_back(S("CUST_CRE", 6));
    for (const char* n : {"CUST_DISC", "EARN", "DISCOUNT"}) c.push_back(F(n));
    for (const char* n : {"ID_CODE2", "ID_CODE3", "ID_CODE4", "ID_CODE1"}) c.push_back(S(n, 20));
    c.push_back(S("FP", 1));
    c.push_back(S("FG_END", 1));
    c.push_back(S("FG_BYE", 1));
    c.push_back(S("INV_TIME", 11));
    // Two workstations numbering at once must not both store one number (their lines would
    // merge): the second insert is refused.
    t.Indexes.push_back({"PK_INV_NO", {"INV_NO"}, true, true});
    t.Indexes.push_back({"IX_P_BILL", {"P_BILL"}});
    return t;
}

// The lines of a document, in the table named after its header's with a "1".
TableShape Lines(const char* name, bool sale) {
    TableShape t{name, {}, {}};
    auto& c = t.Columns;
    c.push_back(Auto("AUTO"));
    c.push_back(S("INV_NO", 11));
    c.push_back(S("PRO_NO", 15));
    // Copied from the product's picture name (widened there from 16 to 100).
    c.push_back(S("PRO_PICT", 100));
    c.push_back(S("PRO_NAME", 50));
    c.push_back(S("ATTRIB", 40));
    c.push_back(S("ATTRIB2", 40));
    c.push_back(F("PRO_QTY"));
    c.push_back(S("PRO_UNIT", 10));
    c.push_back(F("UNIT_PRICE"));
    c.push_back(F("EARN"));
    c.push_back(S("WARN_DATE", 10));
    c.push_back(F("DISCOUNT"));
    c.push_back(S("V_STATUS", 1));
    c.push_back(F("PRICE"));
    c.push_back(F("S_PRICE"));
    c.push_back(I16("FG_BILL"));
    c.push_back(S("P_BILL", 11));
    for (const char* n : {"TAX_RATE", "TAX", "TOTAL"}) c.push_back(F(n));
    c.push_back(S("CUT_STOCK", 1));
    c.push_back(F("STK_POST"));
    if (sale) {
        // The assorted sale, the credit note and the point of sale keep these on their lines.
        c.push_back(S("PRO_MIX", 3));
        c.push_back(S("INV_REF", 11));
        c.push_back(F("PRO_SALE"));
        c.push_back(F("PRO_RESULT"));
        c.push_back(F("OLD_TOTAL"));
    }
    t.Indexes.push_back({"PK_AUTO", {"AUTO"}, true, true});
    t.Indexes.push_back({"IX_INV_NO", {"INV_NO"}});
    // Stock on hand sums a product's lines of one posting kind.
    t.Indexes.push_back({"IX_PRO_NO", {"PRO_NO", "STK_POST"}});
    return t;
}

std::vector<TableShape> Build() {
    std::vector<TableShape> s;
    s.push_back(Settings());
    s.push_back(Users());
    s.push_back(Staff());
    s.push_back(Party("customer"));
    s.push_back(Party("supply"));
    s.push_back(Product());
    s.push_back(ProductType());
    s.push_back(MixGroups());
    s.push_back(Header("invoice"));
    s.push_back(Lines("invoice1", true));
    s.push_back(Header("order0"));
    s.push_back(Lines("order1", false));
    s.push_back(Header("Tmpord"));
    s.push_back(Lines("Tmpord1", false));
    s.push_back(Header("Quotation"));
    s.push_back(Lines("Quotation1", false));
    return s;
}

} // namespace

const ColumnShape* TableShape::FindColumn(std::string_view name) const {
    for (const ColumnShape& c : Columns)
        if (SameName(c.Name, name)) return &c;
    return nullptr;
}

const std::vector<TableShape>& Schema() {
    static const std::vector<TableShape> schema = Build();
    return schema;
}

const TableShape* FindTable(std::string_view name) {
    for (const TableShape& t : Schema())
        if (SameName(t.Name, name)) return &t;
    return nullptr;
}

int32_t ColumnSize(std::string_view table, std::string_view column) {
    const TableShape* t = FindTable(table);
    const ColumnShape* c = t ? t->FindColumn(column) : nullptr;
    return c && c->Type == kftString ? c->Size : 0;
}

void CreateTable(TKVXTableAccessSession& session, const TableShape& table) {
    TKVXFieldDefs fields;
    for (const ColumnShape& col : table.Columns) {
        TKVXFieldDef* f = fields.Add();
        f->Name = col.Name;
        f->SetDataType(col.Type, col.Size);
        if (col.HasDefault) f->DefaultValue.SetAsDouble(col.Default);
    }
    // A primary or unique index brings the constraint that refuses a duplicate key on insert
    // and update.
    TKVXIndexDefs indexes;
    for (const IndexShape& ix : table.Indexes) {
        TKVXIndexDef* d = indexes.Add();
        d->Name = ix.Name;
        d->Primary = ix.Primary ? 1 : 0;
        d->Unique = ix.Unique || ix.Primary ? 1 : 0;
        d->SetColumnCount(static_cast<int32_t>(ix.Columns.size()));
        for (size_t k = 0; k < ix.Columns.size(); ++k) {
            TKVXIndexColumn& col = d->Columns(static_cast<int32_t>(k));
            col.FieldName = ix.Columns[k];
            col.CaseInsensitive = ix.CaseInsensitive ? 1 : 0;
            const ColumnShape* column = table.FindColumn(ix.Columns[k]);
            // Text keys are indexed whole, so that a unique index compares whole values.
            if (column && column->Type == kftString) col.MaxIndexedSize = column->Size;
        }
    }
    TKVXConstraintDefs constraints;
    TKVXTableAccessCursor cursor(session, table.Name);
    cursor.CreateTable(&fields, &indexes, &constraints);
}

void CreateSchema(TKVXTableAccessSession& session) {
    for (const TableShape& t : Schema()) CreateTable(session, t);
}

} // namespace quordata
