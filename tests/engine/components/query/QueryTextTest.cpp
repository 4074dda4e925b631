// Giving a query its text: a first text taken straight into the list against the same text
// taken from a list of its lines (the lines, the parsed text, the parameters in order), and a
// later text that joins to the same text as the present one leaving the query as it is (still
// prepared, values kept) while any other, also one of the same length, unprepares and parses.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/query/KVXQueryTextJoin.h"
#include "platform/fw/SysUtils.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class QueryTextTest : public DataSetTest {
protected:
    QueryTextTest() : DataSetTest("querytext") {}

    std::unique_ptr<TKVXQuery> NewQuery() {
        auto q = std::make_unique<TKVXQuery>(&owner_);
        q->SetDatabaseName("d_test");
        return q;
    }

    static std::vector<std::string> Lines(const fw::TStrings& list) {
        std::vector<std::string> lines;
        for (int k = 0; k < list.Count(); ++k) lines.push_back(list.Get(k));
        return lines;
    }

    static std::vector<std::string> ParamNames(TKVXQuery& q) {
        std::vector<std::string> names;
        for (int k = 0; k < q.ParamCount(); ++k) names.push_back(q.Params()[k]->Name());
        return names;
    }
};

const std::vector<std::string> kTexts = {
    "select * from T where ID = :id",
    "select * from T where ID = :ix",           // the same length, another name
    "select * from T where ID = :ID",           // the same length, the name in capitals
    "select *\nfrom T\r\nwhere ID = :id\r",     // line breaks of every kind
    "select *\r\nfrom T\nwhere ID = :id\n",     // the same lines as the one before
    "\n\nselect 1 from T\n\n",                  // empty lines at both ends
    "select ':no' from T where A = :a and B = :\"b c\" and C = :a",
    "select \"x:\" from T where N = :n -- :comment",
    "x",                                        // one character (refused only when run)
    "select 1 from T where A = :a::text",
};

TEST_F(QueryTextTest, AFirstTextGivesWhatALineListGives) {
    for (const std::string& text : kTexts) {
        SCOPED_TRACE(text);
        auto direct = NewQuery();
        direct->SetSQLText(text);
        fw::TStringList lines;
        lines.SetText(text);
        auto listed = NewQuery();
        listed->SetSQL(lines);
        EXPECT_EQ(Lines(direct->SQL()), Lines(listed->SQL()));
        EXPECT_EQ(direct->SQL().Text(), listed->SQL().Text());
        EXPECT_EQ(direct->Text(), listed->Text());
        EXPECT_EQ(ParamNames(*direct), ParamNames(*listed));
        EXPECT_FALSE(direct->Prepared());
    }
    // An empty first text leaves the query as it was.
    auto empty = NewQuery();
    empty->SetSQLText("");
    EXPECT_EQ(empty->SQL().Count(), 0);
    EXPECT_EQ(empty->ParamCount(), 0);
}

TEST_F(QueryTextTest, ALaterTextChangesTheQueryExactlyWhenItsJoinedTextDiffers) {
    for (const std::string& first : kTexts) {
        for (const std::string& second : kTexts) {
            if (first.size() < 2) continue;
            SCOPED_TRACE(first + " | " + second);
            auto q = NewQuery();
            q->SetSQLText(first);
            q->Prepare();
            ASSERT_TRUE(q->Prepared());
            for (int k = 0; k < q->ParamCount(); ++k) q->Params()[k]->SetAsString("v" + std::to_string(k));
            const std::vector<std::string> namesBefore = ParamNames(*q);
            fw::TStringList a, b;
            a.SetText(first);
            b.SetText(second);
            const bool same = a.Text() == b.Text();
            q->SetSQLText(second);
            EXPECT_EQ(q->Prepared(), same);
            EXPECT_EQ(q->SQL().Text(), b.Text());
            // The same steps through lists of lines: the same names (a kept value comes with
            // its parameter's name) and values.
            auto listed = NewQuery();
            listed->SetSQL(a);
            for (int k = 0; k < listed->ParamCount(); ++k) listed->Params()[k]->SetAsString("v" + std::to_string(k));
            listed->SetSQL(b);
            EXPECT_EQ(ParamNames(*q), ParamNames(*listed));
            if (same) {
                EXPECT_EQ(ParamNames(*q), namesBefore);
            }
            for (int k = 0; k < q->ParamCount() && k < listed->ParamCount(); ++k) {
                EXPECT_EQ(q->Params()[k]->AsString(), listed->Params()[k]->AsString());
                EXPECT_EQ(q->Params()[k]->DataType(), listed->Params()[k]->DataType());
            }
        }
    }
    // A line holding a line break joins to the same text as two lines: no change.
    auto q = NewQuery();
    q->SQL().Add("select * from T where ID = :id");
    q->SQL().Add("and N = :n");
    q->Prepare();
    fw::TStringList joined;
    joined.Add("select * from T where ID = :id\r\nand N = :n");
    q->SetSQL(joined);
    EXPECT_TRUE(q->Prepared());
    EXPECT_EQ(q->SQL().Count(), 2);
}


