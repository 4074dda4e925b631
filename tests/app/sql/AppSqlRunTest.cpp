// Every text of the application's SQL corpus runs on a fresh demonstration folder (made by the
// data folder tool's own code) with its parameters bound by their types, without a parse, bind
// or type error, and gives the result columns, names and types, that the screens and layouts
// read. An item without an alias takes a made-up name ("Expr" and a number): the corpus writes
// it as "?" and the screens read it by position. Rows run in corpus order on one folder; a row
// that writes runs inside a transaction that is rolled back, so every row sees the
// demonstration data, except the stock card's run-time table, whose rows live in the process's
// memory database outside any transaction.
#include "app/data/DataFolder.h"
#include "app/data/PasswordHash.h"
#include "app/data/QuorSchema.h"
#include "app/sql/AppSqlCorpus.h"
#include "app/sql/AppSqlRunner.h"
#include "engine/components/session/KVXSession.h"
#include "engine/storage/base/KVXExcept.h"
#include "support/TestFolders.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The type letters of the corpus rows; anything else shows its code so that a mismatch reads.
std::string TypeCode(fw::TFieldType type, int size) {
    switch (type) {
    case fw::ftString: return "S" + std::to_string(size);
    case fw::ftFloat: return "F";
    case fw::ftSmallint: return "H";
    case fw::ftInteger:
    case fw::ftAutoInc: return "I";
    case fw::ftBlob:
    case fw::ftGraphic: return "B";
    default: return "type" + std::to_string(static_cast<int>(type));
    }
}

// The schema's engine type as the dataset field it gives.
std::string TypeCode(const quordata::ColumnShape& c) {
    switch (c.Type) {
    case kftString: return "S" + std::to_string(c.Size);
    case kftFloat: return "F";
    case kftSmallInt: return "H";
    case kftGraphic: return "B";
    default: return "I";
    }
}

// The row's expected columns with "table.*" expanded, names in upper case (the screens find
// fields without regard to case).
std::vector<std::string> Expected(const appsql::CorpusText& row) {
    std::vector<std::string> columns;
    std::istringstream in(row.Columns);
    std::string item;
    while (in >> item) {
        if (item.size() > 2 && item.compare(item.size() - 2, 2, ".*") == 0) {
            const quordata::TableShape* table = quordata::FindTable(item.substr(0, item.size() - 2));
            if (!table) {
                ADD_FAILURE() << row.Id << ": no table " << item;
                continue;
            }
            for (const quordata::ColumnShape& c : table->Columns)
                columns.push_back(Upper(c.Name) + ":" + TypeCode(c));
        } else {
            const size_t colon = item.find(':');
            columns.push_back(Upper(item.substr(0, colon)) + item.substr(colon));
        }
    }
    return columns;
}

// The open query's fields. Requires: `expected` from Expected(); a "?" item there matches any
// made-up "EXPR..." name.
std::vector<std::string> Actual(TKVXQuery& query, const std::vector<std::string>& expected) {
    std::vector<std::string> columns;
    for (int i = 0; i < query.FieldCount(); ++i) {
        const fw::TField& f = *query.Fields()[i];
        std::string name = Upper(f.FieldName());
        if (static_cast<size_t>(i) < expected.size() && expected[static_cast<size_t>(i)][0] == '?' &&
            name.rfind("EXPR", 0) == 0)
            name = "?";
        columns.push_back(name + ":" + TypeCode(f.DataType(), f.Size()));
    }
    return columns;
}

// Each parameter gets a value of the type the program sets it with. One character fits every
// text column the parameters are stored in.
void Bind(const appsql::CorpusParam& p, fw::TParam& param) {
    switch (p.Type) {
    case appsql::ParamType::String: param.SetAsString("1"); break;
    case appsql::ParamType::Float: param.SetAsFloat(1.5); break;
    case appsql::ParamType::Integer: param.SetAsInteger(1); break;
    }
}

class AppSqlRun : public ::testing::Test {
protected:
    AppSqlRun() {
        // A short hash: the password plays no part here.
        quordata::CreateDatabase({file_, quordata::HashPassword("demo", 1000), true});
        runner_ = std::make_unique<appsql::AppSqlRunner>(file_);
    }
    ~AppSqlRun() override { runner_.reset(); }

    TKVXComponentsRuntime components_;
    quortest::TempFolder folder_{"appsql-run"};
    std::string file_ = folder_.File(quordata::kDatabaseFileName);
    std::unique_ptr<appsql::AppSqlRunner> runner_;
};

TEST_F(AppSqlRun, EveryTextRunsOnADemoFolderAndGivesTheColumnsTheScreensRead) {
    TKVXDatabase& db = runner_->Database();
    for (const appsql::CorpusText& row : appsql::Corpus()) {
        SCOPED_TRACE(row.Id);
        const std::vector<std::string> expected = Expected(row);
        const bool writes = expected.empty() && !row.RunTimeTable;
        try {
            if (writes) db.StartTransaction();
            TKVXQuery& q = runner_->Run(row.Sql, row, Bind, !expected.empty());
            if (!expected.empty()) {
                EXPECT_EQ(Actual(q, expected), expected) << row.Sql;
            }
            if (writes) db.Rollback();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << "\n" << row.Sql;
            if (db.InTransaction()) db.Rollback();
        }
    }
}

// The rows above run with values that match nothing much; these check that the demonstration
// data answers the main reads of the sale documents, so that a text which ran but read nothing
// (a join or filter gone wrong) shows.
TEST_F(AppSqlRun, DemoDataAnswersTheSaleReads) {
    auto count = [&](const appsql::CorpusText& row, std::initializer_list<std::pair<const char*, const char*>> values) {
        TKVXQuery& q = runner_->Run(row.Sql, row, [&](const appsql::CorpusParam& p, fw::TParam& param) {
            for (const auto& [name, value] : values)
                if (Upper(name) == Upper(p.Name)) param.SetAsString(value);
        }, true);
        int rows = 0;
        for (q.First(); !q.Eof(); q.Next()) ++rows;
        return rows;
    };
    for (const appsql::CorpusText& row : appsql::Corpus()) {
        const std::string id = row.Id;
        // The tax report of January 2569, sales with tax (mode 2): two documents.
        if (id == "report.tax.invoice") {
            EXPECT_EQ(count(row, {{"mBegin", "2569"}, {"mEnd", "01"}, {"mgroup", "2"}}), 2) << id;
        }
        // The lines of the first sale: two.
        if (id == "layout.sale.2") {
            EXPECT_EQ(count(row, {{"mInv_No", "IV012000001"}}), 2) << id;
        }
        // Every sale line joined to its header: six lines in three documents.
        if (id == "report.items.2") {
            EXPECT_EQ(count(row, {}), 6) << id;
        }
        // Fg_Bill <> 1 keeps the rows whose flag is 0.
        // The stock card's product list: every code sold or bought, once.
        if (id == "report.stockcard.products") {
            EXPECT_EQ(count(row, {}), 6) << id;
        }
        // The rice's movements in January 2569: bought on the 3rd, sold on the 5th.
        if (id == "report.stockcard.period") {
            EXPECT_EQ(count(row, {{"ppro_no1", "8850001000019"}, {"ppro_no", "8850001000019"}, {"mBegin1", "25690101"},
                                  {"mEnd1", "25690131"}, {"mBegin", "25690101"}, {"mEnd", "25690131"}}),
                      2)
                << id;
        }
        if (id == "suppbills.1") {
            EXPECT_EQ(count(row, {{"P_Bill", "06902400001"}}), 1) << id;
        }
    }
}

} // namespace
