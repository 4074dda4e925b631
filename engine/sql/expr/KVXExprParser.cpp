// The expression parser: a recursive descent over the tokens of one SQL command with
// backtracking. Each alternative remembers the lexer position, tries its form, and on failure
// frees what it built (the nodes are owned by unique pointers on the way), puts the lexer back
// and lets the next alternative try. Alternatives fail by returning nil; the errors raised are
// final.
//
// Precedence, loosest first: OR (one node over all terms), AND (one node over all terms), NOT
// (once), IS [NOT] TRUE/FALSE/UNKNOWN, predicates; in values + and - (one ADD node,
// the sign read by each term), * and / (left-associative), a sign, atoms. Text operands join
// with || (or + where the operands are text).
//
// Parentheses are counted: a parenthesised condition takes its own ")" only, and the ")" after
// a sub-select only as many as opened before its SELECT, so a condition after a parenthesised
// sub-select is kept.
//
// Nesting is bounded: every construct that makes the parser recurse (a parenthesis, a function
// call, CASE, CAST, an aggregate, a sub-select) and every link of a chain of * and / (which
// builds one level of tree per operator) holds levels of the lexer's nesting while it is read,
// so a command deeper than the limit is refused before it can exhaust the stack here or in the
// binding, planning, evaluation and freeing of its tree. Lists (OR, AND, +, -, ||, IN, WHEN)
// make one node over all their items and do not nest.
#include "engine/sql/expr/KVXExpression.h"

#include "engine/sql/text/KVXDateFormat.h"
#include "engine/sql/text/KVXLexer.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/tables/KVXBaseCursor.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_set>

namespace {

// The shared message texts take their values in a fixed order: what was wanted, what was found
// where the text names it, then line and column. A new use must pass the same number of values in
// that order.
const char* kTokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
const char* kArgumentExpected = "Argument expected for function '%s' at line %d, column %d";
const char* kStringArgumentExpected = "String argument expected for function '%s', but '%s' found at line %d, column %d";
const char* kDateFormatExpected = "Const DateFormat string expected, but '%s' found at line %d, column %d";

// The lexer delivers signs with the same token kind as plain names (tktString), so FieldReference
// asks here before it takes a token for a column. A sign left out of this list would be read as a
// field name.
bool IsOperatorSign(const std::string& t) {
    return t == "+" || t == "-" || t == "*" || t == "/" || t == "=" || t == "|" || t == "||" || t == "<" ||
           t == "<=" || t == "<>" || t == ">" || t == ">=";
}

// A date pattern of the SQL text layer for TODATE and TOSTRING.
class DatePattern : public TKVXDatePattern {
public:
    // The pattern is handed to the formatter once, when the node is built, and its text is kept
    // beside it for the error message of Parse.
    explicit DatePattern(const std::string& pattern) : formater_(pattern), pattern_(pattern) {}
    double Parse(const std::string& text) override {
        try {
            return formater_.DateFormaterParse(text);
        } catch (const fw::EConvertError&) {
            // A number that is none, a day or month out of range: the text and the pattern it
            // was read by say what to write instead.
            throw fw::EConvertError(os::Format("'%s' does not match the date pattern '%s'", {text, pattern_}));
        }
    }
    std::string Format(double d) override { return formater_.DateFormaterFormat(d); }
    KVXFieldType Kind() override { return formater_.DateFormaterKind(); }
    int32_t MaxLength() override { return formater_.DateFormaterMaxLength(); }

private:
    TDateFormater formater_;
    std::string pattern_;
};

class Parser {
public:
    // Holds references to the expression and the lexer, so both must outlive the parser. One
    // parser serves one parse: what it remembers about positions is tied to the tokens of the
    // lexer's current command.
    Parser(TKVXExpression& e, TKVXLexer& lexer) : e_(e), lx_(lexer) {
        // Positions at the end of a command are those of the last token before it.
        const int32_t command = lx_.CurrentCommand();
        const int32_t index = lx_.LexerTokenIndex();
        if (command >= 0 && command < lx_.CommandCount() && index > 0) {
            const TSQLCommand& c = lx_.Commands(command);
            // The index is that of the token about to be read, so the one before it is at index -
            // 1. With index 3 that is Tokens[2]; with index 7 in a command of 5 tokens the minimum
            // makes it Tokens[4].
            const TToken& last = c.Tokens[static_cast<size_t>(std::min(index, c.Count()) - 1)];
            lastLine_ = last.Line;
            lastColumn_ = last.Column;
        }
        // Comes last because it goes through Note: if there is a current token, its position
        // replaces the one set above, and at the end of the command the one above stays.
        Read();
    }

    // A copy of the lexer's current token. It matches the lexer only while all movement goes
    // through Read, Next and Reset; code that moves the lexer directly has to call Read
    // afterwards, as SubSelect does.
    TToken tok;

    // ---- token steps ---------------------------------------------------------------------
    void Read() {
        lx_.LexerCurrentToken(tok);
        Note();
    }
    void Next() {
        lx_.LexerNextToken(tok);
        Note();
    }
    int32_t Mark() const { return lx_.LexerTokenIndex(); }
    // Takes a position from Mark and refreshes tok as well as the lexer, so the next alternative
    // can test tok at once. Nodes built since the mark are not touched here; their unique pointers
    // free them when the failing method returns.
    void Reset(int32_t mark) {
        lx_.LexerSeekToken(mark, tok);
        Note();
    }
    bool AtEnd() const { return tok.Kind == tktNone; }
    bool Kw(KVXKeywordCode code) const { return tok.Kind == tktReservedWord && tok.Code == code; }
    // Signs are compared by text but only for tktString tokens, so a quoted '+' is not mistaken
    // for the operator.
    bool Sign(const char* text) const { return tok.Kind == tktString && tok.Text == text; }
    bool LeftParen() const { return tok.Kind == tktLeftParenthesis; }
    bool RightParen() const { return tok.Kind == tktRightParenthesis; }
    bool Comma() const { return tok.Kind == tktComma; }
    // At the end of a command tok has been emptied by Note and has no position of its own, so
    // errors there point at the last token that was read.
    int32_t Line() const { return AtEnd() ? lastLine_ : tok.Line; }
    int32_t Column() const { return AtEnd() ? lastColumn_ : tok.Column; }

    // The message puts quotes round `what`. Callers that accept several tokens write the inner
    // quotes themselves: ",' or 'IN" comes out as Token ',' or 'IN' expected.
    [[noreturn]] void Expected(int32_t code, const char* what) {
        RaiseKVX(code, kTokenExpected, {what, tok.Text, Line(), Column()});
    }
    [[noreturn]] void ArgumentMissing(int32_t code, const char* function) {
        RaiseKVX(code, kArgumentExpected, {function, Line(), Column()});
    }
    void ExpectLeft(int32_t code) {
        if (!LeftParen()) Expected(code, "(");
        Next();
    }
    void ExpectRight(int32_t code) {
        if (!RightParen()) Expected(code, ")");
        Next();
    }

