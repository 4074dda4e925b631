// Conditions that read memo, BLOB and graphic columns, against a brute-force evaluation over a
// model of the table kept in this process. A table of random values (null, empty, short, Thai,
// longer than a page, texts sharing a long prefix; BLOBs null, empty, small and large, some
// compressed) is read through SQL WHERE (plain, ordered both ways, grouped, joined, distinct,
// counted, and in UPDATE and DELETE) and through a table component's filter text and record
// event, walked forward and backward in physical and index order, with the filtered walk's found
// record taken from the walk and read again; on a file shared with another process that changes
// the rows (memo and BLOB values included) between rounds, on a file of one user and on a file
// opened exclusively. The file check finds nothing wrong afterwards.
#include "../dataset/DataSetTestSupport.h"
#include "../repair/RepairSupport.h"

#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace dstest;

namespace {

using Text = std::optional<std::string>;
using Tri = std::optional<bool>;

struct ModelRow {
    int32_t grp = 0;
    Text note, pic, img;
};
using Model = std::map<int32_t, ModelRow>;

// An empty memo or BLOB is stored as no value.
Text Stored(Text v) { return v && v->empty() ? Text{} : v; }

const std::string kThai = "\xA1\xD2\xC3\xA2\xD2\xC2";  // "การขาย" in the Thai code page
const std::string kPrefix(90, 'p');

Text RandomNote(std::mt19937& r) {
    switch (r() % 9) {
    case 0: return std::nullopt;
    case 1: return std::string();
    case 2: return std::string(r() % 2 ? "ab 12" : "cd x");
    case 3: return kThai + " " + std::to_string(r() % 20);
    case 4: return kPrefix + std::to_string(r() % 3);
    case 5: {
        // Over a page.
        std::string s;
        while (s.size() < 5000 + r() % 9000) s += "line " + std::to_string(r() % 1000) + (r() % 7 ? " " : " x ");
        if (r() % 2) s += kThai;
        return s;
    }
    default: {
        std::string s;
        for (int n = 1 + r() % 12; n > 0; --n) s += "abx12 \xA1"[r() % 7];
        return s;
    }
    }
}

Text RandomBlob(std::mt19937& r) {
    switch (r() % 6) {
    case 0:
    case 1: return std::nullopt;
    case 2: return std::string();
    case 3: {
        std::string s(1 + r() % 40, '\0');
        for (char& c : s) c = static_cast<char>(r());
        return s;
    }
    default: {
        std::string s(3000 + r() % 60000, '\0');
        for (char& c : s) c = static_cast<char>(r() % 4 ? 'q' : r());
        return s;
    }
    }
}

// One atom of a condition: its text (the table's alias in place of "$") and its value on a row.
struct Atom {
    std::string text;
    std::function<Tri(int32_t, const ModelRow&)> holds;
};

std::vector<Atom> Atoms() {
    auto contains = [](const char* part) {
        return [part](int32_t, const ModelRow& row) -> Tri {
            if (!row.note) return std::nullopt;
            return row.note->find(part) != std::string::npos;
        };
    };
    auto longer = [](size_t n) {
        return [n](int32_t, const ModelRow& row) -> Tri {
            if (!row.note) return std::nullopt;
            return row.note->size() > n;
        };
    };
    auto upperIs = [](const std::string& target) {
        return [target](int32_t, const ModelRow& row) -> Tri {
            if (!row.note) return std::nullopt;
            std::string up = *row.note;
            for (char& c : up)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            return up == target;
        };
    };
    return {
        {"$NOTE like '%x%'", contains("x")},
        {"$NOTE like '%1%'", contains("1")},
        {"$NOTE like '%\xA1%'", contains("\xA1")},
        {"$NOTE like '" + kPrefix + "%'",
         [](int32_t, const ModelRow& row) -> Tri {
             if (!row.note) return std::nullopt;
             return row.note->rfind(kPrefix, 0) == 0;
         }},
        {"$NOTE is null", [](int32_t, const ModelRow& row) -> Tri { return !row.note; }},
        {"$NOTE is not null", [](int32_t, const ModelRow& row) -> Tri { return row.note.has_value(); }},
        {"$PIC is null", [](int32_t, const ModelRow& row) -> Tri { return !row.pic; }},
        {"$PIC is not null", [](int32_t, const ModelRow& row) -> Tri { return row.pic.has_value(); }},
        {"$IMG is not null", [](int32_t, const ModelRow& row) -> Tri { return row.img.has_value(); }},
        {"length($NOTE) > 6", longer(6)},
        {"length($NOTE) > 5000", longer(5000)},
        {"upper($NOTE) = 'AB 12'", upperIs("AB 12")},
        {"$NOTE = 'cd x'",
         [](int32_t, const ModelRow& row) -> Tri {
             if (!row.note) return std::nullopt;
             return *row.note == "cd x";
         }},
        {"$ID > 30", [](int32_t id, const ModelRow&) -> Tri { return id > 30; }},
        {"$ID < 20", [](int32_t id, const ModelRow&) -> Tri { return id < 20; }},
        {"$GRP = 2", [](int32_t, const ModelRow& row) -> Tri { return row.grp == 2; }},
    };
}

Tri And(Tri a, Tri b) {
    if (a == false || b == false) return false;
    if (a && b) return true;
    return std::nullopt;
}
Tri Or(Tri a, Tri b) {
    if (a == true || b == true) return true;
    if (a && b) return false;
    return std::nullopt;
}

// A random condition: one to three atoms, joined by AND and OR as SQL reads them (AND first).
struct Condition {
    std::string text;
    std::function<bool(int32_t, const ModelRow&)> holds;
    std::string For(const std::string& alias) const {
        std::string t = text;
        for (size_t at = t.find('$'); at != std::string::npos; at = t.find('$', at)) t.replace(at, 1, alias);
        return t;
    }
};

Condition RandomCondition(std::mt19937& r) {
    static const std::vector<Atom> atoms = Atoms();
    // OR over groups of atoms joined by AND; the first atom always reads a memo or BLOB column.
    std::vector<std::vector<const Atom*>> groups{{&atoms[r() % 13]}};
    for (int extra = static_cast<int>(r() % 3); extra > 0; --extra) {
        const Atom* atom = &atoms[r() % atoms.size()];
        if (r() % 2)
            groups.back().push_back(atom);
        else
            groups.push_back({atom});
    }
    Condition c;
    for (size_t g = 0; g < groups.size(); ++g)
        for (size_t k = 0; k < groups[g].size(); ++k)
            c.text += std::string(g + k == 0 ? "" : k == 0 ? " or " : " and ") + groups[g][k]->text;
    c.holds = [groups](int32_t id, const ModelRow& row) {
        Tri any = false;
        for (const auto& group : groups) {
            Tri all = true;
            for (const Atom* atom : group) all = And(all, atom->holds(id, row));
            any = Or(any, all);
        }
        return any == true;
    };
    return c;
}

std::string Show(const Text& v) { return v ? "<" + *v + ">" : "NULL"; }

// Changes of one round, the same in whichever process makes them.
struct Change {
    enum Kind { Insert, Update, Delete } kind;
    int32_t id;
    ModelRow row;
};

std::vector<Change> ChangesFor(uint32_t round) {
    std::mt19937 r(round * 7717u + 3u);
    std::vector<Change> changes;
    for (int i = 0; i < 6; ++i) {
        Change c{Change::Insert, static_cast<int32_t>(1000 * round + i), {}};
        c.row = {static_cast<int32_t>(r() % 4), RandomNote(r), RandomBlob(r), RandomBlob(r)};
        changes.push_back(c);
    }
    for (int i = 0; i < 8; ++i) {
        Change c{Change::Update, static_cast<int32_t>(r() % 70), {}};
        c.row = {static_cast<int32_t>(r() % 4), RandomNote(r), RandomBlob(r), RandomBlob(r)};
        changes.push_back(c);
    }
    for (int i = 0; i < 3; ++i) changes.push_back({Change::Delete, static_cast<int32_t>(r() % 70), {}});
    return changes;
}

class FilterBlobTest : public DataSetTest {
protected:
    FilterBlobTest() : DataSetTest("filter-blob") {}
    ~FilterBlobTest() override {
        TKVXTableData::ReadFoundRecordAgain = false;
        TKVXLocalCursor::ReadBlobRecordAgain = false;
    }

