#pragma once
// Fixtures of the "MEMORY" and "TEMP" tests: a session, a cursor that drives a table data of
// either database directly (as the local cursor does), the stock card table of the application,
// a private temporary folder, and a count of the temporary files the process holds open.
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/tables/KVXBaseSession.h"
#include "engine/storage/base/KVXEndian.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/tempmem/KVXMemEngine.h"
#include "engine/storage/tempmem/KVXMemEngineBlobStream.h"
#include "engine/storage/base/KVXRuntime.h"
#include "engine/storage/index/KVXSearchCondition.h"
#include "engine/storage/tempmem/KVXTempEngine.h"
#include "support/EngineDoubles.h"
#include "support/EngineErrors.h"
#include "support/TableDefs.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tempmemtest {

using quortest::AddField;
using quortest::NativeErrorOf;
using TestSession = quortest::StubSession;

// The columns of the application's stock card table ("create table memory stock").
inline void StockFields(TKVXFieldDefs& defs) {
    AddField(defs, "Auto", kftAutoInc);
    AddField(defs, "Inv_no", kftString, 20);
    AddField(defs, "Inv_Date", kftString, 10);
    AddField(defs, "Due_Date", kftString, 10);
    AddField(defs, "Cust_no", kftString, 10);
    AddField(defs, "Cust_Name", kftString, 80);
    AddField(defs, "Sum_Total", kftFloat);
    AddField(defs, "Fg_Ok", kftInteger);
    AddField(defs, "Pro_No", kftString, 15);
    AddField(defs, "Pro_Name", kftString, 50);
    AddField(defs, "Pro_Qty", kftFloat);
    AddField(defs, "Pro_Unit", kftString, 10);
    AddField(defs, "Price", kftFloat);
}

// A cursor over one table of "MEMORY" or "TEMP": it creates or opens the table through the
// database data and works on the table data the way the local cursor does.
class TestCursor : public quortest::TableDataCursor {
public:
    TestCursor(TKVXDatabaseData& database, TKVXBaseSession& session, const std::string& tableName)
        : database_(database) {
        Session = &session;
        TableName = tableName;
    }
    ~TestCursor() override { Close(); }

    void Create(const TKVXFieldDefs& fields, const TKVXIndexDefs* indexes = nullptr) {
        TKVXIndexDefs noIndexes;
        TKVXConstraintDefs noConstraints;
        auto* table = static_cast<TKVXTableData*>(database_.FindOrOpenTableData(this, TableName));
        table->CreateTable(this, fields, indexes ? *indexes : noIndexes, noConstraints);
        Bind(table);
    }
    void Open() {
        auto* table = static_cast<TKVXTableData*>(database_.FindTableData(TableName));
        ASSERT_NE(table, nullptr);
        table->RecordSizes(this);
        Bind(table);
    }
    void Close() {
        if (!tableData_) return;
        EngineMemoryManager().FreeNoThrow(CurrentRecord);
        CurrentRecord = nullptr;
        tableData_->RemoveCursor(this);
        tableData_ = nullptr;
        TableOpen = false;
    }
    // Drops the table (the table data goes with it).
    void Drop() {
        TKVXTableData* table = tableData_;
        Close();
        table->DeleteTable(nullptr, false);
    }
    TKVXTableData& Table() { return *tableData_; }

    // Field access on the current record by table field number.
    void SetNull(int32_t field) { RecordSetFieldNull(CurrentRecord, field, true); }
    void SetInt(int32_t field, int32_t value) {
        kvxle::PutI32(Field(field), value);
        RecordSetFieldNull(CurrentRecord, field, false);
    }
    void SetFloat(int32_t field, double value) {
        kvxle::PutF64(Field(field), value);
        RecordSetFieldNull(CurrentRecord, field, false);
    }
    void SetText(int32_t field, const std::string& value) {
        const TKVXFieldDef* def = FieldDefs->Items(field);
        std::memset(Field(field), 0, static_cast<size_t>(def->MemDataSize));
        std::memcpy(Field(field), value.data(), std::min<size_t>(value.size(), static_cast<size_t>(def->MemDataSize)));
        RecordSetFieldNull(CurrentRecord, field, false);
    }
    bool IsNull(int32_t field) const { return RecordFieldIsNull(CurrentRecord, field); }
    int32_t Int(int32_t field) const { return kvxle::GetI32(CurrentRecord + FieldDefs->Items(field)->MemOffset); }
    int64_t Int64(int32_t field) const {
        return static_cast<int64_t>(kvxle::GetU64(CurrentRecord + FieldDefs->Items(field)->MemOffset));
    }
    double Float(int32_t field) const { return kvxle::GetF64(CurrentRecord + FieldDefs->Items(field)->MemOffset); }
    std::string Text(int32_t field) const {
        const TKVXFieldDef* def = FieldDefs->Items(field);
        const char* p = reinterpret_cast<const char*>(CurrentRecord + def->MemOffset);
        return std::string(p, strnlen(p, static_cast<size_t>(def->MemDataSize)));
    }

    // Posts the buffer as a new record, with its autoincrement values.
    bool Insert() {
        tableData_->FieldManager->AssignAutoincValues(*Session, CurrentRecord);
        return tableData_->InsertRecord(this);
    }
    bool Update() { return tableData_->UpdateRecord(this); }
    bool DeleteCurrent() { return tableData_->DeleteRecord(this); }
    // Gives up an edit: the buffer's unposted BLOB values go and the record is read again.
    void CancelEdit() {
        tableData_->FreeRecordBlobs(CurrentRecord);
        GetRecord(krmCurrent);
    }

