/*
 * Shows a window of a dataset's records as a Qt table and keeps view and dataset in step. The data
 * link's buffer is sized from the viewport height, and the link's notifications end in Reset or
 * RecordsChanged, which tell Qt what changed and then call OnActiveRowChanged so that the grid
 * follows. User moves go the other way: keys, wheel and clicks become a relative MoveBy on the
 * dataset, and the current cell is then set again from the dataset's active row. syncing_ marks
 * the cursor changes the grid makes itself, so that they do not come back as user moves.
 */
#include "platform/ui/DBGrid.h"

#include "platform/ui/EventGuard.h"
#include "platform/ui/UiText.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QWheelEvent>

namespace ui {

namespace {

Qt::Alignment CellAlignment(const fw::TField* field) {
    switch (field->Alignment) {
    case fw::taRightJustify: return Qt::AlignRight | Qt::AlignVCenter;
    case fw::taCenter: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

} // namespace

// ---- TDataSetModel ----

TDataSetModel::TDataSetModel(QObject* parent) : QAbstractTableModel(parent) {}

TDataSetModel::~TDataSetModel() {
    // Cleared before the link is detached, so that a notification raised by detaching cannot call
    // back into the grid.
    OnActiveRowChanged = nullptr;
    link_.SetDataSource(nullptr);
}

void TDataSetModel::SetDataSource(fw::TDataSource* source) {
    link_.SetDataSource(source);
    Reset();
}

void TDataSetModel::SetColumns(std::vector<TColumn> columns) {
    columns_ = std::move(columns);
    // An empty list means default columns, which ResolveFields builds again from the dataset at
    // each Reset. A given list stays as it is while the dataset closes and reopens.
    defaultColumns_ = columns_.empty();
    Reset();
}

void TDataSetModel::SetRowsWanted(int rows) {
    if (rows < 1) rows = 1;
    if (rows == link_.BufferCount()) return;
    link_.SetBufferCount(rows);
    RecordsChanged();
}

// Keeps fields_ parallel to columns_, one entry per column while the dataset is active. While it
// is inactive fields_ is empty, so columnCount is 0 and no stale field pointer remains.
void TDataSetModel::ResolveFields() {
    fields_.clear();
    if (!link_.Active()) {
        if (defaultColumns_) columns_.clear();
        return;
    }
    fw::TDataSet* ds = link_.DataSet();
    if (defaultColumns_) {
        columns_.clear();
        for (int i = 0; i < ds->FieldCount(); ++i) {
            fw::TField* f = ds->Fields()[i];
            if (!f->Visible()) continue;
            columns_.push_back(TColumn{f->FieldName(), QString(), 0});
            fields_.push_back(f);
        }
        return;
    }
    // One entry is pushed for each column, even a null one, because skipping it would shift the
    // later columns onto the wrong fields. The users of ColumnField check for null.
    for (const TColumn& c : columns_) fields_.push_back(ds->FindField(c.FieldName));
}

fw::TField* TDataSetModel::ColumnField(int column) const {
    return column >= 0 && column < static_cast<int>(fields_.size()) ? fields_[static_cast<size_t>(column)] : nullptr;
}

int TDataSetModel::ActiveRow() const {
    if (!link_.Active() || link_.DataSet()->IsEmpty()) return -1;
    return link_.ActiveRecord();
}

// The fields and the row count change between begin and endResetModel, so Qt never sees a
// half-changed table. The callback comes last because the grid sets its cursor by indexes of the
// new shape.
void TDataSetModel::Reset() {
    beginResetModel();
    ResolveFields();
    shownRows_ = link_.Active() ? link_.RecordCount() : 0;
    endResetModel();
    if (OnActiveRowChanged) OnActiveRowChanged();
}

// A changed row count resets the model. With the same count the whole window is reported as
// changed, because a scroll puts other records under the same rows: ten rows scrolled by one are
// still ten rows, but with new contents.
void TDataSetModel::RecordsChanged() {
    const int rows = link_.Active() ? link_.RecordCount() : 0;
    if (rows != shownRows_) {
        beginResetModel();
        shownRows_ = rows;
        endResetModel();
    } else if (rows > 0 && columnCount() > 0) {
        emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1));
    }
    if (OnActiveRowChanged) OnActiveRowChanged();
}

int TDataSetModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shownRows_; }

int TDataSetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(fields_.size());
}

