// Texts compared in place (a field or a SUBSTRING piece of one against a constant) give what
// the value's Compare gives, over random cases: texts of every length up to the field's size
// (Thai consonants and vowels, case twins, an ignored control, blanks) or null, pieces with
// every start and count around the field's size, constants of every length (some with bytes
// after their terminator, as a parameter's buffer holds), all six operators, either side, with
// and without case. Both the truth a conjunction asks for and the comparison's value are checked.
#include "ExprTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace exprtest;

namespace {

const char* const kPieces[] = {"0", "1", "9", "a", "A", "z", " ", "\x01", "\xA1", "\xA2", "\xD2", "\xD3",
                               "\xE0", "\xE8", "\xED", "\xF0"};

std::string RandomText(std::mt19937& random, size_t maxLength) { return RandomTextOf(random, maxLength, kPieces); }

std::string TruthOf(int8_t t) { return t < 0 ? "N" : t > 0 ? "T" : "F"; }

TEST(TextComparisonOracle, InPlaceEqualsTheValueCompare) {
    RecordCursor cursor;
    cursor.Field("L", kftString, 20).Field("M", kftString, 6).Open();
    const KVXExprOperator operators[] = {keoEqual, keoNotEqual, keoLess, keoGreater, keoLessOrEqual, keoGreaterOrEqual};
    std::mt19937 random(7171);
    int32_t equalOnes = 0;
    int32_t trueOnes = 0;
    for (int k = 0; k < 60000; ++k) {
        const bool wide = random() % 2 == 0;
        const char* field = wide ? "L" : "M";
        const size_t size = wide ? 20 : 6;
        // The field's text; now and then null.
        const std::string stored = RandomText(random, size);
        const bool storedNull = random() % 12 == 0;
        cursor.Set(field, storedNull ? Null(btString) : Text(stored));
        // The piece read: the whole field, or SUBSTRING(field FROM a [FOR b]).
        const int piece = static_cast<int>(random() % 3);
        const int32_t from = static_cast<int32_t>(random() % (size + 3));
        const int32_t count = static_cast<int32_t>(random() % (size + 3));
        // The constant: often the very piece, so that equal texts are common.
        std::string text = RandomText(random, 14);
        if (random() % 2 == 0 && !storedNull) {
            const size_t start = piece == 0 ? 0 : static_cast<size_t>(std::max(from, 1) - 1);
            text = start < stored.size() ? stored.substr(start, piece == 2 ? static_cast<size_t>(count) : std::string::npos)
                                         : std::string();
        }
        TKVXVariant constant = Text(text);
        if (random() % 4 == 0) {
            // A parameter's buffer: the text, its terminator and leftover bytes.
            std::string buffer = text + std::string(1, '\0') + RandomText(random, 9);
            constant.SetBuffer(buffer.data(), static_cast<int32_t>(buffer.size()), btString, true);
        }
        if (random() % 16 == 0) constant = Null(btString);
        const KVXExprOperator op = operators[random() % std::size(operators)];
        const bool ignoreCase = random() % 2 == 0;
        const bool raw = random() % 2 == 0;
        const bool fieldLeft = random() % 2 == 0;

        auto make = [&] {
            P operand = F(field);
            if (piece > 0) {
                operand = S(keoSubstring, std::move(operand), C(from));
                if (piece == 2) operand->AddChild(C(count));
            }
            P other = C(constant);
            return fieldLeft ? std::make_unique<TKVXExprNodeComparison>(op, std::move(operand), std::move(other), raw,
                                                                        ignoreCase)
                             : std::make_unique<TKVXExprNodeComparison>(op, std::move(other), std::move(operand), raw,
                                                                        ignoreCase);
        };
        auto run = [&](bool throughValues, std::string& value) {
            TKVXExprNodeComparison::TextsThroughValueCompare = throughValues;
            TKVXExpression e;
            e.Cursor = &cursor;
            e.SetRoot(make());
            const int8_t truth = e.Root->Truth();
            value = Truth(e.Root->GetValue());
            TKVXExprNodeComparison::TextsThroughValueCompare = false;
            return TruthOf(truth);
        };
        std::string valueBefore, valueNow;
        const std::string before = run(true, valueBefore);
        const std::string now = run(false, valueNow);
        ASSERT_EQ(now, before) << k << " " << field << "='" << stored << "'" << (storedNull ? " null" : "") << " piece "
                               << piece << " " << from << "," << count << " " << ExprOperatorName(op) << " '"
                               << Shown(constant) << "'" << (ignoreCase ? " case-blind" : "");
        ASSERT_EQ(valueNow, valueBefore) << k;
        ASSERT_EQ(valueBefore, before) << k;
        if (op == keoEqual && before == "T") ++equalOnes;
        if (before == "T") ++trueOnes;
    }
    // The cases must reach equal texts and both outcomes.
    EXPECT_GT(equalOnes, 1000);
    EXPECT_GT(trueOnes, 10000);
}

} // namespace