    void CreateTable(const std::string& databaseName) {
        TKVXTable t(&owner_);
        t.SetDatabaseName(databaseName);
        t.SetTableName("F_MEMO");
        auto add = [&](const char* name, KVXFieldType type) {
            TKVXAdvFieldDef* d = t.AdvFieldDefs().Add();
            d->Name = name;
            d->FieldType = type;
            return d;
        };
        add("ID", kftInteger)->Required = true;
        add("GRP", kftInteger);
        add("NOTE", kftMemo);
        TKVXAdvFieldDef* pic = add("PIC", kftBlob);
        pic->BlobCompressionAlgorithm = 1;
        pic->BlobCompressionMode = 6;
        add("IMG", kftGraphic);
        t.AdvIndexDefs().AddIndexDef("idxPrimaryKey", "ID", "", "", "", false, fw::ixPrimary | fw::ixUnique);
        t.AdvIndexDefs().AddIndexDef("idxGrp", "GRP", "", "", "", false, 0);
        t.CreateTable();
        TKVXQuery q(&owner_);
        q.SetDatabaseName(databaseName);
        q.SetSQLText("create table F_GRP (GID integer, GNAME varchar(10))");
        q.ExecSQL();
        for (int32_t g = 0; g < 10; ++g)
            if (GroupName(g)) {
                q.SetSQLText("insert into F_GRP (GID, GNAME) values (" + std::to_string(g) + ", '" + *GroupName(g) + "')");
                q.ExecSQL();
            }
    }

