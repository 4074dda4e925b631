#pragma once
// The data-aware grid: a table model over a data source and the view that shows it. As the
// framework's grid did, the model shows the window of records the dataset keeps for it (as many as
// the view has room for), around the dataset's current record: the view follows the dataset when
// it scrolls, and moving in the view moves the dataset.
#include "platform/ui/Controls.h"

#include "platform/fw/DataSet.h"
#include "platform/fw/DataSource.h"

#include <QAbstractTableModel>
#include <QTableView>

#include <functional>
#include <string>
#include <vector>

namespace ui {

// One column of a grid: a field by name, with an optional title (the field's DisplayName when
// empty) and width in pixels (0: the view's default).
struct TColumn {
    std::string FieldName;  // code page 874
    QString Title;
    int Width = 0;
};

class TDataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TDataSetModel(QObject* parent = nullptr);
    ~TDataSetModel() override;

    fw::TDataSource* DataSource() const { return link_.DataSource(); }
    void SetDataSource(fw::TDataSource* source);
    // The columns; none given: every visible field of the dataset.
    void SetColumns(std::vector<TColumn> columns);
    const std::vector<TColumn>& Columns() const { return columns_; }
    fw::TField* ColumnField(int column) const;
    // How many records the model shows at most (the view's room).
    void SetRowsWanted(int rows);
    int RowsWanted() const { return link_.BufferCount(); }
    // The row of the dataset's current record; -1 when closed or empty.
    int ActiveRow() const;
    bool ReadOnly = false;

    // After the records shown or the current record changed.
    std::function<void()> OnActiveRowChanged;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

private:
    class TGridDataLink : public fw::TDataLink {
    public:
        explicit TGridDataLink(TDataSetModel* model) : model_(model) {}

    protected:
        void ActiveChanged() override { model_->Reset(); }
        void LayoutChanged() override { model_->Reset(); }
        void DataSetChanged() override { model_->RecordsChanged(); }
        void DataSetScrolled(int) override { model_->RecordsChanged(); }
        void RecordChanged(fw::TField*) override { model_->RecordsChanged(); }
        void EditingChanged() override { model_->RecordsChanged(); }

    private:
        TDataSetModel* model_;
    };

    void Reset();
    void RecordsChanged();
    void ResolveFields();
    // The text of a field in another record of the window, the current record left as it was.
    QString CellText(int row, fw::TField* field, bool displayText) const;

    mutable TGridDataLink link_{this};
    std::vector<TColumn> columns_;
    bool defaultColumns_ = true;
    std::vector<fw::TField*> fields_;
    int shownRows_ = 0;
};

// The grid. Keys, the wheel and clicks move the dataset; the dataset's moves move the grid.
class TDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;

    TDataSetModel* Model() const { return model_; }
    fw::TDataSource* DataSource() const { return model_->DataSource(); }
    void SetDataSource(fw::TDataSource* source);
    void SetColumns(std::vector<TColumn> columns);
    // No editing in the grid.
    bool ReadOnly() const { return model_->ReadOnly; }
    void SetReadOnly(bool value);
    // The selected column.
    int SelectedIndex() const;
    void SetSelectedIndex(int column);
    // The field of the selected column.
    fw::TField* SelectedField() const;

    TNotifyEvent OnCellClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TKeyEvent OnKeyDown;
    TKeyPressEvent OnKeyPress;

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void FollowDataSet();
    void UpdateRowsWanted();
    void ApplyColumnWidths();
    // Moves the dataset by `distance` records through the guard.
    void MoveDataSet(int distance);

    TDataSetModel* model_;
    bool syncing_ = false;
};

} // namespace ui
