// The header and line rows and their column tables. See DocRows.h.
#include "app/documents/DocRows.h"

#include "app/documents/DocKind.h"

#include "platform/fw/DataSet.h"
#include "platform/fw/Fields.h"
#include "platform/fw/Params.h"

#include <cctype>

namespace docs {
namespace {

// Moves header and line rows between datasets, plain structs and statement parameters by way of
// column tables. A table entry ties a column name to a struct member and a kind, and the kind
// tells which of the entry's member pointers is set. ReadRow fills a struct from a dataset's
// current record and BindRow copies a struct into the parameters, both by walking the same tables.
// A line row is covered by two tables, which its ReadRow and BindRow walk one after the other.
// NewHeaderRow builds a header without any dataset.
template <class Row>
TColumnRef<Row> T(const char* name, std::string Row::*m) {
    return {name, TColumnKind::Text, m};
}
template <class Row>
TColumnRef<Row> F(const char* name, double Row::*m) {
    // The third field of TColumnRef is the text pointer, so only T can fill its member by
    // position; the other helpers leave that null and assign their own pointer by name.
    TColumnRef<Row> c{name, TColumnKind::Float};
    c.Float = m;
    return c;
}
template <class Row>
TColumnRef<Row> S(const char* name, int16_t Row::*m) {
    TColumnRef<Row> c{name, TColumnKind::SmallInt};
    c.Small = m;
    return c;
}
template <class Row>
TColumnRef<Row> I(const char* name, int32_t Row::*m) {
    TColumnRef<Row> c{name, TColumnKind::Integer};
    c.Integer = m;
    return c;
}

template <class Row>
void Read(const fw::TDataSet& dataSet, const std::vector<TColumnRef<Row>>& columns, Row& row) {
    for (const auto& c : columns) {
        fw::TField* f = dataSet.FindField(c.Name);
        // A column the dataset lacks counts as null, so the member is reset to empty or zero
        // instead of keeping what the row held before. The field is read only when this is false.
        const bool null = !f || f->IsNull();
        switch (c.Kind) {
        case TColumnKind::Text: row.*c.Text = null ? std::string() : f->AsString(); break;
        case TColumnKind::Float: row.*c.Float = null ? 0.0 : f->AsFloat(); break;
        // The value is narrowed to 16 bits, so it arrives unchanged only between -32768 and 32767.
        case TColumnKind::SmallInt: row.*c.Small = static_cast<int16_t>(null ? 0 : f->AsInteger()); break;
        case TColumnKind::Integer: row.*c.Integer = null ? 0 : f->AsInteger(); break;
        }
    }
}

// Makes "pinv_no" from "INV_NO". The cast to unsigned char is needed because tolower is undefined
// for negative char values.
std::string ParamName(const char* column) {
    std::string name = "p";
    for (const char* p = column; *p; ++p) name += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return name;
}

template <class Row>
void Bind(fw::TParams& params, const std::vector<TColumnRef<Row>>& columns, const Row& row) {
    for (const auto& c : columns) {
        fw::TParam* p = params.FindParam(ParamName(c.Name));
        // A column whose parameter the statement does not name is skipped, so one table serves
        // statements that write only some of its columns. The row keeps no mark for null: a null
        // read as empty or zero is bound as that value.
        if (!p) continue;
        switch (c.Kind) {
        case TColumnKind::Text: p->SetAsString(row.*c.Text); break;
        case TColumnKind::Float: p->SetAsFloat(row.*c.Float); break;
        case TColumnKind::SmallInt: p->SetAsSmallInt(row.*c.Small); break;
        case TColumnKind::Integer: p->SetAsInteger(row.*c.Integer); break;
        }
    }
}

} // namespace

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. A helper that does not fit the member's type fails to compile, but nothing checks the
// quoted name against the member beside it.
const std::vector<TColumnRef<THeaderRow>>& HeaderColumns() {
    using R = THeaderRow;
    static const std::vector<TColumnRef<R>> columns = {
        T("INV_NO", &R::INV_NO),       T("OF_NO", &R::OF_NO),         T("RET_NO", &R::RET_NO),
        T("REF_BILL", &R::REF_BILL),   T("P_BILL", &R::P_BILL),       T("INV_TYPE", &R::INV_TYPE),
        T("INV_DATE", &R::INV_DATE),   T("WARN_DATE", &R::WARN_DATE), T("RET_DATE", &R::RET_DATE),
        T("CUST_NO", &R::CUST_NO),     T("CUST_NAME", &R::CUST_NAME), T("CUST_CARD", &R::CUST_CARD),
        T("CUST_BIRTH", &R::CUST_BIRTH), T("SALE_NO", &R::SALE_NO),   T("SALE_NAME", &R::SALE_NAME),
        T("REF_ORDER", &R::REF_ORDER), F("TAX_RATE", &R::TAX_RATE),   F("TOTAL", &R::TOTAL),
        F("TAX", &R::TAX),             F("SUM_TOTAL", &R::SUM_TOTAL), T("DUE_DATE", &R::DUE_DATE),
        T("GET_BILL", &R::GET_BILL),   S("FG_BILL", &R::FG_BILL),     T("GET_MONEY", &R::GET_MONEY),
        S("FG_MONEY", &R::FG_MONEY),   T("MONEY_OK", &R::MONEY_OK),   S("FG_OK", &R::FG_OK),
        T("CUST_CRE", &R::CUST_CRE),   F("CUST_DISC", &R::CUST_DISC), F("EARN", &R::EARN),
        F("DISCOUNT", &R::DISCOUNT),   T("ID_CODE2", &R::ID_CODE2),   T("ID_CODE3", &R::ID_CODE3),
        T("ID_CODE4", &R::ID_CODE4),   T("ID_CODE1", &R::ID_CODE1),   T("FP", &R::FP),
        T("FG_END", &R::FG_END),       T("FG_BYE", &R::FG_BYE),       T("INV_TIME", &R::INV_TIME),
    };
    return columns;
}

const std::vector<TColumnRef<TLineRow>>& LineColumns() {
    using R = TLineRow;
    static const std::vector<TColumnRef<R>> columns = {
        T("INV_NO", &R::INV_NO),     T("PRO_NO", &R::PRO_NO),         T("PRO_PICT", &R::PRO_PICT),
        T("PRO_NAME", &R::PRO_NAME), T("ATTRIB", &R::ATTRIB),         T("ATTRIB2", &R::ATTRIB2),
        F("PRO_QTY", &R::PRO_QTY),   T("PRO_UNIT", &R::PRO_UNIT),     F("UNIT_PRICE", &R::UNIT_PRICE),
        F("EARN", &R::EARN),         T("WARN_DATE", &R::WARN_DATE),   F("DISCOUNT", &R::DISCOUNT),
        T("V_STATUS", &R::V_STATUS), F("PRICE", &R::PRICE),           F("S_PRICE", &R::S_PRICE),
        S("FG_BILL", &R::FG_BILL),   T("P_BILL", &R::P_BILL),         F("TAX_RATE", &R::TAX_RATE),
        F("TAX", &R::TAX),           F("TOTAL", &R::TOTAL),           T("CUT_STOCK", &R::CUT_STOCK),
        F("STK_POST", &R::STK_POST),
    };
    return columns;
}

// Kept apart from LineColumns so that code walking only the shared columns does not meet these,
// while ReadRow and BindRow for lines still cover them.
const std::vector<TColumnRef<TLineRow>>& LineExtraColumns() {
    using R = TLineRow;
    static const std::vector<TColumnRef<R>> columns = {
        I("AUTO", &R::AUTO),         T("PRO_MIX", &R::PRO_MIX),       T("INV_REF", &R::INV_REF),
        F("PRO_SALE", &R::PRO_SALE), F("PRO_RESULT", &R::PRO_RESULT), F("OLD_TOTAL", &R::OLD_TOTAL),
    };
    return columns;
}

// Starts from the struct's defaults, so whatever is not assigned here stays empty or zero. The
// mode is stored as text: mode 2 gives INV_TYPE "2".
THeaderRow NewHeaderRow(int mode, const std::string& provisionalNumber, const std::string& date,
                        const std::string& branchCode) {
    THeaderRow row;
    row.INV_NO = provisionalNumber;
    row.OF_NO = branchCode;
    row.INV_TYPE = std::to_string(mode);
    row.INV_DATE = date;
    row.TAX_RATE = DocKind(mode).HeaderTaxRate;
    row.FG_OK = 0;
    return row;
}

void ReadRow(const fw::TDataSet& dataSet, THeaderRow& row) { Read(dataSet, HeaderColumns(), row); }

// The second pass also runs for datasets without the extra columns; those members then become
// empty or zero, so a reused row keeps no values of an earlier line.
void ReadRow(const fw::TDataSet& dataSet, TLineRow& row) {
    Read(dataSet, LineColumns(), row);
    Read(dataSet, LineExtraColumns(), row);
}

void BindRow(fw::TParams& params, const THeaderRow& row) { Bind(params, HeaderColumns(), row); }

void BindRow(fw::TParams& params, const TLineRow& row) {
    Bind(params, LineColumns(), row);
    Bind(params, LineExtraColumns(), row);
}

} // namespace docs
