// Locate and Lookup with their options on Latin and Thai text.
#include "VectorDataSet.h"

#include "platform/os/Cp874.h"

#include <gtest/gtest.h>

using namespace fw;
using fwtest::VectorDataSet;

namespace {

// Gives the bytes in the code page the string fields hold, so keys and stored names compare byte
// for byte.
std::string Thai(const char* utf8) { return os::Utf8ToCp874(utf8); }

// Gives each test its own six records, with the cursor on the first. The ID equals the record
// number, so tests can check the position by either.
class LocateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ds.AddFieldDef("ID", ftInteger);
        ds.AddFieldDef("NAME", ftString, 30);
        ds.AddFieldDef("PRICE", ftCurrency);
        ds.Open();
        ds.AppendRecord({1, "Apple", 10.5});
        ds.AppendRecord({2, "apple pie", 20.0});
        // This name and the next share their first two characters and differ in the third, which
        // lets the partial keys tell them apart: two characters find 3, three find 4.
        ds.AppendRecord({3, Thai("สมชาย"), 30.25});
        ds.AppendRecord({4, Thai("สมหญิง"), 40.0});
        // The one record without a price, the target of the search for Null.
        ds.AppendRecord({5, "Banana", Variant::Null()});
        ds.AppendRecord({6, "APPLE", 60.0});
        ds.First();
    }
    VectorDataSet ds;
};

} // namespace

// Runs each key from the last record and checks the answer, the position and the number of scroll
// events. Where several records match, the first one counts: "aPp" fits 1, 2 and 6 and must give
// 1.
TEST_F(LocateTest, OptionsOnLatinAndThaiText) {
    struct Case {
        const char* what;
        std::string key;
        TLocateOptions options;
        int expectedId; // 0: not found
    };
    const Case cases[] = {
        {"exact is case-sensitive", "apple", 0, 0},
        {"exact", "Apple", 0, 1},
        {"exact upper", "APPLE", 0, 6},
        {"case-insensitive", "apple", loCaseInsensitive, 1},
        {"partial stays case-sensitive", "apple", loPartialKey, 2},
        {"partial upper", "APP", loPartialKey, 6},
        {"partial and case-insensitive", "aPp", loPartialKey | loCaseInsensitive, 1},
        {"partial needs the whole key", "apple pie and more", loPartialKey, 0},
        {"Thai exact", Thai("สมหญิง"), 0, 4},
        {"Thai partial", Thai("สม"), loPartialKey, 3},
        {"Thai partial longer", Thai("สมห"), loPartialKey, 4},
        {"Thai exact needs all of it", Thai("สม"), 0, 0},
        {"Thai with case-insensitive", Thai("สมชาย"), loCaseInsensitive, 3},
        {"missing", "Cherry", loCaseInsensitive | loPartialKey, 0},
    };
    for (const Case& c : cases) {
        // Starting at the end shows that the search also covers records before the cursor. It also
        // fixes the position a failed search must keep, ID 6.
        ds.Last();
        int scrolls = 0;
        // Set after Last(), so that the move to the starting record is not counted.
        ds.AfterScroll = [&](TDataSet*) { ++scrolls; };
        bool found = ds.Locate("NAME", Variant(c.key), c.options);
        // The handler refers to the local counter, so it must be gone before that counter goes out
        // of scope.
        ds.AfterScroll = nullptr;
        EXPECT_EQ(found, c.expectedId != 0) << c.what;
        EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), c.expectedId != 0 ? c.expectedId : 6) << c.what;
        // The key "APPLE" finds record 6, where the cursor already stands, and still one scroll
        // event is expected.
        EXPECT_EQ(scrolls, found ? 1 : 0) << c.what;
    }
}

TEST_F(LocateTest, SeveralKeyFieldsNumbersAndNulls) {
    EXPECT_TRUE(ds.Locate("ID;NAME", VarArrayOf({4, Thai("สมหญิง")}), 0));
    EXPECT_EQ(ds.RecNo(), 4);
    // Both values exist, but in different records (4 and 1), so matching the fields one by one is
    // not enough.
    EXPECT_FALSE(ds.Locate("ID;NAME", VarArrayOf({4, "Apple"}), 0));
    EXPECT_EQ(ds.RecNo(), 4);
    EXPECT_TRUE(ds.Locate("ID", Variant("2"), 0)); // text key against an integer field
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "apple pie");
    EXPECT_TRUE(ds.Locate("PRICE", Variant(30.25), 0));
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
    EXPECT_TRUE(ds.Locate("PRICE", Variant::Null(), 0));
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 5);
    // A key that cannot be turned into an integer counts as not found, while an unknown field name
    // below is an error.
    EXPECT_FALSE(ds.Locate("ID", Variant("not a number"), 0));
    EXPECT_THROW(ds.Locate("NOPE", Variant(1), 0), EDatabaseError);
}

TEST_F(LocateTest, LookupAnswersValuesWithoutMoving) {
    // Stands on record 2, so that a cursor wrongly sent back to the first record would show.
    ds.MoveBy(1);
    int scrolls = 0;
    ds.AfterScroll = [&](TDataSet*) { ++scrolls; };
    Variant name = ds.Lookup("ID", Variant(4), "NAME");
    EXPECT_EQ(name.AsString(), Thai("สมหญิง"));
    // Several result fields come back as an array in the order they were named, here the ID and
    // then the Null price.
    Variant both = ds.Lookup("NAME", Variant("Banana"), "ID;PRICE");
    ASSERT_TRUE(both.IsArray());
    EXPECT_EQ(both[0].AsInteger(), 5);
    EXPECT_TRUE(both[1].IsNull());
    EXPECT_TRUE(ds.Lookup("ID", Variant(77), "NAME").IsNull());
    EXPECT_EQ(scrolls, 0);
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
    ds.Next();
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3); // the cursor came back to the active record
}

TEST_F(LocateTest, LookupFieldTakesItsValueFromAnotherDataSet) {
    VectorDataSet lines;
    lines.AddFieldDef("LINE", ftInteger);
    lines.AddFieldDef("PRODUCT", ftInteger);
    // The fields are made by hand because the lookup field has no column behind it. The dataset
    // passed as owner frees them.
    auto* line = new TIntegerField(&lines);
    line->SetFieldName("LINE");
    line->SetDataSet(&lines);
    auto* product = new TIntegerField(&lines);
    product->SetFieldName("PRODUCT");
    product->SetDataSet(&lines);
    auto* productName = new TStringField(&lines);
    productName->SetFieldName("PRODUCT_NAME");
    productName->SetSize(30);
    productName->SetFieldKind(fkLookup);
    productName->SetLookupDataSet(&ds);
    // The value of PRODUCT in the current line is searched in the ID field of ds, and the NAME of
    // the record found becomes the field's value.
    productName->KeyFields = "PRODUCT";
    productName->LookupKeyFields = "ID";
    productName->LookupResultField = "NAME";
    productName->SetDataSet(&lines);
    lines.Open();
    lines.AppendRecord({1, 3});
    lines.AppendRecord({2, 6});
    // No record of ds has the ID 42, so the lookup field must be null here and not keep "APPLE"
    // from the line before.
    lines.AppendRecord({3, 42});
    lines.First();
    EXPECT_EQ(productName->AsString(), Thai("สมชาย"));
    lines.Next();
    EXPECT_EQ(productName->AsString(), "APPLE");
    lines.Next();
    EXPECT_TRUE(productName->IsNull());
}