// A text whose parameters this thread's queries were parsed for before takes them from then:
// random texts of quotes, colons, quoted and repeated names, line breaks of every kind (each given
// to several queries, some carrying values over from the text before) against every text parsed
// anew, and against every text joined by its list (TKVXQueryTextJoin::ThroughList).
TEST_F(QueryTextTest, ATextParsedBeforeGivesWhatParsingAnewGives) {
    const std::vector<std::string> pieces = {
        "select * from T where A = ", ":a", ":A", ":b_1", ":\"x y\"", ":'q r'", "::", "':a'", "\":\"", "\"x:\"",
        "`:b`", " and ", ", ", ")", "(", "\r\n", "\n", " -- :c", ":\xA1\xA2", ":", "'it''s :a'", "\"", "'"};
    std::mt19937 rng(2026);
    std::vector<std::string> texts(kTexts.begin(), kTexts.end());
    for (int k = 0; k < 60; ++k) {
        std::string text;
        const int n = 2 + static_cast<int>(rng() % 14);
        for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
        texts.push_back(text);
    }
    // What one play of the texts gives, given in a random order (kept the same for both plays)
    // with each text given three times.
    std::vector<size_t> order;
    for (int round = 0; round < 3; ++round)
        for (size_t k = 0; k < texts.size(); ++k) order.push_back(k);
    std::shuffle(order.begin(), order.end(), rng);
    auto play = [&](bool parseEvery) {
        TKVXQuery::ParseEveryText = parseEvery;
        std::vector<std::string> transcript;
        auto carried = NewQuery();
        for (const size_t k : order) {
            auto q = NewQuery();
            q->SetSQLText(texts[k]);
            // One query goes from text to text with values set, to carry them over by name.
            for (int i = 0; i < carried->ParamCount(); ++i)
                if (i % 2 == 0) carried->Params()[i]->SetAsString("v" + std::to_string(i));
                else carried->Params()[i]->SetAsInteger(i);
            carried->SetSQLText(texts[k]);
            for (TKVXQuery* one : {q.get(), carried.get()}) {
                std::string line = one->Text() + " |";
                for (int i = 0; i < one->ParamCount(); ++i) {
                    const fw::TParam* p = one->Params()[i];
                    line += " " + p->Name() + "=" + p->AsString() + "/" + std::to_string(p->DataType()) + "/" +
                            std::to_string(p->Bound());
                    // Found by name as the first of its name.
                    line += one->ParamByName(p->Name()) == p ? "" : "!";
                }
                transcript.push_back(line);
            }
            // The query made of a known text owns its parameters: another of the same text
            // starts without this one's values.
            if (q->ParamCount() > 0) q->Params()[0]->SetAsString("own");
        }
        TKVXQuery::ParseEveryText = false;
        return transcript;
    };
    const auto anew = play(true);
    const auto known = play(false);
    EXPECT_TRUE(SameTranscripts(known, anew));
    // The texts joined by the list as it grows give what texts joined in one allocation give.
    TKVXQueryTextJoin::ThroughList = true;
    const auto throughList = play(false);
    TKVXQueryTextJoin::ThroughList = false;
    EXPECT_TRUE(SameTranscripts(known, throughList));
}

} // namespace
