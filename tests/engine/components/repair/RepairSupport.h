#pragma once
// Fixtures for repair and compact: a component on a file in a private folder, tables made and
// read back through the table component, the file's bytes, and the file check of kvxctl.
#include "../ComponentsTestSupport.h"

#include "engine/components/table/KVXTable.h"
#include "engine/components/windows/KVXScriptedWindowServices.h"
#include "platform/fw/Fields.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace reptest {

namespace fs = std::filesystem;

// One row as read back: ID, NAME and the BLOB's bytes.
struct Row {
    int32_t Id = 0;
    std::string Name;
    std::string Blob;
    bool operator==(const Row&) const = default;
};

inline std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A BLOB of `size` bytes that differs from row to row and compresses poorly.
inline std::string BlobFor(int32_t id, size_t size) {
    std::string s(size, '\0');
    uint32_t x = 2166136261u ^ static_cast<uint32_t>(id);
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return s;
}

// kvxctl COMMAND on the file: its exit code and what it printed (both streams).
inline int Kvxctl(const std::string& verb, const std::string& file, std::string* output = nullptr,
                  const std::string& password = "") {
    std::string command = std::string(KVXCTL_PATH) + " " + verb + " '" + file + "'";
    if (!password.empty()) command += " --password '" + password + "'";
    command += " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    const int status = ::pclose(pipe);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// kvxctl check on the file: its exit code (0 consistent) and what it printed.
inline int CheckFile(const std::string& file, std::string* output = nullptr, const std::string& password = "") {
    return Kvxctl("check", file, output, password);
}

class RepairTest : public comptest::ComponentsTest {
protected:
    explicit RepairTest(const std::string& prefix = "repair") : comptest::ComponentsTest(prefix), scope_(windows_) {}

    std::unique_ptr<TKVXDatabase> Component(const std::string& file, const std::string& password = "") {
        auto db = std::make_unique<TKVXDatabase>(&owner_);
        db->SetDatabaseName("d_repair");
        db->SetDatabaseFileName(file);
        db->Password = password;
        db->SilentMode = true;
        return db;
    }

    // A table with ID (primary), NAME and PIC (BLOB) holding rows first..last.
    void MakeTable(const std::string& table, int32_t first, int32_t last, size_t blobSize = 300) {
        TKVXTable t(&owner_);
        t.SetDatabaseName("d_repair");
        t.SetTableName(table);
        t.FieldDefs().Add("ID", fw::ftInteger, 0, true);
        t.FieldDefs().Add("NAME", fw::ftString, 40);
        t.FieldDefs().Add("PIC", fw::ftBlob);
        t.IndexDefs().Add("idxPrimaryKey", "ID", fw::ixPrimary);
        t.CreateTable();
        AddRows(table, first, last, blobSize);
    }
    void AddRows(const std::string& table, int32_t first, int32_t last, size_t blobSize = 300) {
        TKVXTable t(&owner_);
        t.SetDatabaseName("d_repair");
        t.SetTableName(table);
        t.Open();
        for (int32_t id = first; id <= last; ++id) {
            t.Append();
            t.FieldByName("ID")->SetAsInteger(id);
            t.FieldByName("NAME")->SetAsString("secret row " + std::to_string(id));
            if (blobSize > 0) {
                auto s = t.CreateBlobStream(t.FieldByName("PIC"), fw::bmWrite);
                s->WriteString(BlobFor(id, blobSize + static_cast<size_t>(id % 7)));
            }
            t.Post();
        }
        t.Close();
    }
    std::vector<Row> ReadTable(const std::string& table, const std::string& databaseName = "d_repair") {
        TKVXTable t(&owner_);
        t.SetDatabaseName(databaseName);
        t.SetTableName(table);
        t.Open();
        std::vector<Row> rows;
        for (t.First(); !t.Eof(); t.Next()) {
            Row row;
            row.Id = t.FieldByName("ID")->AsInteger();
            row.Name = t.FieldByName("NAME")->AsString();
            auto s = t.CreateBlobStream(t.FieldByName("PIC"), fw::bmRead);
            row.Blob = s->ReadAll();
            rows.push_back(std::move(row));
        }
        t.Close();
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.Id < b.Id; });
        return rows;
    }
    // Every table's rows, read through a component on the file.
    std::map<std::string, std::vector<Row>> ReadAll(const std::string& file, const std::string& password = "") {
        auto db = Component(file, password);
        db->SetDatabaseName("d_read");
        db->Open();
        std::vector<std::string> names;
        db->GetTableNames(names);
        std::map<std::string, std::vector<Row>> all;
        for (const auto& n : names) all[n] = ReadTable(n, "d_read");
        db->Close();
        return all;
    }
    std::vector<std::string> FolderListing() const {
        std::vector<std::string> names;
        // A journal kept beside a file while it is open is no trace of the operation.
        for (const auto& entry : fs::directory_iterator(Path(""))) {
            const std::string name = entry.path().filename().string();
            if (name.size() < 8 || name.substr(name.size() - 8) != "-journal") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string FailureOf(const std::function<void()>& body) {
        try {
            body();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    fw::TComponent owner_;
    TKVXScriptedWindowServices windows_;
    TKVXWindowServicesScope scope_;
};

} // namespace reptest