    static Text GroupName(int32_t grp) {
        if (grp == 2 || grp > 6) return std::nullopt;
        return "g" + std::to_string(grp);
    }

    static void SetText(fw::TParam* p, const Text& v, bool memo) {
        if (!v) {
            p->SetDataType(memo ? fw::ftString : fw::ftBlob);
            p->Clear();
        } else if (memo) {
            p->SetAsString(*v);
        } else {
            p->SetAsBlob(*v);
        }
    }

    // A change through SQL with parameters; rows affected.
    int32_t Apply(const std::string& databaseName, const Change& c) {
        TKVXQuery q(&owner_);
        q.SetDatabaseName(databaseName);
        if (c.kind == Change::Delete) {
            q.SetSQLText("delete from F_MEMO where ID = :ID");
        } else {
            q.SetSQLText(c.kind == Change::Insert
                             ? "insert into F_MEMO (ID, GRP, NOTE, PIC, IMG) values (:ID, :GRP, :NOTE, :PIC, :IMG)"
                             : "update F_MEMO set GRP = :GRP, NOTE = :NOTE, PIC = :PIC, IMG = :IMG where ID = :ID");
            q.ParamByName("GRP")->SetAsInteger(c.row.grp);
            SetText(q.ParamByName("NOTE"), c.row.note, true);
            SetText(q.ParamByName("PIC"), c.row.pic, false);
            SetText(q.ParamByName("IMG"), c.row.img, false);
        }
        q.ParamByName("ID")->SetAsInteger(c.id);
        q.ExecSQL();
        return q.RowsAffected();
    }

    static void ApplyToModel(Model& model, const Change& c) {
        ModelRow stored = c.row;
        stored.note = Stored(stored.note);
        stored.pic = Stored(stored.pic);
        stored.img = Stored(stored.img);
        switch (c.kind) {
        case Change::Insert: model[c.id] = stored; break;
        case Change::Update:
            if (model.count(c.id)) model[c.id] = stored;
            break;
        case Change::Delete: model.erase(c.id); break;
        }
    }

    // The rows of a SELECT, each as its values joined, or the error.
    std::vector<std::string> Select(const std::string& sql) {
        TKVXQuery q(&owner_);
        q.SetDatabaseName("d_blob");
        q.SetSQLText(sql);
        std::vector<std::string> rows;
        try {
            q.Open();
            for (q.First(); !q.Eof(); q.Next()) {
                std::string line;
                for (int i = 0; i < q.FieldCount(); ++i) {
                    fw::TField* f = q.Fields()[i];
                    line += (f->IsNull() ? std::string("NULL") : "<" + f->AsString() + ">") + "|";
                }
                rows.push_back(line);
            }
            q.Close();
        } catch (const std::exception& e) {
            rows = {std::string("error ") + e.what()};
        }
        return rows;
    }

