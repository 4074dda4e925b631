// Whether two field lists are called the same: a kept copy of a cursor's definitions stands for
// a fresh one only on this answer, so a part left out of the comparison would let a changed
// definition (another type, size, place or shown field) pass for the old one.
#include "engine/storage/tables/KVXBaseDefs.h"
#include "engine/storage/values/KVXDataTypes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

std::unique_ptr<TKVXFieldDefs> ThreeFields() {
    auto defs = std::make_unique<TKVXFieldDefs>();
    const struct {
        const char* name;
        KVXFieldType type;
        int32_t size;
    } fields[] = {{"ID", kftInteger, 0}, {"NAME", kftString, 20}, {"AMOUNT", kftFloat, 0}};
    // Object ids run 1, 2, 3 while the table field numbers run 0, 1, 2, so the two parts differ in
    // every field.
    int32_t id = 1;
    for (const auto& f : fields) {
        TKVXFieldDef* d = defs->Add();
        d->Name = f.name;
        d->ObjectId = id;
        d->TableFieldNo = id - 1;
        ++id;
        d->SetDataType(f.type, f.size);
    }
    // Comes after all types and sizes are set, as the offsets depend on the fields before.
    defs->CalcOffsets();
    return defs;
}

std::unique_ptr<TKVXFieldDefs> CopyOf(const TKVXFieldDefs& source) {
    auto copy = std::make_unique<TKVXFieldDefs>();
    for (int32_t i = 0; i < source.Count(); ++i) {
        TKVXFieldDef* d = copy->Add();
        d->Assign(*source.Items(i));
        // Set beside Assign, so the copy agrees in this part whatever Assign does with it. The
        // offsets are not calculated again here and have to come over with Assign.
        d->TableFieldNo = source.Items(i)->TableFieldNo;
    }
    return copy;
}

TEST(SameFieldDefinitionsTest, EveryPartOfEveryFieldDecides) {
    const auto original = ThreeFields();
    const auto copy = CopyOf(*original);
    // The unchanged copy must be the same both ways first; otherwise every EXPECT_FALSE below
    // could pass for a reason that has nothing to do with the spoiled part.
    ASSERT_TRUE(KVXSameFieldDefinitions(*original, *copy));
    ASSERT_TRUE(KVXSameFieldDefinitions(*copy, *original));
    // Each entry changes one part and nothing else. Those that set a fixed value (maximum 5,
    // cycled 1) need a different value in the fresh field, and doubling the block size needs one
    // other than 0. The case entry adds 32 to the first letter, so ID becomes iD and must differ.
    // A part newly added to the comparison needs an entry here.
    const std::vector<std::pair<const char*, std::function<void(TKVXFieldDef&)>>> parts = {
        {"name", [](TKVXFieldDef& f) { f.Name += "X"; }},
        {"name case", [](TKVXFieldDef& f) { f.Name[0] = static_cast<char>(f.Name[0] + ('a' - 'A')); }},
        {"object id", [](TKVXFieldDef& f) { ++f.ObjectId; }},
        {"base type", [](TKVXFieldDef& f) { f.BaseType = f.BaseType == btInteger ? btString : btInteger; }},
        {"field type", [](TKVXFieldDef& f) { ++f.FieldType; }},
        {"size", [](TKVXFieldDef& f) { ++f.Size; }},
        {"disk data size", [](TKVXFieldDef& f) { ++f.DiskDataSize; }},
        {"memory data size", [](TKVXFieldDef& f) { ++f.MemDataSize; }},
        {"disk offset", [](TKVXFieldDef& f) { ++f.DiskOffset; }},
        {"memory offset", [](TKVXFieldDef& f) { f.MemOffset += 4; }},
        {"table field", [](TKVXFieldDef& f) { ++f.TableFieldNo; }},
        {"blob algorithm", [](TKVXFieldDef& f) { ++f.BlobCompressionAlgorithm; }},
        {"blob mode", [](TKVXFieldDef& f) { ++f.BlobCompressionMode; }},
        {"blob block size", [](TKVXFieldDef& f) { f.BlobBlockSize *= 2; }},
        {"increment", [](TKVXFieldDef& f) { ++f.Increment; }},
        {"initial value", [](TKVXFieldDef& f) { f.InitialValue = int64_t{1} << 40; }},
        {"minimum", [](TKVXFieldDef& f) { --f.MinValue; }},
        {"maximum", [](TKVXFieldDef& f) { f.MaxValue = 5; }},
        {"cycled", [](TKVXFieldDef& f) { f.Cycled = 1; }},
        {"default's type", [](TKVXFieldDef& f) { f.DefaultValue.SetNull(btInteger); }},
        {"a default", [](TKVXFieldDef& f) { f.DefaultValue.SetAsInteger(7); }},
    };
    for (const auto& [what, spoil] : parts) {
        for (int32_t at = 0; at < original->Count(); ++at) {
            // A fresh copy for every part and field, so that changes do not pile up and each
            // answer rests on one difference.
            const auto changed = CopyOf(*original);
            spoil(*changed->Items(at));
            EXPECT_FALSE(KVXSameFieldDefinitions(*original, *changed)) << what << ", field " << at;
            EXPECT_FALSE(KVXSameFieldDefinitions(*changed, *original)) << what << ", field " << at;
        }
    }
}

TEST(SameFieldDefinitionsTest, ListsOfOtherLengthsOrOrderDiffer) {
    const auto original = ThreeFields();
    auto shorter = CopyOf(*original);
    // The two fields left still match the first two of the original, so only the count can tell
    // the lists apart.
    shorter->Delete(2);
    EXPECT_FALSE(KVXSameFieldDefinitions(*original, *shorter));
    EXPECT_FALSE(KVXSameFieldDefinitions(*shorter, *original));
    auto longer = CopyOf(*original);
    // The first three fields match here as well; the fourth is an extra copy of the first.
    longer->Add()->Assign(*original->Items(0));
    EXPECT_FALSE(KVXSameFieldDefinitions(*original, *longer));
    // The same fields in another order.
    auto turned = std::make_unique<TKVXFieldDefs>();
    // Gives AMOUNT, NAME, ID. Every field keeps its own ids and numbers, and NAME even keeps its
    // place, so the lists differ by position alone.
    for (int32_t i = original->Count() - 1; i >= 0; --i) {
        TKVXFieldDef* d = turned->Add();
        d->Assign(*original->Items(i));
        d->TableFieldNo = original->Items(i)->TableFieldNo;
    }
    EXPECT_FALSE(KVXSameFieldDefinitions(*original, *turned));
    // With no fields there is nothing to differ.
    const TKVXFieldDefs none, alsoNone;
    EXPECT_TRUE(KVXSameFieldDefinitions(none, alsoNone));
}

// Lists with a default value are never called the same, not even to themselves: a copy stands
// for another only where no value needs comparing.
TEST(SameFieldDefinitionsTest, AListWithADefaultIsNeverTheSame) {
    auto withDefault = ThreeFields();
    withDefault->Items(1)->DefaultValue.SetAsInteger(3);
    // The same object is passed twice, so a shortcut that compares addresses first would break
    // this rule.
    EXPECT_FALSE(KVXSameFieldDefinitions(*withDefault, *withDefault));
}

} // namespace
