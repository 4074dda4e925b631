/*
 * Carries events and state from a dataset to the objects that display or follow it. A dataset's
 * event enters TDataSource::DataEvent, which passes it to the links and then to its own handlers;
 * each link turns it into one of its overridable calls. State is pulled, not sent: the source
 * copies it from the dataset, or takes dsInactive when disabled, and links work out active and
 * editing from the source. A link also keeps a window on the dataset's buffers, starting at
 * firstRecord_, that must contain the active record. TMasterDataLink uses the same events to make
 * a detail dataset follow its master.
 */
#include "platform/fw/DataSource.h"

#include "platform/fw/DataSet.h"

#include <algorithm>

namespace fw {

// ---------------------------------------------------------------------------------------------
// TDataSource

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
    // Must come first: SetState checks IsDestroying to keep the event handlers quiet during the
    // teardown.
    Destroying();
    while (!dataLinks_.empty()) {
        TDataLink* link = dataLinks_.back();
        RemoveDataLink(link);
    }
    if (dataSet_ != nullptr) dataSet_->RemoveDataSource(this);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet == dataSet_) return;
    // Tested before anything is detached, so a refused dataset leaves the existing connection as
    // it was.
    if (IsLinkedTo(dataSet)) DatabaseError(msg::SCircularDataLink, this);
    if (dataSet_ != nullptr) {
        RemoveFreeNotification(dataSet_);
        dataSet_->RemoveDataSource(this);
    }
    if (dataSet != nullptr) {
        dataSet->AddDataSource(this);
        FreeNotification(dataSet);
    }
}

// Climbs from the dataset to its own data source, then to that source's dataset, and so on. If
// detail D is fed by this source, assigning D here would close a circle, and the first step finds
// it. The guard ends the walk after 1000 steps, should it enter a circle that does not include
// this source.
bool TDataSource::IsLinkedTo(TDataSet* dataSet) const {
    int guard = 0;
    while (dataSet != nullptr && guard++ < 1000) {
        TDataSource* ds = dataSet->GetDataSource();
        if (ds == nullptr) break;
        if (ds == this) return true;
        dataSet = ds->DataSet();
    }
    return false;
}

void TDataSource::SetEnabled(bool value) {
    enabled_ = value;
    UpdateState();
}

void TDataSource::Edit() {
    if (AutoEdit && state_ == dsBrowse && dataSet_ != nullptr) dataSet_->Edit();
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation == opRemove && component == dataSet_ && dataSet_ != nullptr) {
        // The dataset is going: it has already dropped us from its list when it could.
        dataSet_ = nullptr;
        // With dataSet_ now null this yields dsInactive, and the links deactivate in turn.
        UpdateState();
    }
}

// The back pointer is set before UpdateState because the link reads its state through it. The
// dataset's buffer count is brought up to date first, since activating the link computes its
// window from that count.
void TDataSource::AddDataLink(TDataLink* link) {
    dataLinks_.push_back(link);
    link->dataSource_ = this;
    if (dataSet_ != nullptr) dataSet_->UpdateBufferCount();
    link->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
    // Cleared first so that UpdateState below finds no source and makes the link inactive.
    link->dataSource_ = nullptr;
    dataLinks_.erase(std::remove(dataLinks_.begin(), dataLinks_.end(), link), dataLinks_.end());
    link->UpdateState();
    if (dataSet_ != nullptr) dataSet_->UpdateBufferCount();
}

// Walks a copy, so handlers may change the list without upsetting the indices; a link added midway
// misses this event. With links A, B and C having buffer counts 1, 10 and 1, the order is C, A, B.
void TDataSource::NotifyDataLinks(TDataEvent event, intptr_t info) {
    // Single-record links (controls) first, then multi-record links (grids), each in reverse.
    std::vector<TDataLink*> links = dataLinks_;
    for (size_t k = links.size(); k-- > 0;)
        if (links[k]->bufferCount_ <= 1 && std::find(dataLinks_.begin(), dataLinks_.end(), links[k]) != dataLinks_.end())
            links[k]->DataEvent(event, info);
    for (size_t k = links.size(); k-- > 0;)
        if (links[k]->bufferCount_ > 1 && std::find(dataLinks_.begin(), dataLinks_.end(), links[k]) != dataLinks_.end())
            links[k]->DataEvent(event, info);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
    // Handled ahead of the inactive test, because this is the event that brings an inactive source
    // to life.
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (state_ == dsInactive) return;
    NotifyDataLinks(event, info);
    switch (event) {
    case deFieldChange:
        // Here info holds the changed field; the record and dataset events below pass null,
        // meaning that no single field is singled out.
        if (OnDataChange) OnDataChange(this, reinterpret_cast<TField*>(info));
        break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
        if (OnDataChange) OnDataChange(this, nullptr);
        break;
    case deUpdateRecord:
        if (OnUpdateData) OnUpdateData(this);
        break;
    default:
        break;
    }
}