    static std::string Num(int64_t n) { return "<" + std::to_string(n) + ">|"; }

    // One random statement and what brute force over the model gives for it. `ordered`: the
    // statement fixes the order of its rows.
    void RandomSelect(std::mt19937& r, const Model& model, std::string& sql, std::vector<std::string>& expected,
                      bool& ordered) {
        const int shape = static_cast<int>(r() % 8);
        const Condition c = RandomCondition(r);
        ordered = false;
        expected.clear();
        std::vector<int32_t> ids;
        for (const auto& [id, row] : model)
            if (c.holds(id, row)) ids.push_back(id);
        switch (shape) {
        case 0:
        case 1:
            sql = "select ID, GRP, NOTE, PIC, IMG from F_MEMO where " + c.For("");
            for (int32_t id : ids) {
                const ModelRow& row = model.at(id);
                expected.push_back(Num(id) + Num(row.grp) + Show(row.note) + "|" + Show(row.pic) + "|" +
                                   Show(row.img) + "|");
            }
            break;
        case 2:
            sql = "select ID, NOTE from F_MEMO where " + c.For("") + " order by ID desc";
            ordered = true;
            for (auto it = ids.rbegin(); it != ids.rend(); ++it)
                expected.push_back(Num(*it) + Show(model.at(*it).note) + "|");
            break;
        case 3:
            sql = "select ID, PIC from F_MEMO where " + c.For("") + " order by ID";
            ordered = true;
            for (int32_t id : ids) expected.push_back(Num(id) + Show(model.at(id).pic) + "|");
            break;
        case 4: {
            sql = "select GRP, count(*) from F_MEMO where " + c.For("") + " group by GRP";
            std::map<int32_t, int64_t> counts;
            for (int32_t id : ids) ++counts[model.at(id).grp];
            for (const auto& [g, n] : counts) expected.push_back(Num(g) + Num(n));
            break;
        }
        case 5: {
            sql = "select distinct GRP from F_MEMO where " + c.For("");
            std::map<int32_t, int64_t> seen;
            for (int32_t id : ids) seen[model.at(id).grp] = 1;
            for (const auto& [g, n] : seen) expected.push_back(Num(g));
            break;
        }
        case 6:
            // Joined with a table of group names that lacks some groups.
            sql = "select ID, GNAME, NOTE from F_MEMO, F_GRP where GRP = GID and (" + c.For("") + ")";
            for (int32_t id : ids) {
                const ModelRow& row = model.at(id);
                if (GroupName(row.grp)) expected.push_back(Num(id) + "<" + *GroupName(row.grp) + ">|" + Show(row.note) + "|");
            }
            break;
        default:
            sql = "select count(*) from F_MEMO where " + c.For("");
            expected.push_back(Num(static_cast<int64_t>(ids.size())));
            break;
        }
    }

    // The IDs a table component's walk shows, forward or backward.
    static std::vector<int32_t> Walk(TKVXTable& t, bool forward) {
        std::vector<int32_t> ids;
        if (forward) {
            for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName("ID")->AsInteger());
        } else {
            for (t.Last(); !t.Bof(); t.Prior()) ids.push_back(t.FieldByName("ID")->AsInteger());
        }
        return ids;
    }

