#pragma once
// A fresh demonstration folder that the layouts print from (the program state names it), with
// helpers to store documents and change the settings row behind the layouts' backs, and to read
// a page model by element name.
#include "app/documents/DocKind.h"
#include "app/documents/DocRows.h"
#include "app/documents/DocSql.h"
#include "app/printing/PrnLayout.h"
#include "app/documents/DocFixture.h"
#include "engine/components/query/KVXQuery.h"

#include <QString>

#include <string>
#include <vector>

namespace printtest {

using shelltest::U;

// A line of quantity, price, discount percent and tax rate, with optional detail texts.
inline docs::TLineRow Line(double qty, double price, double discount, double rate, const char* name = "สินค้า",
                           const char* attrib = "", const char* attrib2 = "") {
    docs::TLineRow l;
    l.PRO_NO = "P001";
    l.PRO_NAME = os::Utf8ToCp874(name);
    l.ATTRIB = os::Utf8ToCp874(attrib);
    l.ATTRIB2 = os::Utf8ToCp874(attrib2);
    l.PRO_QTY = qty;
    l.PRO_UNIT = os::Utf8ToCp874("ชิ้น");
    l.UNIT_PRICE = price;
    l.DISCOUNT = discount;
    l.TAX_RATE = rate;
    const double gross = qty * price;
    l.PRICE = gross - (discount > 0 ? gross * discount / 100 : 0);
    return l;
}

class PrintFixture : public doctest::DocFixture {
protected:
    PrintFixture() {
        state.SetDataFolder(DataFolder());
        state.DbMaxConnections = 10;
        state.DbMultiUser = true;
    }

    // Sets columns of the settings row (SQL text of column = value pairs, values quoted).
    void Settings(const std::string& assignments) {
        Checker();
        TKVXQuery q;
        q.SetDatabaseName("checker");
        q.SetSQLText("update veltasys set " + assignments);
        q.ExecSQL();
    }

    // Stores a document of the mode: a header with the bill discount and customer discount, and
    // its lines.
    void StoreDocument(int mode, const std::string& invNo, const std::vector<docs::TLineRow>& lines,
                       double discount = 0, double custDisc = 0, const std::string& custNo = "00001") {
        docs::THeaderRow h;
        h.INV_NO = invNo;
        h.INV_TYPE = std::to_string(mode);
        h.INV_DATE = "01/02/2569";
        h.DUE_DATE = "03/03/2569";
        h.CUST_NO = custNo;
        h.CUST_NAME = os::Utf8ToCp874("บริษัท ทดสอบ จำกัด");
        h.TAX_RATE = mode % 2 == 0 ? 7 : 0;
        h.DISCOUNT = discount;
        h.CUST_DISC = custDisc;
        // Stale stored totals: the layouts must never print them.
        h.TOTAL = 999999;
        h.TAX = 88888;
        h.SUM_TOTAL = 777777;
        Store(mode).InsertHeader(h);
        for (docs::TLineRow l : lines) {
            l.INV_NO = invNo;
            TKVXQuery q;
            q.SetDatabaseName("checker");
            q.SetSQLText(docs::sql::LineInsert(docs::DocKind(mode)));
            docs::BindRow(q.Params(), l);
            q.ExecSQL();
        }
    }

    // Prepares a layout for a request.
    std::unique_ptr<prn::TPrnLayout> Layout(prn::TLayoutId id, const std::string& invNo, int mode, int copyKind = 1) {
        auto l = std::make_unique<prn::TPrnLayout>(id);
        l->SetRequest({QString::fromStdString(invNo), mode, copyKind});
        l->Prepare();
        return l;
    }
};

// The text of a named item on a page, or "<absent>" when the page does not show it.
inline QString TextOf(const report::Page& page, const char* name) {
    const report::PageItem* item = page.Find(QString::fromLatin1(name));
    return item ? item->text : QStringLiteral("<absent>");
}
inline bool Shown(const report::Page& page, const char* name) {
    return page.Find(QString::fromLatin1(name)) != nullptr;
}

} // namespace printtest
