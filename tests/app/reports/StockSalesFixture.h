#pragma once
// A demonstration folder whose documents are replaced by a small set of known totals, for the
// stock, sales and commission reports:
//
//   date        number        kind                 salesperson     amounts (before VAT / total)
//   15/11/2568  PO014000101   purchase (VAT)       -               2,000 / 2,140  A +20 (2,140)
//   30/11/2568  IV012000101   sale (VAT)           00002 3 %       1,000 / 1,070  A -5 (1,070)
//   01/12/2568  IV011000102   sale (flat)          00003 2.5 %     1,000 / 1,000  A -3 (1,000)
//   02/12/2568  IV011000105   sale (flat)          none              100 /   100  C -1 (100)
//   05/12/2568  IV019000104   consignment slip     00002             300 /   300  A 1 (300), posted 9
//   10/12/2568  IV012000103   credit note          00002            -200 /  -214  A -2 (-214), B -1 (-50)
//   02/01/2569  PO013000102   purchase (flat)      -                 500 /   500  A +4 (500), "p0006" +7 (70)
//
// A is 8850001000019, B 8850001000026, C 8850001000033, D 8850001000040. Products: A base 100,
// reorder point 118; D base 5, reorder point 10; every other product base 50, reorder point 0.
// The settings' PACK is "1".
#include "app/shell/myVar.h"
#include "app/documents/DocFixture.h"
#include "engine/components/query/KVXQuery.h"
#include "platform/report/Render.h"
#include "platform/report/Report.h"
#include "ReportPages.h"

#include <QImage>

namespace stocksales {

using shelltest::U;

inline constexpr const char* kA = "8850001000019";
inline constexpr const char* kB = "8850001000026";
inline constexpr const char* kC = "8850001000033";
inline constexpr const char* kD = "8850001000040";

class StockSalesFixture : public doctest::DocFixture {
protected:
    StockSalesFixture() {
        state.SetDataFolder(DataFolder());
        state.DbMaxConnections = 10;
        state.DbMultiUser = true;
        for (const char* t : {"invoice", "invoice1", "order0", "order1"}) Exec(std::string("delete from ") + t);
        Exec("update veltasys set PACK = '1'");
        Exec("update product set PRO_TOTAL = 50, PRO_RORDER = 0");
        Exec(std::string("update product set PRO_TOTAL = 100, PRO_RORDER = 118 where PRO_NO = '") + kA + "'");
        Exec(std::string("update product set PRO_TOTAL = 5, PRO_RORDER = 10 where PRO_NO = '") + kD + "'");
        Header("order0", "PO014000101", "4", "15/11/2568", "", "", 2000, 2140);
        Line("order1", "PO014000101", kA, 20, 2140, 2);
        Header("invoice", "IV012000101", "2", "30/11/2568", "00002", "สมชาย ใจดี", 1000, 1070);
        Line("invoice1", "IV012000101", kA, 5, 1070, 1);
        Header("invoice", "IV011000102", "1", "01/12/2568", "00003", "สมหญิง รักงาน", 1000, 1000);
        Line("invoice1", "IV011000102", kA, 3, 1000, 1);
        Header("invoice", "IV011000105", "1", "02/12/2568", "", "", 100, 100);
        Line("invoice1", "IV011000105", kC, 1, 100, 1);
        Header("invoice", "IV019000104", "9", "05/12/2568", "00002", "สมชาย ใจดี", 300, 300);
        Line("invoice1", "IV019000104", kA, 1, 300, 9);
        Header("invoice", "IV012000103", "0", "10/12/2568", "00002", "สมชาย ใจดี", -200, -214);
        Line("invoice1", "IV012000103", kA, -2, -214, 8);
        Line("invoice1", "IV012000103", kB, -1, -50, 8);
        Header("order0", "PO013000102", "3", "02/01/2569", "", "", 500, 500);
        Line("order1", "PO013000102", kA, 4, 500, 2);
        Line("order1", "PO013000102", "p0006", 7, 70, 2);
    }

    void Exec(const std::string& sql) {
        Checker();
        TKVXQuery q;
        q.SetDatabaseName("checker");
        q.SetSQLText(sql);
        q.ExecSQL();
    }

    // A header dated `date`, due a month later (the due-date basis test moves one).
    void Header(const char* table, const char* invNo, const char* type, const char* date, const char* saleNo,
                const char* saleName, double total, double sumTotal) {
        Checker();
        TKVXQuery q;
        q.SetDatabaseName("checker");
        q.SetSQLText(std::string("insert into ") + table +
                     " (INV_NO, INV_TYPE, INV_DATE, DUE_DATE, CUST_NO, CUST_NAME, SALE_NO, SALE_NAME, TOTAL, TAX,"
                     " SUM_TOTAL, FG_OK) values (:n, :t, :d, :dd, '00001', :c, :sn, :sname, :tot, :tax, :sum, 0)");
        q.ParamByName("n")->SetAsString(invNo);
        q.ParamByName("t")->SetAsString(type);
        q.ParamByName("d")->SetAsString(date);
        q.ParamByName("dd")->SetAsString(date);
        q.ParamByName("c")->SetAsString(doctest::T("ลูกค้า ") + invNo);
        q.ParamByName("sn")->SetAsString(saleNo);
        q.ParamByName("sname")->SetAsString(doctest::T(saleName));
        q.ParamByName("tot")->SetAsFloat(total);
        q.ParamByName("tax")->SetAsFloat(sumTotal - total);
        q.ParamByName("sum")->SetAsFloat(sumTotal);
        q.ExecSQL();
    }

    void Line(const char* table, const char* invNo, const char* proNo, double qty, double total, double stkPost) {
        Checker();
        TKVXQuery q;
        q.SetDatabaseName("checker");
        q.SetSQLText(std::string("insert into ") + table +
                     " (INV_NO, PRO_NO, PRO_NAME, PRO_QTY, PRO_UNIT, UNIT_PRICE, PRICE, TOTAL, STK_POST)"
                     " values (:n, :p, :pn, :q, :u, 0, :pr, :t, :s)");
        q.ParamByName("n")->SetAsString(invNo);
        q.ParamByName("p")->SetAsString(proNo);
        q.ParamByName("pn")->SetAsString(doctest::T("สินค้า ") + proNo);
        q.ParamByName("q")->SetAsFloat(qty);
        q.ParamByName("u")->SetAsString(doctest::T("ชิ้น"));
        q.ParamByName("pr")->SetAsFloat(total);
        q.ParamByName("t")->SetAsFloat(total);
        q.ParamByName("s")->SetAsFloat(stkPost);
        q.ExecSQL();
    }

    // Saves the first page of a prepared report under build/png/reports.
    static void SaveFirstPage(report::Report& r, const char* name) { reporttest::SaveFirstPagePng(r.Prepare(), name); }
};

// Every text of a page's items named `name` (one per detail row), in page order.
using reporttest::TextsOf;
inline QStringList Column(const report::Page& page, const char* name) { return TextsOf(page, name); }

} // namespace stocksales