    // Filter texts and record events over the memo and BLOB columns, in physical and index order,
    // forward and backward; the values shown are those of the row.
    void CheckDataSetFilters(std::mt19937& r, const Model& model, const std::string& where) {
        for (const char* index : {"", "idxPrimaryKey"}) {
            auto t = std::make_unique<TKVXTable>(&owner_);
            t->SetDatabaseName("d_blob");
            t->SetTableName("F_MEMO");
            t->SetIndexName(index);
            t->Open();
            const Condition c = RandomCondition(r);
            std::vector<int32_t> expected;
            for (const auto& [id, row] : model)
                if (c.holds(id, row)) expected.push_back(id);
            t->SetFilter(c.For(""));
            t->SetFiltered(true);
            for (bool forward : {true, false}) {
                std::vector<int32_t> seen = Walk(*t, forward);
                if (!forward) std::reverse(seen.begin(), seen.end());
                if (!*index) std::sort(seen.begin(), seen.end());
                ASSERT_EQ(seen, expected) << where << " filter " << c.text << " index '" << index << "' "
                                          << (forward ? "forward" : "backward");
            }
            // The record event reads the memo and the BLOB of the record it is asked about.
            const size_t part = r() % 3;
            auto accepts = [part](const Text& note, const Text& pic) {
                if (part == 0) return note && note->find('x') != std::string::npos;
                if (part == 1) return pic && pic->size() > 100;
                return (note && note->size() > 8) != (pic.has_value());
            };
            t->SetFilter("");
            t->SetOnFilterRecord([&](fw::TDataSet* ds, bool& accept) {
                fw::TField* note = ds->FieldByName("NOTE");
                fw::TField* pic = ds->FieldByName("PIC");
                accept = accepts(note->IsNull() ? Text{} : Text{note->AsString()},
                                 pic->IsNull() ? Text{} : Text{pic->AsString()});
            });
            expected.clear();
            for (const auto& [id, row] : model)
                if (accepts(row.note, row.pic)) expected.push_back(id);
            t->SetFiltered(false);
            t->SetFiltered(true);
            for (bool forward : {true, false}) {
                std::vector<int32_t> seen = Walk(*t, forward);
                if (!forward) std::reverse(seen.begin(), seen.end());
                if (!*index) std::sort(seen.begin(), seen.end());
                ASSERT_EQ(seen, expected) << where << " record event " << part << " index '" << index << "' "
                                          << (forward ? "forward" : "backward");
            }
            // The values of the rows shown are the rows' own.
            for (t->First(); !t->Eof(); t->Next()) {
                const ModelRow& row = model.at(t->FieldByName("ID")->AsInteger());
                fw::TField* note = t->FieldByName("NOTE");
                ASSERT_EQ(note->IsNull() ? Text{} : Text{note->AsString()}, row.note) << where;
            }
            t->Close();
        }
    }

    // Rows as the table holds them, read without any condition, against the model.
    void ExpectTableIs(const Model& model, const std::string& where) {
        std::vector<std::string> expected;
        for (const auto& [id, row] : model)
            expected.push_back(Num(id) + Num(row.grp) + Show(row.note) + "|" + Show(row.pic) + "|" + Show(row.img) +
                               "|");
        ASSERT_EQ(Select("select ID, GRP, NOTE, PIC, IMG from F_MEMO order by ID"), expected) << where;
    }

