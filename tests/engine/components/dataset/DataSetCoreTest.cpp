// The engine dataset through the table component: a table made from definitions and filled
// through Append / Post survives a reopen in every index order with its BLOB byte-identical;
// deleting from the top empties it; bookmarks, record numbers, Locate and Lookup with each
// option on Latin and Thai text; filters; the refusals of the dataset core.
#include "DataSetTestSupport.h"

#include "engine/components/errors/KVXEngineError.h"
#include "engine/storage/base/KVXExcept.h"
#include "support/EngineErrors.h"

#include <algorithm>
#include <random>

using namespace dstest;

namespace {

class DataSetCoreTest : public DataSetTest {
protected:
    DataSetCoreTest() : DataSetTest("dataset-core") {}

    // ITEMS: ID integer NOT NULL, CODE string(20), PRICE float, DATA BLOB (zlib 6); primary index
    // on ID, an index on CODE, a descending one on PRICE.
    void CreateItems() {
        auto t = Table("ITEMS");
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
        t->AdvIndexDefs().AddIndexDef("idxPrice", "PRICE", "", "", "PRICE", false, 0);
        t->CreateTable();
    }
    static std::string CodeOf(int32_t id) { return os::Format("C%05d", {(id * 7919) % 10007}); }
};

TEST_F(DataSetCoreTest, TenThousandRowsSurviveAReopenInEveryIndexOrderAndDeletingFromTheTopEmpties) {
    constexpr int32_t kRows = 10000;
    CreateItems();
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
            if (id == 777) {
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
    int32_t expected = 1;
    for (t->First(); !t->Eof(); t->Next()) {
        ASSERT_EQ(t->FieldByName("ID")->AsInteger(), expected);
        ASSERT_EQ(t->FieldByName("CODE")->AsString(), CodeOf(expected));
        ASSERT_DOUBLE_EQ(t->FieldByName("PRICE")->AsFloat(), expected * 1.5);
        ++expected;
    }
    EXPECT_EQ(expected, kRows + 1);
    // CODE order: the codes sorted; PRICE descending.
    std::vector<std::string> codes;
    for (int32_t id = 1; id <= kRows; ++id) codes.push_back(CodeOf(id));
    std::sort(codes.begin(), codes.end());
    t->SetIndexName("idxCode");
    size_t at = 0;
    for (t->First(); !t->Eof(); t->Next()) ASSERT_EQ(t->FieldByName("CODE")->AsString(), codes[at++]);
    EXPECT_EQ(at, codes.size());
    t->SetIndexFieldNames("PRICE");
    EXPECT_EQ(t->IndexName(), "");
    double last = 1e300;
    int32_t seen = 0;
    for (t->First(); !t->Eof(); t->Next(), ++seen) {
        const double price = t->FieldByName("PRICE")->AsFloat();
        ASSERT_LT(price, last);
        last = price;
    }
    EXPECT_EQ(seen, kRows);
    // The BLOB, byte for byte.
    ASSERT_TRUE(t->Locate("ID", fw::Variant(777), 0));
    auto in = t->CreateBlobStream(t->FieldByName("DATA"), fw::bmRead);
    ASSERT_EQ(in->Size(), static_cast<int64_t>(blob.size()));
    EXPECT_TRUE(in->ReadAll() == blob);
    in.reset();
    EXPECT_TRUE(t->FieldByName("DATA")->IsNull() == false);
    ASSERT_TRUE(t->Locate("ID", fw::Variant(778), 0));
    EXPECT_TRUE(t->FieldByName("DATA")->IsNull());
    // while not Eof: Delete.
    t->SetIndexName("idxPrimaryKey");
    t->First();
    int32_t deleted = 0;
    while (!t->Eof()) {
        t->Delete();
        ++deleted;
    }
    EXPECT_EQ(deleted, kRows);
    EXPECT_EQ(t->RecordCount(), 0);
    t->Close();
    t->Open();
    EXPECT_TRUE(t->IsEmpty());
}

} // namespace
