#pragma once
// The login window Tpasswd_full: logs a user in and out against the users' table `market` and
// sets the main window's rights for the user's level; an administrator also keeps the users
// there (add and edit, with a search of the staff list for the user's staff code).
//
// A fixed window centred in the frame, 337 pixels high; the staff search makes it 513 high and
// shows the staff list (code and name) under the login and user panels. The main window keeps
// one login window at a time, and a login or logout there closes the windows that the new
// rights do not open (see TMAIN).
//
// Passwords are never shown: every password box is masked, and the table keeps only the salted
// hash of each password, so a login compares the typed text with VerifyPassword (exact match:
// case and blanks count). A user name is found whole and without regard to case.
//
// The user table and the staff table are read through table components; the look-ups the
// window describes as SQL (the staff row of a code, the list of user names) are one function
// each below, next to their statement's text, so that a query can take them over unchanged.
#include "engine/components/session/KVXDatabase.h"
#include "platform/ui/Forms.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class TKVXTable;
class TMAIN;
class QLabel;
class QTableWidget;
class QWidget;

namespace ui {
class TButton;
class TEdit;
class TRadioGroup;
} // namespace ui

// The look-ups of the window, each the one place that answers its statement.
namespace passwd_sql {
inline constexpr const char* kStaffByNo = " select sale_no, sale_name from sale  where sale_no =:q_sale_no ";
inline constexpr const char* kStaffList = " select sale_no, sale_name from sale ";
inline constexpr const char* kUserNames = "select usrname from market ";

struct TStaff {
    QString No;
    QString Name;
};
// The staff row whose code equals `saleNo` (whole value, case counts), or none.
std::optional<TStaff> StaffByNo(TKVXDatabase& database, const QString& saleNo);
// Every staff row, in the table's order.
std::vector<TStaff> StaffList(TKVXDatabase& database);
// Every user name.
QStringList UserNames(TKVXDatabase& database);
} // namespace passwd_sql

namespace passwd_text {
QString NoStaff();        // the user has no staff row
QString DuplicateUser();  // the user name is taken
QString PasswordsDiffer();
QString StaffNotFound();  // a staff search found nothing
} // namespace passwd_text

class Tpasswd_full : public ui::TForm {
    Q_OBJECT
public:
    enum class TMode { Normal, Add, Edit };

    // `main` is the window whose menu the login sets; the database is set up from the
    // program-wide state.
    explicit Tpasswd_full(TMAIN& main, QWidget* parent = nullptr);
    ~Tpasswd_full() override;

    // ---- commands (the buttons' handlers) ---------------------------------------------------
    void Login();
    void GoToWork();
    void Logout();
    void AddUser();
    void EditUser();
    void SaveUser();
    void CancelUser();
    void SearchStaff();
    void CloseStaffSearch();
    // Moves the staff list to the first code (byName false) or name beginning with the text;
    // false, and a sign beside the search box, when there is none.
    bool FindStaff(bool byName, const QString& text);
    // The sign of a search that found nothing (empty otherwise).
    QString NotFoundText() const;
    void NextUser();
    void PriorUser();

    TMode Mode() const { return mode_; }
    TKVXDatabase& Database() { return database_; }
    TKVXTable& Users() { return *table1_; }
    bool StaffSearchShown() const;
    // The staff list's current row (searching only).
    int StaffIndex() const { return staffIndex_; }

private:
    void BuildWindow();
    void FirstActivate();
    void SetButtons(int form);  // 0 normal, 1 editing, 2 searching
    void ShowUserRow();
    void ShowStaffOfCode(const QString& code);
    void SetStaffIndex(int index);
    QString Field(const char* name) const;

    TMAIN& main_;
    TKVXDatabase database_;
    std::unique_ptr<TKVXTable> table1_;
    TMode mode_ = TMode::Normal;
    std::vector<passwd_sql::TStaff> staff_;
    int staffIndex_ = -1;

    ui::TEdit* edit1_ = nullptr;  // login name
    ui::TEdit* edit2_ = nullptr;  // password
    QLabel* greeting_ = nullptr;
    QLabel* staffLine_ = nullptr;
    ui::TButton* login_ = nullptr;
    ui::TButton* work_ = nullptr;
    ui::TButton* logout_ = nullptr;
    QWidget* userPanel_ = nullptr;
    ui::TRadioGroup* level_ = nullptr;
    ui::TEdit* staffNo_ = nullptr;
    ui::TEdit* staffName_ = nullptr;
    ui::TEdit* userName_ = nullptr;
    ui::TEdit* password_ = nullptr;
    ui::TEdit* repeat_ = nullptr;
    ui::TEdit* name_ = nullptr;
    ui::TButton* add_ = nullptr;
    ui::TButton* edit_ = nullptr;
    ui::TButton* save_ = nullptr;
    ui::TButton* cancel_ = nullptr;
    ui::TButton* search_ = nullptr;
    ui::TButton* prior_ = nullptr;
    ui::TButton* next_ = nullptr;
    QWidget* searchPanel_ = nullptr;
    ui::TRadioGroup* searchBy_ = nullptr;
    ui::TEdit* searchBox_ = nullptr;
    ui::TButton* closeSearch_ = nullptr;
    QLabel* notFound_ = nullptr;
    QTableWidget* staffGrid_ = nullptr;
};