    // ---- conditions ------------------------------------------------------------------------
    TKVXExprNodePtr Condition() {
        // Does not return nil: IsTerm, at the bottom of this chain, raises when no predicate can
        // be read. Callers such as Case therefore use the result without a test. For a OR b AND c
        // the tree is OR(a, AND(b, c)), because each OR term is read by AndTerm.
        TKVXExprNodePtr first = AndTerm();
        if (!Kw(kwOR)) return first;
        // The node is made only once an OR has been seen, so a single term comes back without a
        // wrapper, and a OR b OR c becomes one node with three children.
        auto node = std::make_unique<TKVXExprNodeBoolean>(keoOr);
        node->AddChild(std::move(first));
        while (Kw(kwOR)) {
            Next();
            node->AddChild(AndTerm());
        }
        return node;
    }

    TKVXExprNodePtr AndTerm() {
        TKVXExprNodePtr first = NotTerm();
        if (!Kw(kwAND)) return first;
        auto node = std::make_unique<TKVXExprNodeBoolean>(keoAnd);
        node->AddChild(std::move(first));
        // The AND inside BETWEEN does not reach this loop, since SimplePredicate takes it with the
        // predicate. In a BETWEEN 1 AND 5 AND b = 2 only the second AND is seen here.
        while (Kw(kwAND)) {
            Next();
            node->AddChild(NotTerm());
        }
        return node;
    }

    TKVXExprNodePtr NotTerm() {
        // NOT is read once and its operand by IsTerm, so a trailing IS belongs to the operand: NOT
        // p IS UNKNOWN is NOT (p IS UNKNOWN).
        if (!Kw(kwNOT)) return IsTerm();
        Next();
        auto node = std::make_unique<TKVXExprNodeBoolean>(keoNot);
        node->AddChild(IsTerm());
        return node;
    }

    TKVXExprNodePtr IsTerm() {
        TKVXExprNodePtr p = Predicate();
        // This is where the nil of a failed predicate turns into an error. SimplePredicate has put
        // the lexer back by then, so the message names the token at which the predicate began, not
        // the one that stopped it.
        if (!p)
            RaiseKVX(30066, "Boolean expression expected, but '%s' found at line %d, column %d",
                     {tok.Text, Line(), Column()});
        if (!Kw(kwIS)) return p;
        Next();
        bool negated = false;
        if (Kw(kwNOT)) {
            negated = true;
            Next();
        }
        // Set on each path that goes on, since Expected does not return. keoNone means that no
        // node is put round the predicate, as for IS TRUE.
        KVXExprOperator op;
        if (Kw(kwTRUE))
            op = negated ? keoNot : keoNone;
        else if (Kw(kwFALSE))
            op = negated ? keoNone : keoNot;
        else if (Kw(kwUNKNOWN))
            op = negated ? keoIsNotNull : keoIsNull;
        else
            Expected(30067, "TRUE, FALSE or UNKNOWN");
        Next();
        if (op == keoNone) return p;
        auto node = std::make_unique<TKVXExprNodeBoolean>(op);
        node->AddChild(std::move(p));
        return node;
    }

    TKVXExprNodePtr Predicate() {
        if (!LeftParen()) return SimplePredicate();
        // Held until this method returns, so it covers the whole condition inside. Each further
        // "(" comes through here again and adds its own level.
        TKVXNesting nesting(lx_, Line(), Column());
        Next();
        TKVXExprNodePtr inner = Condition();
        // The condition's own closing parenthesis; anything else is left to the caller.
        if (RightParen()) Next();
        return inner;
    }

    TKVXExprNodePtr Constant(const TKVXVariant& v) { return std::make_unique<TKVXExprNodeConst>(v); }
    // The constant of the current token: a parameter node for a parameter token (its value read
    // from the token's value), else a constant of `v`.
    TKVXExprNodePtr LiteralOrParameter(const TKVXVariant& v) {
        // The parameter node gets the token's own value object, and `v` is then unused. A caller
        // must test the current token's type first and step past it afterwards, because this
        // method does not move the lexer.
        if (tok.Kind == tktParameter && tok.Value) return std::make_unique<TKVXExprNodeParam>(tok.Value);
        return Constant(v);
    }

    // Tests the current token without consuming it; the caller builds the node from it with
    // LiteralOrParameter and then calls Next. A parameter counts as a boolean by the type of the
    // value it holds at parse time.
    bool BooleanLiteral(TKVXVariant& v) {
        if (Kw(kwTRUE) || Kw(kwFALSE)) {
            v.Clear(btLogical);
            v.SetAsBoolean(Kw(kwTRUE));
            return true;
        }
        if (tok.Kind == tktParameter && tok.Value && !tok.Value->IsNull() && tok.Value->BaseType == btLogical) {
            v.Assign(*tok.Value, true);
            return true;
        }
        return false;
    }

    // Does not move the lexer. SimplePredicate uses the result directly as a condition, which
    // relies on keoNone being the zero value of the enumeration.
    KVXExprOperator ComparisonOperator() const {
        if (tok.Kind == tktNone) return keoNone;
        const std::string& t = tok.Text;
        if (t == "=") return keoEqual;
        if (t == "<>") return keoNotEqual;
        if (t == ">") return keoGreater;
        if (t == "<") return keoLess;
        if (t == ">=") return keoGreaterOrEqual;
        if (t == "<=") return keoLessOrEqual;
        return keoNone;
    }

    // A string constant ending in "*" loses it when prefix comparisons are allowed.
    bool StripStar(TKVXExprNode* n) {
        // Only text constants qualify; fields, NULL and other types are left as they are. The
        // result says whether a star was removed: 'Sm*' becomes 'Sm' and gives true, 'Sm' stays
        // and gives false. The value is written back in the width it had, wide or narrow.
        if (!n->IsConstant() || !n->Value.IsString() || n->Value.IsNull()) return false;
        if (n->Value.IsWideString()) {
            std::u16string s = n->Value.GetAsWideString();
            if (s.empty() || s.back() != u'*') return false;
            s.pop_back();
            kvxexpr::SetWide(n->Value, s);
        } else {
            std::string s = n->Value.GetAsString();
            if (s.empty() || s.back() != '*') return false;
            s.pop_back();
            kvxexpr::SetAnsi(n->Value, s);
        }
        return true;
    }

