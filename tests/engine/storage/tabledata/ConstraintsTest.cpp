// The constraint manager: NOT NULL, CHECK, UNIQUE and PRIMARY KEY checks with their codes and
// texts, default names, and the constraints that come and go with indexes.
#include "TableDataTestSupport.h"

#include <regex>

using namespace tabledatatest;

namespace {

// The values are field positions and must follow the order in which the fixture adds the fields,
// because SetInt takes them as indexes.
enum Field { kP1 = 0, kP2 = 1, kU = 2, kN = 3, kV = 4 };

TKVXVariant IntegerValue(int32_t v) {
    TKVXVariant value(btInteger);
    value.SetAsInteger(v);
    return value;
}

// Every test starts with an empty table of five integer fields, a primary index over P1 and P2, a
// unique index on U, and one constraint of each kind. The tests call the constraint manager
// directly with a record built in the cursor, or go through the table when definitions change.
class Constraints : public ::testing::Test {
protected:
    Constraints() : session(0) {
        db.PageManager = std::make_unique<MemoryPageManager>(512, 40);
        table = new TestTableData(&db, db.PageManager.get());
        db.AddTableData(table);
        TKVXFieldDefs fields;
        for (const char* name : {"P1", "P2", "U", "N", "V"}) AddField(fields, name, kftInteger);
        TKVXIndexDefs indexes;
        AddIndex(indexes, {"PK", {"P1", "P2"}, {}, false, true});
        AddIndex(indexes, {"UQ", {"U"}, {}, true, false});
        TKVXConstraintDefs constraints;
        // The order in which the constraints are added fixes their places, which tests use as
        // Items(0) to Items(3): primary, unique, not null, check.
        auto* pk = constraints.AddPrimary();
        pk->Name = "PK_T";
        // For primary and unique constraints the target is an index, while the not null and check
        // constraints below name a field.
        pk->TargetName = "PK";
        pk->Columns = {{"P1", 0}, {"P2", 0}};
        auto* unique = constraints.AddUnique();
        unique->Name = "U_T";
        unique->TargetName = "UQ";
        unique->Columns = {{"U", 0}};
        // This constraint and the check get no name on purpose, so that the manager has to make up
        // the default names.
        constraints.AddNotNull()->TargetName = "N";
        auto* check = constraints.AddCheck();
        check->TargetName = "V";
        check->MinValue = IntegerValue(1);
        check->MaxValue = IntegerValue(10);
        table->CreateTable(nullptr, fields, indexes, constraints);
        cursor = std::make_unique<TestCursor>(*table, session);
    }

    // The record values P1, P2, U, N, V.
    void Fill(const std::vector<std::optional<int32_t>>& values) {
        // Clearing first keeps values of the previous case from leaking into a record filled from
        // a shorter list.
        cursor->ClearRecord();
        for (size_t i = 0; i < values.size(); ++i) cursor->SetInt(static_cast<int32_t>(i), values[i]);
    }
    // Checks a record as if it were about to be inserted, but stores nothing, so cases can reuse
    // the same keys. The result is the native error code, or 0 when the record passes.
    int32_t CheckInsert(const std::vector<std::optional<int32_t>>& values, std::string* message = nullptr) {
        Fill(values);
        return NativeErrorOf(
            [&] {
                // An insert has no record id and no old record yet, hence the empty id and the
                // null pointer. The update checks in DuplicateKeys pass false together with the
                // real id and the old record.
                table->ConstraintManager->CheckRecord(0, cursor->CurrentRecord, true, KVXRecordId{}, true, nullptr);
            },
            message);
    }
    TKVXBaseConstraintManager& Manager() { return *table->ConstraintManager; }

    TestDatabaseData db;
    TestSession session;
    TestTableData* table = nullptr;
    // Members are destroyed in reverse order, so the cursor goes first, while the table and the
    // session it refers to still exist.
    std::unique_ptr<TestCursor> cursor;
};

} // namespace

TEST_F(Constraints, DefinitionsAreResolvedAndNamed) {
    const TKVXConstraintDefs& defs = Manager().ConstraintDefs;
    ASSERT_EQ(defs.Count(), 4);
    // Definitions are written with names, and creating the table turns these into object ids. The
    // id must be that of the index or field the name stood for.
    EXPECT_EQ(defs.Items(0)->TargetId, table->IndexManager->IndexDefs.FindByName("PK")->ObjectId);
    const auto* pk = static_cast<const TKVXConstraintDefUnique*>(defs.Items(0));
    EXPECT_EQ(pk->Columns[1].FieldId, table->FieldManager->FieldDefs.FindByName("P2")->ObjectId);
    // A default name is built from the kind, the table and the field, joined by dollar signs.
    EXPECT_EQ(defs.Items(2)->Name, "$C_NotNull$T$N");
    EXPECT_EQ(defs.Items(3)->Name, "$C_Check$T$V");
    EXPECT_EQ(defs.Items(2)->TableName, "T");
    EXPECT_EQ(defs.Items(3)->TargetId, table->FieldManager->FieldDefs.FindByName("V")->ObjectId);
}

