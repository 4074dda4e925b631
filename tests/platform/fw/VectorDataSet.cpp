/*
 * Keeps rows in a vector in memory and serves them to TDataSet through flat record buffers.
 * Opening works out the buffer layout from the field definitions: a pointer to the record's BLOB
 * texts, the fields each behind a not-null byte, the row id, a bookmark flag and the calculated
 * fields. Buffers are made to that layout, so it must exist before one is allocated. GetRecord
 * moves the cursor and copies a row into a buffer, and posting copies the buffer back. Bookmarks
 * hold the row id, which an index rebuilt on demand turns into a position.
 */
#include "VectorDataSet.h"

#include "platform/fw/SysUtils.h"

#include <algorithm>
#include <cstring>

namespace fwtest {

using namespace fw;

namespace {
// Asks a throwaway field without owner for the bytes it needs. A type with no field, or a size the
// field refuses with an exception, counts as 0 bytes. The text and byte types get their size set
// even when it is 0.
int NativeSize(TFieldType type, int size) {
    TField* f = CreateFieldOfType(type, nullptr);
    if (f == nullptr) return 0;
    int n = 0;
    try {
        if (size > 0 || type == ftString || type == ftFixedChar || type == ftWideString || type == ftBytes ||
            type == ftVarBytes)
            f->SetSize(size);
        n = f->DataSize();
    } catch (...) {
    }
    delete f;
    return n;
}
} // namespace

// A BLOB value of the active record as a stream: reads the buffer's value; a writing stream
// stores its bytes into the buffer when it goes and tells the dataset the field changed.
class VectorBlobStream : public TMemoryStream {
public:
    VectorBlobStream(VectorDataSet* ds, TField* field, TBlobStreamMode mode, TRecordBuffer buffer, int slot)
        : ds_(ds), field_(field), mode_(mode), buffer_(buffer), slot_(slot) {
        // Modes other than bmWrite start from the present value. A null buffer, when there is no
        // active record, leaves the stream empty.
        if (buffer_ != nullptr && mode != bmWrite) {
            const std::string& v = ds_->BlobsOf(buffer_)[static_cast<size_t>(slot_)];
            data_.assign(v.begin(), v.end());
        }
        // Opening for writing counts as a change already, so a stream closed without a byte
        // written empties the field and makes it null.
        if (mode == bmWrite) modified_ = true;
    }
    // The value reaches the record here, not in Write, so the stream must go before the dataset or
    // the record buffer does.
    ~VectorBlobStream() override {
        if (mode_ == bmRead || buffer_ == nullptr || !modified_) return;
        ds_->BlobsOf(buffer_)[static_cast<size_t>(slot_)].assign(data_.begin(), data_.end());
        // The record's not-null byte follows whether any bytes remain.
        buffer_[ds_->offsets_[static_cast<size_t>(field_->FieldNo() - 1)]] = data_.empty() ? 0 : 1;
        // Destructors are noexcept by default, so an exception let out of here would end the
        // program.
        try {
            ds_->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field_));
        } catch (...) {
        }
    }
    int32_t Write(const void* buffer, int32_t count) override {
        if (mode_ == bmRead) throw EWriteError("Stream write error");
        // A write of no bytes does not count as a change, so the destructor then leaves the field
        // alone unless something else marked it.
        if (count > 0) modified_ = true;
        return TMemoryStream::Write(buffer, count);
    }
    void SetSize(int64_t newSize) override {
        if (mode_ == bmRead) throw EWriteError("Stream write error");
        modified_ = true;
        TMemoryStream::SetSize(newSize);
    }

private:
    VectorDataSet* ds_;
    TField* field_;
    TBlobStreamMode mode_;
    // Borrowed from the dataset, not owned.
    TRecordBuffer buffer_;
    int slot_;
    bool modified_ = false;
};

VectorDataSet::VectorDataSet(TComponent* owner) : TDataSet(owner) {}

