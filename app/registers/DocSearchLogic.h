#pragma once
// The sold-document searches: by customer name or card number (TQuery_Cust), by customer name or
// document date with an exact filter (TQuery_Cust2), and by product name or one of a sold line's
// two detail texts (TQuery_Product). One logic, configured per window, without widgets: it keeps
// the chosen search, the label and the search box's text, runs the list query on the window's own
// database component and moves its current row to the first match; it only reads.
//
// Invariants:
// - A search never narrows the list: it moves the current row, or leaves it where it was when
//   nothing matches. Only the filter of TQuery_Cust2 shows fewer rows, and "no filter" brings the
//   list back.
// - The typed text reaches the engine only as a locate key or a parameter.
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/DataSource.h"

#include <QPoint>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TKVXQuery;

namespace registers {

// One choice of "ค้นหาโดย": its text, the label it shows over the box, the column it searches
// (whole and without regard to case, or as a case-sensitive prefix) and the column a grid click
// copies into the box.
struct TSearchChoice {
    QString Text;
    QString Label;
    std::string Column;
    bool Whole = false;
    std::string CopyField;
    // The filter's statement for this choice (TQuery_Cust2 only), line by line, and its parameter.
    std::vector<std::string> FilterSql;
    std::string FilterParam;
};

struct TGridColumnDef {
    std::string Field;
    QString Title;
    int Width = 0;
};

struct TDocSearchConfig {
    QString ClassName;
    QString Caption;
    const char* DatabaseName = "dq";
    std::string ListSql;
    std::vector<TSearchChoice> Choices;
    int ChoiceColumns = 2;
    // The grid's columns (the two customer searches show every column of their list, titled with
    // its name).
    std::vector<TGridColumnDef> Columns;
    bool EnterHint = false;  // "(กด Enter)" beside the box
    bool HasFilter = false;  // the filter buttons
    bool EnterInGridCopies = true;
    QPoint Position;
    int Width = 0;  // client area
    int Height = 0;
};

const TDocSearchConfig& CustomerSearch();         // TQuery_Cust
const TDocSearchConfig& CustomerDetailSearch();   // TQuery_Cust2
const TDocSearchConfig& ProductSearch();          // TQuery_Product

class TDocSearchLogic {
public:
    explicit TDocSearchLogic(const TDocSearchConfig& config);
    ~TDocSearchLogic();
    TDocSearchLogic(const TDocSearchLogic&) = delete;
    TDocSearchLogic& operator=(const TDocSearchLogic&) = delete;

    const TDocSearchConfig& Config() const { return config_; }
    TKVXDatabase& Database() { return database_; }
    TKVXQuery& List() { return *list_; }
    // The rows the grid shows: the list, or the filter's rows while filtered.
    fw::TDataSource& GridSource() { return gridSource_; }
    bool Filtered() const { return filtered_; }

    // The first activation: the first choice selected, the list opened, the box focused.
    void FirstActivate();
    void Close();

    void Choose(int index);
    void SetText(const QString& text) { text_ = text; }
    // Enter in the box: the list's current row moves to the first match; false when none.
    bool Search();
    // A grid click (or Enter in the grid): the column of the choice, from the row the grid shows as
    // current (the filter's row while filtered), into the box.
    void GridCopy();
    // "กรอง" and "ไม่กรอง".
    void Filter();
    void NoFilter();

    int ChoiceIndex() const { return choice_; }
    QString Label() const { return label_; }
    QString Text() const { return text_; }

    std::function<void()> OnChanged;
    std::function<void()> OnFocusBox;

private:
    void Changed();

    const TDocSearchConfig& config_;
    TKVXDatabase database_;
    std::unique_ptr<TKVXQuery> list_;
    std::unique_ptr<TKVXQuery> filter_;
    fw::TDataSource gridSource_;
    bool filtered_ = false;
    int choice_ = -1;
    QString label_;
    QString text_;
};

} // namespace registers
