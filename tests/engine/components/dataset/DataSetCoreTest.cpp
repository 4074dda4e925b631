// The engine dataset through the table component: a table made from definitions and filled
// through Append / Post survives a reopen in every index order with its BLOB byte-identical;
// deleting from the top empties it; bookmarks, record numbers, Locate and Lookup with each
// option on Latin and Thai text; filters; the refusals of the dataset core.
#include "DataSetTestSupport.h"

#include "engine/components/errors/KVXEngineError.h"
#include "engine/storage/base/KVXExcept.h"
#include "support/EngineErrors.h"

#include "platform/fw/DateTime.h"
#include "platform/os/Cp874.h"

#include <algorithm>
#include <cmath>
#include <random>

using namespace dstest;

namespace {

// Fixture for the tests of this suite. It adds the ITEMS table and its code formula; the tests on
// KINDS, T and the two-connection file define their own tables in their bodies, and PeopleTest
// builds on it for the Latin and Thai rows.
class DataSetCoreTest : public DataSetTest {
protected:
    DataSetCoreTest() : DataSetTest("dataset-core") {}

    // ITEMS: ID integer NOT NULL, CODE string(20), PRICE float, DATA BLOB (zlib 6); primary index
    // on ID, an index on CODE, a descending one on PRICE.
    void CreateItems() {
        // The table is only defined and created here, not opened. The component goes away with
        // this method, so a test asks for a new one by the same table name.
        auto t = Table("ITEMS");
        // Returns the new definition so that the caller can set more on it, as DATA needs for its
        // compression.
        auto add = [&](const char* name, KVXFieldType type, int32_t size, bool required) {
            TKVXAdvFieldDef* d = t->AdvFieldDefs().Add();
            d->Name = name;
            d->FieldType = type;
            d->Size = size;
            d->Required = required;
            return d;
        };
        add("ID", kftInteger, 0, true);
        add("CODE", kftString, 20, false);
        add("PRICE", kftFloat, 0, false);
        TKVXAdvFieldDef* data = add("DATA", kftBlob, 0, false);
        data->BlobCompressionAlgorithm = 1;
        data->BlobCompressionMode = 6;
        t->AdvIndexDefs().AddIndexDef("idxPrimaryKey", "ID", "", "", "", false, fw::ixPrimary | fw::ixUnique);
        t->AdvIndexDefs().AddIndexDef("idxCode", "CODE", "", "", "", false, 0);
        // The fifth argument names PRICE again, and this is what makes the index descending; the
        // walk by PRICE below expects falling values.
        t->AdvIndexDefs().AddIndexDef("idxPrice", "PRICE", "", "", "PRICE", false, 0);
        t->CreateTable();
    }
    // Gives each ID from 1 to 10000 its own code, in an order unlike the ID order: 10007 is prime
    // and does not divide 7919, so no two remainders meet. ID 1 gives C07919, and ID 2 gives 15838
    // - 10007, C05831. The zero padding makes text order the same as number order. The largest
    // product, 79190000, still fits 32 bits.
    static std::string CodeOf(int32_t id) { return os::Format("C%05d", {(id * 7919) % 10007}); }
};

// Fills the table through one component, reads it back through a second one in three index orders,
// checks the one BLOB, then deletes every row. The steps share the second component, so each index
// change happens on an open dataset.
TEST_F(DataSetCoreTest, TenThousandRowsSurviveAReopenInEveryIndexOrderAndDeletingFromTheTopEmpties) {
    constexpr int32_t kRows = 10000;
    CreateItems();
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(27);
    std::string blob(1 << 20, '\0');
    for (char& ch : blob) ch = static_cast<char>(random());
    {
        auto t = Table("ITEMS");
        t->Open();
        ASSERT_EQ(t->FieldCount(), 4);
        for (int32_t id = 1; id <= kRows; ++id) {
            t->Append();
            t->FieldByName("ID")->SetAsInteger(id);
            t->FieldByName("CODE")->SetAsString(CodeOf(id));
            t->FieldByName("PRICE")->SetAsFloat(id * 1.5);
            // A single row gets a BLOB. Row 778 is later checked to be null, which shows that the
            // value did not leak into its neighbour.
            if (id == 777) {
                // The stream lives only inside this block, so it is gone before Post stores the
                // record.
                auto stream = t->CreateBlobStream(t->FieldByName("DATA"), fw::bmWrite);
                stream->WriteBuffer(blob.data(), static_cast<int32_t>(blob.size()));
            }
            t->Post();
        }
        EXPECT_EQ(t->RecordCount(), kRows);
        t->Close();
    }
    auto t = Table("ITEMS");
    struct Order {
        const char* index;
        std::function<bool(const fw::TDataSet&, const fw::TDataSet&)> unused;
    };
    // Primary order: IDs 1 .. n.
    t->SetIndexName("idxPrimaryKey");
    t->Open();
    EXPECT_EQ(t->RecordCount(), kRows);
    // Serves as both the expected ID and the row counter: each row must match it exactly, and it
    // must end at kRows + 1, so a gap, a duplicate or a missing tail all fail.
    int32_t expected = 1;
    for (t->First(); !t->Eof(); t->Next()) {
        // ASSERT ends the test at the first wrong row; EXPECT could report thousands of them.
        ASSERT_EQ(t->FieldByName("ID")->AsInteger(), expected);
        ASSERT_EQ(t->FieldByName("CODE")->AsString(), CodeOf(expected));
        ASSERT_DOUBLE_EQ(t->FieldByName("PRICE")->AsFloat(), expected * 1.5);
        ++expected;
    }
    EXPECT_EQ(expected, kRows + 1);
    // CODE order: the codes sorted; PRICE descending.
    std::vector<std::string> codes;
    for (int32_t id = 1; id <= kRows; ++id) codes.push_back(CodeOf(id));
    // A plain byte sort is a fair model of the index order here because each code is a C followed
    // by five digits.
    std::sort(codes.begin(), codes.end());
    // The order changes while the dataset is open; the First in the loop below starts the walk
    // again in the new order.
    t->SetIndexName("idxCode");
    size_t at = 0;
    for (t->First(); !t->Eof(); t->Next()) ASSERT_EQ(t->FieldByName("CODE")->AsString(), codes[at++]);
    EXPECT_EQ(at, codes.size());
    // Chooses the index by its column instead of its name. The two ways exclude each other, so the
    // index name set before must now read as blank.
    t->SetIndexFieldNames("PRICE");
    EXPECT_EQ(t->IndexName(), "");
    // Starts above any price in the table (the highest is 10000 * 1.5 = 15000), so the first row
    // passes the comparison too.
    double last = 1e300;
    int32_t seen = 0;
    for (t->First(); !t->Eof(); t->Next(), ++seen) {
        const double price = t->FieldByName("PRICE")->AsFloat();
        // Strictly less is right because prices are id * 1.5 and so never repeat.
        ASSERT_LT(price, last);
        last = price;
    }
    EXPECT_EQ(seen, kRows);
    // The BLOB, byte for byte.
    ASSERT_TRUE(t->Locate("ID", fw::Variant(777), 0));
    auto in = t->CreateBlobStream(t->FieldByName("DATA"), fw::bmRead);
    // The size is checked first, so a cut or padded BLOB is told apart from one with wrong bytes.
    ASSERT_EQ(in->Size(), static_cast<int64_t>(blob.size()));
    // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of a megabyte each.
    EXPECT_TRUE(in->ReadAll() == blob);
    in.reset();
    EXPECT_TRUE(t->FieldByName("DATA")->IsNull() == false);
    ASSERT_TRUE(t->Locate("ID", fw::Variant(778), 0));
    EXPECT_TRUE(t->FieldByName("DATA")->IsNull());
    // while not Eof: Delete.
    t->SetIndexName("idxPrimaryKey");
    t->First();
    int32_t deleted = 0;
    // There is no Next in this loop: Delete leaves the dataset on the row that followed, now the
    // first. Calling Next as well would skip every second row, and the count would fall short of
    // kRows.
    while (!t->Eof()) {
        t->Delete();
        ++deleted;
    }
    EXPECT_EQ(deleted, kRows);
    EXPECT_EQ(t->RecordCount(), 0);
    // Closed and opened again to see that the deletions hold beyond the cursor that made them.
    t->Close();
    t->Open();
    EXPECT_TRUE(t->IsEmpty());
}


// PEOPLE: ID, NAME, CITY, with Latin and Thai names, in this order.
class PeopleTest : public DataSetCoreTest {
protected:
    // The literals are UTF-8 while the tests store and search text in code page 874, which has one
    // byte per Thai character: the five-letter name in row 3 takes 5 bytes instead of 15. Text
    // sent unconverted would match no row.
    static std::string Thai(const char* utf8) { return os::Utf8ToCp874(utf8); }
    // Creates, opens and fills the table and hands it over open. No index is defined, and the
    // tests count on the rows standing in the order added, so that IDs 1 to 5 are also the record
    // numbers.
    std::unique_ptr<TKVXTable> People() {
        auto t = Table("PEOPLE");
        t->FieldDefs().Add("ID", fw::ftInteger);
        t->FieldDefs().Add("NAME", fw::ftString, 30);
        t->FieldDefs().Add("CITY", fw::ftString, 30);
        t->CreateTable();
        t->Open();
        const std::vector<std::pair<std::string, std::string>> rows = {
            {"Smith", "Bangkok"}, {"smithers", "chiang mai"}, {Thai("สมชาย"), Thai("กรุงเทพ")},
            {Thai("สมศรี"), Thai("เชียงใหม่")}, {"Brown", "Bangkok"}};
        int32_t id = 0;
        for (const auto& [name, city] : rows) t->AppendRecord({++id, name, city});
        return t;
    }
};

// Runs each case from the same starting row, then checks that Lookup answers without moving the
// dataset.
TEST_F(PeopleTest, LocateAndLookupFollowEachOptionOnLatinAndThaiText) {
    auto t = People();
    const fw::TLocateOptions ci = fw::loCaseInsensitive, partial = fw::loPartialKey;
    struct Case {
        const char* fields;
        fw::Variant values;
        fw::TLocateOptions options;
        int32_t id; // 0: not found
    };
    // The expected row is the first match in table order. With a partial key, "smi" passes over
    // Smith because of its capital and finds smithers, row 2; "SMI" finds nothing until case is
    // ignored as well, and then Smith, row 1, comes first. With two fields the options hold for
    // both: "bangkok" fails on CITY alone although NAME matches.
    const Case cases[] = {
        {"NAME", fw::Variant("Smith"), 0, 1},
        {"NAME", fw::Variant("smith"), 0, 0},
        {"NAME", fw::Variant("smith"), ci, 1},
        {"NAME", fw::Variant("Smi"), 0, 0},
        {"NAME", fw::Variant("Smi"), partial, 1},
        {"NAME", fw::Variant("smi"), partial, 2},
        {"NAME", fw::Variant("SMI"), partial, 0},
        {"NAME", fw::Variant("SMI"), static_cast<fw::TLocateOptions>(partial | ci), 1},
        {"NAME", fw::Variant(Thai("สมชาย")), 0, 3},
        {"NAME", fw::Variant(Thai("สม")), 0, 0},
        {"NAME", fw::Variant(Thai("สม")), partial, 3},
        {"NAME", fw::Variant(Thai("สมศ")), partial, 4},
        {"CITY", fw::Variant(Thai("เชียง")), static_cast<fw::TLocateOptions>(partial | ci), 4},
        {"NAME;CITY", fw::VarArrayOf({"Brown", "Bangkok"}), 0, 5},
        {"NAME;CITY", fw::VarArrayOf({"Brown", "bangkok"}), 0, 0},
        {"NAME;CITY", fw::VarArrayOf({"brown", "BANGKOK"}), ci, 5},
    };
    for (const Case& c : cases) {
        // An array of values has no single text form, so the trace names it "array" instead of
        // converting it.
        SCOPED_TRACE(std::string(c.fields) + " " + (c.values.IsArray() ? std::string("array") : c.values.AsString()) + " options " + std::to_string(c.options));
        // Each case starts on row 2. A hit on row 1 then shows that the search covers rows before
        // the current one, and a miss that jumped to the first row would be noticed.
        t->First();
        t->Next(); // on ID 2
        const bool found = t->Locate(c.fields, c.values, c.options);
        EXPECT_EQ(found, c.id != 0);
        if (found) {
            EXPECT_EQ(t->FieldByName("ID")->AsInteger(), c.id);
        } else {
            EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 2) << "a failed Locate does not move";
        }
    }
    // Lookup answers the result fields of the match and leaves the record where it was.
    ASSERT_TRUE(t->Locate("ID", fw::Variant(2), 0));
    EXPECT_EQ(t->Lookup("NAME", fw::Variant(Thai("สมศรี")), "CITY").AsString(), Thai("เชียงใหม่"));
    // Several result fields come back as an array in the order asked for, so element 0 is the ID
    // and element 1 the city; a single field comes back as a plain value.
    const fw::Variant both = t->Lookup("NAME", fw::Variant("Brown"), "ID;CITY");
    ASSERT_TRUE(both.IsArray());
    EXPECT_EQ(both[0].AsInt64(), 5);
    // No match is answered with Null and raises nothing.
    EXPECT_TRUE(t->Lookup("NAME", fw::Variant("nobody"), "CITY").IsNull());
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 2);
    // Checks the cursor under the dataset as well as the fields shown: had Lookup left the cursor
    // on Brown, row 5, Next would not arrive at row 3.
    t->Next();
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 3) << "navigation goes on from the record the dataset showed";
}