    void Play(FileMode mode, const std::string& name) {
        const std::string file = Path(name + ".kvx");
        comptest::MakeDatabase(file);
        Model model;
        std::mt19937 r(static_cast<uint32_t>(name.size()) * 101u + 5u);
        {
            auto setup = OpenAs(file, "d_blob", mode);
            CreateTable("d_blob");
            for (int32_t id = 0; id < 60; ++id) {
                Change c{Change::Insert, id, {static_cast<int32_t>(r() % 4), RandomNote(r), RandomBlob(r), RandomBlob(r)}};
                Apply("d_blob", c);
                ApplyToModel(model, c);
            }
            setup->Close();
        }
        std::unique_ptr<OtherWorkstation> other;
        if (mode == FileMode::Shared) {
            other = StartOtherWorkstation(file, [&](int32_t round) {
                for (const Change& c : ChangesFor(static_cast<uint32_t>(round))) Apply("other", c);
                return 0;
            });
            ASSERT_TRUE(other->Started());
        }
        auto database = OpenAs(file, "d_blob", mode);
        ASSERT_NO_FATAL_FAILURE(ExpectTableIs(model, name + " at the start"));
        int64_t rowsSeen = 0;
        for (uint32_t round = 1; round <= 5; ++round) {
            const std::string where = name + " round " + std::to_string(round);
            for (int q = 0; q < 24; ++q) {
                TKVXTableData::ReadFoundRecordAgain = q % 2 == 1;
                std::string sql;
                std::vector<std::string> expected;
                bool ordered = false;
                RandomSelect(r, model, sql, expected, ordered);
                std::vector<std::string> rows = Select(sql);
                if (!ordered) std::sort(rows.begin(), rows.end());
                if (!ordered) std::sort(expected.begin(), expected.end());
                ASSERT_EQ(rows, expected) << sql << " " << where << " read again " << (q % 2);
                rowsSeen += static_cast<int64_t>(rows.size());
            }
            for (int q = 0; q < 2; ++q) {
                TKVXTableData::ReadFoundRecordAgain = q == 1;
                ASSERT_NO_FATAL_FAILURE(CheckDataSetFilters(r, model, where));
            }
            // Changes whose WHERE reads the memo and BLOB columns.
            {
                const Condition c = RandomCondition(r);
                TKVXTableData::ReadFoundRecordAgain = round % 2 == 0;
                TKVXQuery q(&owner_);
                q.SetDatabaseName("d_blob");
                int32_t expected = 0;
                if (round % 2) {
                    q.SetSQLText("update F_MEMO set GRP = GRP + 1, NOTE = 'cd x' where " + c.For(""));
                    for (auto& [id, row] : model)
                        if (c.holds(id, row)) {
                            ++row.grp;
                            row.note = "cd x";
                            ++expected;
                        }
                } else {
                    q.SetSQLText("delete from F_MEMO where " + c.For(""));
                    for (auto it = model.begin(); it != model.end();)
                        if (c.holds(it->first, it->second)) {
                            it = model.erase(it);
                            ++expected;
                        } else {
                            ++it;
                        }
                }
                q.ExecSQL();
                EXPECT_EQ(q.RowsAffected(), expected) << c.text << " " << where;
            }
            TKVXTableData::ReadFoundRecordAgain = false;
            // The other process's changes, or this connection's own on a file it has alone.
            if (other) {
                ASSERT_EQ(other->Ask(static_cast<int32_t>(round)), 0);
            } else {
                for (const Change& c : ChangesFor(round)) Apply("d_blob", c);
            }
            for (const Change& c : ChangesFor(round)) ApplyToModel(model, c);
            ASSERT_NO_FATAL_FAILURE(ExpectTableIs(model, where));
        }
        EXPECT_GT(rowsSeen, 300) << "the statements should give rows to compare";
        database->Close();
        if (other) {
            EXPECT_EQ(other->Finish(), 0);
        }
        std::string report;
        EXPECT_EQ(reptest::CheckFile(file, &report), 0) << report;
    }
};

TEST_F(FilterBlobTest, ConditionsOnMemoAndBlobColumnsGiveTheRowsOfABruteForceEvaluation) {
    ASSERT_NO_FATAL_FAILURE(Play(FileMode::Shared, "shared"));
    ASSERT_NO_FATAL_FAILURE(Play(FileMode::SingleUser, "single"));
    ASSERT_NO_FATAL_FAILURE(Play(FileMode::Exclusive, "exclusive"));
}

// A stream the application holds open on its record's memo or BLOB keeps its value while a
// condition on the same cursor reads that column (a look-up by the memo, a filter's record
// count): the condition closes only the streams it opened.
TEST_F(FilterBlobTest, AHeldStreamKeepsItsValueWhileAConditionReadsItsColumn) {
    for (FileMode mode : {FileMode::Shared, FileMode::SingleUser}) {
        const std::string name = mode == FileMode::Shared ? "held-shared" : "held-single";
        const std::string file = Path(name + ".kvx");
        comptest::MakeDatabase(file);
        auto database = OpenAs(file, "d_blob", mode);
        CreateTable("d_blob");
        std::mt19937 r(77);
        std::string note;
        while (note.size() < 20000) note += "line " + std::to_string(r() % 1000) + " x ";
        std::string pic(30000, 'q');
        for (size_t i = 0; i < pic.size(); i += 3) pic[i] = static_cast<char>(r());
        for (int32_t id = 0; id < 3; ++id)
            Apply("d_blob", {Change::Insert, id, {id, note + std::to_string(id), pic + std::to_string(id), Text{}}});
        TKVXTable t(&owner_);
        t.SetDatabaseName("d_blob");
        t.SetTableName("F_MEMO");
        t.SetIndexName("idxPrimaryKey");
        t.Open();
        t.First();
        for (const char* column : {"NOTE", "PIC"}) {
            const std::string expected = std::string(column) == "NOTE" ? note + "0" : pic + "0";
            std::unique_ptr<fw::TStream> held = t.CreateBlobStream(t.FieldByName(column), fw::bmRead);
            std::string read(100, '\0');
            ASSERT_EQ(held->Read(read.data(), 100), 100) << name << " " << column;
            // Conditions on the same cursor that read the held stream's column.
            const fw::Variant found = t.Lookup("NOTE", fw::Variant(std::string("no such note")), "ID");
            EXPECT_TRUE(found.IsNull()) << name;
            t.SetFilter(std::string(column) + " is not null");
            t.SetFiltered(true);
            EXPECT_EQ(t.RecordCount(), 3) << name << " " << column;
            char chunk[4096];
            for (int32_t n; (n = held->Read(chunk, sizeof chunk)) > 0;) read.append(chunk, static_cast<size_t>(n));
            EXPECT_EQ(read.size(), expected.size()) << name << " " << column;
            EXPECT_TRUE(read == expected) << name << " " << column << ": the held stream lost its value";
            held.reset();
            t.SetFiltered(false);
        }
        t.Close();
        database->Close();
    }
}