// Closes while this class is still whole: once the base destructor runs, virtual calls no longer
// reach the overrides here.
VectorDataSet::~VectorDataSet() { CloseOnDestroy(); }

// Fields can be added only while closed, since the record layout is fixed on opening. Marking the
// definitions as not updated makes the next Update read them afresh.
void VectorDataSet::AddFieldDef(const std::string& name, TFieldType type, int size, bool required) {
    CheckInactive();
    defs_.push_back({name, type, size, required});
    FieldDefs().SetUpdated(false);
}

// The buffer starts with a pointer to a vector it owns. Copying a buffer byte by byte would make
// two buffers share that vector.
std::vector<std::string>& VectorDataSet::BlobsOf(TRecordBuffer buffer) const {
    std::vector<std::string>* p;
    std::memcpy(&p, buffer, sizeof p);
    return *p;
}

// The id follows the field data at an offset that need not be aligned for 64 bits, hence memcpy
// and not a cast.
int64_t VectorDataSet::IdOf(TRecordBuffer buffer) const {
    int64_t id;
    std::memcpy(&id, buffer + recordSize_, 8);
    return id;
}

void VectorDataSet::SetId(TRecordBuffer buffer, int64_t id) const { std::memcpy(buffer + recordSize_, &id, 8); }

// Changes that shift rows just mark the index stale, and the next lookup rebuilds it from the
// rows. An id that is not there gives -1.
int VectorDataSet::IndexOfId(int64_t id) {
    if (!indexValid_) {
        index_.clear();
        for (size_t k = 0; k < rows_.size(); ++k) index_[rows_[k].id] = k;
        indexValid_ = true;
    }
    auto it = index_.find(id);
    return it == index_.end() ? -1 : static_cast<int>(it->second);
}

// Zeroed, so each field starts out null. The sizes come from InternalOpen.
TRecordBuffer VectorDataSet::AllocRecordBuffer() {
    auto* buffer = new uint8_t[static_cast<size_t>(bufferSize_)]();
    auto* blobs = new std::vector<std::string>(static_cast<size_t>(blobCount_));
    std::memcpy(buffer, &blobs, sizeof blobs);
    return buffer;
}

void VectorDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
    if (buffer == nullptr) return;
    // The vector goes first, as the pointer to it lies inside the buffer.
    delete &BlobsOf(buffer);
    delete[] buffer;
    buffer = nullptr;
}

void VectorDataSet::GetBookmarkData(TRecordBuffer buffer, void* data) { std::memcpy(data, buffer + recordSize_, 8); }

TBookmarkFlag VectorDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
    return static_cast<TBookmarkFlag>(buffer[recordSize_ + 8]);
}

void VectorDataSet::SetBookmarkData(TRecordBuffer buffer, const void* data) {
    // A null bookmark leaves the id in the buffer as it was.
    if (data != nullptr) std::memcpy(buffer + recordSize_, data, 8);
}

void VectorDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) { buffer[recordSize_ + 8] = flag; }

void VectorDataSet::LoadRow(const Row& row, TRecordBuffer buffer) const {
    // Copies past the leading pointer, so the buffer keeps its own vector and the BLOB texts are
    // copied into it.
    std::memcpy(buffer + kBlobPtr, row.data.data(), static_cast<size_t>(dataSize_));
    BlobsOf(buffer) = row.blobs;
    SetId(buffer, row.id);
    buffer[recordSize_ + 8] = bfCurrent;
}

void VectorDataSet::StoreRow(Row& row, TRecordBuffer buffer) const {
    // The row's id is left alone, so bookmarks to an edited row keep working.
    row.data.assign(buffer + kBlobPtr, buffer + kBlobPtr + dataSize_);
    row.blobs = BlobsOf(buffer);
}