    TKVXExprNodePtr SimplePredicate() {
        // Every failure below returns to this position, however far a form has read, so that the
        // caller sees the lexer as it was before the attempt.
        const int32_t start = Mark();
        {
            TKVXVariant b;
            // A boolean literal or parameter is a complete predicate by itself, so it is taken
            // before a left operand is looked for.
            if (BooleanLiteral(b)) {
                TKVXExprNodePtr c = LiteralOrParameter(b);
                Next();
                return c;
            }
        }
        if (Kw(kwEXISTS)) return Exists();
        TKVXExprNodePtr left = Operand();
        if (!left) {
            Reset(start);
            return nullptr;
        }
        // The forms below share the left operand already read. A failed comparison comes back to
        // here, not to the start, so the operand is not parsed twice.
        const int32_t afterOperand = Mark();
        if (const KVXExprOperator op = ComparisonOperator()) {
            Next();
            if (Kw(kwALL) || Kw(kwANY) || Kw(kwSOME)) {
                // 1 stands for ALL, 2 for ANY and SOME, which are treated alike. The sub-select
                // must give one column but may give many rows.
                const uint8_t quantifier = Kw(kwALL) ? 1 : 2;
                Next();
                TKVXExprNodePtr sub = SubSelect(true, false);
                if (sub) {
                    auto node = std::make_unique<TKVXExprNodeComparison>(op, std::move(left), std::move(sub),
                                                                         e_.RawNullCompare, e_.CaseInsensitive);
                    node->Quantifier = quantifier;
                    return node;
                }
            } else if (TKVXExprNodePtr right = Operand()) {
                bool partial = false;
                if (e_.PartialCompare) {
                    // Both calls are made before their results are joined. Written as one
                    // expression with ||, a star on the left would leave the one on the right in
                    // place. With name = 'Sm*' the right side becomes 'Sm' and partial is true.
                    const bool l = StripStar(left.get());
                    const bool r = StripStar(right.get());
                    partial = l || r;
                }
                return std::make_unique<TKVXExprNodeComparison>(op, std::move(left), std::move(right),
                                                                e_.RawNullCompare, e_.CaseInsensitive, partial);
            }
            // Neither a value nor a sub-select followed the operator. The lexer is back on the
            // operator, which starts none of the forms below, so the method ends in the Fail at
            // its end.
            Reset(afterOperand);
        }
        bool negated = false;
        // NOT here belongs to the LIKE, BETWEEN or IN after it and selects the negated operator.
        // If none of them follows, the whole predicate fails.
        if (Kw(kwNOT)) {
            negated = true;
            Next();
        }
        if (Kw(kwLIKE)) {
            Next();
            TKVXExprNodePtr pattern = Operand();
            if (!pattern) return Fail(start);
            auto node = std::make_unique<TKVXExprNodeBoolean>(negated ? keoNotLike : keoLike);
            node->AddChild(std::move(left));
            node->AddChild(std::move(pattern));
            return node;
        }
        if (Kw(kwBETWEEN)) {
            Next();
            TKVXExprNodePtr low = Operand();
            // Operand does not consume AND, so after the low bound it must be the current token.
            // It is taken here, before AndTerm could read it as the start of another condition.
            if (!low || !Kw(kwAND)) return Fail(start);
            Next();
            TKVXExprNodePtr high = Operand();
            if (!high) return Fail(start);
            auto node = std::make_unique<TKVXExprNodeBoolean>(negated ? keoNotBetween : keoBetween);
            node->AddChild(std::move(left));
            node->AddChild(std::move(low));
            node->AddChild(std::move(high));
            return node;
        }
        if (Kw(kwIN)) {
            Next();
            if (!LeftParen()) return Fail(start);
            auto node = std::make_unique<TKVXExprNodeBoolean>(negated ? keoNotIn : keoIn);
            node->AddChild(std::move(left));
            // The "(" is remembered because SubSelect has to see it again: it counts the opening
            // parentheses itself to know how many closing ones to take.
            const int32_t open = Mark();
            Next();
            if (Kw(kwSELECT)) {
                Reset(open);
                TKVXExprNodePtr sub = SubSelect(true, false);
                if (!sub) return Fail(start);
                node->AddChild(std::move(sub));
                return node;
            }
            // Elements, "," between them optional; after a "," an element must follow.
            for (;;) {
                TKVXExprNodePtr element = ValueExpression();
                if (!element) return Fail(start);
                node->AddChild(std::move(element));
                if (Comma()) {
                    Next();
                    continue;
                }
                if (RightParen()) {
                    Next();
                    return node;
                }
                // Without a comma or ")" the loop reads on, as commas are optional. The end of the
                // command has to stop it here, as there is no element left to read.
                if (AtEnd()) return Fail(start);
            }
        }
        // Reached for a value followed by IS and accepts only NULL or NOT NULL. IS TRUE and its
        // relatives apply to a finished predicate and are read by IsTerm.
        if (!negated && Kw(kwIS)) {
            Next();
            bool notNull = false;
            if (Kw(kwNOT)) {
                notNull = true;
                Next();
            }
            if (!Kw(kwNULL)) return Fail(start);
            Next();
            auto node = std::make_unique<TKVXExprNodeBoolean>(notNull ? keoIsNotNull : keoIsNull);
            node->AddChild(std::move(left));
            return node;
        }
        return Fail(start);
    }

    // Gives back the nil that tells the caller to try its next alternative. Any node the caller
    // was holding is freed when it returns.
    TKVXExprNodePtr Fail(int32_t mark) {
        Reset(mark);
        return nullptr;
    }

    TKVXExprNodePtr Exists() {
        const int32_t start = Mark();
        Next();
        // EXISTS asks only whether rows come, so neither the one-column nor the one-row demand is
        // made.
        TKVXExprNodePtr sub = SubSelect(false, false);
        if (!sub) return Fail(start);
        auto node = std::make_unique<TKVXExprNodeBoolean>(keoExists);
        node->AddChild(std::move(sub));
        return node;
    }

    // {"("} SELECT ... {")"}: as many ")" after it as "(" before it. The flags say what the
    // use needs of the result: one column, one row.
    TKVXExprNodePtr SubSelect(bool singleColumn, bool singleRow) {
        const int32_t start = Mark();
        // Inside a run of "(" already found to lead to no SELECT the answer is known. With "(" at
        // positions 4 and 5 and a name at 6 the range is 4 to 6, so a later call at 5 returns nil
        // at once, with the lexer unmoved.
        if (start >= noSelectFrom_ && start <= noSelectTo_) return nullptr;
        int32_t opened = 0;
        while (LeftParen()) {
            ++opened;
            Next();
        }
        if (!Kw(kwSELECT)) {
            noSelectFrom_ = start;
            noSelectTo_ = Mark();
            return Fail(start);
        }
        // Only a statement that can run a sub-select hands the parser a factory: a dataset
        // filter or a Locate condition never has one.
        if (!e_.SubqueryFactory)
            RaiseKVX(kKVXErrSubqueryNotAllowed, "Sub-select not allowed here at line %d, column %d",
                     {Line(), Column()});
        // A sub-select holds kKVXSubselectNesting levels, not the default, for as long as its
        // statement is being read by the factory.
        TKVXNesting nesting(lx_, Line(), Column(), kKVXSubselectNesting);
        TKVXExprNodePtr node = e_.SubqueryFactory(lx_, e_.Query);
        // The flags are set on the node after it was built, and only if it is of the sub-query
        // base type; another node from the factory is passed on unchanged.
        if (auto* use = dynamic_cast<TKVXExprNodeSubqueryBase*>(node.get())) {
            use->SingleColumn = singleColumn;
            use->SingleRow = singleRow;
        }
        // The factory moved the lexer itself, so tok still holds the SELECT token. It has to be
        // read again before a ")" can be looked for.
        Read();
        // Stops at the number opened here even if more ")" follow. In (x = (SELECT ...)) one "("
        // was opened before SELECT, so one ")" is taken and the other is left to close the
        // condition.
        while (opened > 0 && RightParen()) {
            --opened;
            Next();
        }
        return node;
    }

