// Every text of the application's SQL corpus runs on a fresh demonstration folder (made by the
// data folder tool's own code) with its parameters bound by their types, without a parse, bind
// or type error, and gives the result columns, names and types, that the screens and layouts
// read. An item without an alias takes a made-up name ("Expr" and a number): the corpus writes
// it as "?" and the screens read it by position. Rows run in corpus order on one folder; a row that writes runs inside a transaction that
// is rolled back, so every row sees the demonstration data, except the stock card's run-time
// table, whose rows live in the process's memory database outside any transaction.
#include "app/data/DataFolder.h"
#include "app/data/PasswordHash.h"
#include "app/data/QuorSchema.h"
#include "app/sql/AppSqlCorpus.h"
#include "app/sql/AppSqlRunner.h"
#include "engine/storage/base/KVXExcept.h"
#include "support/TestFolders.h"

#include <gtest/gtest.h>

#include <map>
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
std::string TypeCode(KVXFieldType type, int32_t size) {
    switch (type) {
    case kftString: return "S" + std::to_string(size);
    case kftFloat: return "F";
    case kftSmallInt: return "H";
    case kftInteger:
    case kftAutoInc: return "I";
    case kftBlob:
    case kftGraphic: return "B";
    default: return "type" + std::to_string(static_cast<int>(type));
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
            const quordata::TableSpec* table = quordata::FindTable(item.substr(0, item.size() - 2));
            if (!table) {
                ADD_FAILURE() << row.Id << ": no table " << item;
                continue;
            }
            for (const quordata::ColumnSpec& c : table->Columns)
                columns.push_back(Upper(c.Name) + ":" + TypeCode(c.Type, c.Size));
        } else {
            const size_t colon = item.find(':');
            columns.push_back(Upper(item.substr(0, colon)) + item.substr(colon));
        }
    }
    return columns;
}

// Requires: `expected` from Expected(); a "?" item there matches any made-up "EXPR..." name.
std::vector<std::string> Actual(TKVXCursor& cursor, const std::vector<std::string>& expected) {
    const TKVXFieldDefs* defs = cursor.VisibleFieldDefs ? cursor.VisibleFieldDefs.get() : cursor.FieldDefs.get();
    std::vector<std::string> columns;
    for (int32_t i = 0; i < defs->Count(); ++i) {
        const TKVXFieldDef& f = *defs->Items(i);
        std::string name = Upper(f.Name);
        if (static_cast<size_t>(i) < expected.size() && expected[static_cast<size_t>(i)][0] == '?' &&
            name.rfind("EXPR", 0) == 0)
            name = "?";
        columns.push_back(name + ":" + TypeCode(f.FieldType, f.Size));
    }
    return columns;
}

// Each parameter gets a value of the type the program sets it with.
void Bind(const appsql::CorpusText& row, TKVXSQLParams& params) {
    for (const appsql::CorpusParam& p : row.Params) {
        TKVXSQLParam& v = params.Add();
        v.Name = p.Name;
        switch (p.Type) {
        // One character fits every text column the parameters are stored in.
        case appsql::ParamType::String: v.VariantFromString("1"); break;
        case appsql::ParamType::Float: v.SetAsDouble(1.5); break;
        case appsql::ParamType::Integer: v.SetAsInteger(1); break;
        }
    }
}

// Rows waiting for statements the engine does not run yet, with the reason. Such a row must
// still fail (a row that starts to pass fails the test until it leaves this list).
const std::map<std::string, std::string> kAwaitingEngine = {
    {"report.stockcard.drop", "DROP TABLE"},
    {"report.stockcard.create", "CREATE TABLE"},
    {"report.stockcard.2", "the MEMORY table"},
    {"report.stockcard.3", "the MEMORY table"},
    {"report.stockcard.products", "UNION"},
    {"report.stockcard.opening", "UNION"},
    {"report.stockcard.period", "UNION"},
};

