// Looking parameters up by name in long lists: the same parameter as a plain walk of the list
// (case-insensitive, the first of equal names) after every kind of change to the list or names.
#include "platform/fw/Params.h"
#include "platform/fw/SysUtils.h"

#include <gtest/gtest.h>

#include <random>

using namespace fw;

namespace {

TParam* PlainFind(const TParams& params, std::string_view name) {
    for (int k = 0; k < params.Count(); ++k)
        if (SameText(params[k]->Name(), name)) return params[k];
    return nullptr;
}

std::string RandomCase(std::string name, std::mt19937& rng) {
    for (char& c : name)
        if (rng() % 2 == 0) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : (c >= 'A' && c <= 'Z' ? c + 32 : c));
    return name;
}

} // namespace

TEST(ParamsLookUp, SameAsPlainWalkUnderChanges) {
    // Names close to each other, Thai bytes (never folded) and an empty name among them.
    const std::vector<std::string> pool = {"", "a", "b", "ab", "ba", "doc_no", "DOC_NO2", "line_1", "line_10",
                                           "qty", "price", "\xA1\xA2", "\xA1\xA3", "x_y", "vat", "vat_rate",
                                           "amount", "total", "Customer", "cust", "c", "d", "e", "f", "g"};
    std::mt19937 rng(20261214);
    for (int round = 0; round < 40; ++round) {
        TParams params;
        for (int step = 0; step < 300; ++step) {
            const std::string& some = pool[rng() % pool.size()];
            switch (rng() % 9) {
            case 0: case 1: case 2: params.Add()->SetName(RandomCase(some, rng)); break;
            case 3:
                if (params.Count() > 0) params[static_cast<int>(rng() % params.Count())]->SetName(some);
                break;
            case 4:
                if (params.Count() > 0 && rng() % 3 == 0) params.RemoveParam(params[static_cast<int>(rng() % params.Count())]);
                break;
            case 5: {
                TParam source;
                source.SetName(RandomCase(some, rng));
                if (params.Count() > 0) params[static_cast<int>(rng() % params.Count())]->Assign(&source);
                break;
            }
            case 6: {
                auto p = std::make_unique<TParam>();
                TParam* added = p.get();
                params.AddParam(std::move(p));
                added->SetName(some);
                break;
            }
            case 7:
                if (rng() % 10 == 0) {
                    // A text of many markers, repeats among them.
                    std::string sql = "insert into t values (";
                    for (int k = 0; k < 30; ++k) sql += ":" + RandomCase(pool[1 + rng() % (pool.size() - 1)], rng) + ", ";
                    sql += ":end)";
                    params.ParseSQL(sql, true);
                }
                break;
            default:
                if (rng() % 20 == 0) params.Clear();
                break;
            }
            for (const std::string& name : pool) {
                const std::string asked = RandomCase(name, rng);
                ASSERT_EQ(params.FindParam(asked), PlainFind(params, asked)) << "round " << round << " step " << step << " name '" << asked << "'";
            }
            ASSERT_EQ(params.FindParam("absent"), nullptr);
        }
    }
}

TEST(ParamsLookUp, ParsedTextKeepsFirstSpellingAndOrder) {
    TParams params;
    std::string sql = "select * from t where ";
    std::vector<std::string> expected;
    for (int k = 0; k < 40; ++k) {
        sql += "f" + std::to_string(k) + " = :P" + std::to_string(k) + " and g = :p" + std::to_string(k) + " and ";
        expected.push_back("P" + std::to_string(k));
    }
    sql += "1 = 1";
    params.ParseSQL(sql, true);
    ASSERT_EQ(params.Count(), 40);
    for (int k = 0; k < 40; ++k) {
        EXPECT_EQ(params[k]->Name(), expected[static_cast<size_t>(k)]);
        EXPECT_EQ(params.ParamByName("p" + std::to_string(k)), params[k]);
    }
    // Taken over into another list, the look-up follows the parameters.
    TParams other;
    other.TakeParams(params);
    EXPECT_EQ(params.FindParam("p3"), nullptr);
    EXPECT_EQ(other.FindParam("p39"), other[39]);
    other[39]->SetName("renamed");
    EXPECT_EQ(other.FindParam("p39"), nullptr);
    EXPECT_EQ(other.FindParam("RENAMED"), other[39]);
}

// Lists made by the parser or from its names, searched from where the last search found its
// parameter, give the parameter a plain walk gives, in any order of asking and after every change
// that may bring two of the same name into the list, rename one or move them.
TEST(ParamsLookUp, SearchFromLastFoundSameAsPlainWalk) {
    const std::vector<std::string> pool = {"a", "b", "ab", "ba", "doc_no", "DOC_NO2", "line_1", "line_10", "qty",
                                           "\xA1\xA2", "\xA1\xA3", "vat", "vat_rate", "c", "d",
                                           // Names of one key (only their first letters differ).
                                           "xab", "yab", "zab"};
    std::mt19937 rng(1214);
    auto parsedText = [&] {
        std::string sql = "insert into t values (";
        for (int k = 0; k < 12; ++k) sql += ":" + RandomCase(pool[rng() % pool.size()], rng) + ", ";
        return sql + ":end)";
    };
    for (int round = 0; round < 60; ++round) {
        TParams params;
        TParams other;
        for (int step = 0; step < 200; ++step) {
            const std::string& some = pool[rng() % pool.size()];
            switch (rng() % 10) {
            case 0: params.ParseSQL(parsedText(), true); break;
            case 1: {
                TParams parsed;
                parsed.ParseSQL(parsedText(), true);
                std::vector<std::string> names;
                for (int k = 0; k < parsed.Count(); ++k) names.push_back(parsed[k]->Name());
                params.MakeParsedParams(names);
                break;
            }
            case 2:
                other.ParseSQL(parsedText(), true);
                params.TakeParams(other);
                break;
            case 3:
                if (params.Count() > 0) params[static_cast<int>(rng() % params.Count())]->SetName(RandomCase(some, rng));
                break;
            case 4:
                if (params.Count() > 1) params[static_cast<int>(rng() % params.Count())]->Assign(params[0]);
                break;
            case 5:
                if (params.Count() > 0) params.RemoveParam(params[static_cast<int>(rng() % params.Count())]);
                break;
            case 6: params.CreateParam(ftString, RandomCase(some, rng), ptInput); break;
            case 7: {
                TParams copy;
                copy.ParseSQL(parsedText(), true);
                params.Assign(&copy);
                break;
            }
            case 8: {
                TParams values;
                values.CreateParam(ftInteger, some, ptInput)->SetAsInteger(step);
                params.AssignValues(values);
                break;
            }
            default: break;
            }
            // Asked in list order (each found at the first look), then at random.
            for (int k = 0; k < params.Count(); ++k) {
                const std::string asked = RandomCase(params[k]->Name(), rng);
                ASSERT_EQ(params.FindParam(asked), PlainFind(params, asked)) << "round " << round << " step " << step;
            }
            for (int k = 0; k < 8; ++k) {
                const std::string asked = RandomCase(pool[rng() % pool.size()], rng);
                ASSERT_EQ(params.FindParam(asked), PlainFind(params, asked)) << "round " << round << " step " << step;
            }
            ASSERT_EQ(params.FindParam("absent"), nullptr);
        }
    }
}