    // NULL carries no type in the command, so the constant is given the integer type.
    TKVXExprNodePtr NullConstant() { return Constant(TKVXVariant(btInteger)); }

    // A parameter without a value, or with a NULL one, counts as the word NULL. The callers then
    // build a plain constant for it, not a parameter node.
    bool NullToken() const {
        return Kw(kwNULL) || (tok.Kind == tktParameter && (!tok.Value || tok.Value->IsNull()));
    }

    // *operand*: a single-row sub-select, NULL or a value.
    TKVXExprNodePtr Operand() {
        // The sub-select is tried first because "(" may open either form. If no SELECT follows the
        // parentheses, SubSelect restores the lexer and the value rules read the same "(" again.
        if (LeftParen() || Kw(kwSELECT)) {
            if (TKVXExprNodePtr sub = SubSelect(true, true)) return sub;
        }
        if (NullToken()) {
            Next();
            return NullConstant();
        }
        return ValueExpression();
    }

    // ---- values ----------------------------------------------------------------------------
    TKVXExprNodePtr ValueExpression() {
        const int32_t start = Mark();
        // Numbers are tried before text, and that decides what + means. For name + 'x' the sum
        // fails at the constant 'x', and StringExpression then reads the same tokens as a
        // concatenation; for two fields a + b the sum succeeds and stays an addition.
        if (!concatValues_.contains(start)) {
            if (TKVXExprNodePtr a = Additive()) {
                if (!Sign("||")) return a;
                // The value was read as a number but goes on with ||, so it is text after all.
                // Noting the start keeps later visits from building and dropping the same sum. For
                // name || 'x' the lexer returns to name and StringExpression reads both operands.
                concatValues_.insert(start);
                Reset(start);
            }
        }
        // Reached with the lexer at the start again, whether the sum failed or was given up, so
        // the text rules see the value from its first token.
        if (TKVXExprNodePtr s = StringExpression()) return s;
        if (TKVXExprNodePtr d = DateFunction()) return d;
        TKVXVariant b;
        if (BooleanLiteral(b)) {
            TKVXExprNodePtr c = LiteralOrParameter(b);
            Next();
            return c;
        }
        if (NullToken()) {
            Next();
            return NullConstant();
        }
        if (Kw(kwMIMETOBIN)) return MimeToBin();
        return nullptr;
    }

    TKVXExprNodePtr Additive() {
        const int32_t start = Mark();
        // A failure is remembered by position, so asking again costs one lookup. Successes are not
        // stored: the node goes to the caller, and a second visit parses it anew.
        if (noAdditive_.contains(start)) return nullptr;
        TKVXExprNodePtr node = AdditiveFrom(start);
        if (!node) noAdditive_.insert(start);
        return node;
    }

    TKVXExprNodePtr AdditiveFrom(int32_t start) {
        TKVXExprNodePtr first = Term();
        if (!first) return Fail(start);
        if (!Sign("+") && !Sign("-")) return first;
        auto node = std::make_unique<TKVXExprNodeArithmetic>(keoAdd);
        node->AddChild(std::move(first));
        while (Sign("+") || Sign("-")) {
            // The loop does not step past the sign; Factor, inside Term, consumes it. 10 - 4 - 3
            // becomes ADD(10, NEG 4, NEG 3), which gives 3, with no subtraction node needed. A
            // Next here would lose the minus.
            TKVXExprNodePtr t = Term();
            // One term that is no number makes the whole sum fail, including the terms already
            // read. This is what lets ValueExpression read the same tokens as text.
            if (!t) return Fail(start);
            node->AddChild(std::move(t));
        }
        return node;
    }

    TKVXExprNodePtr Term() {
        const int32_t start = Mark();
        // Declared outside the loop so that the levels taken by its links add up and are held
        // until the term is complete.
        TKVXNestingChain chain(lx_);
        TKVXExprNodePtr left = Factor();
        if (!left) return Fail(start);
        while (Sign("*") || Sign("/")) {
            // The level is taken before the next factor is read and the node built, so a chain
            // that is too long is refused before its tree grows further.
            chain.Link(Line(), Column());
            const KVXExprOperator op = Sign("*") ? keoMul : keoDiv;
            Next();
            TKVXExprNodePtr right = Factor();
            if (!right) return Fail(start);
            auto node = std::make_unique<TKVXExprNodeArithmetic>(op);
            node->AddChild(std::move(left));
            node->AddChild(std::move(right));
            // The tree so far becomes the left child of the next operator. 8 / 4 * 2 is read as (8
            // / 4) * 2 and gives 4; grouped from the right it would give 1.
            left = std::move(node);
        }
        return left;
    }

    TKVXExprNodePtr Factor() {
        const int32_t start = Mark();
        bool negative = false;
        // At most one sign is taken. It is either a sign of its own, as in a * -3, or the operator
        // of a sum that AdditiveFrom left standing. A plus adds no node; a minus wraps only this
        // factor, so a - b * c has MUL(NEG b, c) as its second term.
        if (Sign("+") || Sign("-")) {
            negative = Sign("-");
            Next();
        }
        TKVXExprNodePtr atom = NumberAtom();
        if (!atom) return Fail(start);
        if (!negative) return atom;
        auto node = std::make_unique<TKVXExprNodeArithmetic>(keoNeg);
        node->AddChild(std::move(atom));
        return node;
    }

    TKVXExprNodePtr NumberAtom() {
        const int32_t start = Mark();
        // A position known to hold a text constant is refused before Atom builds it again.
        // StringOperand calls Atom directly and is not held back by this note.
        if (textAtoms_.contains(start)) return nullptr;
        if (TKVXExprNodePtr a = Atom()) {
            // Only constants show here that they are text or blob. A field passes whatever its
            // column type is, as do CASE and CAST, so these can stand in a sum.
            if (a->IsConstant() && (a->Value.IsString() || a->Value.IsBlob())) {
                textAtoms_.insert(start);
                return Fail(start);
            }
            return a;
        }
        TKVXNesting nesting(lx_, Line(), Column());
        // Atom has restored the lexer and given back its own nesting level by now; a new level is
        // held for the arguments of the function.
        return FunctionCall();
    }