// Takes bookmarks on rows 1 and 3, moves away and returns, then deletes row 1 to see which
// bookmark survives.
TEST_F(PeopleTest, BookmarksAndRecordNumbersFollowTheRecords) {
    auto t = People();
    ASSERT_TRUE(t->Locate("ID", fw::Variant(1), 0));
    const fw::TBookmark first = t->GetBookmark();
    ASSERT_TRUE(t->Locate("ID", fw::Variant(3), 0));
    const fw::TBookmark third = t->GetBookmark();
    EXPECT_EQ(t->RecNo(), 3);
    EXPECT_EQ(first.size(), 7u);
    t->Last();
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 5);
    t->GotoBookmark(third);
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 3);
    EXPECT_EQ(t->CompareBookmarks(third, third), 0);
    // Comparison follows the position of the rows: row 1 before row 3 gives -1, and the swapped
    // call gives 1.
    EXPECT_EQ(t->CompareBookmarks(first, third), -1);
    EXPECT_EQ(t->CompareBookmarks(third, first), 1);
    // An empty bookmark orders after a real one, and two empty ones are equal.
    EXPECT_EQ(t->CompareBookmarks({}, third), 1);
    EXPECT_EQ(t->CompareBookmarks(third, {}), -1);
    EXPECT_EQ(t->CompareBookmarks({}, {}), 0);
    EXPECT_TRUE(t->BookmarkValid(first));
    t->SetRecNo(4);
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 4);
    t->Insert();
    // A row being inserted has no number yet, so RecNo answers -1 until it is posted or cancelled.
    EXPECT_EQ(t->RecNo(), -1);
    t->Cancel();
    // Goes back to row 1 before deleting, so that the row removed is the one the first bookmark
    // names.
    t->GotoBookmark(first);
    t->Delete();
    EXPECT_FALSE(t->BookmarkValid(first));
    EXPECT_TRUE(t->BookmarkValid(third));
    EXPECT_EQ(t->RecordCount(), 4);
}