// The cursor runs from -1, before the first row, to the row count, after the last. Rows the filter
// rejects are passed over by going round the loop again in the same direction.
TGetResult VectorDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
    const int count = static_cast<int>(rows_.size());
    for (;;) {
        switch (mode) {
        case gmCurrent:
            if (cursor_ < 0 || cursor_ >= count) return grError;
            break;
        case gmNext:
            if (cursor_ >= count - 1) {
                // Parks the cursor behind the last row: with 3 rows it goes from 2 to 3, and a
                // following gmPrior returns to 2.
                cursor_ = count;
                return grEOF;
            }
            ++cursor_;
            break;
        case gmPrior:
            if (cursor_ <= 0) {
                cursor_ = -1;
                return grBOF;
            }
            // Rows may have gone since the cursor was set; with 3 rows left, a cursor at 5 becomes
            // 3 and then 2.
            if (cursor_ > count) cursor_ = count;
            --cursor_;
            break;
        }
        LoadRow(rows_[static_cast<size_t>(cursor_)], buffer);
        // Wipes what the buffer's previous record left in the calculated part before the filter
        // looks at it.
        ClearCalcFields(buffer);
        if (FilterActive() && !RecordFilterAccepts(buffer)) {
            // Staying on the current record allows no move to another, so a rejected one is an
            // error.
            if (mode == gmCurrent) return grError;
            continue;
        }
        // Counts records handed out, not rows the filter passed over.
        ++Reads;
        GetCalcFields(buffer);
        return grOK;
    }
}

// Before the first row, so that gmNext then yields row 0; InternalLast does the same for gmPrior
// at the other end.
void VectorDataSet::InternalFirst() { cursor_ = -1; }
void VectorDataSet::InternalLast() { cursor_ = static_cast<int>(rows_.size()); }

void VectorDataSet::InternalSetToRecord(TRecordBuffer buffer) {
    int k = IndexOfId(IdOf(buffer));
    // An id that is not among the rows leaves the cursor where it was.
    if (k >= 0) cursor_ = k;
}

void VectorDataSet::InternalGotoBookmark(const void* bookmark) {
    int64_t id;
    std::memcpy(&id, bookmark, 8);
    // Here an unknown id sends the cursor to -1, and gmCurrent then answers grError.
    cursor_ = IndexOfId(id);
}

void VectorDataSet::InternalInitFieldDefs() {
    FieldDefs().Clear();
    for (const Def& d : defs_) FieldDefs().Add(d.name, d.type, d.size, d.required);
}

void VectorDataSet::InternalOpen() {
    open_ = true; // the cursor exists before the definitions are read from it
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    offsets_.clear();
    blobSlot_.clear();
    int offset = kBlobPtr;
    blobCount_ = 0;
    // Each field takes one not-null byte plus its data, while a BLOB takes just the byte and a
    // slot in the vector. Fields of 4 bytes, a BLOB and 8 bytes start at 0, 5 and 6 past kBlobPtr
    // and give a dataSize_ of 15.
    for (int k = 0; k < FieldDefs().Count(); ++k) {
        TFieldDef* def = FieldDefs()[k];
        offsets_.push_back(offset);
        TField* probe = CreateFieldOfType(def->DataType(), nullptr);
        bool blob = probe != nullptr && probe->IsBlob();
        delete probe;
        blobSlot_.push_back(blob ? blobCount_++ : -1);
        offset += 1 + (blob ? 0 : NativeSize(def->DataType(), def->Size()));
    }
    recordSize_ = offset;
    dataSize_ = offset - kBlobPtr;
    // The 9 bytes are the 8 of the row id and the one of the bookmark flag; calculated fields come
    // after them.
    bufferSize_ = recordSize_ + 9 + CalcFieldsSize();
    SetBookmarkSize(8);
    // Rows outlive closing, so they are brought to the present sizes, which LoadRow relies on when
    // it copies dataSize_ bytes.
    for (Row& r : rows_) {
        r.data.resize(static_cast<size_t>(dataSize_));
        r.blobs.resize(static_cast<size_t>(blobCount_));
    }
    cursor_ = -1;
}