void TDataSource::UpdateState() {
    if (enabled_ && dataSet_ != nullptr) SetState(dataSet_->State());
    else SetState(dsInactive);
}

// The new state is stored before the links are told, since they read it back through State.
// Leaving dsInactive also raises OnDataChange, because data has just become available.
void TDataSource::SetState(TDataSetState value) {
    if (state_ == value) return;
    TDataSetState prior = state_;
    state_ = value;
    NotifyDataLinks(deUpdateState, 0);
    if (!IsDestroying()) {
        if (OnStateChange) OnStateChange(this);
        if (prior == dsInactive && OnDataChange) OnDataChange(this, nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// TDataLink

TDataLink::TDataLink() = default;

// The flags are cleared first so that the UpdateState call made by RemoveDataLink sees no change
// and does not call ActiveChanged or EditingChanged on an object being destroyed.
TDataLink::~TDataLink() {
    active_ = false;
    editing_ = false;
    dataSourceFixed_ = false;
    if (dataSource_ != nullptr) dataSource_->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* dataSource) {
    if (dataSource == dataSource_) return;
    if (dataSourceFixed_) DatabaseError(msg::SDataSourceChange, dataSource_);
    if (dataSource_ != nullptr) dataSource_->RemoveDataLink(this);
    if (dataSource != nullptr) dataSource->AddDataLink(this);
}

TDataSet* TDataLink::DataSet() const { return dataSource_ != nullptr ? dataSource_->DataSet() : nullptr; }

void TDataLink::SetReadOnly(bool value) {
    if (readOnly_ == value) return;
    readOnly_ = value;
    UpdateState();
}

void TDataLink::SetBufferCount(int value) {
    if (value < 1) value = 1;
    if (bufferCount_ == value) return;
    bufferCount_ = value;
    if (active_) {
        if (TDataSet* ds = DataSet()) {
            // Comes before UpdateRange, which limits the window by the dataset's buffer count.
            ds->UpdateBufferCount();
            UpdateRange();
        }
    }
}

// Converts the dataset's buffer index to a row of this link: active record 7 in a window starting
// at 5 is row 2. SetActiveRecord does the reverse.
int TDataLink::ActiveRecord() const {
    TDataSet* ds = DataSet();
    if (ds == nullptr || dataSource_->State() == dsSetKey) return 0;
    return ds->activeRecord_ - firstRecord_;
}

void TDataLink::SetActiveRecord(int value) {
    TDataSet* ds = DataSet();
    if (ds == nullptr || dataSource_->State() == dsSetKey) return;
    ds->activeRecord_ = value + firstRecord_;
}

// Counts the records inside the window. With 12 buffered records and room for 5 rows, a window
// starting at 5 gives 5, and one starting at 10 gives 2. In dsSetKey there is just the one key
// row.
int TDataLink::RecordCount() const {
    TDataSet* ds = DataSet();
    if (ds == nullptr) return 0;
    if (dataSource_->State() == dsSetKey) return 1;
    int n = ds->recordCount_ - firstRecord_;
    if (n > bufferCount_) n = bufferCount_;
    return n < 0 ? 0 : n;
}

bool TDataLink::Bof() const {
    TDataSet* ds = DataSet();
    return ds == nullptr || ds->Bof();
}

bool TDataLink::Eof() const {
    TDataSet* ds = DataSet();
    return ds == nullptr || ds->Eof();
}

bool TDataLink::Edit() {
    if (!readOnly_ && dataSource_ != nullptr) dataSource_->Edit();
    // Set by the state change that a successful edit sends back through UpdateState, so the result
    // tells whether editing really began.
    return editing_;
}

void TDataLink::UpdateRecord() {
    // While UpdateData stores the link's value, field changes are not reported back to this same
    // link through RecordChanged.
    updating_ = true;
    try {
        UpdateData();
    } catch (...) {
        updating_ = false;
        throw;
    }
    updating_ = false;
}

void TDataLink::UpdateState() {
    SetActive(dataSource_ != nullptr && dataSource_->State() != dsInactive);
    // Read afresh after SetActive, because ActiveChanged runs in between and may alter the source
    // or its state.
    TDataSetState s = dataSource_ != nullptr ? dataSource_->State() : dsInactive;
    SetEditing(dataSource_ != nullptr && IsEditMode(s) && !readOnly_);
}

void TDataLink::SetActive(bool value) {
    if (active_ == value) return;
    active_ = value;
    // The window is settled before ActiveChanged, so overrides already see valid row numbers.
    if (value) UpdateRange();
    else firstRecord_ = 0;
    ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
    if (editing_ == value) return;
    editing_ = value;
    EditingChanged();
}

// Moves the window as little as possible to keep the active record in it and to stay within the
// buffers. With active record 7, 5 rows and 10 buffers, lo is 3 and hi is 5, so a window starting
// at 0 moves to 3 and shows 3 to 7.
void TDataLink::UpdateRange() {
    TDataSet* ds = DataSet();
    if (ds == nullptr) return;
    int lo = ds->activeRecord_ - bufferCount_ + 1;
    if (lo < 0) lo = 0;
    int hi = ds->bufferCount_ - bufferCount_;
    if (hi < 0) hi = 0;
    if (hi > ds->activeRecord_) hi = ds->activeRecord_;
    if (firstRecord_ < lo) firstRecord_ = lo;
    if (firstRecord_ > hi) firstRecord_ = hi;
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (!active_) return;
    switch (event) {
    case deFieldChange:
    case deRecordChange:
        if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
        break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
        int distance = 0;
        if (dataSource_->State() != dsSetKey) {
            // The window first moves along with the records by info, then UpdateRange corrects it.
            // If firstRecord_ is 2 and info is -1, 1 is expected; when the active record forces it
            // back to 2, distance is 1.
            int expected = firstRecord_ + static_cast<int>(info);
            firstRecord_ = expected;
            UpdateRange();
            // Rows the link's window moved past the records the dataset shifted.
            distance = firstRecord_ - expected;
        }
        if (event == deDataSetChange) DataSetChanged();
        else if (event == deDataSetScroll) DataSetScrolled(distance);
        else LayoutChanged();
        break;
    }
    case deUpdateRecord:
        UpdateRecord();
        break;
    case deCheckBrowseMode:
        CheckBrowseMode();
        break;
    case deFocusControl:
        FocusControl(reinterpret_cast<TField**>(info));
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// TMasterDataLink

TMasterDataLink::TMasterDataLink(TDataSet* dataSet) : detail_(dataSet) {}

void TMasterDataLink::SetFieldNames(const std::string& names) {
    if (fieldNames_ == names) return;
    fieldNames_ = names;
    ActiveChanged();
}

// Resolves the field names again, then tells an open detail either to follow the master or, when
// the link is inactive or names no fields, to stop following. A failed lookup empties the list so
// that no partial set of fields is used.
void TMasterDataLink::ActiveChanged() {
    fields_.clear();
    if (Active()) {
        try {
            DataSet()->GetFieldList(fields_, fieldNames_);
        } catch (...) {
            fields_.clear();
            throw;
        }
    }
    if (detail_ != nullptr && detail_->Active() && !detail_->IsDestroying()) {
        if (Active() && !fields_.empty()) {
            if (OnMasterChange) OnMasterChange(this);
        } else if (OnMasterDisable) {
            OnMasterDisable(this);
        }
    }
}

// Makes an open detail post or cancel its pending record before the master leaves its own.
void TMasterDataLink::CheckBrowseMode() {
    if (detail_ != nullptr && detail_->Active()) detail_->CheckBrowseMode();
}

// Looks the fields up by name again, since the pointers held may no longer fit the new layout.
void TMasterDataLink::LayoutChanged() { ActiveChanged(); }

// A null field means the whole record changed. Otherwise only a change to one of the linking
// fields makes the detail follow.
void TMasterDataLink::RecordChanged(TField* field) {
    if (DataSource()->State() != dsSetKey && detail_ != nullptr && detail_->Active() && !fields_.empty() &&
        (field == nullptr || std::find(fields_.begin(), fields_.end(), field) != fields_.end()) && OnMasterChange)
        OnMasterChange(this);
}

} // namespace fw