TEST_F(PeopleTest, FiltersRunInTheCursorAndThroughTheRecordEvent) {
    auto t = People();
    // Walks the dataset as the filter in force shows it and leaves it at the end, so a check on
    // the current row needs its own move first.
    auto ids = [&] {
        std::vector<int32_t> seen;
        for (t->First(); !t->Eof(); t->Next()) seen.push_back(t->FieldByName("ID")->AsInteger());
        return seen;
    };
    t->SetFilter("ID > 2");
    t->SetFiltered(true);
    EXPECT_EQ(ids(), (std::vector<int32_t>{3, 4, 5}));
    EXPECT_EQ(t->RecordCount(), 3);
    // Filtered is already on, so the new text takes effect at once. Rows 1 and 5 hold "Bangkok"
    // with a capital and do not match.
    t->SetFilter("CITY = 'bangkok'");
    EXPECT_EQ(ids(), (std::vector<int32_t>{})) << "text compares with case unless asked";
    t->SetFilterOptions(fw::foCaseInsensitive);
    EXPECT_EQ(ids(), (std::vector<int32_t>{1, 5}));
    // Moves to row 5 first; otherwise a return to row 1 could not be told from staying there.
    t->Last();
    t->SetFiltered(true);
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 1) << "setting the unchanged value still goes to the first record";
    t->SetFiltered(false);
    t->SetOnFilterRecord([](fw::TDataSet* ds, bool& accept) { accept = ds->FieldByName("ID")->AsInteger() % 2 == 0; });
    EXPECT_EQ(ids(), (std::vector<int32_t>{1, 2, 3, 4, 5})) << "the event filters only a filtered dataset";
    // The text has to go because text and event both apply: it would leave rows 1 and 5, the even
    // test would refuse both, and nothing would be seen. With the event alone, rows 2 and 4
    // remain.
    t->SetFilter("");
    t->SetFiltered(true);
    EXPECT_EQ(ids(), (std::vector<int32_t>{2, 4}));
}

