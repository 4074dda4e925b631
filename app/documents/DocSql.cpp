// The statements of the document screens. See DocSql.h. Pieces are joined with line breaks, as
// a query holds the lines it was given.
#include "app/documents/DocSql.h"

#include "app/documents/DocRows.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace docs::sql {
namespace {

// Builds the SQL texts of the document screens from a kind's table names and the shared column
// lists; nothing is executed here. Each public function passes its pieces to Lines, which puts a
// line break between them, so "a" and "b" become "a\nb". Insert and update texts take their
// columns from ColumnList, ValueList and Assignments, which walk the same column vector and name
// each parameter "p" plus the lower-case column. Code that binds a row relies on that naming, so
// both sides must change together.
std::string Lines(std::initializer_list<std::string> pieces) {
    std::string text;
    for (const std::string& p : pieces) {
        if (!text.empty()) text += '\n';
        text += p;
    }
    return text;
}

std::string Lower(const char* s) {
    std::string out;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (; *s; ++s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
    return out;
}

template <class Row>
std::string ColumnList(const std::vector<TColumnRef<Row>>& columns) {
    std::string out;
    for (const auto& c : columns) out += (out.empty() ? "" : ",") + Lower(c.Name);
    return out;
}

// Must be given the same vector as ColumnList, because an insert pairs columns and values by
// position: INV_NO, CUST_NO gives "inv_no,cust_no" there and ":pinv_no,:pcust_no" here.
template <class Row>
std::string ValueList(const std::vector<TColumnRef<Row>>& columns) {
    std::string out;
    for (const auto& c : columns) out += (out.empty() ? ":p" : ",:p") + Lower(c.Name);
    return out;
}

// For INV_NO, CUST_NO the result is "inv_no=:pinv_no,cust_no=:pcust_no"; with skipFirst it is
// "cust_no=:pcust_no". The comma depends on whether out is still empty, not on the position, so a
// skipped first column leaves no leading comma.
template <class Row>
std::string Assignments(const std::vector<TColumnRef<Row>>& columns, bool skipFirst) {
    std::string out;
    bool first = true;
    for (const auto& c : columns) {
        if (first && skipFirst) {
            first = false;
            continue;
        }
        first = false;
        const std::string n = Lower(c.Name);
        out += (out.empty() ? "" : ",") + n + "=:p" + n;
    }
    return out;
}

} // namespace

// A head is matched against exactly the first five characters of the number, so :mPrefix has to be
// a five-character head.
std::string BrowseList(const TDocKind& kind) {
    return Lines({std::string(" select  inv_no , inv_date, cust_name  from ") + kind.Tables->Browse + " ",
                  " where substring(Inv_No from 1 for 5) =:mPrefix ", " order by inv_no "});
}

// The ascending order is part of the contract: TDocStore::LastDocNo moves to the last row and
// takes it as the highest number.
std::string NumberList(const TDocKind& kind) {
    return Lines({std::string(" select distinct(inv_no) from ") + kind.Tables->Numbering + " ",
                  " where substring(inv_no from 1 for 5) = :head_bill ", " order by inv_no "});
}

std::string HeaderRow(const TDocKind& kind) {
    return Lines({std::string(" select * from ") + kind.Tables->Header + " ", " where inv_no =:p_inv_no "});
}

// The order column is pasted into the text because a column name cannot be a parameter. Pass only
// a fixed column name from the code, not typed input.
std::string LineRows(const TDocKind& kind, const char* orderColumn) {
    return Lines({std::string(" select * from ") + kind.Tables->LineSelect + " ", " where inv_no =:m_inv_no ",
                  std::string(" order by ") + orderColumn + " "});
}

std::string LineCount(const TDocKind& kind) {
    return Lines({std::string(" select count(*) from ") + kind.Tables->LineSelect + " ", " where inv_no =:m_inv_no "});
}

std::string HeaderInsert(const TDocKind& kind) {
    return Lines({std::string(" insert into ") + kind.Tables->Write + " ",
                  " (" + ColumnList(HeaderColumns()) + " ) ", " values ", " (" + ValueList(HeaderColumns()) + ") "});
}

// The key in the where clause uses the same parameter name as the INV_NO assignment, so binding
// the row also supplies the key. For that reason this update cannot renumber a document.
std::string HeaderUpdate(const TDocKind& kind) {
    return Lines({std::string(" update ") + kind.Tables->Write + " ", " set ",
                  " " + Assignments(HeaderColumns(), false) + " ", " where inv_no =:pinv_no "});
}

std::string HeaderDelete(const TDocKind& kind) {
    return Lines({std::string(" delete from ") + kind.Tables->Write + " ", " where inv_no =:d_inv_no "});
}

std::string HeaderTotals(const TDocKind& kind) {
    return Lines({std::string(" update ") + kind.Tables->Write + " ", " set ",
                  " total=:ptotal,discount=:pdiscount,tax=:ptax,sum_total=:psum_total ", " where inv_no =:pinv_no "});
}

std::string LineInsert(const TDocKind& kind) {
    return Lines({std::string(" insert into ") + kind.Tables->LineWrite + " ",
                  " (" + ColumnList(LineColumns()) + " ) ", " values ", " (" + ValueList(LineColumns()) + ") "});
}

// Skipping works by position, so INV_NO has to stay the first entry of LineColumns.
std::string LineUpdate(const TDocKind& kind) {
    // The line keeps its document: every shared column but INV_NO is set.
    return Lines({std::string(" update ") + kind.Tables->LineWrite + " ", " set ",
                  " " + Assignments(LineColumns(), true) + " ", " where auto =:pauto "});
}

namespace {

// The shared line columns with PRO_MIX after PRO_NAME.
const std::vector<TColumnRef<TLineRow>>& MixLineColumns() {
    // Built once on first use and then shared. PRO_MIX goes in behind PRO_NAME, so the first
    // column stays first and MixLineUpdate can still skip it by position. LineColumns has to
    // contain PRO_NAME and LineExtraColumns PRO_MIX.
    static const std::vector<TColumnRef<TLineRow>> columns = [] {
        std::vector<TColumnRef<TLineRow>> c = LineColumns();
        const auto& extra = LineExtraColumns();
        const auto mix = std::find_if(extra.begin(), extra.end(), [](const auto& e) { return std::string(e.Name) == "PRO_MIX"; });
        const auto name = std::find_if(c.begin(), c.end(), [](const auto& e) { return std::string(e.Name) == "PRO_NAME"; });
        // The inserted element lives in the other vector, so growing c does not disturb it.
        c.insert(name + 1, *mix);
        return c;
    }();
    return columns;
}

} // namespace

// Takes no kind: the mix group is written only to invoice1, the table the mix group quantity query
// reads.
std::string MixLineInsert() {
    return Lines({" insert into invoice1 ", " (" + ColumnList(MixLineColumns()) + " ) ", " values ",
                  " (" + ValueList(MixLineColumns()) + ") "});
}

std::string MixLineUpdate() {
    return Lines({" update invoice1 ", " set ", " " + Assignments(MixLineColumns(), true) + " ", " where auto =:pauto "});
}

std::string LineDelete(const TDocKind& kind) {
    return Lines({std::string(" delete from ") + kind.Tables->LineDelete + " ", " where auto =:q_inv_id "});
}

std::string PartyRow(const TDocKind& kind) {
    return Lines({std::string(" Select * from ") + kind.PartyTable + " ", " where Cust_No =:m_Cust_No "});
}

// The parameter has the same name as in PartyRow but carries a name pattern here; any wildcards
// must be in the bound value, as the text adds none.
std::string PartyByName(const TDocKind& kind) {
    return Lines({std::string(" Select * from ") + kind.PartyTable + " ", " where Cust_Name like:m_Cust_No "});
}

std::string PartyList(const TDocKind& kind) {
    return Lines({std::string(" select cust_no, cust_name from ") + kind.PartyTable + " ", " order by cust_name "});
}

} // namespace docs::sql
