// Two workstations (two forked processes on one data folder) save 200 new documents each in one
// series at the same time, starting from an empty series: every number from 000001 to 000400 is
// stored exactly once, none is skipped, and each process stored its 200.
#include "DocFixture.h"

#include "app/documents/DocNumbering.h"
#include "support/ChildProcess.h"

#include <set>

namespace {

using namespace doctest;

class DocNumberRace : public DocFixture {};

constexpr int kDocumentsEach = 200;

// One workstation: its own database component, `count` new purchase orders; a save the engine
// refuses for a lock is saved again, as the user would. Sends the number of each document saved.
int Workstation(const std::string& file, const char* name, quortest::Pipe& out) {
    TKVXDatabase database;
    database.SetDatabaseName(name);
    database.SetDatabaseFileName(file);
    database.MultiUser = true;
    database.MaxConnections = 100;
    database.SilentMode = true;
    database.Open();
    docs::TDocStore store(database, docs::DocKind(6));
    int saved = 0;
    for (int attempt = 0; saved < kDocumentsEach && attempt < kDocumentsEach * 50; ++attempt) {
        docs::THeaderRow row;
        row.INV_TYPE = "6";
        row.CUST_NO = "00001";
        row.CUST_NAME = name;
        row.DUE_DATE = "15/03/2553";
        try {
            const docs::TNumberStatus status =
                store.SaveNewHeader(row, "TORD6", []() -> std::optional<std::string> { return "000001"; });
            if (status != docs::TNumberStatus::Allocated) return 2;
        } catch (const std::exception&) {
            continue;  // refused for a lock: the user saves again
        }
        out.Send(std::stoi(row.INV_NO.substr(5)));
        ++saved;
    }
    database.Close();
    return saved == kDocumentsEach ? 0 : 3;
}

TEST_F(DocNumberRace, TwoProcessesNumberOneSeries) {
    // Nothing of the file is open in this process while the children run.
    const std::string file = DatabaseFile();
    quortest::Pipe fromA, fromB;
    quortest::ForkedChild a([&] {
        return Workstation(file, "ws_a", fromA);
    });
    quortest::ForkedChild b([&] {
        return Workstation(file, "ws_b", fromB);
    });
    fromA.CloseWrite();
    fromB.CloseWrite();
    std::vector<int32_t> numbersA, numbersB;
    for (int32_t n; fromA.Receive(n);) numbersA.push_back(n);
    for (int32_t n; fromB.Receive(n);) numbersB.push_back(n);
    ASSERT_EQ(a.Wait(), 0);
    ASSERT_EQ(b.Wait(), 0);
    EXPECT_EQ(numbersA.size(), size_t(kDocumentsEach));
    EXPECT_EQ(numbersB.size(), size_t(kDocumentsEach));
    // Each process's numbers rise; together they are 1..400, each once.
    EXPECT_TRUE(std::is_sorted(numbersA.begin(), numbersA.end()));
    EXPECT_TRUE(std::is_sorted(numbersB.begin(), numbersB.end()));
    std::multiset<int32_t> all(numbersA.begin(), numbersA.end());
    all.insert(numbersB.begin(), numbersB.end());
    std::multiset<int32_t> expected;
    for (int32_t n = 1; n <= 2 * kDocumentsEach; ++n) expected.insert(n);
    EXPECT_EQ(all, expected);
    // How often the series changed hands between the two (a measure of the overlap, not asserted:
    // the scheduler decides it).
    int turns = 0;
    for (size_t i = 1; i < numbersA.size(); ++i)
        if (numbersA[i] != numbersA[i - 1] + 1) ++turns;
    RecordProperty("turns", turns);

    // The stored rows say the same, and each names the process that saved it.
    std::multiset<std::string> stored;
    auto t = CheckTable("Tmpord");
    for (t->First(); !t->Eof(); t->Next()) {
        const std::string number = t->FieldByName("INV_NO")->AsString();
        stored.insert(number);
        const int32_t running = std::stoi(number.substr(5));
        const std::string by = t->FieldByName("CUST_NAME")->AsString();
        const auto& mine = by == "ws_a" ? numbersA : numbersB;
        EXPECT_TRUE(std::find(mine.begin(), mine.end(), running) != mine.end()) << number << " by " << by;
    }
    EXPECT_EQ(stored.size(), size_t(2 * kDocumentsEach));
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()).size(), stored.size());
}

} // namespace
