#pragma once
// Data sources connect a dataset to the data links of controls and detail datasets: every
// dataset event reaches each link of each source, and links decide how many records the
// dataset keeps in its buffers.
#include "platform/fw/DB.h"

#include <functional>
#include <string>
#include <vector>

namespace fw {

using TDataChangeEvent = std::function<void(TDataSource* sender, TField* field)>;

class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent* owner = nullptr);
    ~TDataSource() override;

    TDataSet* DataSet() const { return dataSet_; }
    // A dataset that leads back to this source through its masters is refused with "Circular
    // datalinks are not allowed".
    void SetDataSet(TDataSet* dataSet);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    bool AutoEdit = true;
    TDataSetState State() const { return state_; }
    // Puts a browsing dataset into edit state when AutoEdit.
    void Edit();
    bool IsLinkedTo(TDataSet* dataSet) const;
    int DataLinkCount() const { return static_cast<int>(dataLinks_.size()); }

    TDataChangeEvent OnDataChange;
    TNotifyEvent OnStateChange;
    TNotifyEvent OnUpdateData;

    std::string ClassName() const override { return "TDataSource"; }

protected:
    friend class TDataSet;
    friend class TDataLink;
    void Notification(TComponent* component, TOperation operation) override;
    void DataEvent(TDataEvent event, intptr_t info);

private:
    void AddDataLink(TDataLink* link);
    void RemoveDataLink(TDataLink* link);
    void NotifyDataLinks(TDataEvent event, intptr_t info);
    void UpdateState();
    void SetState(TDataSetState value);

    TDataSet* dataSet_ = nullptr;
    bool enabled_ = true;
    TDataSetState state_ = dsInactive;
    std::vector<TDataLink*> dataLinks_;
};

// A link from a control (or a detail dataset) to a data source. Descendants override the
// notifications they care about.
class TDataLink : public TPersistent {
public:
    TDataLink();
    ~TDataLink() override;

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* dataSource);
    TDataSet* DataSet() const;
    bool DataSourceFixed() const { return dataSourceFixed_; }
    void SetDataSourceFixed(bool value) { dataSourceFixed_ = value; }
    bool Active() const { return active_; }
    bool Editing() const { return editing_; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    // How many records the link shows; the dataset keeps at least the largest count of its links.
    int BufferCount() const { return bufferCount_; }
    void SetBufferCount(int value);
    // The active record within the link's window, and the number of records in it.
    int ActiveRecord() const;
    void SetActiveRecord(int value);
    int RecordCount() const;
    bool Bof() const;
    bool Eof() const;
    // Asks for edit state (AutoEdit of the source); answers whether the link is editing.
    bool Edit();
    // Writes the control's value into the record (UpdateData), once.
    void UpdateRecord();

    std::string ClassName() const override { return "TDataLink"; }

protected:
    friend class TDataSource;
    friend class TDataSet;
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int distance) { DataSetChanged(); }
    virtual void EditingChanged() {}
    virtual void FocusControl(TField** field) {}
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField* field) {}
    virtual void UpdateData() {}
    virtual void DataEvent(TDataEvent event, intptr_t info);

    int FirstRecord() const { return firstRecord_; }

private:
    void UpdateState();
    void SetActive(bool value);
    void SetEditing(bool value);
    void UpdateRange();

    TDataSource* dataSource_ = nullptr;
    bool dataSourceFixed_ = false;
    bool active_ = false;
    bool editing_ = false;
    bool readOnly_ = false;
    bool updating_ = false;
    int bufferCount_ = 1;
    int firstRecord_ = 0;
};

// A link that makes its owner a detail of the source's dataset.
class TDetailDataLink : public TDataLink {
public:
    virtual TDataSet* GetDetailDataSet() { return nullptr; }
    std::string ClassName() const override { return "TDetailDataLink"; }
};

// The link of a detail dataset to its master: the master fields (";"-separated names) and the
// notifications OnMasterChange (the master's record or fields changed) and OnMasterDisable.
class TMasterDataLink : public TDetailDataLink {
public:
    explicit TMasterDataLink(TDataSet* dataSet);
    const std::string& FieldNames() const { return fieldNames_; }
    void SetFieldNames(const std::string& names);
    const std::vector<TField*>& Fields() const { return fields_; }
    TDataSet* GetDetailDataSet() override { return detail_; }

    TNotifyEvent OnMasterChange;
    TNotifyEvent OnMasterDisable;

    std::string ClassName() const override { return "TMasterDataLink"; }

protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    void LayoutChanged() override;
    void RecordChanged(TField* field) override;

private:
    TDataSet* detail_;
    std::string fieldNames_;
    std::vector<TField*> fields_;
};

} // namespace fw