    TKVXExprNodePtr Number() {
        TKVXVariant v;
        // The sign is not part of the number; Factor puts a NEG node round it. The type follows
        // the size: 5 becomes btInteger, 3000000000 becomes btLargeInt, and 99999999999999999999,
        // which does not fit 64 bits, becomes btFloat.
        if (tok.Kind == tktInt) {
            int64_t n = 0;
            const char* b = tok.Text.data();
            // from_chars does not depend on the locale, so the decimal point of a number in SQL is
            // the same on every machine. The end pointer is compared too, so that digits followed
            // by something else do not pass as an integer.
            const auto r = std::from_chars(b, b + tok.Text.size(), n);
            if (r.ec != std::errc() || r.ptr != b + tok.Text.size()) {
                double d = 0;
                std::from_chars(b, b + tok.Text.size(), d);
                v.Clear(btFloat);
                v.SetAsDouble(d);
            } else if (n < 2147483647) {
                v.Clear(btInteger);
                v.SetAsInteger(static_cast<int32_t>(n));
            } else {
                v.Clear(btLargeInt);
                v.SetAsInt64(n);
            }
        } else {
            double d = 0;
            const char* b = tok.Text.data();
            const auto r = std::from_chars(b, b + tok.Text.size(), d);
            if (r.ec != std::errc())
                RaiseKVX(30062, "Invalid numeric symbol '%s' at line %d, column %d", {tok.Text, Line(), Column()});
            v.Clear(btFloat);
            v.SetAsDouble(d);
        }
        Next();
        return Constant(v);
    }

    TKVXExprNodePtr Atom() {
        const int32_t start = Mark();
        // Parentheses, aggregates, CASE and CAST read values inside this one.
        TKVXNesting nesting(lx_, Line(), Column());
        if (tok.Kind == tktInt || tok.Kind == tktFloat) return Number();
        if (tok.Kind == tktQuotedString) {
            TKVXVariant v;
            kvxexpr::SetAnsi(v, tok.Text);
            Next();
            return Constant(v);
        }
        // Only numeric, text and blob parameters are atoms. Logical ones are recognised by
        // BooleanLiteral, date ones by DateFunction and NULL ones by NullToken, each by the value
        // held while parsing.
        if (tok.Kind == tktParameter && tok.Value && !tok.Value->IsNull() &&
            (tok.Value->IsNumeric() || tok.Value->IsString() || tok.Value->IsBlob())) {
            TKVXExprNodePtr c = LiteralOrParameter(*tok.Value);
            Next();
            return c;
        }
        if (TKVXExprNodePtr f = FieldReference()) return f;
        if (Kw(kwCOUNT) || Kw(kwSUM) || Kw(kwAVG) || Kw(kwMIN) || Kw(kwMAX)) return Aggregate();
        if (LeftParen() || Kw(kwSELECT)) {
            // If no SELECT follows the parentheses the lexer is unchanged, and the same "(" is
            // tried below as a parenthesised value.
            if (TKVXExprNodePtr sub = SubSelect(true, true)) return sub;
        }
        if (Kw(kwCASE)) return Case();
        if (LeftParen()) {
            Next();
            TKVXExprNodePtr v = ValueExpression();
            if (!v) return Fail(start);
            // Once a value has been read inside the parentheses a missing ")" is a final error,
            // while a missing value only makes this alternative fail.
            if (!RightParen()) Expected(30071, ")");
            Next();
            return v;
        }
        if (Kw(kwCAST)) return Cast();
        return nullptr;
    }

    TKVXExprNodePtr FieldReference() {
        // Reserved words have their own token kind and are no field names here, so the keyword
        // tests in Atom can come after this call. A name in brackets is accepted whatever its
        // text, even if it looks like a sign.
        if (tok.Kind != tktString && tok.Kind != tktBracketedString) return nullptr;
        if (tok.Kind == tktString && (IsOperatorSign(tok.Text) || tok.Text.empty())) return nullptr;
        const int32_t start = Mark();
        std::string table, name = tok.Text;
        Next();
        // The first name turns out to be the table once a dot follows: t.c gives table "t" and
        // field "c", while c alone gives an empty table name.
        if (tok.Kind == tktDot) {
            Next();
            if (AtEnd()) return Fail(start);
            table = name;
            name = tok.Text;
            Next();
        }
        if (LeftParen()) return Fail(start); // a function name
        // The node is given the expression's cursor as it is at this moment.
        return std::make_unique<TKVXExprNodeField>(table, name, e_.Cursor);
    }

    TKVXExprNodePtr Aggregate() {
        // Saved before Next, because tok.Code changes with the next token while the name and the
        // operator are still to be derived from it.
        const KVXKeywordCode code = tok.Code;
        const char* name = code == kwCOUNT ? "COUNT" : code == kwSUM ? "SUM" : code == kwAVG ? "AVG"
                                                   : code == kwMIN   ? "MIN"
                                                                     : "MAX";
        Next();
        bool distinct = false;
        if (Kw(kwDISTINCT)) {
            distinct = true;
            Next();
        }
        ExpectLeft(30074);
        // The star form exists for COUNT without DISTINCT only. It has no argument and an operator
        // of its own, keoCountAll, so COUNT(*) and COUNT(x) stay distinct in the tree.
        if (code == kwCOUNT && !distinct && Sign("*")) {
            Next();
            if (!RightParen()) Expected(30073, ")");
            Next();
            return std::make_unique<TKVXExprNodeAggregated>(keoCountAll, nullptr);
        }
        // The word of the aggregate leaves no other reading, so from the "(" on each mismatch
        // raises an error and no alternative is tried.
        TKVXExprNodePtr argument = ValueExpression();
        if (!argument) ArgumentMissing(30102, name);
        ExpectRight(30075);
        const KVXExprOperator op = code == kwCOUNT ? keoCount : code == kwSUM ? keoSum : code == kwAVG ? keoAvg
                                                              : code == kwMIN   ? keoMin
                                                                                : keoMax;
        return std::make_unique<TKVXExprNodeAggregated>(op, std::move(argument), distinct);
    }