TEST_F(Constraints, RecordChecks) {
    struct Case {
        std::vector<std::optional<int32_t>> values;
        int32_t code;
        const char* message;
    };
    // Both limits of the check are inclusive: 1 and 10 pass, 0 and 11 fail. A null V passes too,
    // since there is no value to compare.
    const std::vector<Case> cases = {
        {{1, 1, 1, 1, 5}, 0, ""},
        {{1, std::nullopt, 1, 1, 5}, 0, ""}, // one key column null: the key is not null
        {{std::nullopt, std::nullopt, 1, 1, 5},
         30330,
         "Constraint 'PK_T' violated. Value in field 'P1,P2' cannot be null"},
        {{1, 1, 1, std::nullopt, 5}, 30026, "Constraint '$C_NotNull$T$N' violated. Value in field 'N' cannot be null"},
        {{1, 1, 1, 1, 1}, 0, ""},
        {{1, 1, 1, 1, 10}, 0, ""},
        {{1, 1, 1, 1, std::nullopt}, 0, ""},
        {{1, 1, 1, 1, 0}, 30029, "Constraint '$C_Check$T$V' violated. Value in field 'V' cannot be lower than '1'"},
        {{1, 1, 1, 1, 11}, 30030, "Constraint '$C_Check$T$V' violated. Value in field 'V' cannot be greater than '10'"},
    };
    for (const Case& c : cases) {
        std::string message;
        EXPECT_EQ(CheckInsert(c.values, &message), c.code) << message;
        if (c.code != 0) {
            // Only the start is compared, because the full text may go on after the constraint's
            // own message.
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
            // Without the raise flag the same record is refused quietly.
            EXPECT_FALSE(Manager().CheckRecord(0, cursor->CurrentRecord, false, KVXRecordId{}, true, nullptr));
        }
    }
}

TEST_F(Constraints, DuplicateKeys) {
    // An empty table holds no duplicate.
    EXPECT_EQ(CheckInsert({1, 1, 7, 1, 5}), 0);
    cursor->Insert({1, 1, 7, 1, 5});
    cursor->Insert({1, 2, 8, 1, 5});

    std::string message;
    // U = 9 is unused, so the repeated pair (1, 1) alone causes the refusal. In the next case the
    // pair (2, 1) is new and U = 8 belongs to the second record.
    EXPECT_EQ(CheckInsert({1, 1, 9, 1, 5}, &message), 30319);
    EXPECT_EQ(message.rfind("Primary Key constraint 'PK_T' violated. Duplicate found.", 0), 0u) << message;
    EXPECT_EQ(CheckInsert({2, 1, 8, 1, 5}, &message), 30320);
    EXPECT_EQ(message.rfind("Constraint unique 'U_T' violated. Duplicate found.", 0), 0u) << message;
    EXPECT_EQ(CheckInsert({2, 1, 9, 1, 5}), 0);

    // An update that keeps its keys never finds itself; one that takes another's key does.
    cursor->First();
    ASSERT_EQ(table->GetRecord(cursor.get(), krmNext), krrFound);
    // The old record needs a buffer of its own, because SetInt changes CurrentRecord in place. The
    // cursor allocates it and must also release it, at the end of the test.
    uint8_t* old = cursor->NewRecordBuffer();
    std::memcpy(old, cursor->CurrentRecord, static_cast<size_t>(cursor->RecordBufferSize));
    cursor->SetInt(kV, 6);
    // Keys (1, 1) and 7 are already in the indexes under this very record, so the check must not
    // count that entry as a duplicate.
    EXPECT_TRUE(Manager().CheckRecord(0, cursor->CurrentRecord, true, cursor->CurrentRecordId, false, old));
    cursor->SetInt(kU, 8);
    EXPECT_EQ(NativeErrorOf([&] {
                  Manager().CheckRecord(0, cursor->CurrentRecord, true, cursor->CurrentRecordId, false, old);
              }),
              30320);
    // U goes back to the record's own 7 first. The changed P2 then gives the pair (1, 2) of the
    // second record, so the error can come from the primary key alone.
    cursor->SetInt(kU, 7);
    cursor->SetInt(kP2, 2);
    EXPECT_EQ(NativeErrorOf([&] {
                  Manager().CheckRecord(0, cursor->CurrentRecord, true, cursor->CurrentRecordId, false, old);
              }),
              30319);
    cursor->FreeRecordBuffer(old);
}

TEST_F(Constraints, UnnamedConstraintsOnOneFieldGetDistinctNames) {
    TKVXConstraintDefs more;
    more.AddNotNull()->TargetName = "U";
    more.AddNotNull()->TargetName = "U";
    // CreateConstraints replaces the existing set: the count afterwards is 2, not 4 + 2.
    table->CreateConstraints(more);
    const TKVXConstraintDefs& defs = Manager().ConstraintDefs;
    ASSERT_EQ(defs.Count(), 2);
    EXPECT_EQ(defs.Items(0)->Name, "$C_NotNull$T$U");
    // The first constraint takes the plain default name. The second finds it in use and gets one
    // to five digits appended, and their value is not fixed, so the test matches a pattern.
    EXPECT_TRUE(std::regex_match(defs.Items(1)->Name, std::regex(R"(\$C_NotNull\$T\$U[0-9]{1,5})")))
        << defs.Items(1)->Name;
    EXPECT_NE(defs.Items(0)->ObjectId, defs.Items(1)->ObjectId);
}

