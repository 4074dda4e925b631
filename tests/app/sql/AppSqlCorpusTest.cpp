// The application's SQL texts against what exists today: every text scans into tokens (with
// its parameters bound by name), and every identifier it names is a table of the data folder's
// schema, a column of a table the text names, or one of the few aliases, functions and words
// listed below. A column the schema lacks, a misspelt table or a parameter the row forgot
// fails here before any statement runs.
#include "app/data/QuorSchema.h"
#include "app/sql/AppSqlCorpus.h"
#include "engine/sql/text/KVXLexer.h"
#include "engine/storage/base/KVXExcept.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Words that are neither tables nor columns: result aliases the texts define (and the layouts
// read), SQL functions and words the lexer does not reserve.
const std::set<std::string> kAllowed = {
    "S_TOTAL", "S_QTY", "S_PRICE", "C_PRO_NO", "FINV_DATE", "FDUE_DATE",  // aliases
    "SUBSTRING", "SUM", "COUNT", "DISTINCT", "FOR",      // functions and their words
    "MEMORY",                                            // the run-time memory database
};

void Bind(const appsql::CorpusText& row, TKVXSQLParams& params) {
    for (const appsql::CorpusParam& p : row.Params) {
        TKVXSQLParam& v = params.Add();
        v.Name = p.Name;
        switch (p.Type) {
        case appsql::ParamType::String: v.VariantFromString("1"); break;
        case appsql::ParamType::Float: v.SetAsDouble(1); break;
        case appsql::ParamType::Integer: v.SetAsInteger(1); break;
        }
    }
}

TEST(AppSqlCorpus, RowsHaveUniqueIdsAndEveryParameterReferenceIsListed) {
    std::set<std::string> ids;
    for (const appsql::CorpusText& row : appsql::Corpus()) {
        EXPECT_TRUE(ids.insert(row.Id).second) << row.Id;
        std::set<std::string> listed;
        for (const appsql::CorpusParam& p : row.Params) EXPECT_TRUE(listed.insert(Upper(p.Name)).second) << row.Id;
        // Scanning without values fails on the first reference: with all of them it must not.
        TKVXSQLParams params;
        Bind(row, params);
        try {
            TKVXLexer lexer(row.Sql, &params);
            EXPECT_EQ(lexer.CommandCount(), 1) << row.Id;
            std::set<std::string> used;
            for (const TToken& t : lexer.Commands(0).Tokens)
                if (t.Kind == tktParameter) used.insert(Upper(t.Text));
            EXPECT_EQ(used, listed) << row.Id;
        } catch (const EKVXException& e) {
            ADD_FAILURE() << row.Id << ": " << e.what() << "\n" << row.Sql;
        }
    }
    EXPECT_GT(appsql::Corpus().size(), 150u);
}

TEST(AppSqlCorpus, EveryTextNamesOnlyTablesAndColumnsOfTheSchema) {
    for (const appsql::CorpusText& row : appsql::Corpus()) {
        if (row.RunTimeTable) continue;
        TKVXSQLParams params;
        Bind(row, params);
        std::vector<TToken> tokens;
        try {
            TKVXLexer lexer(row.Sql, &params);
            tokens = lexer.Commands(0).Tokens;
        } catch (const EKVXException&) {
            continue;  // reported by the test above
        }
        std::vector<const quordata::TableShape*> tables;
        for (const TToken& t : tokens)
            if (t.Kind == tktString)
                if (const quordata::TableShape* table = quordata::FindTable(t.Text)) tables.push_back(table);
        EXPECT_FALSE(tables.empty()) << row.Id << " names no table of the schema: " << row.Sql;
        for (const TToken& t : tokens) {
            if (t.Kind != tktString || t.Text.empty()) continue;
            const char c = t.Text[0];
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) continue;  // an operator
            if (quordata::FindTable(t.Text) || kAllowed.count(Upper(t.Text))) continue;
            bool known = false;
            for (const quordata::TableShape* table : tables) known = known || table->FindColumn(t.Text) != nullptr;
            EXPECT_TRUE(known) << row.Id << ": '" << t.Text << "' is no column of the tables it names\n" << row.Sql;
        }
    }
}

// The scan itself: a column the schema lacks and a table it lacks are both caught.
TEST(AppSqlCorpus, ScanCatchesMissingColumnsAndTables) {
    EXPECT_EQ(quordata::FindTable("redozade"), nullptr);
    ASSERT_NE(quordata::FindTable("VELTASYS"), nullptr);
    EXPECT_EQ(quordata::FindTable("product")->FindColumn("PRO_COLOUR"), nullptr);
    EXPECT_NE(quordata::FindTable("product")->FindColumn("pro_rprice"), nullptr);
    EXPECT_NE(quordata::FindTable("Type")->FindColumn("type_no"), nullptr);
    EXPECT_NE(quordata::FindTable("scale")->FindColumn("AUTO"), nullptr);
}

} // namespace
