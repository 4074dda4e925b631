// A text given to a new query is found among the texts this thread's queries were parsed for by
// the texts met last before the table is searched. New queries over texts of the same length that
// differ only inside (other parameter names, another operator), INSERTs and SELECTs in turn, and
// more texts than the table keeps (so that it is emptied while texts met last pointed into it)
// must give the same parameter names, parsed texts and rows as every look-up searching the table.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXParsedTextMemo.h"
#include "engine/components/query/KVXQuery.h"
#include "support/SplitMix.h"

#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class ParsedTextMemoTest : public DataSetTest {
protected:
    ParsedTextMemoTest() : DataSetTest("parsed-text-memo") {}
    ~ParsedTextMemoTest() override { TKVXParsedTextMemo::SearchEveryTime = false; }

    // Each step a new query of one of the texts, its parameters named and set as parsed, run;
    // what it showed and gave.
    std::vector<std::string> Play(const std::string& name) {
        const std::string file = Path(name);
        comptest::MakeDatabase(file);
        auto database = OpenDatabase(file, "mine");
        EXPECT_EQ(Exec("mine", "create table P (K integer, S varchar(20))"), "");
        // Of one length, differing inside only.
        const std::vector<std::string> family = {
            "select K, S from P where K = :ka and S <> :sa order by K",
            "select K, S from P where K = :kb and S <> :sb order by K",
            "select K, S from P where K > :ka and S <> :sa order by K",
            "select K, S from P where K < :kb and S <> :sa order by K",
            "insert into P (K, S) values (:ka, :sa)",
            "insert into P (K, S) values (:kb, :sb)",
        };
        quortest::SplitMix rng(7);
        std::vector<std::string> transcript;
        auto run = [&](const std::string& sql) {
            TKVXQuery q(&owner_);
            q.SetDatabaseName("mine");
            q.SetSQLText(sql);
            q.Prepare();
            std::string line = sql + "\n" + q.Text() + " |";
            for (int32_t i = 0; i < q.ParamCount(); ++i) {
                fw::TParam* p = q.Params()[i];
                line += " " + p->Name();
                if (p->Name()[0] == 'k') p->SetAsInteger(static_cast<int32_t>(rng.Next() % 40));
                else p->SetAsString("s" + std::to_string(rng.Next() % 5));
            }
            try {
                if (sql.rfind("insert", 0) == 0) {
                    q.ExecSQL();
                    line += "\naffected " + std::to_string(q.RowsAffected());
                } else {
                    q.Open();
                    for (q.First(); !q.Eof(); q.Next()) line += "\n" + q.Fields()[0]->AsString() + "|" + q.Fields()[1]->AsString();
                    q.Close();
                }
            } catch (const std::exception& e) {
                line += std::string("\nerror ") + e.what();
            }
            transcript.push_back(line);
        };
        for (int32_t step = 0; step < 400; ++step) {
            // Now and then a run of other texts, more than the table keeps.
            if (step % 150 == 149)
                for (int32_t f = 0; f < 70; ++f) run("select K from P where K = :f" + std::to_string(f + step));
            run(family[rng.Next() % family.size()]);
        }
        database->Close();
        return transcript;
    }
};

TEST_F(ParsedTextMemoTest, TextsMetLastGiveWhatTheTableGives) {
    const int64_t hitsBefore = TKVXParsedTextMemo::Hits;
    const std::vector<std::string> memo = Play("memo.kvx");
    const int64_t hits = TKVXParsedTextMemo::Hits - hitsBefore;
    TKVXParsedTextMemo::SearchEveryTime = true;
    const std::vector<std::string> searched = Play("searched.kvx");
    EXPECT_EQ(TKVXParsedTextMemo::Hits - hitsBefore, hits);
    TKVXParsedTextMemo::SearchEveryTime = false;
    ASSERT_EQ(memo.size(), searched.size());
    for (size_t k = 0; k < memo.size(); ++k) EXPECT_EQ(memo[k], searched[k]) << "step " << k;
    // Most look-ups were answered by a text met last, and the runs met rows.
    EXPECT_GT(hits, 400);
    size_t rows = 0;
    for (const std::string& line : memo) rows += line.find('|', line.find('\n')) != std::string::npos;
    EXPECT_GT(rows, 100u);
}

} // namespace
