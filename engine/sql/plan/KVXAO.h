#pragma once
// The query-plan operator as expressions see it: a source of named, typed columns with a current
// value each. Field references bound to operators read their values here, and the planner asks
// through CanEvaluateWith whether an expression can be evaluated at an operator. The plan layer
// derives its operators (table leaf, joins, union, projection, GROUP BY, TOP) from this class and
// adds the rest of the operator base; expressions rely only on what is declared here.
#include "engine/storage/values/KVXDataTypes.h"
#include "engine/storage/values/KVXVariant.h"

#include <cstdint>
#include <string_view>

class TKVXAO {
public:
    virtual ~TKVXAO() = default;

    // The number of columns that match the field name (and the table name or alias when one is
    // given, compared without regard to case); `position` is the first match, -1 when none.
    virtual int32_t FindColumns(std::string_view fieldName, std::string_view tableName, int32_t& position) = 0;
    virtual KVXFieldType AoColumnType(int32_t position) = 0;
    virtual int32_t AoColumnSize(int32_t position) = 0;
    virtual int32_t AoColumnPrecision(int32_t position) = 0;
    // The column's value in the operator's current row; valid until the operator moves.
    virtual const TKVXVariant& AoGetValue(int32_t position) = 0;
    // A GROUP BY operator evaluates aggregates; no other operator does.
    virtual bool IsGroupBy() const { return false; }
};
