#include "platform/fw/DataSet.h"

#include "platform/fw/BoundShapeCount.h"
#include "platform/fw/ComponentBatch.h"
#include "platform/fw/DataSource.h"
#include "platform/fw/SameBytes.h"
#include "platform/fw/SysUtils.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <type_traits>

namespace fw {

namespace {

// The default fields the last dataset this thread let go of had parked, outside any dataset and
// owner and with their settings as made: a program that makes a new query for every statement
// makes the same few fields again and again. A few at most; they go with the thread.
class TSpareFields {
public:
    TSpareFields() = default;
    TSpareFields(const TSpareFields&) = delete;
    TSpareFields& operator=(const TSpareFields&) = delete;
    ~TSpareFields() { Drop(); }

    static constexpr size_t kMostFields = 64;

    // Takes the fields of `fields` (leaving it empty), in the room of `room` where that is empty
    // and has more (the list a dataset took spares into goes back and forth with them, so that
    // passing fields on allocates nothing); those held before go. False, with nothing taken, when
    // there is no room for them.
    bool Keep(std::vector<TField*>& fields, std::vector<std::unique_ptr<TField>>& room) noexcept {
        Drop();
        if (room.empty() && room.capacity() > fields_.capacity()) fields_.swap(room);
        try {
            fields_.reserve(fields.size());
        } catch (...) {
            return false;
        }
        for (TField* field : fields) fields_.emplace_back(field);
        fields.clear();
        return true;
    }
    // Hands them over into an empty list of kept fields, in their order.
    void GiveInto(std::vector<std::unique_ptr<TField>>& into) noexcept {
        if (fields_.empty() || !into.empty()) return;
        into.swap(fields_);
    }

private:
    void Drop() noexcept { fields_.clear(); }
    std::vector<std::unique_ptr<TField>> fields_;
};

thread_local TSpareFields spareFields;

} // namespace

TDataSet::TDataSet(TComponent* owner)
    : TComponent(owner), fields_(this), fieldDefs_(this) {}

TDataSet::~TDataSet() {
    Destroying();
    while (!dataSources_.empty()) RemoveDataSource(dataSources_.back());
    fields_.Clear();
    // Parked fields go as kept ones do, belonging to nobody; where each still has its settings as
    // made (nobody wrote one through a field held past the close), they stay for the next dataset
    // this thread makes fields for.
    bool spare = !ParkedFieldsGoWithDataSet && !FreshOpens && parked_.size() <= TSpareFields::kMostFields;
    for (TField* field : parked_) {
        field->dataSet_ = nullptr;
        ForgetOwner(field);
        spare = spare && field->madeAs_ != ftUnknown && field->SettingsAsMade();
    }
    if (spare && !parked_.empty()) spareFields.Keep(parked_, keptFields_);
    for (TField* field : parked_) delete field;
    parked_.clear();
}

void TDataSet::NoteFieldPlace(const TField* field, int32_t nullBit, int32_t offset) {
    static std::atomic<uint64_t> keys{0};
    if (placesKey_ == 0) placesKey_ = keys.fetch_add(1, std::memory_order_relaxed) + 1;
    field->placeKey_ = placesKey_;
    field->placeNullBit_ = nullBit;
    field->placeOffset_ = offset;
}

void TDataSet::CloseOnDestroy() noexcept {
    Destroying();
    try {
        if (state_ != dsInactive) SetActive(false);
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Open and close

void TDataSet::SetActive(bool value) {
    if (IsLoading()) {
        streamedActive_ = value;
        return;
    }
    if (value == Active()) return;
    // SetState's steps where they run (every open and close passes here).
    const auto toState = [this](TDataSetState to) {
        if (state_ == to) return;
        state_ = to;
        modified_ = false;
        DataEvent(deUpdateState, 0);
    };
    if (value) {
        DoBeforeOpen();
        try {
            OpenCursor(false);
        } catch (...) {
            try {
                SetState(dsInactive);
                CloseCursor();
            } catch (...) {
            }
            throw;
        }
        toState(dsBrowse);
        DoAfterOpen();
        if (!IsEmpty()) DoAfterScroll();
    } else {
        if (!IsDestroying()) DoBeforeClose();
        toState(dsInactive);
        CloseCursor();
        if (!IsDestroying()) DoAfterClose();
    }
}

void TDataSet::OpenCursor(bool infoQuery) {
    if (infoQuery) InternalInitFieldDefs();
    else DoInternalOpen();
}

void TDataSet::DoInternalOpen() {
    defaultFields_ = FieldCount() == 0;
    InternalOpen();
    internalOpenComplete_ = true;
    // The ring of a dataset no data source watches is one record and the spare: UpdateBufferCount
    // makes it (SetBufferCount(1) from an empty ring) and reads the first record ahead, or the
    // last one before when there is none ahead, in these same steps.
    if (!ReopenInSteps && dataSources_.empty() && bufferCount_ == 0 && buffers_.empty() && recordCount_ == 0 &&
        !RingBuffersOneByOne && !IsDestroying() && IsCursorOpen()) {
        buffers_.reserve(2);
        AllocRecordBuffers(buffers_, 2);
        bufferCount_ = 1;
        if (OpenReadsAheadThroughWalk) {
            if (!GetNextRecord()) GetPriorRecord();
        } else if (GetRecord(buffers_[0], gmNext, true) == grOK) {
            // GetNextRecord's steps on the empty ring: the record read becomes the only one
            // (ActivateBuffers); its steps for a ring that the read filled meanwhile (a handler
            // of the record's calculated fields) otherwise.
            if (recordCount_ == 0) {
                recordCount_ = 1;
                activeRecord_ = 0;
                bof_ = false;
                eof_ = false;
            } else if (recordCount_ < bufferCount_) {
                ++recordCount_;
            } else {
                MoveBuffer(0, recordCount_);
            }
            currentRecord_ = recordCount_ - 1;
        } else {
            CursorPosChanged();
            GetPriorRecord();
        }
    } else {
        UpdateBufferCount();
    }
    bof_ = true;
}

void TDataSet::CloseCursor() {
    // The branch weights here and in ReopenParkedFields keep the steps of a close and reopen of
    // the same shape together in the code, the general ones apart.
    internalOpenComplete_ = false;
    // ClearBuffers.
    recordCount_ = 0;
    activeRecord_ = 0;
    currentRecord_ = -1;
    bof_ = true;
    eof_ = true;
    // SetBufListSize(0)'s step for the whole ring.
    if (RingBuffersOneByOne) [[unlikely]]
        SetBufListSize(0);
    else if (!buffers_.empty()) [[likely]]
        FreeRecordBuffers(buffers_);
    bufferCount_ = 0;
    calcBuffer_ = nullptr;
    filterBuffer_ = nullptr;
    InternalClose();
    // The fields of the bind this open noted, unchanged since, where the general steps would
    // park them: BindFields(false) would only forget their numbers and ReleaseDefaultFields find
    // every one as made and park them, which ParkFields does where they are the dataset's only
    // components, in field order, and nothing is parked or kept already. One walk does all three.
    const auto parkBound = [this]() -> bool {
        std::vector<TField*>& list = fields_.list_;
        const size_t count = list.size();
        if (ParkInSteps || !shape_.noted || fields_.changes_ != shape_.fieldsChanges || count == 0 ||
            count != shape_.fieldNos.size() || FreshOpens || FieldsKeptUnparked || IsDestroying() ||
            !parked_.empty() || !keptFields_.empty() || static_cast<size_t>(ComponentCount()) != count) [[unlikely]]
            return false;
        TComponent* const* tail = LastComponents(count);
        if (tail == nullptr) [[unlikely]]
            return false;
        // A field among this dataset's components names it as owner (a component joins an
        // owner's list only naming it), and one of the noted bind was made from a definition
        // (NoteBoundShape found each so, and nothing changed the list since): only the settings
        // are left to ask.
        // Each field's number forgotten as the noted unbind forgets all of them, so that a walk
        // that stops half-way leaves nothing the general steps would not do again.
        const auto walk = [this, &list, tail, count](auto askEach) -> bool {
            for (size_t k = 0; k < count; ++k) {
                TField* const f = list[k];
                f->fieldNo_ = 0;
                if (tail[k] != f || (askEach && (f->Owner() != this || f->madeAs_ == ftUnknown)) ||
                    !f->SettingsAsMade()) [[unlikely]]
                    return false;
            }
            return true;
        };
        if (!(ReopenAsksEachStep ? walk(std::true_type{}) : walk(std::false_type{}))) [[unlikely]]
            return false;
        // BindFields(false)'s noted unbind, then ReleaseDefaultFields's park.
        shape_.created = false;
        shape_.takenBack = false;
        shape_.restored = false;
        calcFieldsSize_ = 0;
        blobFieldCount_ = 0;
        internalCalcFields_ = false;
        shape_.noted = false;
        DropLastComponents(count);
        parked_.swap(list);
        ++fields_.changes_;
        parkedChanges_ = fields_.changes_;
        shape_.kept = true;
        shape_.looseWrites = BoundShapeLooseWrites.load(std::memory_order_relaxed);
        FieldsParkedInOneWalk.fetch_add(1, std::memory_order_relaxed);
        DataEvent(deFieldListChange, 0);
        return true;
    };
    if (!defaultFields_ || !parkBound()) [[unlikely]] {
        BindFields(false);
        if (defaultFields_) ReleaseDefaultFields();
    }
    defaultFields_ = false;
}

void TDataSet::InitFieldDefs() {
    if (IsCursorOpen()) {
        InternalInitFieldDefs();
        return;
    }
    try {
        OpenCursor(true);
    } catch (...) {
        try {
            CloseCursor();
        } catch (...) {
        }
        throw;
    }
    CloseCursor();
}

void TDataSet::Loaded() {
    TComponent::Loaded();
    if (streamedActive_) {
        streamedActive_ = false;
        SetActive(true);
    }
}

void TDataSet::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
}

// ---------------------------------------------------------------------------------------------
// Fields

namespace {
// Default fields that join or leave the components together (TComponent::InsertComponents, or a
// TComponentBatch where somebody hears) from this many on; fewer cost less told one by one.
constexpr size_t kFieldsToBatch = 4;
} // namespace

void TDataSet::CreateFields() {
    shape_.created = false;
    shape_.noted = false;
    shape_.takenBack = false;
    shape_.restored = false;
    // The parked fields straight where they may be taken back (TakeBackBoundShape asks first).
    const bool parkedBack = !parked_.empty() && !ReopenInSteps && TakeBackParked();
    if (!parkedBack && !TakeBackBoundShape()) CreateFieldsOfDefinitions();
    // What the bind of these fields may be noted under (see NoteBoundShape).
    shape_.created = true;
    shape_.defsChanges = fieldDefs_.ChangeCount();
    shape_.hiddenFields = fieldDefs_.HiddenFields;
    shape_.fieldsChanges = fields_.changes_;
}

bool TDataSet::ReopenParkedFields() {
    // TakeBackParked's conditions, asked before anything changes; the fields it takes back then
    // are those of the noted bind (the close's walk parked them only from it), which BindFields
    // restores where nothing reached them between the take-back and the bind.
    const size_t count = parked_.size();
    if (StandingShapeInSteps || ReopenInSteps || !defaultFields_ || count == 0 || !shape_.kept ||
        FieldsKeptUnparked || ReopenShapeChecked || ReopenStepByStep || FreshOpens || IsDestroying() ||
        fields_.Count() != 0 || fields_.changes_ != parkedChanges_ || count != shape_.fieldNos.size() ||
        fieldDefs_.ChangeCount() != shape_.defsChanges || fieldDefs_.HiddenFields != shape_.hiddenFields ||
        BoundShapeLooseWrites.load(std::memory_order_relaxed) != shape_.looseWrites ||
        ComponentCount() != 0) [[unlikely]]
        return false;
    // CreateFields's start and TakeBackParked's take-back.
    shape_.created = false;
    shape_.noted = false;
    shape_.takenBack = false;
    shape_.restored = false;
    shape_.kept = false;
    if (fields_.list_.capacity() < count) [[unlikely]]
        fields_.list_.reserve(count);
    fields_.list_.swap(parked_);
    AppendOwnComponents(fields_.list_.data(), count);
    ++fields_.changes_;
    DataEvent(deFieldListChange, 0);
    // CreateFields's end, then BindFields(true)'s restore: the counts it asks about were noted
    // just now, so only the number of fields may differ (a data source that heard the list
    // change may have changed it).
    shape_.defsChanges = fieldDefs_.ChangeCount();
    shape_.hiddenFields = fieldDefs_.HiddenFields;
    shape_.fieldsChanges = fields_.changes_;
    if (static_cast<size_t>(fields_.Count()) != shape_.fieldNos.size()) [[unlikely]] {
        shape_.created = true;
        shape_.takenBack = true;
        BindFields(true);
        return true;
    }
    RestoreNotedBind();
    StandingShapeReopens.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void TDataSet::RestoreNotedBind() {
    // What the bind noted sets, over fields the bind would find as it found them.
    const int* fieldNo = shape_.fieldNos.data();
    for (TField* field : fields_.list_) field->fieldNo_ = *fieldNo++;
    calcFieldsSize_ = shape_.calcFieldsSize;
    blobFieldCount_ = shape_.blobFieldCount;
    internalCalcFields_ = shape_.internalCalcFields;
    shape_.noted = true;
    shape_.restored = true;
    BoundShapeRestores.fetch_add(1, std::memory_order_relaxed);
}

bool TDataSet::TakeBackBoundShape() {
    if (!parked_.empty()) {
        if (TakeBackParked()) return true;
        UnparkFields();
    }
    const bool wasKept = shape_.kept;
    shape_.kept = false;
    // The kept fields are those a bind of these definitions found, unchanged since: each would
    // pass the general checks (of its class and type, as made, and with every setting a
    // definition gives it) and join the fields straight, as below.
    if (!wasKept || ReopenShapeChecked || ReopenStepByStep || FreshOpens || IsDestroying() || fields_.Count() != 0 ||
        keptFields_.size() != shape_.fieldNos.size() || fieldDefs_.ChangeCount() != shape_.defsChanges ||
        fieldDefs_.HiddenFields != shape_.hiddenFields ||
        BoundShapeLooseWrites.load(std::memory_order_relaxed) != shape_.looseWrites)
        return false;
    const size_t count = keptFields_.size();
    joining_.clear();
    for (const auto& kept : keptFields_) {
        // Still outside any dataset and owner, as the close left it.
        if (kept->dataSet_ != nullptr || kept->Owner() != nullptr) return false;
        joining_.push_back(kept.get());
    }
    std::vector<TField*>& list = fields_.list_;
    list.reserve(count);
    // The joins as the general take-back makes them (see CreateFieldsOfDefinitions), told to
    // nobody where nobody would hear, for any number of fields.
    std::optional<TComponentBatch> batch;
    if (count >= kFieldsToBatch) batch.emplace(this);
    const bool together = ComponentsHearNothing(joining_.data(), count, true);
    try {
        for (auto& kept : keptFields_) {
            TField* field = kept.release();
            if (!together) InsertComponent(field);
            list.push_back(field);
            field->dataSet_ = this;
        }
        if (together) InsertComponents(joining_.data(), count, true);
    } catch (...) {
        if (together) InsertComponents(joining_.data(), static_cast<size_t>(fields_.Count()), true);
        batch.reset();
        keptFields_.clear();
        ++fields_.changes_;
        if (fields_.Count() > 0) DataEvent(deFieldListChange, 0);
        throw;
    }
    batch.reset();
    keptFields_.clear();
    ++fields_.changes_;
    DataEvent(deFieldListChange, 0);
    shape_.takenBack = true;
    return true;
}

bool TDataSet::TakeBackParked() {
    const bool wasKept = shape_.kept;
    // The conditions of the general take-back below; the fields took no write since the close
    // (a field held past it counts one on the fields list, see TField::NoteSettingWrite).
    if (!wasKept || FieldsKeptUnparked || ReopenShapeChecked || ReopenStepByStep || FreshOpens || IsDestroying() ||
        fields_.Count() != 0 || fields_.changes_ != parkedChanges_ || parked_.size() != shape_.fieldNos.size() ||
        fieldDefs_.ChangeCount() != shape_.defsChanges || fieldDefs_.HiddenFields != shape_.hiddenFields ||
        BoundShapeLooseWrites.load(std::memory_order_relaxed) != shape_.looseWrites)
        return false;
    // The parked fields had nothing to hear when they left and nobody reached them since; nothing
    // joined the dataset meanwhile, so nobody hears them join. (A field that lists no free
    // notifications is listed by nobody: those the dataset lists do not hear it come and go.)
    if (ComponentCount() != 0) return false;
    shape_.kept = false;
    const size_t count = parked_.size();
    // Room first: nothing below fails. The fields left the components at the close, which held
    // them all then (ParkFields and the close's walk park only the dataset's only components), and
    // a component list never gives back its room: there is room for them now that it is empty
    // again, as the general steps find (ReopenInSteps: they make it).
    if (ReopenInSteps) ReserveComponents(count);
    // The list swaps its room with parked_ at every close and open: after the first it has enough.
    if (fields_.list_.capacity() < count) fields_.list_.reserve(count);
    fields_.list_.swap(parked_);
    // Joins as InsertComponents has them where nobody hears, of fields that still name this
    // owner and have no name to check (ValidateRename is TComponent's).
    for (TField* field : fields_.list_) AppendOwnComponent(field);
    ++fields_.changes_;
    DataEvent(deFieldListChange, 0);
    shape_.takenBack = true;
    return true;
}

bool TDataSet::ParkFields() {
    std::vector<TField*>& list = fields_.list_;
    const size_t count = list.size();
    // The fields are the dataset's only components, and each has nothing to hear (plain, owning
    // nothing, listing no free notifications: what SettingsAsMade and madeAs_ found above), so
    // nobody hears them leave.
    if (count == 0 || FieldsKeptUnparked || !parked_.empty() || !keptFields_.empty() ||
        static_cast<size_t>(ComponentCount()) != count)
        return false;
    TComponent* const* tail = LastComponents(count);
    if (tail == nullptr) return false;
    for (size_t k = 0; k < count; ++k)
        if (tail[k] != list[k]) return false;
    DropLastComponents(count);
    parked_.swap(list);
    return true;
}

void TDataSet::UnparkFields() {
    if (parked_.empty()) return;
    // A write through a field held past the close counted on the fields list: the general
    // take-back must not trust the noted bind for them.
    if (fields_.changes_ != parkedChanges_) BoundShapeLooseWrites.fetch_add(1, std::memory_order_relaxed);
    keptFields_.reserve(keptFields_.size() + parked_.size());
    for (TField* field : parked_) {
        field->dataSet_ = nullptr;
        ForgetOwner(field);
        keptFields_.emplace_back(field);
    }
    parked_.clear();
}

void TDataSet::NoteBoundShape() {
    shape_.noted = false;
    if (ReopenShapeChecked || ReopenStepByStep || FreshOpens || !defaultFields_ ||
        fields_.changes_ != shape_.fieldsChanges || fieldDefs_.ChangeCount() != shape_.defsChanges ||
        fieldDefs_.HiddenFields != shape_.hiddenFields)
        return;
    shape_.fieldNos.clear();
    for (const TField* f : fields_) {
        // Default fields of the classes the definitions make, of the type made for, which a
        // close may keep and an open take back; BCD fields are left to the general steps (their
        // precision is a plain setting nobody counts).
        if (f->Owner() != this || f->madeAs_ == ftUnknown || f->madeAs_ == ftBCD || f->dataType_ != f->madeAs_ ||
            (f->fieldKind_ != fkData && f->fieldKind_ != fkInternalCalc))
            return;
        shape_.fieldNos.push_back(f->fieldNo_);
    }
    shape_.calcFieldsSize = calcFieldsSize_;
    shape_.blobFieldCount = blobFieldCount_;
    shape_.internalCalcFields = internalCalcFields_;
    shape_.noted = true;
}

void TDataSet::CreateFieldsOfDefinitions() {
    UnparkFields();
    // Without kept fields of its own: those a dataset that went left, taken back below where they
    // fit these definitions as kept ones are (and freed otherwise, as kept ones are).
    if (keptFields_.empty() && !ParkedFieldsGoWithDataSet && !FreshOpens && !IsDestroying())
        spareFields.GiveInto(keptFields_);
    const bool hiddenFields = fieldDefs_.HiddenFields;
    auto makesField = [hiddenFields](const TFieldDef* def) {
        return def->DataType() != ftUnknown && ((def->Attributes() & faHiddenCol) == 0 || hiddenFields);
    };
    const int defCount = fieldDefs_.Count();
    const size_t keptCount = keptFields_.size();
    bool takeBack = keptCount != 0;
    // Whether every definition that makes a field has a name (see `straight` below), found on the
    // same walk.
    bool named = true;
    size_t next = 0;
    for (int k = 0; takeBack && k < defCount; ++k) {
        const TFieldDef* def = fieldDefs_.Items(k);
        if (!makesField(def)) continue;
        if (next == keptCount) {
            takeBack = false;
            break;
        }
        const TField* kept = keptFields_[next].get();
        // TFieldDef::CanTakeBack's answer for a field whose settings the close found as made,
        // asked here without the call.
        const TFieldType type = def->DataType();
        takeBack = ReopenStepByStep ? def->CanTakeBack(kept, false)
                                    : kept->madeAs_ == type && kept->dataType_ == type && kept->dataSet_ == nullptr &&
                                          kept->Owner() == nullptr;
        named = named && !def->Name().empty();
        ++next;
    }
    takeBack = takeBack && next == keptCount;
    if (takeBack) {
        // Into an empty fields list, under names that are not empty, each field joins the list
        // straight: definition names are unique, so the duplicate-name check cannot fail, and
        // the list change is told once at the end.
        bool straight = !ReopenStepByStep && fields_.Count() == 0 && named;
        next = 0;
        // Straight joins run nothing but the joins between them (a field outside a dataset takes
        // its settings without telling anyone); a batch pays from a few fields on. Where nobody in
        // the dataset's tree would hear them join (its Notification is TComponent's), each field
        // takes its settings first and they all join the components together at the end: the
        // same joins, without a call each.
        std::optional<TComponentBatch> batch;
        if (straight && keptFields_.size() >= kFieldsToBatch) batch.emplace(this);
        bool together = false;
        if (batch) {
            joining_.clear();
            for (const auto& kept : keptFields_) joining_.push_back(kept.get());
            together = ComponentsHearNothing(joining_.data(), joining_.size(), true);
        }
        try {
            std::vector<TField*>& list = fields_.list_;
            for (int k = 0; k < fieldDefs_.Count(); ++k) {
                TFieldDef* def = fieldDefs_.Items(k);
                if (!makesField(def)) continue;
                TField* field = keptFields_[next++].release();
                def->TakeBack(field, !straight, !together);
                if (straight) {
                    ++fields_.changes_;
                    list.push_back(field);
                    field->dataSet_ = this;
                }
            }
            if (together) InsertComponents(joining_.data(), joining_.size(), true);
        } catch (...) {
            // The fields that took their settings are in the components as one by one they
            // would be (the one that failed went).
            if (together) InsertComponents(joining_.data(), static_cast<size_t>(fields_.Count()), true);
            batch.reset();
            keptFields_.clear();
            if (straight && fields_.Count() > 0 && !IsDestroying()) DataEvent(deFieldListChange, 0);
            throw;
        }
        batch.reset();
        keptFields_.clear();
        if (straight && !IsDestroying()) DataEvent(deFieldListChange, 0);
        return;
    }
    keptFields_.clear();
    for (int k = 0; k < fieldDefs_.Count(); ++k) {
        TFieldDef* def = fieldDefs_.Items(k);
        if (makesField(def)) def->CreateField(this);
    }
}

void TDataSet::DestroyFields() { fields_.Clear(); }

void TDataSet::ReleaseDefaultFields() {
    // The noted bind holds for the fields the close keeps while the list and their settings
    // kept their count since.
    const bool shapeHolds = shape_.noted && fields_.changes_ == shape_.fieldsChanges &&
                            static_cast<size_t>(fields_.Count()) == shape_.fieldNos.size();
    shape_.noted = false;
    shape_.kept = false;
    if (!parked_.empty()) UnparkFields();
    keptFields_.clear();
    bool keep = !FreshOpens && !IsDestroying() && fields_.Count() > 0;
    for (TField* f : fields_) {
        if (!keep) break;
        keep = f->Owner() == this && f->madeAs_ != ftUnknown && f->SettingsAsMade();
    }
    if (!keep) {
        DestroyFields();
        return;
    }
    // Where nobody would hear them leave, the fields stay as they stand, parked. (Each field was
    // found without free notifications above, so the dataset's own list hears nothing of it.)
    if (ParkFields()) {
        ++fields_.changes_;
        parkedChanges_ = fields_.changes_;
        shape_.kept = shapeHolds;
        shape_.looseWrites = BoundShapeLooseWrites.load(std::memory_order_relaxed);
        DataEvent(deFieldListChange, 0);
        return;
    }
    // As TFields::Clear destroys them: from the last, each leaves the fields and then its
    // owner's components (telling the owner's tree); the list change is told once.
    std::vector<TField*>& list = fields_.list_;
    keptFields_.reserve(list.size());
    // Where nobody in the dataset's tree would hear them leave (its Notification is
    // TComponent's), the fields, the last of its components in field order, leave together.
    bool together = false;
    {
        // Nothing but the leaves runs between them.
        std::optional<TComponentBatch> batch;
        if (list.size() >= kFieldsToBatch) batch.emplace(this);
        together = batch && ComponentsHearNothing(nullptr, 0, true);
        if (together) {
            joining_.assign(list.begin(), list.end());
            together = RemoveLastComponents(joining_.data(), joining_.size(), true);
        }
        if (together) {
            for (TField* f : list) {
                f->dataSet_ = nullptr;
                keptFields_.emplace_back(f);
            }
            list.clear();
        }
        while (!list.empty()) {
            TField* f = list.back();
            list.pop_back();
            f->dataSet_ = nullptr;
            keptFields_.emplace_back(f);
            RemoveComponent(f);
        }
    }
    ++fields_.changes_;
    shape_.kept = shapeHolds;
    shape_.looseWrites = BoundShapeLooseWrites.load(std::memory_order_relaxed);
    // Gathered from the last: back into field order.
    if (!together) std::reverse(keptFields_.begin(), keptFields_.end());
    DataEvent(deFieldListChange, 0);
}

namespace {
// Field types that share one record form and so may bind to each other's definitions.
int TypeFamily(TFieldType t) {
    switch (t) {
    case ftString:
    case ftFixedChar:
    case ftGuid: return 1;
    case ftInteger:
    case ftAutoInc: return 2;
    case ftFloat:
    case ftCurrency:
    case ftBCD: return 3;
    case ftBlob:
    case ftMemo:
    case ftFmtMemo:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob: return 4;
    default: return 100 + static_cast<int>(t);
    }
}
} // namespace

void TDataSet::BindFields(bool binding) {
    const bool created = shape_.created;
    const bool takenBack = shape_.takenBack;
    shape_.created = false;
    shape_.takenBack = false;
    shape_.restored = false;
    if (binding) {
        shape_.noted = false;
        // Fields this open took back as a noted bind found them, under the same definitions:
        // the bind below would set what it noted.
        if (takenBack && fields_.changes_ == shape_.fieldsChanges &&
            fieldDefs_.ChangeCount() == shape_.defsChanges && fieldDefs_.HiddenFields == shape_.hiddenFields &&
            static_cast<size_t>(fields_.Count()) == shape_.fieldNos.size()) {
            RestoreNotedBind();
            return;
        }
    } else if (shape_.noted && fields_.changes_ == shape_.fieldsChanges) {
        // The fields of the noted bind: of the classes the definitions make, none a lookup
        // field, so that unbinding one has nothing to do but forget its number.
        calcFieldsSize_ = 0;
        blobFieldCount_ = 0;
        internalCalcFields_ = false;
        for (TField* field : fields_) field->fieldNo_ = 0;
        return;
    }
    calcFieldsSize_ = 0;
    blobFieldCount_ = 0;
    internalCalcFields_ = false;
    int nextDef = 0;
    for (TField* field : fields_) {
        if (!binding) {
            field->Bind(false);
            field->fieldNo_ = 0;
            continue;
        }
        if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
            field->fieldNo_ = -1;
            field->offset_ = calcFieldsSize_;
            calcFieldsSize_ += field->DataSize() + 1;
        } else {
            // Definition names are unique and a field's name is never empty, so a definition
            // of the same name at the expected place is the one IndexOf finds.
            int k = -1;
            if (!ReopenStepByStep && nextDef < fieldDefs_.Count()) {
                const std::string& name = fieldDefs_.Items(nextDef)->Name();
                if (SameBytes(name, field->FieldName()) || SameText(name, field->FieldName())) k = nextDef;
            }
            if (k < 0) k = fieldDefs_.IndexOf(field->FieldName());
            nextDef = k + 1;
            if (k < 0) DatabaseErrorFmt(msg::SFieldNotFound, {field->DisplayName()}, this);
            TFieldDef* def = fieldDefs_.Items(k);
            if (field->DataType() != def->DataType() && TypeFamily(field->DataType()) != TypeFamily(def->DataType()))
                DatabaseErrorFmt(msg::SFieldTypeMismatch,
                                 {field->DisplayName(), FieldTypeName(field->DataType()), FieldTypeName(def->DataType())},
                                 this);
            field->fieldNo_ = ReopenStepByStep ? def->FieldNo() : def->FieldNoAt(k);
            if (def->InternalCalcField() || field->FieldKind() == fkInternalCalc) internalCalcFields_ = true;
            // The record layout follows the definition, so sized fields take its size.
            switch (field->DataType()) {
            case ftString:
            case ftFixedChar:
            case ftWideString:
            case ftBytes:
            case ftVarBytes:
                field->size_ = def->Size();
                break;
            default:
                break;
            }
            if (field->IsBlob()) {
                field->size_ = def->Size();
                field->offset_ = blobFieldCount_++;
            }
        }
        field->Bind(true);
    }
    if (binding && created) NoteBoundShape();
}

void TDataSet::GetFieldList(std::vector<TField*>& list, std::string_view fieldNames) const {
    size_t pos = 0;
    while (pos < fieldNames.size()) {
        std::string name = ExtractFieldName(fieldNames, pos);
        if (!name.empty()) list.push_back(FieldByName(name));
    }
}

void TDataSet::GetFieldNames(TStrings& list) {
    list.BeginUpdate();
    list.Clear();
    if (FieldCount() > 0) {
        for (TField* f : fields_) list.Add(f->FieldName());
    } else {
        fieldDefs_.Update();
        for (int k = 0; k < fieldDefs_.Count(); ++k) list.Add(fieldDefs_.Items(k)->Name());
    }
    list.EndUpdate();
}

Variant TDataSet::FieldValues(std::string_view fieldNames) const {
    if (fieldNames.find(';') == std::string_view::npos) return FieldByName(Trim(fieldNames))->Value();
    std::vector<TField*> list;
    GetFieldList(list, fieldNames);
    std::vector<Variant> values;
    for (TField* f : list) values.push_back(f->Value());
    return Variant::ArrayOf(std::move(values));
}

void TDataSet::SetFieldValues(std::string_view fieldNames, const Variant& value) {
    if (fieldNames.find(';') == std::string_view::npos) {
        FieldByName(Trim(fieldNames))->SetValue(value);
        return;
    }
    std::vector<TField*> list;
    GetFieldList(list, fieldNames);
    for (size_t k = 0; k < list.size(); ++k) list[k]->SetValue(value[value.ArrayLowBound() + static_cast<int>(k)]);
}

bool TDataSet::GetFieldData(TField* field, void* buffer, bool nativeFormat) {
    if (nativeFormat) return GetFieldData(field, buffer);
    // The record form of dates, times and amounts fits the stack.
    const size_t size = static_cast<size_t>(std::max(field->DataSize(), 1));
    uint8_t small[64] = {};
    std::vector<uint8_t> large;
    uint8_t* tmp = small;
    if (size > sizeof small) {
        large.assign(size, 0);
        tmp = large.data();
    }
    bool result = GetFieldData(field, tmp);
    if (result && buffer != nullptr) DataConvert(field, tmp, buffer, false);
    return result;
}

void TDataSet::SetFieldData(TField* field, const void* buffer, bool nativeFormat) {
    if (nativeFormat || buffer == nullptr) {
        SetFieldData(field, buffer);
        return;
    }
    std::vector<uint8_t> tmp(static_cast<size_t>(std::max(field->DataSize(), 1)), 0);
    DataConvert(field, buffer, tmp.data(), true);
    SetFieldData(field, tmp.data());
}

void TDataSet::DataConvert(TField* field, const void* source, void* dest, bool toNative) {
    switch (field->DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime: {
        if (toNative) {
            TDateTime v;
            std::memcpy(&v, source, sizeof v);
            TTimeStamp ts = DateTimeToTimeStamp(v);
            if (field->DataType() == ftDate) std::memcpy(dest, &ts.Date, 4);
            else if (field->DataType() == ftTime) std::memcpy(dest, &ts.Time, 4);
            else {
                double ms = TimeStampToMSecs(ts);
                std::memcpy(dest, &ms, 8);
            }
        } else {
            TDateTime v;
            if (field->DataType() == ftDate) {
                int32_t d;
                std::memcpy(&d, source, 4);
                v = static_cast<double>(d) - DateDelta;
            } else if (field->DataType() == ftTime) {
                int32_t t;
                std::memcpy(&t, source, 4);
                v = static_cast<double>(t) / MSecsPerDay;
            } else {
                double ms;
                std::memcpy(&ms, source, 8);
                v = TimeStampToDateTime(MSecsToTimeStamp(ms));
            }
            std::memcpy(dest, &v, sizeof v);
        }
        break;
    }
    case ftBCD: {
        if (toNative) {
            Currency c;
            std::memcpy(&c, source, sizeof c);
            double d = c.ToDouble();
            std::memcpy(dest, &d, 8);
        } else {
            double d;
            std::memcpy(&d, source, 8);
            Currency c = Currency::FromDouble(d);
            std::memcpy(dest, &c, sizeof c);
        }
        break;
    }
    case ftWideString: {
        if (toNative) {
            const auto& text = *static_cast<const std::u16string*>(source);
            size_t n = std::min(text.size(), static_cast<size_t>(field->Size()));
            auto* out = static_cast<char16_t*>(dest);
            std::memcpy(out, text.data(), n * 2);
            out[n] = 0;
        } else {
            const auto* in = static_cast<const char16_t*>(source);
            size_t max = static_cast<size_t>(field->Size());
            size_t n = 0;
            while (n < max && in[n] != 0) ++n;
            static_cast<std::u16string*>(dest)->assign(in, n);
        }
        break;
    }
    default:
        std::memcpy(dest, source, static_cast<size_t>(field->DataSize()));
        break;
    }
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) { return nullptr; }

// ---------------------------------------------------------------------------------------------
// States and events

void TDataSet::SetState(TDataSetState value) {
    if (state_ == value) return;
    state_ = value;
    modified_ = false;
    DataEvent(deUpdateState, 0);
}

TDataSetState TDataSet::SetTempState(TDataSetState value) {
    TDataSetState old = state_;
    state_ = value;
    ++disableCount_;
    return old;
}

void TDataSet::RestoreState(TDataSetState value) {
    state_ = value;
    if (disableCount_ > 0) --disableCount_;
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
    // An event the dataset itself has no part in, while nobody watches and controls are enabled
    // (every open and close of a dataset a program only reads through sends four): nothing to do,
    // answered before the steps below set up their frame.
    if (event != deFieldChange && event != dePropertyChange && disableCount_ == 0 && dataSources_.empty()) return;
    [this, event, info]() __attribute__((noinline)) {
        switch (event) {
        case deFieldChange: {
            auto* field = reinterpret_cast<TField*>(info);
            if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) modified_ = true;
            if (state_ != dsSetKey && field->FieldKind() == fkData) {
                if (internalCalcFields_) RefreshInternalCalcFields(ActiveBuffer());
                else if (calcFieldsSize_ != 0 && AutoCalcFields) GetCalcFields(ActiveBuffer());
            }
            field->Change();
            break;
        }
        case dePropertyChange:
            fieldDefs_.SetUpdated(false);
            break;
        default:
            break;
        }
        if (disableCount_ == 0) {
            // Nobody watching (a dataset a program only reads through) has nothing to copy, and
            // the copy for those who watch is made out of the way of that path.
            if (dataSources_.empty()) return;
            [this, event, info]() __attribute__((noinline)) {
                std::vector<TDataSource*> sources = dataSources_;
                for (TDataSource* ds : sources) ds->DataEvent(event, info);
            }();
        } else if ((event == deUpdateState && state_ == dsInactive) || event == deLayoutChange) {
            enableEvent_ = deLayoutChange;
        }
    }();
}

void TDataSet::DisableControls() {
    if (disableCount_ == 0) {
        disableState_ = state_;
        enableEvent_ = deDataSetChange;
    }
    ++disableCount_;
}

void TDataSet::EnableControls() {
    if (disableCount_ == 0) return;
    --disableCount_;
    if (disableCount_ == 0) {
        if (disableState_ != state_) DataEvent(deUpdateState, 0);
        if (disableState_ != dsInactive && state_ != dsInactive) DataEvent(enableEvent_, 0);
    }
}

void TDataSet::CheckActive() const {
    if (state_ == dsInactive) DatabaseError(msg::SDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
    if (state_ != dsInactive) DatabaseError(msg::SDataSetOpen, this);
}

void TDataSet::InternalHandleException() { ApplicationHandleException(std::current_exception()); }

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
    if (calcFieldsSize_ <= 0 && !internalCalcFields_) return;
    TDataSetState save = state_;
    state_ = dsCalcFields;
    try {
        CalculateFields(buffer);
    } catch (...) {
        state_ = save;
        throw;
    }
    state_ = save;
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
    calcBuffer_ = buffer;
    if (state_ != dsInternalCalc) {
        ClearCalcFields(buffer);
        for (TField* f : fields_)
            if (f->FieldKind() == fkLookup) f->CalcLookupValue();
    }
    DoOnCalcFields();
}

TRecordBuffer TDataSet::StateRecordBuffer() {
    switch (state_) {
    case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
    case dsOldValue:
    case dsCurValue: return ActiveBuffer();
    case dsCalcFields:
    case dsInternalCalc: return calcBuffer_;
    case dsFilter: return filterBuffer_;
    case dsSetKey: return GetKeyBuffer();
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Buffer ring

TRecordBuffer TDataSet::TempBuffer() const {
    if (recordCount_ >= static_cast<int>(buffers_.size())) return nullptr;
    return buffers_[static_cast<size_t>(recordCount_)];
}

void TDataSet::SetBufListSize(int value) {
    if (value < 0) value = 0;
    int cur = static_cast<int>(buffers_.size());
    if (value > cur) {
        buffers_.reserve(static_cast<size_t>(value));
        // An open makes the whole ring at once, a close gives it all back.
        if (cur == 0 && !RingBuffersOneByOne) AllocRecordBuffers(buffers_, value);
        else
            for (int k = cur; k < value; ++k) buffers_.push_back(AllocRecordBuffer());
    } else if (value == 0 && !RingBuffersOneByOne) {
        if (cur > 0) FreeRecordBuffers(buffers_);
    } else {
        for (int k = cur - 1; k >= value; --k) {
            FreeRecordBuffer(buffers_[static_cast<size_t>(k)]);
            buffers_.pop_back();
        }
    }
}

void TDataSet::AllocRecordBuffers(std::vector<TRecordBuffer>& buffers, int count) {
    for (int k = 0; k < count; ++k) buffers.push_back(AllocRecordBuffer());
}

void TDataSet::FreeRecordBuffers(std::vector<TRecordBuffer>& buffers) {
    while (!buffers.empty()) {
        FreeRecordBuffer(buffers.back());
        buffers.pop_back();
    }
}

void TDataSet::AdjustLinksFirstRecord(int delta) {
    if (delta == 0) return;
    for (TDataSource* ds : dataSources_)
        for (TDataLink* link : ds->dataLinks_) {
            link->firstRecord_ += delta;
            if (link->firstRecord_ < 0) link->firstRecord_ = 0;
        }
}

void TDataSet::SetBufferCount(int value) {
    if (value < 1) value = 1;
    if (value > 1024) value = 1024;
    if (value == bufferCount_) return;
    if (value < bufferCount_ && recordCount_ > 0) {
        // Keep the active record: drop records from the front when it would fall outside.
        int delta = std::max(0, activeRecord_ - (value - 1));
        for (int k = 0; k < value && k + delta < static_cast<int>(buffers_.size()); ++k) MoveBuffer(k + delta, k);
        activeRecord_ -= delta;
        if (currentRecord_ != -1) {
            currentRecord_ -= delta;
            if (currentRecord_ < 0 || currentRecord_ >= value) currentRecord_ = -1;
        }
        recordCount_ = std::min(recordCount_ - delta, value);
        AdjustLinksFirstRecord(-delta);
    }
    SetBufListSize(value + 1);
    bufferCount_ = value;
    if (IsCursorOpen() && internalOpenComplete_) {
        GetNextRecords();
        AdjustLinksFirstRecord(GetPriorRecords());
    }
}

void TDataSet::UpdateBufferCount() {
    if (IsDestroying() || !IsCursorOpen()) return;
    int maxCount = 1;
    for (TDataSource* ds : dataSources_)
        for (TDataLink* link : ds->dataLinks_) maxCount = std::max(maxCount, link->bufferCount_);
    SetBufferCount(maxCount);
}

void TDataSet::MoveBuffer(int curIndex, int newIndex) {
    if (curIndex == newIndex) return;
    TRecordBuffer b = buffers_[static_cast<size_t>(curIndex)];
    if (newIndex < curIndex) {
        for (int k = curIndex; k > newIndex; --k) buffers_[static_cast<size_t>(k)] = buffers_[static_cast<size_t>(k - 1)];
    } else {
        for (int k = curIndex; k < newIndex; ++k) buffers_[static_cast<size_t>(k)] = buffers_[static_cast<size_t>(k + 1)];
    }
    buffers_[static_cast<size_t>(newIndex)] = b;
}

void TDataSet::SetCurrentRecord(int index) {
    if (currentRecord_ == index) return;
    TRecordBuffer buffer = buffers_[static_cast<size_t>(index)];
    switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted: InternalSetToRecord(buffer); break;
    case bfBOF: InternalFirst(); break;
    case bfEOF: InternalLast(); break;
    }
    currentRecord_ = index;
}

void TDataSet::UpdateCursorPos() {
    if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

void TDataSet::ActivateBuffers() {
    recordCount_ = 1;
    activeRecord_ = 0;
    bof_ = false;
    eof_ = false;
}

void TDataSet::ClearBuffers() {
    recordCount_ = 0;
    activeRecord_ = 0;
    currentRecord_ = -1;
    bof_ = true;
    eof_ = true;
}

bool TDataSet::GetNextRecord() {
    TGetMode mode = gmNext;
    if (recordCount_ > 0) {
        SetCurrentRecord(recordCount_ - 1);
        if (state_ == dsInsert && currentRecord_ == activeRecord_ && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
            mode = gmCurrent;
    }
    bool result = GetRecord(buffers_[static_cast<size_t>(recordCount_)], mode, true) == grOK;
    if (result) {
        if (recordCount_ == 0) ActivateBuffers();
        else if (recordCount_ < bufferCount_) ++recordCount_;
        else MoveBuffer(0, recordCount_);
        currentRecord_ = recordCount_ - 1;
    } else {
        CursorPosChanged();
    }
    return result;
}

bool TDataSet::GetPriorRecord() {
    if (recordCount_ > 0) SetCurrentRecord(0);
    bool result = GetRecord(buffers_[static_cast<size_t>(recordCount_)], gmPrior, true) == grOK;
    if (result) {
        if (recordCount_ == 0) {
            ActivateBuffers();
        } else {
            MoveBuffer(recordCount_, 0);
            if (recordCount_ < bufferCount_) {
                ++recordCount_;
                ++activeRecord_;
            }
        }
        currentRecord_ = 0;
    } else {
        CursorPosChanged();
    }
    return result;
}

int TDataSet::GetNextRecords() {
    int n = 0;
    while (recordCount_ < bufferCount_ && GetNextRecord()) ++n;
    return n;
}

int TDataSet::GetPriorRecords() {
    int n = 0;
    while (recordCount_ < bufferCount_ && GetPriorRecord()) ++n;
    return n;
}

void TDataSet::Resync(TResyncMode mode) {
    TRecordBuffer spare = buffers_[static_cast<size_t>(recordCount_)];
    if (mode & rmExact) {
        CursorPosChanged();
        if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError(msg::SRecordNotFound, this);
    } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
               GetRecord(spare, gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange, 0);
        return;
    }
    int count = (mode & rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
    MoveBuffer(recordCount_, 0);
    ActivateBuffers();
    try {
        while (count > 0 && GetPriorRecord()) --count;
        GetNextRecords();
        GetPriorRecords();
    } catch (...) {
        DataEvent(deDataSetChange, 0);
        throw;
    }
    DataEvent(deDataSetChange, 0);
}

// ---------------------------------------------------------------------------------------------
// Navigation

void TDataSet::First() {
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        InternalFirst();
        GetNextRecord();
        GetNextRecords();
    } catch (...) {
        bof_ = true;
        DataEvent(deDataSetChange, 0);
        throw;
    }
    bof_ = true;
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

void TDataSet::Last() {
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        InternalLast();
        GetPriorRecord();
        GetPriorRecords();
    } catch (...) {
        eof_ = true;
        DataEvent(deDataSetChange, 0);
        throw;
    }
    eof_ = true;
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
    CheckBrowseMode();
    int result = 0;
    DoBeforeScroll();
    if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
        bof_ = false;
        eof_ = false;
        int scrollCount = 0;
        try {
            while (distance > 0) {
                if (activeRecord_ < recordCount_ - 1) {
                    ++activeRecord_;
                } else {
                    int shift = recordCount_ < bufferCount_ ? 0 : 1;
                    if (GetNextRecord()) {
                        scrollCount -= shift;
                        if (activeRecord_ < recordCount_ - 1) ++activeRecord_;
                    } else {
                        eof_ = true;
                        break;
                    }
                }
                --distance;
                ++result;
            }
            while (distance < 0) {
                if (activeRecord_ > 0) {
                    --activeRecord_;
                } else {
                    int shift = recordCount_ < bufferCount_ ? 0 : 1;
                    if (GetPriorRecord()) {
                        scrollCount += shift;
                        if (activeRecord_ > 0) --activeRecord_;
                    } else {
                        bof_ = true;
                        break;
                    }
                }
                ++distance;
                --result;
            }
        } catch (...) {
            DataEvent(deDataSetScroll, scrollCount);
            throw;
        }
        DataEvent(deDataSetScroll, scrollCount);
        DoAfterScroll();
    }
    return result;
}

void TDataSet::SetRecNo(int64_t) {}

void TDataSet::Refresh() {
    DoBeforeRefresh();
    CheckBrowseMode();
    UpdateCursorPos();
    InternalRefresh();
    Resync(0);
    DoAfterRefresh();
}

// ---------------------------------------------------------------------------------------------
// Bookmarks

bool TDataSet::BookmarkAvailable() {
    return (state_ == dsBrowse || state_ == dsEdit || state_ == dsInsert) && !IsEmpty() &&
           GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() {
    TBookmark b;
    if (BookmarkAvailable() && bookmarkSize_ > 0) {
        b.resize(static_cast<size_t>(bookmarkSize_));
        GetBookmarkData(ActiveBuffer(), b.data());
    }
    return b;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    if (bookmark.empty()) return;
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(bookmark.data());
    Resync(rmExact | rmCenter);
    DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
    if (a.empty() && b.empty()) return 0;
    if (b.empty()) return -1;
    if (a.empty()) return 1;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Data sources

void TDataSet::AddDataSource(TDataSource* dataSource) {
    dataSources_.push_back(dataSource);
    dataSource->dataSet_ = this;
    UpdateBufferCount();
    dataSource->UpdateState();
}

void TDataSet::RemoveDataSource(TDataSource* dataSource) {
    dataSource->dataSet_ = nullptr;
    dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), dataSource), dataSources_.end());
    dataSource->UpdateState();
    UpdateBufferCount();
}

bool TDataSet::IsLinkedTo(TDataSource* dataSource) {
    TDataSource* ds = dataSource;
    int guard = 0;
    while (ds != nullptr && guard++ < 1000) {
        TDataSet* d = ds->DataSet();
        if (d == nullptr) break;
        if (d == this) return true;
        ds = d->GetDataSource();
    }
    return false;
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
    masterFields.clear();
    detailFields.clear();
}

} // namespace fw