// A filter text that does not parse is refused before anything changed: Filtered, the text
// and the filter in force stay, and so does the current record. A filter change scrolls once.
TEST_F(PeopleTest, ARefusedFilterChangesNothingAndAFilterChangeScrollsOnce) {
    auto t = People();
    // Both counters are fed by the scroll events below and cleared by the two helpers. Each check
    // counts from the last clearing, so a move made only as preparation must be followed by
    // scrolls().
    int before = 0, after = 0;
    t->BeforeScroll = [&](fw::TDataSet*) { ++before; };
    t->AfterScroll = [&](fw::TDataSet*) { ++after; };
    // Answers the number of scrolls since the last clearing and checks that each BeforeScroll had
    // its AfterScroll.
    auto scrolls = [&] {
        EXPECT_EQ(before, after);
        const int n = after;
        before = after = 0;
        return n;
    };
    // Unlike a plain walk, this one returns to the row it started from and clears the counters, so
    // the checks around it see neither the move nor its scrolls.
    auto ids = [&] {
        std::vector<int32_t> seen;
        const fw::TBookmark here = t->GetBookmark();
        for (t->First(); !t->Eof(); t->Next()) seen.push_back(t->FieldByName("ID")->AsInteger());
        t->GotoBookmark(here);
        before = after = 0;
        return seen;
    };
    ASSERT_TRUE(t->Locate("ID", fw::Variant(3), 0));
    scrolls();

    // Not filtered: the text is only kept; turning the filter on refuses it, and so it does a
    // text that parses but cannot be evaluated on the records.
    for (const char* refused : {"ID > ", "ID / 0 > 1"}) {
        t->SetFilter(refused);
        EXPECT_EQ(scrolls(), 0);
        // A nonzero result means that an engine error was raised.
        EXPECT_NE(quortest::NativeErrorOf([&] { t->SetFiltered(true); }), 0) << refused;
        EXPECT_FALSE(t->Filtered()) << refused;
        EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 3) << refused << ": the dataset stays where it was";
        EXPECT_EQ(t->RecordCount(), 5) << refused;
        before = after = 0; // a read that failed under the new filter began a scroll
    }

    // Replaces the refused text, which was still kept as the property's value while Filtered was
    // off.
    t->SetFilter("ID > 2");
    EXPECT_EQ(scrolls(), 0);
    t->SetFiltered(true);
    EXPECT_EQ(scrolls(), 1);
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 3);
    // Row 4 is not the first row the filter lets through, so a refused text that sent the dataset
    // back to the first row would show.
    ASSERT_TRUE(t->Locate("ID", fw::Variant(4), 0));
    scrolls();

    // Filtered: a text that does not parse leaves the filter in force and the record.
    for (const char* refused : {"ID >", "(ID > 1", "NOPE = 1", "ID > 2 and", "ID / 0 > 1"}) {
        EXPECT_NE(quortest::NativeErrorOf([&] { t->SetFilter(refused); }), 0) << refused;
        EXPECT_TRUE(t->Filtered()) << refused;
        EXPECT_EQ(t->Filter(), "ID > 2") << refused;
        EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 4) << refused;
        before = after = 0;
        // Reading the rows proves that the old filter still works; the Filter property alone could
        // show the old text over a broken cursor.
        EXPECT_EQ(ids(), (std::vector<int32_t>{3, 4, 5})) << refused;
    }

    // Each change of an open, filtered dataset scrolls once, to the first record.
    const struct {
        const char* what;
        std::function<void()> change;
        int32_t first;
    } changes[] = {
        {"text", [&] { t->SetFilter("CITY = 'bangkok'"); }, 0},
        {"options", [&] { t->SetFilterOptions(fw::foCaseInsensitive); }, 1},
        {"record event", [&] { t->SetOnFilterRecord([](fw::TDataSet* ds, bool& accept) {
             accept = ds->FieldByName("ID")->AsInteger() > 1;
         }); }, 5},
        {"unchanged Filtered", [&] { t->SetFiltered(true); }, 5},
        {"Filtered off", [&] { t->SetFiltered(false); }, 1},
    };
    for (const auto& c : changes) {
        // Starts from the last row, so that going to the first is a real move where more than one
        // row shows.
        t->Last();
        scrolls();
        c.change();
        EXPECT_EQ(scrolls(), 1) << c.what;
        if (c.first) EXPECT_EQ(t->FieldByName("ID")->AsInteger(), c.first) << c.what;
        else EXPECT_TRUE(t->IsEmpty()) << c.what;
    }
}

