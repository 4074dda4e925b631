#pragma once
// A fresh demonstration data folder (the shell's fixture: main window, scripted dialogs, a second
// connection) with helpers to store and read documents behind the screens' backs.
#include "app/documents/DocKind.h"
#include "app/documents/DocRows.h"
#include "app/documents/DocSql.h"
#include "app/documents/DocStore.h"
#include "app/shell/ShellFixture.h"
#include "engine/components/query/KVXQuery.h"
#include "platform/os/Cp874.h"

#include <algorithm>
#include <string>
#include <vector>

namespace doctest {

using shelltest::U;

// Code page 874 bytes of a UTF-8 text.
inline std::string T(const char* utf8) { return os::Utf8ToCp874(utf8); }

class DocFixture : public shelltest::ShellFixture {
protected:
    // The store of a mode on the second connection.
    docs::TDocStore Store(int mode) { return docs::TDocStore(Checker(), docs::DocKind(mode)); }

    // Stores a header of the mode through the second connection.
    void AddHeader(int mode, const std::string& invNo, const std::string& date = "01/02/2569",
                   const std::string& custName = "") {
        docs::THeaderRow row;
        row.INV_NO = invNo;
        row.INV_TYPE = std::to_string(mode);
        row.INV_DATE = date;
        row.CUST_NO = "00001";
        row.CUST_NAME = custName.empty() ? "party " + invNo : custName;
        Store(mode).InsertHeader(row);
    }

    // Stores a product line of the mode's line table.
    void AddLine(int mode, const std::string& invNo, const std::string& proNo, double qty, double stkPost) {
        docs::TLineRow line;
        line.INV_NO = invNo;
        line.PRO_NO = proNo;
        line.PRO_NAME = "line of " + proNo;
        line.PRO_QTY = qty;
        line.UNIT_PRICE = 10;
        line.PRICE = qty * 10;
        line.STK_POST = stkPost;
        TKVXQuery q;
        q.SetDatabaseName("checker");
        q.SetSQLText(docs::sql::LineInsert(docs::DocKind(mode)));
        docs::BindRow(q.Params(), line);
        q.ExecSQL();
    }

    // The numbers of a header table, in stored order, as the second connection reads them.
    std::vector<std::string> Numbers(const char* table) {
        std::vector<std::string> out;
        auto t = CheckTable(table);
        for (t->First(); !t->Eof(); t->Next()) out.push_back(t->FieldByName("INV_NO")->AsString());
        return out;
    }
};

} // namespace doctest
