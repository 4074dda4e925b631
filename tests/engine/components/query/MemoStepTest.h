#pragma once
// Fixtures whose random scripts run SQL steps with parameters named id, n, n2 (n + span), s and
// m (a memo value of `MemoUnit` × m² bytes, long enough from m = 2 to take pages of its own): a
// step run through a new query, its transcript with each memo shown by name so that it stays
// short.
#include "../dataset/DataSetTestSupport.h"
#include "engine/components/query/KVXQuery.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace dstest {

template <size_t MemoUnit>
class MemoStepTest : public DataSetTest {
protected:
    using DataSetTest::DataSetTest;

    static std::string Memo(int32_t m) {
        return m == 0 ? std::string() : std::string(static_cast<size_t>(m) * m * MemoUnit, static_cast<char>('a' + m));
    }

    template <class TStep>
    static std::string Run(const std::string& databaseName, const TStep& step, const std::string& file) {
        TKVXQuery q(nullptr);
        q.SetDatabaseName(databaseName);
        q.SetSQLText(step.sql);
        if (fw::TParam* p = q.Params().FindParam("id")) p->SetAsInteger(step.id);
        if (fw::TParam* p = q.Params().FindParam("n")) p->SetAsInteger(step.n);
        if (fw::TParam* p = q.Params().FindParam("n2")) p->SetAsInteger(step.n + step.span);
        if (fw::TParam* p = q.Params().FindParam("s")) p->SetAsString("s" + std::to_string(step.s));
        if (fw::TParam* p = q.Params().FindParam("m")) p->SetAsString(Memo(step.m));
        const bool select = step.sql.rfind("select", 0) == 0;
        std::string out = QueryTranscript(q, select, file);
        if (select) {
            for (int32_t m = 1; m < 5; ++m) {
                const std::string memo = Memo(m);
                for (size_t at = out.find(memo); at != std::string::npos; at = out.find(memo))
                    out.replace(at, memo.size(), "memo" + std::to_string(m));
            }
        }
        return out;
    }
};

} // namespace dstest