void VectorDataSet::InternalClose() { open_ = false; }

void VectorDataSet::InternalInitRecord(TRecordBuffer buffer) {
    // Zero not-null bytes make each stored field null. The pointer before them must survive, so
    // clearing starts at kBlobPtr.
    std::memset(buffer + kBlobPtr, 0, static_cast<size_t>(dataSize_));
    for (auto& b : BlobsOf(buffer)) b.clear();
    SetId(buffer, -1);
}

void VectorDataSet::ClearCalcFields(TRecordBuffer buffer) {
    std::memset(buffer + recordSize_ + 9, 0, static_cast<size_t>(CalcFieldsSize()));
}

void VectorDataSet::InsertRow(TRecordBuffer buffer, bool append) {
    Row row;
    row.id = nextId_++;
    StoreRow(row, buffer);
    // The end is the default place, also when the row to insert before is not found.
    size_t pos = rows_.size();
    if (!append && GetBookmarkFlag(buffer) == bfInserted) {
        // The buffer still holds the id of the row to insert in front of; it must be read before
        // SetId below puts the new row's id there.
        int k = IndexOfId(IdOf(buffer));
        if (k >= 0) pos = static_cast<size_t>(k);
    } else if (!append && GetBookmarkFlag(buffer) == bfBOF) {
        pos = 0;
    }
    rows_.insert(rows_.begin() + static_cast<long>(pos), std::move(row));
    // A row added at the end shifts no other, so the index takes one more entry. Inserting at 1
    // among 3 rows moves two of them, and the index has to be rebuilt.
    if (pos == rows_.size() - 1 && indexValid_) index_[rows_.back().id] = pos;
    else indexValid_ = false;
    cursor_ = static_cast<int>(pos);
    SetId(buffer, rows_[pos].id);
    SetBookmarkFlag(buffer, bfCurrent);
}

void VectorDataSet::InternalPost() {
    // Runs before the rows are touched, so an exception from it leaves them unchanged.
    TDataSet::InternalPost();
    if (State() == dsEdit) {
        if (cursor_ < 0 || cursor_ >= static_cast<int>(rows_.size())) DatabaseError("Record not found", this);
        StoreRow(rows_[static_cast<size_t>(cursor_)], ActiveBuffer());
        return;
    }
    InsertRow(ActiveBuffer(), GetBookmarkFlag(ActiveBuffer()) == bfEOF);
}

void VectorDataSet::InternalAddRecord(TRecordBuffer buffer, bool append) {
    TDataSet::InternalPost();
    InsertRow(buffer, append);
}

void VectorDataSet::InternalDelete() {
    if (cursor_ < 0 || cursor_ >= static_cast<int>(rows_.size())) DatabaseError("Record not found", this);
    // The cursor keeps its number and so names the row that followed, or equals the count if the
    // last row went.
    rows_.erase(rows_.begin() + cursor_);
    indexValid_ = false;
}

bool VectorDataSet::BookmarkValid(const TBookmark& bookmark) {
    if (bookmark.size() != 8) return false;
    int64_t id;
    std::memcpy(&id, bookmark.data(), 8);
    return IndexOfId(id) >= 0;
}

// Orders by where the rows stand now, not by id: a row inserted at the top has a higher id but
// comes first. Ids that are gone count as position -1.
int VectorDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
    if (a.empty() || b.empty()) return TDataSet::CompareBookmarks(a, b);
    int64_t ia, ib;
    std::memcpy(&ia, a.data(), 8);
    std::memcpy(&ib, b.data(), 8);
    int ka = IndexOfId(ia), kb = IndexOfId(ib);
    return ka == kb ? 0 : (ka < kb ? -1 : 1);
}

int64_t VectorDataSet::GetRecordCount() {
    if (!Active()) return 0;
    // Counts the rows without regard to a filter.
    return static_cast<int64_t>(rows_.size());
}