// Writes one row with a column of each listed type, closes and reopens the table, and compares
// what comes back. Values are chosen near or beyond the limits of narrower types.
TEST_F(DataSetCoreTest, FieldValuesOfEveryKindRoundTripThroughTheRecord) {
    auto t = Table("KINDS");
    struct Kind {
        const char* name;
        KVXFieldType type;
        int32_t size;
    };
    const Kind kinds[] = {{"I16", kftSmallInt, 0},   {"I8", kftShortInt, 0},   {"U8", kftByte, 0},
                          {"U16", kftWord, 0},       {"I64", kftLargeInt, 0},  {"F", kftFloat, 0},
                          {"CUR", kftCurrency, 0},   {"B", kftLogical, 0},     {"D", kftDate, 0},
                          {"T", kftTime, 0},         {"DT", kftDateTime, 0},   {"TS", kftTimeStamp, 0},
                          {"S", kftString, 10},      {"W", kftWideString, 5},  {"M", kftMemo, 0}};
    for (const Kind& k : kinds) {
        TKVXAdvFieldDef* d = t->AdvFieldDefs().Add();
        d->Name = k.name;
        d->FieldType = k.type;
        d->Size = k.size;
    }
    t->CreateTable();
    const fw::TDateTime date = fw::EncodeDate(2026, 12, 12);
    const fw::TDateTime time = fw::EncodeTime(23, 5, 59, 125);
    t->Open();
    t->Append();
    t->FieldByName("I16")->SetAsInteger(-12345);
    t->FieldByName("I8")->SetAsInteger(100);
    // 200 is above the signed 8-bit limit of 127 and 65000 above the signed 16-bit limit of 32767,
    // so both would come back negative if read as signed.
    t->FieldByName("U8")->SetAsInteger(200);
    t->FieldByName("U16")->SetAsInteger(65000);
    // Needs more than 32 bits, so a path through a 32-bit integer would change it.
    t->FieldByName("I64")->SetAsLargeInt(-9000000000123LL);
    t->FieldByName("F")->SetAsFloat(-2.5e-7);
    t->FieldByName("CUR")->SetAsFloat(1234.5678);
    t->FieldByName("B")->SetAsBoolean(true);
    t->FieldByName("D")->SetAsDateTime(date);
    t->FieldByName("T")->SetAsDateTime(time);
    // A TDateTime counts days with the time as a fraction, so adding the two gives the moment on
    // that date.
    t->FieldByName("DT")->SetAsDateTime(date + time);
    t->FieldByName("TS")->SetAsDateTime(date + time);
    t->FieldByName("S")->SetAsString("abcdefghij");
    // Seven characters go into a field that keeps four; the surplus is cut without an error.
    t->FieldByName("W")->SetAsString("abcdefg");
    t->FieldByName("M")->SetAsString(std::string(5000, 'm'));
    t->Post();
    t->Close();
    t->Open();
    ASSERT_EQ(t->RecordCount(), 1);
    EXPECT_EQ(t->FieldByName("I16")->AsInteger(), -12345);
    EXPECT_EQ(t->FieldByName("I8")->AsInteger(), 100);
    EXPECT_EQ(t->FieldByName("U8")->AsInteger(), 200);
    EXPECT_EQ(t->FieldByName("U16")->AsInteger(), 65000);
    EXPECT_EQ(t->FieldByName("I64")->AsLargeInt(), -9000000000123LL);
    EXPECT_DOUBLE_EQ(t->FieldByName("F")->AsFloat(), -2.5e-7);
    EXPECT_DOUBLE_EQ(t->FieldByName("CUR")->AsFloat(), 1234.5678);
    EXPECT_TRUE(t->FieldByName("B")->AsBoolean());
    EXPECT_DOUBLE_EQ(t->FieldByName("D")->AsDateTime(), date);
    // The tolerances are in days: 1e-9 is about 0.09 ms and 1e-8 about 0.9 ms. Rounding is allowed
    // for, yet losing the 125 milliseconds would still fail.
    EXPECT_NEAR(t->FieldByName("T")->AsDateTime(), time, 1e-9);
    EXPECT_NEAR(t->FieldByName("DT")->AsDateTime(), date + time, 1e-8);
    EXPECT_NEAR(t->FieldByName("TS")->AsDateTime(), date + time, 1e-8);
    EXPECT_EQ(t->FieldByName("S")->AsString(), "abcdefghij");
    EXPECT_EQ(t->FieldByName("W")->AsString(), "abcd") << "a wide field of size 5 keeps 4 characters and the terminator";
    EXPECT_EQ(t->FieldByName("M")->AsString(), std::string(5000, 'm'));
    // Nulls stay null.
    t->Append();
    // Only one field is set in this row; the untouched ones must read as null after Post, without
    // taking over values from the row before.
    t->FieldByName("I16")->SetAsInteger(1);
    t->Post();
    EXPECT_TRUE(t->FieldByName("DT")->IsNull());
    EXPECT_TRUE(t->FieldByName("M")->IsNull());
}

