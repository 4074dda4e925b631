// A prepared query hands its parameters' values to the statement processor at every run. A value
// that keeps its kind from the run before (a number of the same type, a text that is not empty)
// is written over the processor's value where it stands, and the parameters' typed setters make
// their new value in the old one's place; both must give what the general fill gives. Kept
// INSERTs, SELECTs and UPDATEs run through one prepared query each with values whose kinds go
// back and forth (numbers, short and long texts, empty texts, nulls, texts into number columns,
// numbers into text columns, wider integers, numbers given as floats); the transcript of what
// every run gave must be the same with the in-place paths and with the general ones.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/query/KVXQueryParamFill.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/storage/values/KVXVariantText.h"
#include "platform/fw/ParamValueRemake.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

// How one parameter is set for a run.
enum class Kind { Integer, LargeInt, Float, Text, Null };

struct Setting {
    Kind kind = Kind::Null;
    int64_t number = 0;
    double real = 0;
    std::string text;
};

void Apply(fw::TParam& p, const Setting& s) {
    switch (s.kind) {
    case Kind::Integer: p.SetAsInteger(static_cast<int32_t>(s.number)); break;
    case Kind::LargeInt: p.SetAsLargeInt(s.number); break;
    case Kind::Float: p.SetAsFloat(s.real); break;
    case Kind::Text: p.SetAsString(s.text); break;
    case Kind::Null: p.Clear(); break;
    }
}

// A setting of mostly the kind `usual`, now and then another kind, an empty or a long text.
Setting Pick(quortest::SplitMix& rng, Kind usual) {
    Setting s;
    const uint64_t roll = rng.Next() % 20;
    s.kind = roll < 14 ? usual : static_cast<Kind>(roll % 5);
    s.number = static_cast<int64_t>(rng.Next() % 50) - 5;
    s.real = static_cast<double>(rng.Next() % 400) / 8.0;
    switch (rng.Next() % 6) {
    case 0: s.text = ""; break;
    case 1: s.text = std::string(40, 'x') + std::to_string(rng.Next() % 9); break; // past a value's own store
    case 2: s.text = std::to_string(rng.Next() % 30); break;                       // a number as text
    case 3: s.text = "ข้าว" + std::to_string(rng.Next() % 5); break;
    default: s.text = "t" + std::to_string(rng.Next() % 12); break;
    }
    return s;
}

class ParamFillTest : public DataSetTest {
protected:
    ParamFillTest() : DataSetTest("param-fill") {}
    ~ParamFillTest() override { SetGeneral(false); }

    static void SetGeneral(bool general) {
        TKVXQueryParamFill::EveryParamInFull = general;
        KVXVariantTextThroughClear = general;
        fw::ParamValuesMovedOver = general;
        fw::ParamTextRemade = general;
        fw::ParamNumbersRemade = general;
        TKVXQueryParamFill::ReadThroughCopies = general;
    }

    // What one run gave: its rows (fields joined by '|') or rows affected, or its error.
    static std::string Run(TKVXQuery& q, bool select) {
        std::string out;
        try {
            if (!select) {
                q.ExecSQL();
                return "affected " + std::to_string(q.RowsAffected());
            }
            q.Open();
            for (q.First(); !q.Eof(); q.Next()) {
                for (int32_t f = 0; f < q.FieldCount(); ++f) out += (f ? "|" : "") + q.Fields()[f]->AsString();
                out += "\n";
            }
            q.Close();
        } catch (const std::exception& e) {
            if (q.Active()) q.Close();
            return out + "error " + e.what();
        }
        return out;
    }