// Reads another record by pointing the link at that row for a moment, which is why link_ is
// mutable. The catch swallows every exception, so the old active record is restored on failure
// too; otherwise painting would leave the link on the wrong record.
QString TDataSetModel::CellText(int row, fw::TField* field, bool displayText) const {
    const int old = link_.ActiveRecord();
    QString text;
    try {
        link_.SetActiveRecord(row);
        text = ToQString(displayText ? field->DisplayText() : field->Text());
    } catch (...) {
        // A field that cannot show itself (a failing OnGetText) shows nothing while painting.
    }
    link_.SetActiveRecord(old);
    return text;
}

QVariant TDataSetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= shownRows_) return {};
    fw::TField* field = ColumnField(index.column());
    if (!field) return {};
    switch (role) {
    case Qt::DisplayRole: return CellText(index.row(), field, true);
    case Qt::EditRole: return CellText(index.row(), field, false);
    case Qt::TextAlignmentRole: return QVariant::fromValue(CellAlignment(field));
    default: return {};
    }
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    if (section < 0 || section >= static_cast<int>(columns_.size())) return {};
    const TColumn& c = columns_[static_cast<size_t>(section)];
    if (!c.Title.isEmpty()) return c.Title;
    if (fw::TField* f = ColumnField(section)) return ToQString(f->DisplayName());
    return ToQString(c.FieldName);
}

Qt::ItemFlags TDataSetModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    fw::TField* field = ColumnField(index.column());
    // The link must be known to be active before its dataset is asked whether it can be modified.
    if (!ReadOnly && field && !field->ReadOnly() && link_.Active() && link_.DataSet()->CanModify())
        f |= Qt::ItemIsEditable;
    return f;
}

bool TDataSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || ReadOnly) return false;
    fw::TField* field = ColumnField(index.column());
    // Edit and SetText work on the dataset's current record, so a value meant for another row is
    // refused rather than written into the wrong record.
    if (!field || index.row() != ActiveRow()) return false;
    return RunGuarded([&] {
        if (!link_.Edit()) return;
        field->SetText(ToCp874Checked(value.toString()));
    });
}

// ---- TDBGrid ----

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent), model_(new TDataSetModel(this)) {
    setModel(model_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The model holds the window of records that fits: the dataset scrolls, not the view.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Fixed row heights let UpdateRowsWanted work out the row count from the default section size
    // alone.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    // Set after setModel, because FollowDataSet needs the selection model that setModel creates.
    model_->OnActiveRowChanged = [this] { FollowDataSet(); };
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { ApplyColumnWidths(); });
}

// The model is a child object, destroyed only after this destructor has run, so its callback must
// no longer lead to the grid.
TDBGrid::~TDBGrid() { model_->OnActiveRowChanged = nullptr; }

void TDBGrid::SetDataSource(fw::TDataSource* source) {
    // The buffer gets its size first, so the dataset is attached to a link that already asks for
    // the right number of records.
    UpdateRowsWanted();
    model_->SetDataSource(source);
}

void TDBGrid::SetColumns(std::vector<TColumn> columns) { model_->SetColumns(std::move(columns)); }

void TDBGrid::SetReadOnly(bool value) {
    // The flag makes the model's flags and setData refuse changes; the edit triggers below keep
    // the view from opening an editor.
    model_->ReadOnly = value;
    setEditTriggers(value ? QAbstractItemView::NoEditTriggers
                          : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::AnyKeyPressed);
}

int TDBGrid::SelectedIndex() const {
    const QModelIndex c = currentIndex();
    return c.isValid() ? c.column() : 0;
}

void TDBGrid::SetSelectedIndex(int column) {
    if (column < 0 || column >= model_->columnCount()) return;
    const int row = model_->ActiveRow();
    syncing_ = true;
    setCurrentIndex(model_->index(row < 0 ? 0 : row, column));
    syncing_ = false;
}

fw::TField* TDBGrid::SelectedField() const { return model_->ColumnField(SelectedIndex()); }

void TDBGrid::ApplyColumnWidths() {
    const auto& columns = model_->Columns();
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].Width > 0) setColumnWidth(static_cast<int>(i), columns[i].Width);
}

void TDBGrid::UpdateRowsWanted() {
    const int rowHeight = verticalHeader()->defaultSectionSize();
    // Only whole rows count: a viewport of 205 pixels with rows of 20 gives 10. The result is
    // never below 1, however low the view is.
    const int rows = rowHeight > 0 ? viewport()->height() / rowHeight : 1;
    model_->SetRowsWanted(rows < 1 ? 1 : rows);
}