    TKVXExprNodePtr Case() {
        Next();
        auto node = std::make_unique<TKVXExprNodeCase>();
        // The token after CASE decides the form. CASE a WHEN 1 THEN 'x' END has an input, and its
        // WHEN parts are values; CASE WHEN a = 1 THEN 'x' END has none, and its WHEN parts are
        // conditions.
        if (!Kw(kwWHEN)) {
            TKVXExprNodePtr input = ValueExpression();
            if (!input)
                RaiseKVX(30467, "Input expression for CASE function expected, but '%s' found at line %d, column %d",
                         {tok.Text, Line(), Column()});
            node->SetInput(std::move(input));
            // The form with an input needs at least one WHEN. The other form is entered on a WHEN
            // and so has one already.
            if (!Kw(kwWHEN)) Expected(30468, "WHEN");
            while (Kw(kwWHEN)) {
                Next();
                TKVXExprNodePtr when = ValueExpression();
                if (!when) WhenMissing(30469);
                if (!Kw(kwTHEN)) Expected(30470, "THEN");
                Next();
                TKVXExprNodePtr then = ValueExpression();
                if (!then) WhenMissing(30469);
                node->AddWhen(std::move(when), std::move(then));
            }
            CaseEnd(*node, 30471, 30472);
        } else {
            while (Kw(kwWHEN)) {
                Next();
                // Needs no nil test, unlike the values around it, since Condition raises by itself
                // when no condition can be read.
                TKVXExprNodePtr when = Condition();
                if (!Kw(kwTHEN)) Expected(30475, "THEN");
                Next();
                TKVXExprNodePtr then = ValueExpression();
                if (!then) WhenMissing(30476);
                node->AddWhen(std::move(when), std::move(then));
            }
            CaseEnd(*node, 30477, 30478);
        }
        return node;
    }

    [[noreturn]] void WhenMissing(int32_t code) {
        RaiseKVX(code, "When Expression for CASE function expected, but '%s' found at line %d, column %d",
                 {tok.Text, Line(), Column()});
    }

    // Shared by both forms of CASE, which pass their own error codes for a missing result and a
    // missing END. Without ELSE the node's else part is left unset.
    void CaseEnd(TKVXExprNodeCase& node, int32_t elseCode, int32_t endCode) {
        if (Kw(kwELSE)) {
            Next();
            TKVXExprNodePtr result = ValueExpression();
            if (!result)
                RaiseKVX(elseCode,
                         "'Else Result Expression' for CASE function expected, but '%s' found at line %d, column %d",
                         {tok.Text, Line(), Column()});
            node.SetElse(std::move(result));
        }
        if (!Kw(kwEND)) Expected(endCode, "END");
        Next();
    }

    TKVXExprNodePtr Cast() {
        const int32_t start = Mark();
        Next();
        // Up to the operand a mismatch only fails this alternative and restores the lexer; from
        // the type name on errors are final.
        if (!LeftParen()) return Fail(start);
        Next();
        TKVXExprNodePtr operand;
        if (NullToken()) {
            Next();
            operand = NullConstant();
        } else {
            operand = ValueExpression();
        }
        if (!operand) return Fail(start);
        if (Comma() || Kw(kwAS)) Next();
        // The type is looked up by the token's text, whatever kind of token it is, and must be one
        // that a cast can produce. The check comes before Next, so a refused type is reported
        // before anything after it is read.
        const KVXFieldType type = FieldTypeFromName(tok.Text);
        if (!IsCastableFieldType(type))
            RaiseKVX(30077, "Cannot convert an expression to specified type: '%s'", {FieldTypeName(type)});
        Next();
        TKVXExprNodePtr length;
        // A "(" after the type opens its length, as in CAST(a AS CHAR(10)). Two ")" then have to
        // be passed, that of the length and that of CAST; without a length there is one.
        if (LeftParen()) {
            Next();
            length = Additive();
            Next(); // the length's ")"
            if (!RightParen()) Expected(30465, ")");
            Next();
        } else {
            ExpectRight(30076);
        }
        return std::make_unique<TKVXExprNodeCast>(std::move(operand), type, std::move(length));
    }

    TKVXExprNodePtr FunctionCall() {
        // Returns nil without having moved the lexer when the token names no function of this
        // group, so the caller has nothing to restore. Once a name matches, a wrong argument list
        // is a final error.
        if (Kw(kwPOS) || Kw(kwPOSITION)) return Position();
        if (Kw(kwLENGTH)) {
            Next();
            ExpectLeft(30083);
            TKVXExprNodePtr s = StringExpression();
            if (!s) ArgumentMissing(30085, "LENGTH");
            ExpectRight(30084);
            return Function<TKVXExprNodeStringFunction>(keoLength, std::move(s));
        }
        if (Kw(kwLASTAUTOINC)) return LastAutoinc();
        // ROWNUM is written without parentheses, so nothing after it is read.
        if (Kw(kwROWNUM)) {
            Next();
            return std::make_unique<TKVXExprNodeSystem>();
        }
        // These functions share one argument form; the table supplies the operator and the name
        // used in errors. A new function with one numeric argument needs only a row here, while
        // one with more needs a branch like that of POWER.
        static const struct {
            KVXKeywordCode code;
            KVXExprOperator op;
            const char* name;
        } math[] = {{kwABS, keoAbs, "ABS"},       {kwACOS, keoAcos, "ACOS"},   {kwASIN, keoAsin, "ASIN"},
                    {kwATAN, keoAtan, "ATAN"},    {kwCEIL, keoCeil, "CEIL"},   {kwCOS, keoCos, "COS"},
                    {kwEXP, keoExp, "EXP"},       {kwFLOOR, keoFloor, "FLOOR"}, {kwLOG, keoLog, "LOG"},
                    {kwPOWER, keoPower, "POWER"}, {kwRAND, keoRand, "RAND"},   {kwROUND, keoRound, "ROUND"},
                    {kwSIGN, keoSign, "SIGN"},    {kwSIN, keoSin, "SIN"},      {kwSQR, keoSqr, "SQR"},
                    {kwSQRT, keoSqrt, "SQRT"}};
        for (const auto& m : math) {
            if (!Kw(m.code)) continue;
            Next();
            if (m.op == keoPower) {
                ExpectLeft(20264);
                TKVXExprNodePtr x = Additive();
                if (!x) ArgumentMissing(20265, "POWER");
                if (!Comma())
                    RaiseKVX(20267, "comma (\",\") expected but not found at line %d, column %d", {Line(), Column()});
                Next();
                TKVXExprNodePtr y = Additive();
                if (!y) ArgumentMissing(20268, "POWER");
                ExpectRight(20266);
                auto node = Function<TKVXExprNodeArithmetic>(keoPower, std::move(x));
                node->AddChild(std::move(y));
                return node;
            }
            ExpectLeft(20261);
            // Read as a sum, not as a general value, so a text constant is refused while parsing:
            // ABS('x') ends in the argument error below.
            TKVXExprNodePtr x = Additive();
            if (!x) ArgumentMissing(20262, m.name);
            ExpectRight(20263);
            return Function<TKVXExprNodeArithmetic>(m.op, std::move(x));
        }
        return nullptr;
    }

    // Children are kept in the order of the arguments. This adds the first; functions with
    // several, such as POWER and POS, add the others afterwards in the order they were written.
    template <class N> TKVXExprNodePtr Function(KVXExprOperator op, TKVXExprNodePtr argument) {
        auto node = std::make_unique<N>(op);
        node->AddChild(std::move(argument));
        return node;
    }

