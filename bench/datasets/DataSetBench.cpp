// The overhead of the dataset layer: 100,000 rows appended through the table component (Append,
// field assignments, Post) and scanned (First .. Eof reading every field), next to the same work
// done directly on the engine's table cursor. Prints the time per row of each and their ratio.
// A plain program, not a test: build/bench/datasets/bench_datasets [--quick]
#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/local/KVXLocalSession.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/components/session/KVXSession.h"
#include "engine/components/table/KVXTable.h"
#include "engine/storage/base/KVXRuntime.h"
#include "platform/fw/Fields.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Times are whole-phase totals in seconds. The checksum folds in every field read back, so the two
// paths can be compared row content for row content.
struct Timing {
    double append = 0;
    double scan = 0;
    int64_t checksum = 0;
};

// Needs a database already open under the name "bench", since the table finds it by that name
// alone. Creating and opening the table, and looking up the fields by name, happen before the
// clock starts, so neither phase pays for them.
Timing ThroughTheDataset(int32_t rows) {
    Timing timing;
    TKVXTable table(nullptr);
    table.SetDatabaseName("bench");
    table.SetTableName("DS");
    table.FieldDefs().Add("ID", fw::ftInteger);
    table.FieldDefs().Add("NAME", fw::ftString, 30);
    table.FieldDefs().Add("QTY", fw::ftInteger);
    table.CreateTable();
    table.Open();
    fw::TField* id = table.FieldByName("ID");
    fw::TField* name = table.FieldByName("NAME");
    fw::TField* qty = table.FieldByName("QTY");
    auto start = Clock::now();
    for (int32_t i = 1; i <= rows; ++i) {
        table.Append();
        id->SetAsInteger(i);
        name->SetAsString("item number " + std::to_string(i));
        qty->SetAsInteger(i % 97);
        table.Post();
    }
    timing.append = Seconds(start);
    start = Clock::now();
    // Row 1 adds 1 + 1 + 13, the last being the length of "item number 1".
    for (table.First(); !table.Eof(); table.Next())
        timing.checksum += id->AsInteger() + qty->AsInteger() + static_cast<int64_t>(name->AsString().size());
    timing.scan = Seconds(start);
    return timing;
}

// Runs on the session borrowed from the caller, so both paths work in the same file, but fills its
// own table "CUR" with the same three columns and values.
Timing ThroughTheCursor(TKVXLocalSession& session, int32_t rows) {
    Timing timing;
    TKVXLocalCursor cursor;
    cursor.Session = &session;
    cursor.TableName = "CUR";
    TKVXFieldDefs fields;
    auto add = [&](const char* fieldName, KVXFieldType type, int32_t size) {
        TKVXFieldDef* d = fields.Add();
        d->Name = fieldName;
        d->SetDataType(type, size);
    };
    add("ID", kftInteger, 0);
    add("NAME", kftString, 30);
    add("QTY", kftInteger, 0);
    cursor.CreateTable(&fields, nullptr, nullptr);
    cursor.OpenTable();
    // One buffer serves all rows of both loops; it is allocated here by the caller and has to be
    // handed back with FreeRecordBuffer.
    cursor.CurrentRecord = cursor.NewRecordBuffer();
    auto start = Clock::now();
    // Room for the 30 characters of NAME and a closing zero; the longest text, "item number
    // 100000", takes 18.
    char text[31];
    for (int32_t i = 1; i <= rows; ++i) {
        cursor.BeginInsert();
        cursor.InitRecordBuffer(cursor.CurrentRecord, true);
        cursor.SetFieldData(0, &i, cursor.CurrentRecord);
        const std::string s = "item number " + std::to_string(i);
        // The copy below brings no terminator, so the zeroes left behind it end the string.
        std::memset(text, 0, sizeof text);
        std::memcpy(text, s.data(), s.size());
        cursor.SetFieldData(1, text, cursor.CurrentRecord);
        const int32_t q = i % 97;
        cursor.SetFieldData(2, &q, cursor.CurrentRecord);
        cursor.Post(true);
    }
    timing.append = Seconds(start);
    start = Clock::now();
    // The loop starts with krmNext, so it relies on First leaving the cursor ahead of the first
    // row; otherwise that row would be missing from the checksum.
    cursor.First();
    while (cursor.GetRecord(krmNext) == krrFound) {
        int32_t a = 0, q = 0;
        cursor.GetFieldData(0, &a, cursor.CurrentRecord);
        cursor.GetFieldData(1, text, cursor.CurrentRecord);
        cursor.GetFieldData(2, &q, cursor.CurrentRecord);
        timing.checksum += a + q + static_cast<int64_t>(std::strlen(text));
    }
    timing.scan = Seconds(start);
    cursor.FreeRecordBuffer(cursor.CurrentRecord);
    return timing;
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const int32_t rows = quick ? 10000 : 100000;
    TKVXRuntime runtime;
    TKVXComponentsRuntime components;
    // The process ID keeps runs going on at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kvx-bench-datasets-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "bench.kvx").string();
    {
        // Confined to this block so that the session is destroyed before the database component
        // opens the same file.
        TKVXLocalSession maker;
        maker.DatabaseFileName = file;
        maker.MaxConnections = 10;
        maker.CreateDatabase();
    }
    Timing dataset, direct;
    {
        TKVXDatabase database(nullptr);
        database.SetDatabaseName("bench");
        database.SetDatabaseFileName(file);
        database.SilentMode = true;
        database.Open();
        dataset = ThroughTheDataset(rows);
        // The session belongs to the database, so this has to finish before Close.
        direct = ThroughTheCursor(*database.LocalSession(), rows);
        database.Close();
    }
    std::filesystem::remove_all(folder);
    // Seconds for the whole phase to nanoseconds per row: 0.5 s over 100,000 rows gives 5,000.
    auto perRow = [&](double seconds) { return seconds * 1e9 / rows; };
    std::printf("%d rows, single-user file\n", rows);
    std::printf("%-8s %16s %16s\n", "", "dataset ns/row", "cursor ns/row");
    // A ratio above 1 means the dataset layer took longer than the bare cursor.
    std::printf("%-8s %16.0f %16.0f   ratio %.2f\n", "append", perRow(dataset.append), perRow(direct.append),
                dataset.append / direct.append);
    std::printf("%-8s %16.0f %16.0f   ratio %.2f\n", "scan", perRow(dataset.scan), perRow(direct.scan),
                dataset.scan / direct.scan);
    // Both paths wrote the same values, so unequal sums mean that rows or fields were lost or
    // misread and the timings don't compare like work; the exit code then reports failure.
    if (dataset.checksum != direct.checksum) {
        std::printf("checksums differ: %lld and %lld\n", static_cast<long long>(dataset.checksum),
                    static_cast<long long>(direct.checksum));
        return 1;
    }
    return 0;
}