// A constraint type the engine does not know is refused before anything changes; so are
// constraints that name a missing index or field.
TEST_F(Constraints, RefusedDefinitions) {
    class OtherConstraint : public TKVXConstraintDef {
    public:
        OtherConstraint() : TKVXConstraintDef(1) {}
    };
    TKVXConstraintDefs defs;
    defs.Add(std::make_unique<OtherConstraint>());
    EXPECT_EQ(NativeErrorOf([&] { table->CreateConstraints(defs); }), 30058);
    // The four constraints of the fixture must still be there, so the type is checked before the
    // old set is dropped.
    EXPECT_EQ(Manager().ConstraintDefs.Count(), 4);

    TKVXConstraintDefs missing;
    missing.AddUnique()->TargetName = "NOPE";
    // A unique constraint looks for an index and fails with 30326, while the check below looks for
    // a field and fails with 30027.
    EXPECT_EQ(NativeErrorOf([&] { table->CreateConstraints(missing); }), 30326);
    TKVXConstraintDefs missingField;
    missingField.AddCheck()->TargetName = "NOPE";
    EXPECT_EQ(NativeErrorOf([&] { table->CreateConstraints(missingField); }), 30027);
}

TEST_F(Constraints, IndexesBringAndTakeTheirConstraints) {
    TKVXIndexDef unique;
    unique.Name = "U2";
    unique.Unique = 1;
    // The three lists run in parallel, with one entry for each column.
    unique.SetColumns({"N", "V"}, {"", ""}, {"", ""});
    table->CreateIndex(unique, cursor.get());
    const TKVXConstraintDefs& defs = Manager().ConstraintDefs;
    ASSERT_EQ(defs.Count(), 5);
    // The name of a constraint that comes with an index is built from the columns. Unlike the
    // default names above, it has no leading dollar sign and no table.
    EXPECT_EQ(defs.Items(4)->Name, "C_Unique$N$V");
    // CreateIndex fills in the ObjectId of the definition passed to it, which the drops below use
    // as well.
    EXPECT_EQ(defs.Items(4)->TargetId, unique.ObjectId);
    EXPECT_EQ(defs.Items(4)->TableName, "T");

    TKVXIndexDef plain;
    plain.Name = "PLAIN";
    plain.SetColumns({"V"}, {""}, {""});
    table->CreateIndex(plain, cursor.get());
    EXPECT_EQ(defs.Count(), 5);
    table->DropIndex(plain.ObjectId, cursor.get());
    EXPECT_EQ(defs.Count(), 5);
    table->DropIndex(unique.ObjectId, cursor.get());
    EXPECT_EQ(defs.Count(), 4);

    // A cursor of a temporary table neither adds nor removes constraints.
    cursor->Temporary = true;
    TKVXIndexDef onTemp;
    onTemp.Name = "ONTEMP";
    onTemp.Unique = 1;
    onTemp.SetColumns({"V"}, {""}, {""});
    table->CreateIndex(onTemp, cursor.get());
    EXPECT_EQ(defs.Count(), 4);
    // UQ is the index behind U_T. Dropping it through a temporary cursor still leaves that
    // constraint in place, so the count stays at 4.
    table->DropIndex(table->IndexManager->IndexDefs.FindByName("UQ")->ObjectId, cursor.get());
    EXPECT_EQ(defs.Count(), 4);
}

// An index that cannot be built leaves neither its definition nor a constraint behind, and the
// cursor keeps its position.
TEST_F(Constraints, AFailedIndexBuildLeavesNothing) {
    cursor->Insert({1, 1, 1, 1, 5});
    cursor->Insert({2, 1, 2, 1, 5});
    // The position is noted after the inserts, because building an index may have to walk the
    // records with this same cursor.
    const KVXRecordId where = cursor->CurrentRecordId;
    const int32_t indexes = table->IndexManager->IndexDefs.Count();
    TKVXIndexDef broken;
    broken.Name = "BROKEN";
    broken.Unique = 1;
    broken.SetColumns({"NO_SUCH_FIELD"}, {""}, {""});
    // The test asks for some native error, not a particular code. What matters is the state
    // afterwards: same index count, no BROKEN definition, four constraints and the cursor on the
    // same record.
    EXPECT_NE(NativeErrorOf([&] { table->CreateIndex(broken, cursor.get()); }), 0);
    EXPECT_EQ(table->IndexManager->IndexDefs.Count(), indexes);
    EXPECT_EQ(table->IndexManager->IndexDefs.FindByName("BROKEN"), nullptr);
    EXPECT_EQ(Manager().ConstraintDefs.Count(), 4);
    EXPECT_EQ(cursor->CurrentRecordId, where);
}
