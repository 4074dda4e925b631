#pragma once
// The rows the document screens write: a header (39 columns, the same in the four header
// tables) and a line (the columns the four line tables share, plus those only sale lines keep).
// Each row is a plain struct; a column table lists its columns in the order the statements
// write them, with the parameter type each is set with, so that loading a row from a dataset
// and binding it to a statement's parameters are one loop each.
//
// Invariants:
// - Texts are code page 874 bytes; amounts are doubles, stored unrounded.
// - The column tables hold every column of the struct exactly once, in the insert statements'
//   order.
#include <cstdint>
#include <string>
#include <vector>

namespace fw {
class TDataSet;
class TParams;
} // namespace fw

namespace docs {

struct THeaderRow {
    std::string INV_NO, OF_NO, RET_NO, REF_BILL, P_BILL, INV_TYPE, INV_DATE, WARN_DATE, RET_DATE;
    std::string CUST_NO, CUST_NAME, CUST_CARD, CUST_BIRTH, SALE_NO, SALE_NAME, REF_ORDER;
    double TAX_RATE = 0, TOTAL = 0, TAX = 0, SUM_TOTAL = 0;
    std::string DUE_DATE, GET_BILL;
    int16_t FG_BILL = 0;
    std::string GET_MONEY;
    int16_t FG_MONEY = 0;
    std::string MONEY_OK;
    int16_t FG_OK = 0;
    std::string CUST_CRE;
    double CUST_DISC = 0, EARN = 0, DISCOUNT = 0;
    std::string ID_CODE2, ID_CODE3, ID_CODE4, ID_CODE1, FP, FG_END, FG_BYE, INV_TIME;
};

struct TLineRow {
    int32_t AUTO = 0;
    std::string INV_NO, PRO_NO, PRO_PICT, PRO_NAME, ATTRIB, ATTRIB2;
    double PRO_QTY = 0;
    std::string PRO_UNIT;
    double UNIT_PRICE = 0, EARN = 0;
    std::string WARN_DATE;
    double DISCOUNT = 0;
    std::string V_STATUS;
    double PRICE = 0, S_PRICE = 0;
    int16_t FG_BILL = 0;
    std::string P_BILL;
    double TAX_RATE = 0, TAX = 0, TOTAL = 0;
    std::string CUT_STOCK;
    double STK_POST = 0;
    // Sale lines only (invoice1).
    std::string PRO_MIX, INV_REF;
    double PRO_SALE = 0, PRO_RESULT = 0, OLD_TOTAL = 0;
};

// STK_POST of a free-text line (a line without a product): no stock effect, none of 1, 2 and 8.
inline constexpr double kFreeTextStockPost = 0;

// A new header of a mode before its first save: the provisional number, the mode as INV_TYPE, the
// date, the mode's tax rate, FG_OK 0, and the branch code of the settings row. Every column
// that only the billing windows and later steps fill (billing and money dates and flags, return
// references, codes) starts empty or zero, so that nothing of the document shown before leaks
// into the new one.
THeaderRow NewHeaderRow(int mode, const std::string& provisionalNumber, const std::string& date,
                        const std::string& branchCode);

// The parameter type a column is set with.
enum class TColumnKind { Text, Float, SmallInt, Integer };

template <class Row>
struct TColumnRef {
    const char* Name;  // upper case, as stored
    TColumnKind Kind;
    std::string Row::*Text = nullptr;
    double Row::*Float = nullptr;
    int16_t Row::*Small = nullptr;
    int32_t Row::*Integer = nullptr;
};

// The 39 header columns in the order the header insert writes them.
const std::vector<TColumnRef<THeaderRow>>& HeaderColumns();
// The 22 shared line columns the general screen writes (AUTO and the sale-only columns apart).
const std::vector<TColumnRef<TLineRow>>& LineColumns();
// AUTO and the sale-only columns.
const std::vector<TColumnRef<TLineRow>>& LineExtraColumns();

// The current record's values (columns the dataset lacks, or null, stay empty or zero).
void ReadRow(const fw::TDataSet& dataSet, THeaderRow& row);
void ReadRow(const fw::TDataSet& dataSet, TLineRow& row);
// Sets "p" + the lower-case column name of every column the parameters name.
void BindRow(fw::TParams& params, const THeaderRow& row);
void BindRow(fw::TParams& params, const TLineRow& row);

} // namespace docs