    // Plays the script of `seed` on a new file through one prepared query per text, parameter I
    // mostly set as `integerKind`.
    std::vector<std::string> Play(uint64_t seed, Kind integerKind, const std::string& name) {
        const std::string file = Path(name);
        comptest::MakeDatabase(file);
        auto database = OpenDatabase(file, "mine");
        EXPECT_EQ(Exec("mine", "create table P (K integer, I integer, F float, S varchar(60))"), "");
        EXPECT_EQ(Exec("mine", "create unique index PK on P (K)"), "");
        struct Text {
            std::string sql;
            bool select;
        };
        const std::vector<Text> texts = {
            {"insert into P (K, I, F, S) values (:k, :i, :f, :s)", false},
            {"select K, I, F, S from P where K = :k", true},
            {"update P set S = :s, F = :f where K = :k", false},
            {"select K, S from P where S = :s or I = :i order by K", true},
            {"select :s as X, :i as Y, K from P where K = :k", true},
        };
        std::vector<std::unique_ptr<TKVXQuery>> queries;
        for (const Text& t : texts) {
            queries.push_back(std::make_unique<TKVXQuery>(&owner_));
            queries.back()->SetDatabaseName("mine");
            queries.back()->SetSQLText(t.sql);
            queries.back()->Prepare();
        }
        quortest::SplitMix rng(seed);
        std::vector<std::string> transcript;
        for (int32_t run = 0; run < 300; ++run) {
            const size_t which = run % 5 == 0 ? 0 : rng.Next() % texts.size();
            TKVXQuery& q = *queries[which];
            std::map<std::string, Setting> settings = {
                {"k", Pick(rng, Kind::Integer)}, {"i", Pick(rng, integerKind)},
                {"f", Pick(rng, Kind::Float)},   {"s", Pick(rng, Kind::Text)}};
            // The key of an INSERT is mostly a new one, so that rows pile up; the other texts
            // mostly ask for a key given before.
            if (settings["k"].kind == Kind::Integer) settings["k"].number = which == 0 ? run : static_cast<int64_t>(rng.Next() % static_cast<uint64_t>(run + 1));
            for (const auto& [paramName, setting] : settings)
                if (fw::TParam* p = q.Params().FindParam(paramName)) Apply(*p, setting);
            transcript.push_back(texts[which].sql + "\n" + Run(q, texts[which].select));
        }
        transcript.push_back("table\n" + [&] {
            TKVXQuery all(&owner_);
            all.SetDatabaseName("mine");
            all.SetSQLText("select K, I, F, S from P order by K");
            return Run(all, true);
        }());
        queries.clear();
        database->Close();
        return transcript;
    }
};

TEST_F(ParamFillTest, ValuesWrittenInPlaceGiveWhatTheGeneralFillGives) {
    // The second script sets I mostly as a wide integer.
    for (const uint64_t seed : {3u, 41u}) {
        SCOPED_TRACE(seed);
        const Kind integerKind = seed == 3u ? Kind::Integer : Kind::LargeInt;
        SetGeneral(false);
        const int64_t inPlaceBefore = TKVXQueryParamFill::WrittenInPlace;
        const std::vector<std::string> inPlace = Play(seed, integerKind, "in-place-" + std::to_string(seed) + ".kvx");
        const int64_t inPlaceRuns = TKVXQueryParamFill::WrittenInPlace - inPlaceBefore;
        SetGeneral(true);
        const int64_t generalBefore = TKVXQueryParamFill::WrittenInPlace;
        const std::vector<std::string> general = Play(seed, integerKind, "general-" + std::to_string(seed) + ".kvx");
        EXPECT_EQ(TKVXQueryParamFill::WrittenInPlace, generalBefore);
        SetGeneral(false);
        ASSERT_EQ(inPlace.size(), general.size());
        for (size_t k = 0; k < inPlace.size(); ++k) EXPECT_EQ(inPlace[k], general[k]) << "run " << k;
        // Most parameters kept their kind, and the script met rows, long texts and errors.
        EXPECT_GT(inPlaceRuns, 300);
        size_t rows = 0, errors = 0, longTexts = 0;
        for (const std::string& line : inPlace) {
            if (line.find("|") != std::string::npos) ++rows;
            if (line.find("\nerror ") != std::string::npos) ++errors;
            if (line.find(std::string(40, 'x')) != std::string::npos) ++longTexts;
        }
        EXPECT_GT(rows, 40u);
        EXPECT_GT(errors, 3u);
        EXPECT_GT(longTexts, 3u);
    }
}

} // namespace
