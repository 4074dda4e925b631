#pragma once
// What makes the customer, supplier and staff registers differ: their table, captions, boxes (with
// the column each shows, its length, whether "normal" makes it read-only and where Enter goes
// from it), the parameters the boxes fill and the statements the register runs, line by line. One
// register window and one register logic work from these tables; nothing about a particular
// register is written anywhere else.
//
// Invariants kept by the three tables:
// - Every box's Enter target is a box of the same register.
// - A box with a parameter is written by the insert and the update; a box without one is only
//   shown.
// - The statements name parameters only; no value typed by the user is ever spliced into them.
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace registers {

// How a box's text becomes its parameter: as text, or converted to a floating-point number (a
// text that is not a decimal number fails the save).
enum class TBoxKind { Text, Credit, Number };

struct TBoxDef {
    std::string Name;        // the designer name ("DBEdit1")
    std::string Column;      // the column it shows ("CUST_NO")
    QString Label;           // the caption beside it (may be empty)
    QString Note;            // a second caption after the box ("( ไม่เกิน 5 หลัก )")
    int MaxLength = 0;       // characters the user may type (0: the credit list, no limit)
    bool Switched = true;    // read-only in "normal", writable in "add" and "edit"
    std::string Next;        // the box Enter moves to
    std::string Param;       // parameter of the insert and the update; empty: not written
    TBoxKind Kind = TBoxKind::Text;
    bool Visible = true;
    // Place on the register page, in pixels.
    int Left = 0;
    int Top = 0;
    int Width = 0;
};

struct TRegisterConfig {
    QString ClassName;  // "TRef_Cust_Sql"
    QString Caption;    // the window's caption, leading blank included
    std::string Table;  // "customer"
    std::vector<TBoxDef> Boxes;

    std::string CodeBox = "DBEdit1";
    std::string NameBox = "DBEdit2";
    std::string CreditBox;    // empty: no credit term to check
    std::string DiscountBox;  // filled with "0" when empty at save; empty: none
    // Boxes that Add puts "0" into after clearing.
    std::vector<std::string> ZeroOnAdd;

    std::string KeyColumn;   // "CUST_NO": the key searched, saved and located by
    std::string NameColumn;  // "CUST_NAME"

    std::vector<std::string> BrowseSql;
    std::vector<std::string> CheckSql;
    std::vector<std::string> InsertSql;
    std::vector<std::string> UpdateSql;
    std::vector<std::string> DeleteSql;
    std::vector<std::string> EnvelopeSql;
    std::string CheckParam;     // "m_cust_no"
    std::string OldKeyParam;    // "pocust_no": the update's row, SaveKey
    std::string DeleteParam;    // "pcust_no"
    std::string EnvelopeParam;  // "mCust_No"

    // The recipient's columns on the envelope: name, first and second address line, province and
    // postcode.
    std::string EnvName, EnvAdd1, EnvAdd2, EnvAdd4, EnvZip;

    // The search grid's two columns.
    QString CodeTitle;
    QString NameTitle;
    int CodeWidth = 105;
    int NameWidth = 252;
    // Where the search button opens the search panel.
    int SearchLeft = 82;
    int SearchTop = 11;
};

// The sixteen credit terms, in list order.
const QStringList& CreditTerms();

const TRegisterConfig& CustomerRegister();
const TRegisterConfig& SupplierRegister();
const TRegisterConfig& StaffRegister();

// The messages of the registers (exact texts, blanks included).
namespace text {
QString NoCode();        // the code box is empty at save
QString BadCredit();     // the credit text is not one of the sixteen terms
QString DuplicateCode(); // the code is taken, on leaving the code box while adding
QString SaveFailed();    // anything failed while saving
QString Cancelled();
QString DeleteQuestion();
} // namespace text

} // namespace registers