void TDBGrid::FollowDataSet() {
    const int row = model_->ActiveRow();
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    // Without this flag, currentChanged would take the new cursor position for a user's move and
    // move the dataset again.
    syncing_ = true;
    if (row < 0 || model_->columnCount() == 0) {
        selectionModel()->clearCurrentIndex();
        clearSelection();
    } else {
        const QModelIndex target = model_->index(row, column < model_->columnCount() ? column : 0);
        setCurrentIndex(target);
        selectRow(row);
    }
    syncing_ = false;
}

void TDBGrid::MoveDataSet(int distance) {
    fw::TDataSource* source = model_->DataSource();
    if (distance == 0 || !source || !source->DataSet() || !source->DataSet()->Active()) return;
    RunGuarded([&] { source->DataSet()->MoveBy(distance); });
    FollowDataSet();  // also when the dataset refused to move
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    if (syncing_ || !current.isValid()) return;
    const int active = model_->ActiveRow();
    // The distance is counted in rows of the window: with the active record in row 3, a click on
    // row 7 moves the dataset by 4.
    if (active >= 0 && current.row() != active) MoveDataSet(current.row() - active);
}

void TDBGrid::keyPressEvent(QKeyEvent* e) {
    if (OnKeyDown) {
        int key = e->key();
        // A failed handler or a key set to 0 ends the key here, before OnKeyPress and the
        // navigation below.
        if (!RunGuarded([&] { OnKeyDown(key, e->modifiers()); }) || key == 0) {
            e->accept();
            return;
        }
    }
    const QString text = e->text();
    // Return and Enter both arrive as a carriage return. A key without exactly one character of
    // text gives a null character, and OnKeyPress is not run for it.
    QChar ch = (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) ? QChar(u'\r')
               : text.size() == 1                                        ? text.front()
                                                                         : QChar();
    if (OnKeyPress && !ch.isNull()) {
        if (!RunGuarded([&] { OnKeyPress(ch); }) || ch.isNull()) {
            e->accept();
            return;
        }
    }
    fw::TDataSource* source = model_->DataSource();
    fw::TDataSet* ds = source ? source->DataSet() : nullptr;
    // These keys move the dataset directly, since the view's own cursor would stop at the edge of
    // the window of records. They are left to the base class while a cell editor is open.
    if (ds && ds->Active() && state() != QAbstractItemView::EditingState) {
        const int page = model_->RowsWanted();
        const bool ctrl = (e->modifiers() & Qt::ControlModifier) != 0;
        switch (e->key()) {
        case Qt::Key_Up: MoveDataSet(-1); e->accept(); return;
        case Qt::Key_Down: MoveDataSet(1); e->accept(); return;
        case Qt::Key_PageUp: MoveDataSet(-page); e->accept(); return;
        case Qt::Key_PageDown: MoveDataSet(page); e->accept(); return;
        case Qt::Key_Home:
        case Qt::Key_End:
            // Home and End go to the first and last record only with Ctrl; without it the base
            // class handles them.
            if (ctrl) {
                RunGuarded([&] {
                    if (e->key() == Qt::Key_Home)
                        ds->First();
                    else
                        ds->Last();
                });
                FollowDataSet();
                e->accept();
                return;
            }
            break;
        default: break;
        }
    }
    QTableView::keyPressEvent(e);
}

void TDBGrid::wheelEvent(QWheelEvent* e) {
    // A wheel notch is 120 units, positive when turned away from the user. The sign is turned
    // round, so a delta of -240 gives -2 steps and moves the dataset 2 records forward.
    const int steps = e->angleDelta().y() / 120;
    if (steps != 0) MoveDataSet(-steps);
    e->accept();
}

void TDBGrid::resizeEvent(QResizeEvent* e) {
    QTableView::resizeEvent(e);
    // A new height changes how many records fit, so the link's buffer is sized again.
    UpdateRowsWanted();
}

void TDBGrid::mouseReleaseEvent(QMouseEvent* e) {
    QTableView::mouseReleaseEvent(e);
    // Runs after the base class; the press has already moved the dataset, so a handler finds the
    // clicked record current.
    Fire(OnCellClick);
}

void TDBGrid::mouseDoubleClickEvent(QMouseEvent* e) {
    QTableView::mouseDoubleClickEvent(e);
    Fire(OnDblClick);
}

void TDBGrid::focusInEvent(QFocusEvent* e) {
    QTableView::focusInEvent(e);
    // Activating the window or closing a pop-up gives the focus back without the user having
    // entered the grid, so OnEnter is not run for these.
    if (e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason) Fire(OnEnter);
}

void TDBGrid::focusOutEvent(QFocusEvent* e) {
    QTableView::focusOutEvent(e);
    // The same two reasons are left out here, which keeps OnExit paired with OnEnter.
    if (e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason) Fire(OnExit);
}

} // namespace ui