    // Writes a BLOB value into the field of the current record (an empty value makes it null).
    void WriteBlob(int32_t field, const std::vector<uint8_t>& value) {
        std::unique_ptr<TKVXStream> stream(
            tableData_->OpenBlobStream(this, true, field, TKVXLocalBLOBStream::kOpenWrite));
        size_t done = 0;
        while (done < value.size()) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(value.size() - done, 65536));
            ASSERT_EQ(stream->Write(value.data() + done, n), n);
            done += static_cast<size_t>(n);
        }
        stream->Modified = true;
        tableData_->SaveBlobStream(this, field, stream.get());
    }
    std::vector<uint8_t> ReadBlob(int32_t field) {
        std::unique_ptr<TKVXStream> stream(
            tableData_->OpenBlobStream(this, false, field, TKVXLocalBLOBStream::kOpenRead));
        std::vector<uint8_t> value(static_cast<size_t>(stream->GetSize()));
        stream->SetPosition(0);
        size_t done = 0;
        while (done < value.size()) {
            const int32_t n = stream->Read(value.data() + done,
                                           static_cast<int32_t>(std::min<size_t>(value.size() - done, 65536)));
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        value.resize(done);
        return value;
    }

    // ---- the cursor operations the table data calls, beyond the driving cursor's ---------------
    void EmptyTable() override { tableData_->EmptyTable(this); }
    void CloseTable() override { Close(); }
    void InitRecordBuffer(uint8_t*, bool) override { ClearRecord(); }
    void Edit() override {}
    void Cancel(bool) override { CancelEdit(); }
    int64_t LastAutoincValue(int32_t fieldNo) override { return tableData_->LastAutoincValue(fieldNo, Session); }
    bool CheckConstraints(bool) override { return true; }

private:
    uint8_t* Field(int32_t field) { return CurrentRecord + FieldDefs->Items(field)->MemOffset; }
    void Bind(TKVXTableData* table) {
        tableData_ = table;
        table->AddCursor(this);
        FieldDefs = std::make_unique<TKVXFieldDefs>();
        FieldDefs.Change()->Assign(table->FieldManager->FieldDefs);
        IndexDefs = std::make_unique<TKVXIndexDefs>();
        IndexDefs->Assign(table->IndexManager->IndexDefs);
        CurrentRecord = NewRecordBuffer();
        FilterBitmap = std::make_unique<TKVXRecordBitmap>(table);
        PositionCache = std::make_shared<TKVXIndexPositionCache>();
        Bof = true;
        Eof = false;
        TableOpen = true;
    }

    TKVXDatabaseData& database_;
};

// A private temporary folder for the process's temporary files while it lives; removed with its
// content.
class PrivateTempDir {
public:
    PrivateTempDir() {
        char pattern[] = "/tmp/quor-tempmem-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made) path_ = made;
        auto& process = TKVXRuntime::Current().Process();
        previous_ = process.TempDirOverride;
        process.TempDirOverride = path_;
    }
    ~PrivateTempDir() {
        TKVXRuntime::Current().Process().TempDirOverride = previous_;
        for (const std::string& name : Names()) ::unlink((path_ + "/" + name).c_str());
        ::rmdir(path_.c_str());
    }
    const std::string& Path() const { return path_; }
    // The names the folder lists.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(path_.c_str())) {
            while (dirent* e = ::readdir(dir))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            ::closedir(dir);
        }
        return names;
    }
    // Files of this folder whose name begins with "KVX" that the process holds open (temporary
    // files lose their name at once, so only their handles show them).
    int OpenKvxFiles(pid_t pid = 0) const {
        const std::string fdDir = pid == 0 ? "/proc/self/fd" : "/proc/" + std::to_string(pid) + "/fd";
        int count = 0;
        if (DIR* dir = ::opendir(fdDir.c_str())) {
            while (dirent* e = ::readdir(dir)) {
                char target[4096];
                const std::string link = fdDir + "/" + e->d_name;
                const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
                if (n <= 0) continue;
                target[n] = '\0';
                if (std::strncmp(target, (path_ + "/KVX").c_str(), path_.size() + 4) == 0) ++count;
            }
            ::closedir(dir);
        }
        return count;
    }

private:
    std::string path_;
    std::optional<std::string> previous_;
};

// Injects the available memory (and the temporary-files switch) for a scope.
class MemoryBudget {
public:
    explicit MemoryBudget(std::optional<uint64_t> bytes, bool disableTempFiles = false) {
        auto& runtime = TKVXRuntime::Current();
        previous_ = runtime.Process().AvailableMemoryOverride;
        previousDisable_ = runtime.DisableTempFiles;
        runtime.Process().AvailableMemoryOverride = bytes;
        runtime.DisableTempFiles = disableTempFiles;
    }
    ~MemoryBudget() {
        auto& runtime = TKVXRuntime::Current();
        runtime.Process().AvailableMemoryOverride = previous_;
        runtime.DisableTempFiles = previousDisable_;
    }

private:
    std::optional<uint64_t> previous_;
    bool previousDisable_;
};

// A deterministic byte pattern.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Runs of repeated bytes, so that the compressors have something to do.
        out[i] = static_cast<uint8_t>((i / 7) % 3 == 0 ? 'A' : x);
    }
    return out;
}

inline TKVXDatabaseData& BuiltIn(const char* name) {
    TKVXDatabaseData* data = FindBuiltInDatabaseData(TKVXRuntime::Current(), name);
    if (!data) throw std::logic_error(std::string("no built-in database ") + name);
    return *data;
}

} // namespace tempmemtest
