/*
 * Serves rows of text from a vector through the overrides of fw::TDataSet, so that controls can be
 * tested without a database. Opening lays out a flat record buffer from the columns; GetRecord
 * then moves a row cursor and unpacks that row into a buffer, where fields are read and written. A
 * post packs the buffer back into texts, so an edit reaches the rows no earlier. These steps share
 * the cursor, the slots and the record size, and the layout must be made before a buffer is
 * allocated or filled.
 */
#pragma once
// A small dataset in memory for the data-aware controls' tests: string and integer columns, rows
// of code page 874 text, the framework's cursor protocol over a vector.
#include "platform/fw/DataSet.h"
#include "platform/fw/SysUtils.h"

#include <cstring>
#include <string>
#include <vector>

namespace uitest {

class TMemDataSet : public fw::TDataSet {
public:
    struct Column {
        std::string Name;
        fw::TFieldType Type;  // ftString or ftInteger
        int Size = 0;
    };
    using Row = std::vector<std::string>;  // one text per column ("" is null for integers)

    // A row needs a text for each column, because Fill reads them by column index without a check.
    TMemDataSet(std::vector<Column> columns, std::vector<Row> rows)
        : columns_(std::move(columns)), rows_(std::move(rows)) {}
    // Closed here, since virtual calls made from the base destructor no longer reach this class's
    // overrides.
    ~TMemDataSet() override { Close(); }

    const std::vector<Row>& Rows() const { return rows_; }
    bool ReadOnlyData = false;

    // The framework's data interface.
    bool GetFieldData(fw::TField* field, void* buffer) override {
        fw::TRecordBuffer rec = GetActiveRecordBuffer();
        if (!rec || field->FieldNo() < 1) return false;
        const Slot& s = slots_[static_cast<size_t>(field->FieldNo() - 1)];
        if (rec[s.offset] == 0) return false;
        if (buffer) std::memcpy(buffer, rec + s.offset + 1, static_cast<size_t>(s.size));
        return true;
    }
    void SetFieldData(fw::TField* field, const void* buffer) override {
        fw::TRecordBuffer rec = GetActiveRecordBuffer();
        if (!rec || field->FieldNo() < 1) return;
        // Validation comes before the record is touched, so an exception raised there leaves the
        // old value in place.
        field->Validate(buffer);
        const Slot& s = slots_[static_cast<size_t>(field->FieldNo() - 1)];
        rec[s.offset] = buffer ? 1 : 0;
        if (buffer)
            std::memcpy(rec + s.offset + 1, buffer, static_cast<size_t>(s.size));
        else
            std::memset(rec + s.offset + 1, 0, static_cast<size_t>(s.size));
        DataEvent(fw::deFieldChange, reinterpret_cast<intptr_t>(field));
    }
    using fw::TDataSet::GetFieldData;
    using fw::TDataSet::SetFieldData;

protected:
    // The offset points at the column's flag byte (1 for a value, 0 for null) and the data follows
    // at offset + 1. The size counts the data alone.
    struct Slot {
        int offset;
        int size;
    };

    bool GetCanModify() override { return !ReadOnlyData; }
    int64_t GetRecordCount() override { return static_cast<int64_t>(rows_.size()); }
    int64_t GetRecNo() override {
        fw::TRecordBuffer rec = GetActiveRecordBuffer();
        return rec ? BookmarkOf(rec) + 1 : -1;
    }

