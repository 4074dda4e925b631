#pragma once
// The customer list and address labels (" ทะเบียนลูกค้า"), without widgets: the key chosen among
// five, the pick list of that key, the start and end boxes, the selection of customers by a range
// or a prefix of the key, and the two layouts that print the last selection (address labels in
// two columns, six rows of two per Letter page, and the customer list). It only reads `customer`,
// on the window's own database component.
//
// Invariants:
// - Typed texts reach the engine only as parameters.
// - A range is taken in byte order whatever order the boxes hold it in; both ends are included.
// - The layouts always print the last selection, whatever the grid shows; before the first
//   selection they print nothing.
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/DataSource.h"
#include "platform/report/Report.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TKVXQuery;

namespace custlbl {

enum class TKey { Code = 0, Name = 1, Province = 2, Add5 = 3, Grade = 4 };

// The window caption for the pick list or the selection.
QString PickListCaption();
QString SelectionCaption();
// The key choices' texts, in order.
QStringList KeyTexts();

// The four lines of one customer: name; first address line; second address line trimmed;
// province trimmed, two blanks, postal code trimmed.
QStringList CustomerLines(const QString& name, const QString& add1, const QString& add2, const QString& province,
                          const QString& zip);
// The list's three lines: the first, the second and third joined with nothing between, the fourth.
QStringList ListLines(const QStringList& customerLines);

class TCustLblLogic {
public:
    TCustLblLogic();
    ~TCustLblLogic();
    TCustLblLogic(const TCustLblLogic&) = delete;
    TCustLblLogic& operator=(const TCustLblLogic&) = delete;

    TKVXDatabase& Database() { return database_; }
    TKVXQuery& PickList() { return *pickList_; }
    TKVXQuery& Selection() { return *selection_; }
    fw::TDataSource& GridSource() { return gridSource_; }

    // Creation: the first key chosen, the pick list shown.
    void Open();
    void Close();

    void ChooseKey(TKey key);
    TKey Key() const { return key_; }
    QString Caption() const { return caption_; }
    bool ShowingSelection() const { return showingSelection_; }

    QString Edit1() const { return edit1_; }
    QString Edit2() const { return edit2_; }
    void SetEdit1(const QString& text) { edit1_ = text; }
    void SetEdit2(const QString& text) { edit2_ = text; }
    // The start box and its button are usable (code, "-----" and grade keys).
    bool StartEnabled() const;
    QString Button2Caption() const;  // "สิ้นสุด" or "ค้นหา"
    // The key's choice moves the focus to the end box (name and province keys).
    bool FocusEnd() const;

    // "เริ่มต้น": the pick list's current key value into the start box.
    void TakeStart();
    // "สิ้นสุด" / "ค้นหา": the current key value into the end box, then the selection.
    void TakeEnd();
    // A grid cell clicked: the name or the province of the pick list's row into the end box.
    void GridClick();
    // The selection by the key and the boxes (Button2, Button3, Enter in the end box).
    void Select();
    void ShowPickList();
    void ShowSelection();

    // The layouts over the last selection; null while nothing was selected.
    std::unique_ptr<report::Report> MakeLabels();
    std::unique_ptr<report::Report> MakeList();

    std::function<void()> OnChanged;

private:
    QString KeyValue() const;
    void Changed();

    TKVXDatabase database_;
    std::unique_ptr<TKVXQuery> pickList_;
    std::unique_ptr<TKVXQuery> selection_;
    fw::TDataSource gridSource_;
    TKey key_ = TKey::Code;
    QString caption_;
    QString edit1_;
    QString edit2_;
    bool showingSelection_ = false;
};

} // namespace custlbl