int64_t VectorDataSet::GetRecNo() {
    if (State() == dsInsert || IsEmpty()) return -1;
    TRecordBuffer b = ActiveBuffer();
    if (b == nullptr || GetBookmarkFlag(b) != bfCurrent) return -1;
    int k = IndexOfId(IdOf(b));
    // Record numbers start at 1 and count filtered-out rows too.
    return k < 0 ? -1 : k + 1;
}

void VectorDataSet::SetRecNo(int64_t value) {
    CheckBrowseMode();
    DoBeforeScroll();
    // Out-of-range numbers go to the nearest end: with 3 rows, 0 becomes 1 and 9 becomes 3.
    // Without rows the cursor ends at -1.
    if (value < 1) value = 1;
    if (value > static_cast<int64_t>(rows_.size())) value = static_cast<int64_t>(rows_.size());
    cursor_ = static_cast<int>(value - 1);
    Resync(rmCenter);
    DoAfterScroll();
}

// False means null. Passing no buffer asks just that. For a BLOB the data is not copied out; it is
// read through CreateBlobStream.
bool VectorDataSet::GetFieldData(TField* field, void* buffer) {
    TRecordBuffer rec = GetActiveRecordBuffer();
    if (rec == nullptr) return false;
    if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
        const uint8_t* p = rec + recordSize_ + 9 + field->Offset();
        if (p[0] == 0) return false;
        if (buffer != nullptr) std::memcpy(buffer, p + 1, static_cast<size_t>(field->DataSize()));
        return true;
    }
    const uint8_t* p = rec + offsets_[static_cast<size_t>(field->FieldNo() - 1)];
    if (p[0] == 0) return false;
    if (buffer != nullptr && !field->IsBlob()) std::memcpy(buffer, p + 1, static_cast<size_t>(field->DataSize()));
    return true;
}

// A null buffer sets the field to null and zeroes its data, so null fields hold the same bytes
// whatever they held before.
void VectorDataSet::SetFieldData(TField* field, const void* buffer) {
    CheckFieldWrite(field);
    TRecordBuffer rec = GetActiveRecordBuffer();
    if (rec == nullptr) DatabaseError(msg::SNotEditing, this);
    if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
        uint8_t* p = rec + recordSize_ + 9 + field->Offset();
        p[0] = buffer != nullptr ? 1 : 0;
        if (buffer != nullptr) std::memcpy(p + 1, buffer, static_cast<size_t>(field->DataSize()));
        else std::memset(p + 1, 0, static_cast<size_t>(field->DataSize()));
    } else {
        // Validates before a byte changes, so a refused value leaves the old one in place.
        if (State() != dsSetKey && State() != dsFilter) field->Validate(buffer);
        uint8_t* p = rec + offsets_[static_cast<size_t>(field->FieldNo() - 1)];
        p[0] = buffer != nullptr ? 1 : 0;
        if (field->IsBlob()) {
            // A BLOB's text is emptied here when set to null; new content comes in through a
            // stream.
            if (buffer == nullptr) BlobsOf(rec)[static_cast<size_t>(blobSlot_[static_cast<size_t>(field->FieldNo() - 1)])].clear();
        } else if (buffer != nullptr) {
            std::memcpy(p + 1, buffer, static_cast<size_t>(field->DataSize()));
        } else {
            std::memset(p + 1, 0, static_cast<size_t>(field->DataSize()));
        }
    }
    if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue)
        DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

std::unique_ptr<TStream> VectorDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
    if (mode != bmRead && State() != dsEdit && State() != dsInsert) DatabaseError(msg::SNotEditing, this);
    TRecordBuffer rec = GetActiveRecordBuffer();
    // The field must be a BLOB column: the others have slot -1, which is no index into the texts.
    int slot = blobSlot_[static_cast<size_t>(field->FieldNo() - 1)];
    return std::make_unique<VectorBlobStream>(this, field, mode, rec, slot);
}

} // namespace fwtest
