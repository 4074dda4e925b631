#pragma once
// The application's SQL texts, collected in one table: each row names the screen or layout and
// what it runs the text for (as "screen.purpose"), the exact text the program
// gives the engine, and its parameters with the types the program binds. The
// tests scan every row and check that it names only tables and columns of the data folder's
// schema, and run every row on a fresh demonstration folder.
//
// A text the program builds from several lines (or pieces chosen by the document's mode, the
// window or a choice) is one row per variant, its lines concatenated in order; each line keeps
// its own leading and trailing blanks, so the tokens are those the program's line breaks give.
// Statements that only change the ordering or a literal of another row are represented by a
// few of their variants, not all combinations.
#include <string>
#include <vector>

namespace appsql {

// Integer: the program sets the value as a 32-bit whole number (AUTO keys, flags).
enum class ParamType { String, Float, Integer };

struct CorpusParam {
    const char* Name;
    ParamType Type;
};

struct CorpusText {
    const char* Id;
    // Code page 874 bytes, as the program hands the text to the engine.
    const char* Sql;
    std::vector<CorpusParam> Params;
    // The result's columns, in order, as the screens and layouts read them: "NAME:TYPE" items
    // separated by blanks, TYPE being S<size> (text), F (float), H (small integer), I (integer)
    // or B (BLOB); "table.*" stands for every column of a data folder table in stored order (an
    // autoincrement column reads as I there, a picture as B). Empty: the text has no result.
    const char* Columns = "";
    // Reads or writes a table that the screen makes itself at run time (in the memory
    // database), not one of the data folder's.
    bool RunTimeTable = false;
};

const std::vector<CorpusText>& Corpus();

} // namespace appsql
