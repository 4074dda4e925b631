#pragma once
// The whole-file check as kvxctl check makes it, for tests that look at a file whole: every
// table checked and its pages claimed, then the system files' pages and the free-space maps
// compared with the census.
#include "DiskTableTestSupport.h"
#include "engine/storage/disktable/KVXDiskEngineCheck.h"
#include "engine/storage/file/KVXDiskEngineMapCheck.h"

#include <string>
#include <utility>
#include <vector>

namespace disktabletest {

struct WholeFileCheck {
    std::vector<std::string> problems;
    TKVXFreeSpaceMapSummary maps;
    TKVXPageCensus census;
};

inline WholeFileCheck CheckWholeFile(const std::string& file) {
    WholeFileCheck r;
    TKVXTableAccessSession s(file, false);
    s.Connect();
    std::vector<std::string> names;
    s.GetTableNames(names);
    for (const std::string& n : names) {
        TKVXTableAccessCursor c(s, n);
        c.OpenTable();
        CheckDiskTable(c, r.problems);
        CensusDiskTable(c, r.census, r.problems);
    }
    TKVXDiskPageManager& pm = *s.Db->DiskPageManager();
    TKVXHeaderLockGuard lock(pm, kKVXErrMapCheckLocked);
    CensusSystemFiles(*s.Db, s.SessionId, r.census, r.problems);
    CheckFreeSpaceMaps(pm, r.census, r.problems, r.maps);
    return r;
}

// A new file with the test tables GOODS and PARTS.
inline void MakeGoodsAndPartsFile(const std::string& file) {
    TKVXTableAccessSession s(file, false);
    s.CreateDatabase();
    s.Connect();
    MakeTestTable(s, "GOODS");
    MakeTestTable(s, "PARTS");
}

// The rows of GOODS and PARTS in a file that checks whole with every page in use named by
// something.
inline std::pair<TestRows, TestRows> GoodsAndPartsOfWholeFile(const std::string& file) {
    const WholeFileCheck r = CheckWholeFile(file);
    EXPECT_EQ(r.problems, std::vector<std::string>{});
    EXPECT_EQ(r.maps.Unclaimed, 0) << "first page in use that nothing names: " << r.maps.FirstUnclaimed;
    TKVXTableAccessSession s(file, false);
    s.Connect();
    TKVXTableAccessCursor g(s, "GOODS"), p(s, "PARTS");
    g.OpenTable();
    p.OpenTable();
    return {ReadTestRows(g), ReadTestRows(p)};
}

} // namespace disktabletest