    TKVXExprNodePtr Position() {
        Next();
        ExpectLeft(30078);
        TKVXExprNodePtr sub = StringExpression();
        if (!sub) ArgumentMissing(30079, "POS");
        // Both POS('b', s) and POS('b' IN s) are accepted. The text looked for comes first in
        // either form and becomes the first child.
        if (!Comma() && !Kw(kwIN)) Expected(30080, ",' or 'IN");
        Next();
        TKVXExprNodePtr s = StringExpression();
        if (!s) ArgumentMissing(30081, "POS");
        ExpectRight(30082);
        auto node = Function<TKVXExprNodeStringFunction>(keoPos, std::move(sub));
        node->AddChild(std::move(s));
        return node;
    }

    TKVXExprNodePtr LastAutoinc() {
        Next();
        ExpectLeft(30086);
        const std::string table = tok.Text;
        Next();
        // The expression's own setting is the default, and the word MEMORY after the table name
        // turns it on for this call alone.
        bool inMemory = e_.InMemory;
        if (Kw(kwMEMORY)) {
            inMemory = true;
            Next();
        }
        if (!Comma()) Expected(30334, ",");
        Next();
        const std::string field = tok.Text;
        Next();
        ExpectRight(30089);
        // Tested after the whole call has been read, so errors in the text are reported before the
        // missing opener. The table is opened while parsing, and the result goes into the node.
        if (!e_.TableOpener)
            RaiseKVX(kKVXErrNoTableForLastAutoinc, "Cannot open table '%s' for LASTAUTOINC", {table});
        return std::make_unique<TKVXExprNodeSystem>(e_.TableOpener(e_.DatabaseName, table, inMemory), table, field,
                                                    inMemory);
    }

    TKVXExprNodePtr MimeToBin() {
        Next();
        ExpectLeft(30479);
        // Only a quoted constant is accepted, not a text expression, and it is passed to the blob
        // node as a constant.
        if (tok.Kind != tktQuotedString)
            RaiseKVX(30480, kStringArgumentExpected, {"MimeToBin()", tok.Text, Line(), Column()});
        TKVXVariant v;
        kvxexpr::SetAnsi(v, tok.Text);
        Next();
        ExpectRight(30481);
        return std::make_unique<TKVXExprNodeBlob>(Constant(v));
    }

    // ---- text ------------------------------------------------------------------------------
    TKVXExprNodePtr StringExpression() {
        const int32_t start = Mark();
        if (noStringExpression_.contains(start)) return nullptr;
        TKVXExprNodePtr first = StringOperand();
        if (!first) {
            // No Reset is needed before the note: a StringOperand that returns nil has left the
            // lexer where it was, as its alternatives restore their position, have not moved it or
            // raise.
            noStringExpression_.insert(start);
            return nullptr;
        }
        // A single operand is returned as it is. With more, all go into one node: 'a' || 'b' ||
        // 'c' is a concatenation with three children. Here + joins text, since ValueExpression has
        // tried the sum before it comes here.
        if (!Sign("||") && !Sign("+")) return first;
        auto node = std::make_unique<TKVXExprNodeStringFunction>(keoConcat);
        node->AddChild(std::move(first));
        while (Sign("||") || Sign("+")) {
            Next();
            if (TKVXExprNodePtr o = StringOperand()) node->AddChild(std::move(o));
        }
        return node;
    }

    TKVXExprNodePtr StringOperand() {
        // Atom also accepts numbers and fields, so 1 || 'a' is a concatenation. Text constants,
        // which NumberAtom refuses, are accepted here.
        if (TKVXExprNodePtr a = Atom()) return a;
        // Taken after Atom has released its own level, and held while the arguments of the text
        // and date functions below are read.
        TKVXNesting nesting(lx_, Line(), Column());
        static const struct {
            KVXKeywordCode code;
            KVXExprOperator op;
            const char* name;
        } caseTrim[] = {{kwUPPER, keoUpper, "UPPER"},
                        {kwLOWER, keoLower, "LOWER"},
                        {kwTRIM, keoTrim, "TRIM"},
                        {kwLTRIM, keoLTrim, "LTRIM"},
                        {kwRTRIM, keoRTrim, "RTRIM"}};
        for (const auto& f : caseTrim) {
            if (!Kw(f.code)) continue;
            Next();
            ExpectLeft(30090);
            TKVXExprNodePtr s = StringExpression();
            ExpectRight(30091);
            if (!s) RaiseKVX(30092, kStringArgumentExpected, {f.name, tok.Text, Line(), Column()});
            return Function<TKVXExprNodeStringFunction>(f.op, std::move(s));
        }
        if (Kw(kwSUBSTRING)) return Substring();
        if (Kw(kwTOSTRING)) return ToString();
        // Date functions count as text operands too, so NOW can stand next to || without a
        // conversion.
        return DateFunction();
    }

    TKVXExprNodePtr Substring() {
        Next();
        ExpectLeft(30098);
        TKVXExprNodePtr s = StringExpression();
        if (!s) ArgumentMissing(30099, "unknown");
        // Comma and keyword forms are equal here and may be mixed: SUBSTRING(s, 2, 3) and
        // SUBSTRING(s FROM 2 FOR 3) give the same children: text, start, count.
        if (!Comma() && !Kw(kwFROM)) Expected(30100, ",' or 'from");
        Next();
        TKVXExprNodePtr start = Additive();
        if (!start) ArgumentMissing(30101, "unknown");
        auto node = Function<TKVXExprNodeStringFunction>(keoSubstring, std::move(s));
        node->AddChild(std::move(start));
        // The count may be left out, and the node then has two children instead of three. Anything
        // but a separator or ")" after the start is an error that names all the possible tokens.
        if (Comma() || Kw(kwFOR)) {
            Next();
            if (TKVXExprNodePtr count = Additive()) node->AddChild(std::move(count));
        } else if (!RightParen()) {
            Expected(30103, ")' or ',' or 'FOR");
        }
        ExpectRight(30104);
        return node;
    }

    // Accepts a quoted constant only, so the pattern is known while parsing and one object serves
    // every evaluation of the node. Ownership goes to the caller, which passes it on to the date
    // node.
    std::unique_ptr<TKVXDatePattern> Pattern(int32_t code) {
        if (tok.Kind != tktQuotedString) RaiseKVX(code, kDateFormatExpected, {tok.Text, Line(), Column()});
        auto pattern = std::make_unique<DatePattern>(tok.Text);
        Next();
        return pattern;
    }

    TKVXExprNodePtr ToString() {
        Next();
        ExpectLeft(30093);
        TKVXExprNodePtr value = ValueExpression();
        if (!value) ArgumentMissing(30094, "unknown");
        if (!Comma() && !Kw(kwFROM)) Expected(30095, ",' or 'from");
        Next();
        // The pattern is the second argument but not a child: the node owns it separately, and the
        // value is its single child.
        auto pattern = Pattern(30096);
        ExpectRight(30097);
        auto node = std::make_unique<TKVXExprNodeDateFunction>(keoToString, std::move(pattern));
        node->AddChild(std::move(value));
        return node;
    }