// The memo and BLOB values of a statement's rows, on a shared file, come from the record the
// walk read under the statement's read lock instead of from the record read again: the same
// rows as reading it again (and as a brute-force evaluation), while another process changes
// the rows between statements, and one record read per row instead of one more per value.
TEST_F(FilterBlobTest, ResultBlobsComeFromTheRecordReadUnderTheStatementsLock) {
    const std::string file = Path("once.kvx");
    comptest::MakeDatabase(file);
    Model model;
    std::mt19937 r(4242);
    {
        auto setup = OpenAs(file, "d_blob", FileMode::Shared);
        CreateTable("d_blob");
        for (int32_t id = 0; id < 60; ++id) {
            Change c{Change::Insert, id, {static_cast<int32_t>(r() % 4), RandomNote(r), RandomBlob(r), RandomBlob(r)}};
            Apply("d_blob", c);
            ApplyToModel(model, c);
        }
        setup->Close();
    }
    auto other = StartOtherWorkstation(file, [&](int32_t round) {
        for (const Change& c : ChangesFor(static_cast<uint32_t>(round))) Apply("other", c);
        return 0;
    });
    ASSERT_TRUE(other->Started());
    auto database = OpenAs(file, "d_blob", FileMode::Shared);
    for (uint32_t round = 1; round <= 4; ++round) {
        const std::string where = "round " + std::to_string(round);
        for (int q = 0; q < 16; ++q) {
            std::string sql;
            std::vector<std::string> expected;
            bool ordered = false;
            RandomSelect(r, model, sql, expected, ordered);
            std::vector<std::string> both[2];
            for (int again = 0; again < 2; ++again) {
                TKVXLocalCursor::ReadBlobRecordAgain = again == 1;
                both[again] = Select(sql);
            }
            TKVXLocalCursor::ReadBlobRecordAgain = false;
            ASSERT_EQ(both[0], both[1]) << sql << " " << where;
            if (!ordered) std::sort(both[0].begin(), both[0].end());
            if (!ordered) std::sort(expected.begin(), expected.end());
            ASSERT_EQ(both[0], expected) << sql << " " << where;
        }
        // Every column read: the records the statement reads, both ways.
        int64_t values = 0;
        for (const auto& [id, row] : model) values += row.note.has_value() + row.pic.has_value() + row.img.has_value();
        ASSERT_GT(values, 20);
        const std::string all = "select ID, NOTE, PIC, IMG from F_MEMO";
        int64_t reads[2] = {};
        for (int again = 0; again < 2; ++again) {
            TKVXLocalCursor::ReadBlobRecordAgain = again == 1;
            const int64_t before = TKVXLocalCursor::RecordReads;
            ASSERT_EQ(Select(all).size(), model.size()) << where;
            reads[again] = TKVXLocalCursor::RecordReads - before;
        }
        TKVXLocalCursor::ReadBlobRecordAgain = false;
        const auto rows = static_cast<int64_t>(model.size());
        // The walk's reads (one a row and the one past the end) and a few of the statement's own.
        EXPECT_LE(reads[0], rows + 5) << where << " read again: " << reads[1];
        EXPECT_GE(reads[1], rows + values) << where;
        ASSERT_EQ(other->Ask(static_cast<int32_t>(round)), 0);
        for (const Change& c : ChangesFor(round)) ApplyToModel(model, c);
    }
    database->Close();
    EXPECT_EQ(other->Finish(), 0);
}

} // namespace