// Goes through refusals in turn: a missing database name, empty required columns, writes outside
// an edit, and a read-only table. Each must raise, and the dataset's state afterwards is checked
// where it matters.
TEST_F(DataSetCoreTest, MisuseAndRefusedRowsAreReportedAndNeverTakenForSuccess) {
    // No database name.
    TKVXTable nameless(nullptr);
    nameless.SetTableName("T");
    EXPECT_EQ(FailureOf([&] { nameless.Open(); }), "DatabaseName property is blank");
    nameless.SetDatabaseName("memory");
    EXPECT_TRUE(nameless.InMemory());
    // A NOT NULL column left empty: InsertRecord and Post both raise -8, nothing is stored.
    auto t = Table("T");
    t->FieldDefs().Add("ID", fw::ftInteger);
    // The last argument marks N as required, which makes it NOT NULL in the created table.
    t->FieldDefs().Add("N", fw::ftInteger, 0, true);
    t->CreateTable();
    t->Open();
    t->AppendRecord({1, 10});
    try {
        t->InsertRecord({2, fw::Variant::Null()});
        // Reached only when nothing was raised, so a refusal that went missing is reported as a
        // failure.
        ADD_FAILURE() << "InsertRecord with a null NOT NULL column";
    } catch (const EKVXEngineError& e) {
        EXPECT_EQ(e.ErrorCode, -8);
    }
    // InsertRecord drops its row on failure and returns to browsing, whereas the failed Post
    // further down stays in insert so that the user can correct the row.
    EXPECT_EQ(t->State(), fw::dsBrowse);
    t->Append();
    t->FieldByName("ID")->SetAsInteger(3);
    try {
        t->Post();
        ADD_FAILURE() << "Post with a null NOT NULL column";
    } catch (const EKVXEngineError& e) {
        EXPECT_EQ(e.ErrorCode, -8);
    }
    EXPECT_EQ(t->State(), fw::dsInsert) << "the record as typed stays";
    // Fills in the missing value and posts the same pending row. Rows 1 and 3 are then stored,
    // hence the count of 2.
    t->FieldByName("N")->SetAsInteger(30);
    t->Post();
    EXPECT_EQ(t->RecordCount(), 2);
    // Edits of a read-only dataset are refused; field writes outside edit too.
    EXPECT_EQ(quortest::NativeErrorOf([&] { t->FieldByName("N")->SetAsInteger(1); }), 10007);
    t->Close();
    t->SetReadOnly(true);
    t->Open();
    EXPECT_FALSE(t->CanModify());
    EXPECT_NE(FailureOf([&] { t->Edit(); }), "");
    EXPECT_EQ(quortest::NativeErrorOf([&] { t->CreateBlobStream(t->FieldByName("N"), fw::bmWrite); }), 10107);
}