    TKVXExprNodePtr DateFunction() {
        // The current-date words are taken without parentheses. The three names for the current
        // moment all give the same operator, keoNow.
        if (Kw(kwNOW) || Kw(kwSYSDATE) || Kw(kwCURRENT_TIMESTAMP)) {
            Next();
            return std::make_unique<TKVXExprNodeDateFunction>(keoNow);
        }
        if (Kw(kwCURRENT_TIME)) {
            Next();
            return std::make_unique<TKVXExprNodeDateFunction>(keoCurrentTime);
        }
        if (Kw(kwCURRENT_DATE)) {
            Next();
            return std::make_unique<TKVXExprNodeDateFunction>(keoCurrentDate);
        }
        if (Kw(kwTODATE)) {
            Next();
            ExpectLeft(30105);
            TKVXExprNodePtr s = StringExpression();
            if (!s) ArgumentMissing(30107, "ToDate");
            if (!Comma()) Expected(30108, ",");
            Next();
            auto pattern = Pattern(30109);
            ExpectRight(30106);
            auto node = std::make_unique<TKVXExprNodeDateFunction>(keoToDate, std::move(pattern));
            node->AddChild(std::move(s));
            return node;
        }
        // A date held by a parameter is recognised here and not in Atom, so it does not count as a
        // number and cannot start a sum.
        if (tok.Kind == tktParameter && tok.Value && !tok.Value->IsNull() && tok.Value->IsDateTime()) {
            TKVXExprNodePtr c = LiteralOrParameter(*tok.Value);
            Next();
            return c;
        }
        return nullptr;
    }

private:
    void Note() {
        if (tok.Kind == tktNone) {
            // Past the end only the kind is set: drop what the last token left behind.
            tok = TToken{};
        } else {
            lastLine_ = tok.Line;
            lastColumn_ = tok.Column;
        }
    }

    TKVXExpression& e_;
    TKVXLexer& lx_;
    // The last position seen in the command, kept so that Line and Column have an answer when tok
    // is empty.
    int32_t lastLine_ = 0;
    int32_t lastColumn_ = 0;
    // What backtracking learnt about token positions, so that trying one alternative after
    // another over nested parentheses does not read the inner ones again and again (which
    // doubles the work per level): positions where an atom is text (no number starts there),
    // positions where a value goes on with || (read as text from its start), positions where no
    // sum or no text expression starts, and a run of "(" that leads to no SELECT.
    std::unordered_set<int32_t> textAtoms_;
    // These sets are only added to during a parse. An entry holds because the outcome depends on
    // the tokens from that position on and not on who asks; an alternative made to depend on its
    // caller would have to bypass them.
    std::unordered_set<int32_t> concatValues_;
    std::unordered_set<int32_t> noAdditive_;
    std::unordered_set<int32_t> noStringExpression_;
    // The range includes both ends, and only the latest run is kept. The starting values -1 and -2
    // make it empty, since no position is at least -1 and at most -2.
    int32_t noSelectFrom_ = -1;
    int32_t noSelectTo_ = -2;
};

// An AND at the root takes the children of AND nodes among its children in their place.
void FlattenTopAnd(TKVXExprNodePtr& root) {
    // Operator and class are both tested, as the children moved below must belong to a boolean
    // AND. Any other root, nil included, is left as it is.
    if (!root || root->Operator != keoAnd || !dynamic_cast<TKVXExprNodeBoolean*>(root.get())) return;
    for (;;) {
        auto& children = root->Children.Edit();
        auto it = std::find_if(children.begin(), children.end(), [](const TKVXExprNodePtr& c) {
            return c->Operator == keoAnd && dynamic_cast<TKVXExprNodeBoolean*>(c.get());
        });
        if (it == children.end()) return;
        // The inner node is moved out before its slot is erased, because its children are still
        // needed. They are appended at the end, so (a AND b) AND c becomes c, a, b. An AND among
        // them is found in a later round, and each round removes one AND node, so the loop ends.
        TKVXExprNodePtr inner = std::move(*it);
        children.erase(it);
        for (auto& grandchild : inner->Children.Edit()) children.push_back(std::move(grandchild));
    }
}

} // namespace

// Reads one condition from the lexer's current position and leaves the lexer at the first token
// after it, where the caller can go on. The lexer is not owned and must stay alive while the
// member points to it.
void TKVXExpression::ExpressionParse(TKVXQuery* query, TKVXLexer& lexer) {
    Clear();
    Query = query;
    Lexer = &lexer;
    Parser p(*this, lexer);
    if (p.AtEnd()) RaiseKVX(30118, "Unexpected end of SQL command found at line %d, column %d", {p.Line(), p.Column()});
    TKVXExprNodePtr root = p.Condition();
    FlattenTopAnd(root);
    // Set only after the parse and the flattening have succeeded. If the parser raises, the
    // partial tree is freed with its local pointers and does not get into the member.
    Root = std::move(root);
    // Runs on the finished, flattened tree, and only if there is a cursor for the fields to be
    // bound to.
    if (Root && Cursor) Root->PrepareAfterBind();
}

void TKVXExpression::ExpressionParseAt(TKVXQuery* query, TKVXLexer& lexer) {
    // Only the old tree is dropped; the other settings of the expression stay, unlike in
    // ExpressionParse, which calls Clear.
    Root.reset();
    Query = query;
    Lexer = &lexer;
    Parser p(*this, lexer);
    if (p.AtEnd()) RaiseKVX(30136, "Unexpected end of SQL command found at line %d, column %d", {p.Line(), p.Column()});
    // Reads a value, not a condition, and Root stays nil if no value starts here. That raises no
    // error by itself, so the caller has to test Root.
    Root = p.ValueExpression();
}

void TKVXExpression::ParseFilter(TKVXCursor* cursor, const std::string& text, bool caseInsensitive,
                                 bool partialCompare) {
    Clear();
    // Set before parsing, because field nodes take the cursor and comparisons take the two flags
    // at the moment they are built.
    Cursor = cursor;
    CaseInsensitive = caseInsensitive;
    PartialCompare = partialCompare;
    TKVXLexer lexer(text, nullptr);
    if (lexer.CommandCount() == 0) RaiseKVX(30119, "Blank SQL command");
    // The parser reads from the lexer's current command, so the first one has to be selected
    // before ExpressionParse creates it.
    lexer.LexerNextCommand();
    // A filter belongs to no statement: a sub-select in it is refused while parsing.
    ExpressionParse(nullptr, lexer);
    // ExpressionParse left this member pointing at the local lexer, which ends with this call.
    Lexer = nullptr;
}