TEST(AppSqlRun, EveryTextRunsOnADemoFolderAndGivesTheColumnsTheScreensRead) {
    quortest::TempFolder folder("appsql-run");
    const std::string file = folder.File(quordata::kDatabaseFileName);
    // A short hash: the password plays no part here.
    quordata::CreateDatabase({file, quordata::HashPassword("demo", 1000), true});
    appsql::AppSqlRunner runner(file);

    for (const appsql::CorpusText& row : appsql::Corpus()) {
        SCOPED_TRACE(row.Id);
        const std::vector<std::string> expected = Expected(row);
        const auto awaiting = kAwaitingEngine.find(row.Id);
        if (awaiting != kAwaitingEngine.end()) {
            bool failed = false;
            try {
                TKVXSQLProcessor processor(&runner);
                processor.SetSQL(row.Sql);
                Bind(row, processor.Params());
                TKVXCursor* cursor = processor.Execute();
                failed = expected.empty() ? cursor != nullptr : !cursor || Actual(*cursor, expected) != expected;
            } catch (const EKVXException&) {
                failed = true;
            }
            EXPECT_TRUE(failed) << "runs now: take it out of the rows awaiting " << awaiting->second;
            continue;
        }
        const bool writes = expected.empty() && !row.RunTimeTable;
        TKVXSQLProcessor processor(&runner);
        processor.SetSQL(row.Sql);
        Bind(row, processor.Params());
        try {
            if (writes) runner.Main().StartTransaction();
            TKVXCursor* cursor = processor.Execute();
            if (expected.empty()) {
                EXPECT_EQ(cursor, nullptr) << row.Sql;
            } else if (!cursor) {
                ADD_FAILURE() << "no result\n" << row.Sql;
            } else {
                EXPECT_EQ(Actual(*cursor, expected), expected) << row.Sql;
            }
            if (writes) runner.Main().Rollback();
        } catch (const EKVXException& e) {
            ADD_FAILURE() << e.what() << "\n" << row.Sql;
            if (runner.Main().InTransaction) runner.Main().Rollback();
        }
    }
}

// The rows above run with values that match nothing much; these check that the demonstration
// data answers the main reads of the sale documents, so that a text which ran but read nothing
// (a join or filter gone wrong) shows.
TEST(AppSqlRun, DemoDataAnswersTheSaleReads) {
    quortest::TempFolder folder("appsql-rows");
    const std::string file = folder.File(quordata::kDatabaseFileName);
    quordata::CreateDatabase({file, quordata::HashPassword("demo", 1000), true});
    appsql::AppSqlRunner runner(file);
    auto count = [&](const std::string& sql, std::initializer_list<std::pair<const char*, const char*>> params) {
        TKVXSQLProcessor processor(&runner);
        processor.SetSQL(sql);
        for (const auto& [name, value] : params) {
            TKVXSQLParam& p = processor.Params().Add();
            p.Name = name;
            p.VariantFromString(value);
        }
        TKVXCursor* cursor = processor.Execute();
        int rows = 0;
        if (!cursor) return -1;
        cursor->First();
        while (cursor->GetRecord(krmNext) == krrFound) ++rows;
        return rows;
    };
    for (const appsql::CorpusText& row : appsql::Corpus()) {
        const std::string id = row.Id;
        // The tax report of January 2569, sales with tax (mode 2): two documents.
        if (id == "report.tax.invoice")
            EXPECT_EQ(count(row.Sql, {{"mBegin", "2569"}, {"mEnd", "01"}, {"mgroup", "2"}}), 2) << id;
        // The lines of the first sale: two.
        if (id == "layout.sale.2") EXPECT_EQ(count(row.Sql, {{"mInv_No", "IV012000001"}}), 2) << id;
        // Every sale line joined to its header: six lines in three documents.
        if (id == "report.items.2") EXPECT_EQ(count(row.Sql, {}), 6) << id;
        // Fg_Bill <> 1 keeps the rows whose flag is 0.
        if (id == "suppbills.1") EXPECT_EQ(count(row.Sql, {{"P_Bill", "06902400001"}}), 1) << id;
    }
}

} // namespace
