#pragma once
// A fresh demonstration folder with bills to collect and pay: sale and purchase headers stored
// through the second connection with their billing keys, customers with addresses, and a
// connection set up as a billing window's own.
#include "app/documents/DocNumbering.h"
#include "app/shell/ListWindow.h"
#include "app/documents/DocFixture.h"
#include "engine/components/query/KVXQuery.h"

#include <memory>
#include <string>

namespace billtest {

using doctest::T;
using shelltest::U;

class BillFixture : public doctest::DocFixture {
protected:
    BillFixture() {
        state.SetDataFolder(DataFolder());
        state.DbMaxConnections = 10;
        state.DbMultiUser = true;
    }

    // A header of the mode (1, 2 sales; 3, 4 purchases) due on `due`, with its billing key.
    void Doc(int mode, const std::string& invNo, const std::string& due, const std::string& custNo, double total,
             int fgOk = 0, int fgBill = 0, const char* name = "ลูกค้า") {
        docs::THeaderRow h;
        h.INV_NO = invNo;
        h.INV_TYPE = std::to_string(mode);
        h.INV_DATE = "01/" + due.substr(3);
        h.DUE_DATE = due;
        h.CUST_NO = custNo;
        h.CUST_NAME = T(name) + " " + custNo;
        h.SUM_TOTAL = total;
        h.FG_OK = static_cast<int16_t>(fgOk);
        h.FG_BILL = static_cast<int16_t>(fgBill);
        h.P_BILL = docs::BillingKey(due, invNo, custNo);
        Store(mode).InsertHeader(h);
    }

    void AddCustomer(const std::string& no, const char* name, const char* add1, const char* add2, const char* add4,
                     const char* zip) {
        TKVXQuery q;
        q.SetDatabaseName(Checker().DatabaseName());
        q.SetSQLText("insert into customer (cust_no, cust_name, cust_add1, cust_add2, cust_add3, cust_add4, cust_zip) "
                     "values (:no, :name, :a1, :a2, :a3, :a4, :zip)");
        q.ParamByName("no")->SetAsString(no);
        q.ParamByName("name")->SetAsString(T(name));
        q.ParamByName("a1")->SetAsString(T(add1));
        q.ParamByName("a2")->SetAsString(T(add2));
        q.ParamByName("a3")->SetAsString(T("ไม่พิมพ์"));
        q.ParamByName("a4")->SetAsString(T(add4));
        q.ParamByName("zip")->SetAsString(zip);
        q.ExecSQL();
    }

    // FG_OK of a stored document, as the second connection reads it.
    int FgOk(const char* table, const std::string& invNo) {
        TKVXQuery q;
        q.SetDatabaseName(Checker().DatabaseName());
        q.SetSQLText(std::string("select fg_ok from ") + table + " where inv_no = :n");
        q.ParamByName("n")->SetAsString(invNo);
        q.Open();
        return q.IsEmpty() ? -9 : q.Fields()[0]->AsInteger();
    }

    // A connection set up as a billing window sets up its own.
    TKVXDatabase& WindowDb() {
        if (!windowDb) {
            windowDb = std::make_unique<TKVXDatabase>();
            SetUpWindowDatabase(*windowDb, "d_bill_test");
        }
        return *windowDb;
    }

    // The customer bills of April 2553: customer 00012's bill of kind 2 holds 1,000.00, 250.50
    // and 99.99 (the last awaiting collection) and a document kept out of its bill (FG_BILL 1);
    // beside it a delivery note, a tax invoice due in May and customer 00013's bill.
    void CustomerBills() {
        Checker();
        AddCustomer("00012", "ห้างทดสอบ", "ADD1", "", "ADD4", "10110");
        AddCustomer("00013", "ร้านสอง", "99 ถนนหนึ่ง", "แขวงสอง", "", "");
        Doc(2, "BL012000001", "15/04/2553", "00012", 1000.00);
        Doc(2, "BL012000002", "20/04/2553", "00012", 250.50);
        Doc(2, "BL012000003", "28/04/2553", "00012", 99.99, 2);
        Doc(2, "BL012000004", "10/04/2553", "00012", 500.00, 0, 1);
        Doc(1, "BL011000005", "15/04/2553", "00012", 70.00);
        Doc(2, "BL012000006", "01/05/2553", "00012", 30.00);
        Doc(2, "BL012000007", "12/04/2553", "00013", 10.004);
    }

    std::unique_ptr<TKVXDatabase> windowDb;
};

} // namespace billtest