    fw::TRecordBuffer AllocRecordBuffer() override {
        // Five bytes follow the columns: the row index in four and the bookmark flag in one.
        // String columns of 5 and 6 give a recordSize_ of 7 + 8 = 15 and a buffer of 20.
        auto* b = new uint8_t[static_cast<size_t>(recordSize_ + 5)];
        std::memset(b, 0, static_cast<size_t>(recordSize_ + 5));
        return b;
    }
    void FreeRecordBuffer(fw::TRecordBuffer& buffer) override {
        delete[] buffer;
        buffer = nullptr;
    }
    void GetBookmarkData(fw::TRecordBuffer buffer, void* data) override {
        std::memcpy(data, buffer + recordSize_, 4);
    }
    fw::TBookmarkFlag GetBookmarkFlag(fw::TRecordBuffer buffer) override {
        return static_cast<fw::TBookmarkFlag>(buffer[recordSize_ + 4]);
    }
    void SetBookmarkData(fw::TRecordBuffer buffer, const void* data) override {
        std::memcpy(buffer + recordSize_, data, 4);
    }
    void SetBookmarkFlag(fw::TRecordBuffer buffer, fw::TBookmarkFlag flag) override {
        buffer[recordSize_ + 4] = flag;
    }
    fw::TGetResult GetRecord(fw::TRecordBuffer buffer, fw::TGetMode mode, bool doCheck) override {
        const int n = static_cast<int>(rows_.size());
        switch (mode) {
        case fw::gmNext:
            // Past the end the cursor rests on n, so that gmPrior then gives the last row. With no
            // rows the test is -1 >= -1 and the end is reported at once.
            if (cursor_ >= n - 1) {
                cursor_ = n;
                return fw::grEOF;
            }
            ++cursor_;
            break;
        case fw::gmPrior:
            if (cursor_ <= 0) {
                cursor_ = -1;
                return fw::grBOF;
            }
            --cursor_;
            break;
        case fw::gmCurrent:
            if (cursor_ < 0 || cursor_ >= n) return fw::grError;
            break;
        }
        Fill(buffer, cursor_);
        GetCalcFields(buffer);
        return fw::grOK;
    }
    int GetRecordSize() override { return recordSize_; }
    void InternalAddRecord(fw::TRecordBuffer buffer, bool append) override {
        // An insert takes the place of the cursor's row and pushes that row down; an append, or a
        // cursor before the first row, goes to the end.
        const int at = append || cursor_ < 0 ? static_cast<int>(rows_.size()) : cursor_;
        rows_.insert(rows_.begin() + at, Store(buffer));
        cursor_ = at;
    }
    void InternalPost() override {
        fw::TDataSet::InternalPost();
        fw::TRecordBuffer rec = ActiveBuffer();
        if (State() == fw::dsEdit) {
            rows_[static_cast<size_t>(cursor_)] = Store(rec);
        } else {
            // The flag on the buffer tells an append from an insert, so it has to survive until
            // the post.
            InternalAddRecord(rec, GetBookmarkFlag(rec) == fw::bfEOF);
        }
    }
    void InternalDelete() override {
        rows_.erase(rows_.begin() + cursor_);
        // The cursor keeps its index and so stands on the row that followed. When the last row was
        // deleted it steps back, to -1 if none is left.
        if (cursor_ >= static_cast<int>(rows_.size())) cursor_ = static_cast<int>(rows_.size()) - 1;
    }
    void InternalFirst() override { cursor_ = -1; }
    void InternalLast() override { cursor_ = static_cast<int>(rows_.size()); }
    void InternalGotoBookmark(const void* bookmark) override { std::memcpy(&cursor_, bookmark, 4); }
    void InternalSetToRecord(fw::TRecordBuffer buffer) override { cursor_ = BookmarkOf(buffer); }
    void InternalInitRecord(fw::TRecordBuffer buffer) override {
        // Clears the column bytes alone, which makes the fields null; the bookmark and its flag
        // lie behind them and stay.
        std::memset(buffer, 0, static_cast<size_t>(recordSize_));
    }
    void InternalInitFieldDefs() override {
        FieldDefs().Clear();
        for (const Column& c : columns_) FieldDefs().Add(c.Name, c.Type, c.Type == fw::ftString ? c.Size : 0);
    }
    void InternalOpen() override {
        // The definitions come before the fields made from them, and the fields before they are
        // bound.
        InternalInitFieldDefs();
        if (DefaultFields()) CreateFields();
        BindFields(true);
        slots_.clear();
        recordSize_ = 0;
        for (const Column& c : columns_) {
            // A string takes one byte more for its closing zero, by which Store finds the end of
            // the text.
            const int size = c.Type == fw::ftString ? c.Size + 1 : 4;
            slots_.push_back(Slot{recordSize_, size});
            recordSize_ += 1 + size;
        }
        SetBookmarkSize(4);
        cursor_ = -1;
        open_ = true;
    }
    void InternalClose() override {
        BindFields(false);
        if (DefaultFields()) DestroyFields();
        open_ = false;
    }
    void InternalHandleException() override { fw::TDataSet::InternalHandleException(); }
    bool IsCursorOpen() const override { return open_; }

private:
    int BookmarkOf(fw::TRecordBuffer buffer) const {
        int32_t b = 0;
        std::memcpy(&b, buffer + recordSize_, 4);
        return b;
    }
    void Fill(fw::TRecordBuffer buffer, int row) {
        // Zeroing first closes a short string with a zero byte and leaves the flag of an empty
        // integer at null.
        std::memset(buffer, 0, static_cast<size_t>(recordSize_));
        for (size_t i = 0; i < columns_.size(); ++i) {
            const std::string& v = rows_[static_cast<size_t>(row)][i];
            const Slot& s = slots_[i];
            if (columns_[i].Type == fw::ftString) {
                buffer[s.offset] = 1;
                // A longer text is cut to the column's size, which keeps the slot's last byte
                // zero.
                std::memcpy(buffer + s.offset + 1, v.data(), std::min<size_t>(v.size(), static_cast<size_t>(s.size - 1)));
            } else if (!v.empty()) {
                buffer[s.offset] = 1;
                const int32_t n = fw::StrToInt(v);
                std::memcpy(buffer + s.offset + 1, &n, 4);
            }
        }
        const int32_t b = row;
        std::memcpy(buffer + recordSize_, &b, 4);
        buffer[recordSize_ + 4] = fw::bfCurrent;
    }
    Row Store(fw::TRecordBuffer buffer) const {
        Row row;
        for (size_t i = 0; i < columns_.size(); ++i) {
            const Slot& s = slots_[i];
            if (buffer[s.offset] == 0) {
                row.emplace_back();
            } else if (columns_[i].Type == fw::ftString) {
                row.emplace_back(reinterpret_cast<const char*>(buffer + s.offset + 1));
            } else {
                int32_t n = 0;
                std::memcpy(&n, buffer + s.offset + 1, 4);
                // The number is written out afresh, so a posted row can differ in spelling from
                // the one given: "007" comes back as "7".
                row.push_back(std::to_string(n));
            }
        }
        return row;
    }

    std::vector<Column> columns_;
    std::vector<Row> rows_;
    std::vector<Slot> slots_;
    int recordSize_ = 0;
    int cursor_ = -1;
    bool open_ = false;
};

} // namespace uitest
