#pragma once
// The logic of a register window (customers, suppliers or staff, as its TRegisterConfig says),
// without widgets: the modes "normal", "add" and "edit", the record view's box texts and read-only
// states, the toolbar's and the navigator's enabled states, the duplicate-code check, saving,
// cancelling, deleting, the search panel and the printed envelope. The Qt form shows this state
// and hands the user's typing and clicks to it; tests drive it directly.
//
// Invariants:
// - Every statement runs on the window's own database component (one engine connection per
//   window), with the user's values as parameters only; two windows never share state or a
//   connection.
// - A box's text never exceeds its length: text put in by the user or by code is cut to it, as
//   typing and pasting are.
// - A failed save leaves the mode, the editing toolbar and the box texts as they were (only the
//   navigator is enabled again); nothing half-saved: each statement commits alone.
// - The logic asks the form to move the focus (OnFocus) and tells it when its state changed
//   (OnChanged); it never reaches a widget.
#include "app/registers/RegisterConfig.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/DataSource.h"

#include <QString>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>

class TKVXQuery;

namespace report {
class Report;
}

namespace registers {

enum class TRegisterMode { Normal, Add, Edit };

// The toolbar's buttons (and the search button "?" and the navigator), by what they do.
enum class TRegButton { Add, Edit, Delete, Refresh, Cancel, Save, Envelope, Close, Search, Navigator };
inline constexpr int kRegButtonCount = 10;

// The sender's address line of the envelope: the first address line when it is not blank, then a
// blank and the field's own text for each of the other three that is not blank.
QString EnvelopeSenderAddress(const QString& add1, const QString& add2, const QString& add4, const QString& zip);

class TRegisterLogic {
public:
    // The database component is set up from the program-wide state; nothing connects yet.
    explicit TRegisterLogic(const TRegisterConfig& config);
    ~TRegisterLogic();
    TRegisterLogic(const TRegisterLogic&) = delete;
    TRegisterLogic& operator=(const TRegisterLogic&) = delete;

    const TRegisterConfig& Config() const { return config_; }
    TKVXDatabase& Database() { return database_; }
    TKVXQuery& Table1() { return *table1_; }
    fw::TDataSource& DataSource1() { return dataSource1_; }

    // ---- the window's life ------------------------------------------------------------------
    // The first activation: normal toolbar, read-only boxes, the browse list opened (the first
    // connection to the file) and its current row shown.
    void FirstActivate();
    // Closing: every query and the connection are closed.
    void Close();

    // ---- the toolbar's commands -------------------------------------------------------------
    void Add();
    void Edit();
    void Save();
    void Cancel();
    void Delete();
    void Refresh();
    // The browse list's navigation (the navigator's four buttons).
    void First();
    void Prior();
    void Next();
    void Last();

    // ---- the record view --------------------------------------------------------------------
    QString Box(const std::string& name) const;
    // Puts a text into a box as the user types it (cut to the box's length). No event.
    void SetBox(const std::string& name, const QString& text);
    bool BoxReadOnly(const std::string& name) const;
    // Leaving the code box: the duplicate check while adding.
    void LeaveCodeBox();
    // The box Enter moves to from `name`.
    std::string NextBox(const std::string& name) const;
    // Copies the browse list's current row into the boxes (also when the list moves).
    void ShowRow();

    // ---- the search panel -------------------------------------------------------------------
    void OpenSearch();
    // 0 by code, 1 by name.
    void ChooseSearch(int index);
    void SetSearchText(const QString& text) { searchText_ = text; }
    // OK and Enter in the search box: locate, and back to the register with the panel hidden.
    void SearchOk();
    // A grid row was clicked (the browse list is already on it): its code or name into the box.
    void GridClick();
    bool SearchShown() const { return searchShown_; }
    int SearchIndex() const { return searchIndex_; }
    QString SearchLabel() const { return searchLabel_; }
    QString SearchText() const { return searchText_; }

    // ---- the envelope -----------------------------------------------------------------------
    // Opens the recipient query on the browse list's current code and gives the envelope report,
    // ready to prepare, preview or print (it reads the sender when its band prints).
    report::Report& Envelope();

    // ---- state ------------------------------------------------------------------------------
    TRegisterMode Mode() const { return mode_; }
    QString ModeText() const;  // "normal", "add", "edit"
    const QString& SaveKey() const { return saveKey_; }
    bool Enabled(TRegButton button) const { return buttons_[static_cast<size_t>(button)]; }
    // The box the logic last asked to focus.
    const std::string& Focused() const { return focused_; }

    std::function<void(const std::string& box)> OnFocus;
    std::function<void()> OnChanged;

private:
    const TBoxDef* FindBox(const std::string& name) const;
    void Focus(const std::string& box);
    void Changed();
    void SetButton(TRegButton button, bool on) { buttons_[static_cast<size_t>(button)] = on; }
    void SetNormalToolbar();
    void SetEditingToolbar();
    void EnableAllButtons();
    void SetBoxesWritable();
    void SetBoxesReadOnly();
    void ClearBoxes();
    bool CodeDuplicateCheck(const QString& code);
    // Runs the insert or the update: the boxes' parameters (and the row's old key for the update).
    void RunWrite(const std::vector<std::string>& sql, bool withOldKey);
    QString CurrentField(const std::string& column) const;
    void BuildEnvelope();

    const TRegisterConfig& config_;
    TKVXDatabase database_;
    std::unique_ptr<TKVXQuery> table1_;
    fw::TDataSource dataSource1_;
    std::unique_ptr<TKVXQuery> query6_;
    std::unique_ptr<TKVXQuery> addEdit1_;
    std::unique_ptr<TKVXQuery> queryEnven_;
    std::unique_ptr<TKVXQuery> settings_;
    std::unique_ptr<report::Report> envelope_;

    TRegisterMode mode_ = TRegisterMode::Normal;
    QString saveKey_;
    bool firstActivation_ = true;
    std::map<std::string, QString> boxes_;
    std::map<std::string, bool> readOnly_;
    std::array<bool, kRegButtonCount> buttons_{};
    std::string focused_;
    bool searchShown_ = false;
    int searchIndex_ = -1;
    QString searchLabel_;
    QString searchText_;
};

} // namespace registers