// Two database components on one file play two users. The first half holds a lock by editing and
// frees it by closing; the second changes a row behind a reader's back.
TEST_F(DataSetCoreTest, EditsOfTwoConnectionsMeetTheLockProtocolAndClosingGivesTheLocksBack) {
    const std::string file = Path("multi.kvx");
    comptest::MakeDatabase(file);
    // Declared before the tables that use them, so the tables are destroyed first and the
    // connections after them.
    std::unique_ptr<TKVXDatabase> connections[2];
    const char* aliases[] = {"d_a", "d_b"};
    for (int i = 0; i < 2; ++i) {
        connections[i] = std::make_unique<TKVXDatabase>(&owner_);
        connections[i]->SetDatabaseName(aliases[i]);
        connections[i]->SetDatabaseFileName(file);
        connections[i]->MultiUser = true;
        connections[i]->MaxConnections = 10;
        connections[i]->SilentMode = true;
    }
    // Only builds a table component on the given alias; despite its name it does not open the
    // table.
    auto open = [&](const char* alias) {
        auto t = std::make_unique<TKVXTable>(&owner_);
        t->SetDatabaseName(alias);
        t->SetTableName("T");
        return t;
    };
    {
        auto maker = open("d_a");
        maker->FieldDefs().Add("ID", fw::ftInteger);
        maker->FieldDefs().Add("N", fw::ftInteger);
        maker->CreateTable();
        maker->Open();
        maker->AppendRecord({1, 10});
    }
    auto a = open("d_a");
    auto b = open("d_b");
    a->Open();
    b->Open();
    // Turns an engine error into its code, with 0 for success. Any other exception passes through
    // and fails the test.
    auto codeOf = [](const std::function<void()>& body) {
        try {
            body();
        } catch (const EKVXEngineError& e) {
            return e.ErrorCode;
        }
        return 0;
    };
    a->Edit();
    const int32_t locked = codeOf([&] { b->Edit(); });
    // Either code is accepted: the second edit may be stopped at the record's lock or at the
    // table's.
    EXPECT_TRUE(locked == kcrRecordLocked || locked == kcrTableLocked) << locked;
    EXPECT_EQ(b->State(), fw::dsBrowse);
    a->Close(); // while editing: the edit is cancelled and its locks go
    // The same call that was refused above now succeeds, which proves that closing gave the locks
    // back.
    EXPECT_EQ(codeOf([&] { b->Edit(); }), 0);
    b->FieldByName("N")->SetAsInteger(99);
    b->Post();
    // A record changed by the other connection since it was read cannot be edited.
    a->Open();
    EXPECT_EQ(a->FieldByName("N")->AsInteger(), 99);
    // From here a still shows N as 99 while the file holds 100, so its Edit is refused rather than
    // allowed to overwrite b's change.
    b->Edit();
    b->FieldByName("N")->SetAsInteger(100);
    b->Post();
    EXPECT_EQ(codeOf([&] { a->Edit(); }), kcrUpdateModified);
    EXPECT_EQ(a->State(), fw::dsBrowse);
    // Reads the record again, so a holds the current version and its next Edit is accepted.
    a->Refresh();
    EXPECT_EQ(a->FieldByName("N")->AsInteger(), 100);
    EXPECT_EQ(codeOf([&] { a->Edit(); }), 0);
    a->Cancel();
}

} // namespace
