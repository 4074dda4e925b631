// A BLOB stream taken from a dataset may outlive the BLOB it reads: Post and Cancel close the
// writing BLOBs, Close closes them all and frees the fields, and the dataset itself may go
// first. The stream then lets go of the BLOB: it reads nothing, refuses writes, and its
// destruction touches neither the freed BLOB nor the freed field nor the record. (Run under
// the sanitizer build or valgrind, every case here reads freed memory when that is not so.)
#include "DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "platform/fw/Classes.h"

#include <functional>
#include <random>

using namespace dstest;

namespace {

class BlobStreamLifetimeTest : public DataSetTest {
protected:
    BlobStreamLifetimeTest() : DataSetTest("blob-lifetime") {
        std::mt19937 random(13);
        bytes_.resize(70000);
        for (char& c : bytes_) c = static_cast<char>(random());
        auto t = Table("DOCS");
        t->FieldDefs().Add("ID", fw::ftInteger);
        t->FieldDefs().Add("DATA", fw::ftBlob);
        t->CreateTable();
        t->Open();
        t->AppendRecord({1, fw::Variant::Null()});
        t->Append();
        t->FieldByName("ID")->SetAsInteger(2);
        t->CreateBlobStream(t->FieldByName("DATA"), fw::bmWrite)->WriteString(bytes_);
        t->Post();
    }

    // The stored BLOB of a row, read through a fresh table.
    std::string Stored(int32_t id) {
        auto t = Table("DOCS");
        t->Open();
        if (!t->Locate("ID", fw::Variant(id), 0)) return "<no row>";
        return t->CreateBlobStream(t->FieldByName("DATA"), fw::bmRead)->ReadAll();
    }

    // What a stream that lost its BLOB does: nothing to read, writes refused.
    static void ExpectLetGo(fw::TStream& stream) {
        EXPECT_EQ(stream.ReadAll(), "");
        EXPECT_EQ(stream.Size(), 0);
        EXPECT_THROW(stream.WriteString("late"), fw::EWriteError);
    }

    std::string bytes_;
};

TEST_F(BlobStreamLifetimeTest, AWritingStreamOutlivesPostAndCancel) {
    auto t = Table("DOCS");
    t->Open();
    ASSERT_TRUE(t->Locate("ID", fw::Variant(1), 0));
    // Post stores what was written; the stream then holds nothing of the record.
    t->Edit();
    auto written = t->CreateBlobStream(t->FieldByName("DATA"), fw::bmWrite);
    written->WriteString("first");
    t->Post();
    ExpectLetGo(*written);
    written.reset();
    EXPECT_EQ(Stored(1), "first");
    EXPECT_FALSE(t->FieldByName("DATA")->IsNull());

    // Cancel of an edit drops what was written.
    t->Edit();
    auto dropped = t->CreateBlobStream(t->FieldByName("DATA"), fw::bmReadWrite);
    dropped->SetPosition(0);
    dropped->WriteString("second, never posted");
    t->Cancel();
    ExpectLetGo(*dropped);
    dropped.reset();
    EXPECT_EQ(Stored(1), "first");

    // Cancel of an insert: no row, and the stream goes quietly.
    t->Append();
    t->FieldByName("ID")->SetAsInteger(3);
    auto inserted = t->CreateBlobStream(t->FieldByName("DATA"), fw::bmWrite);
    inserted->WriteString(bytes_);
    t->Cancel();
    ExpectLetGo(*inserted);
    inserted.reset();
    EXPECT_EQ(Stored(3), "<no row>");
    EXPECT_EQ(t->RecordCount(), 2);

    // A reading stream is not touched by Post: it goes on reading the value it opened.
    ASSERT_TRUE(t->Locate("ID", fw::Variant(2), 0));
    auto reading = t->CreateBlobStream(t->FieldByName("DATA"), fw::bmRead);
    t->Edit();
    t->FieldByName("ID")->SetAsInteger(22);
    t->Post();
    EXPECT_EQ(reading->ReadAll(), bytes_);
    reading.reset();
    EXPECT_EQ(Stored(22), bytes_);
}

TEST_F(BlobStreamLifetimeTest, AStreamOutlivesCloseAndTheDataSetItself) {
    // Close frees the cursor's BLOBs and the dataset's fields before the stream goes.
    auto t = Table("DOCS");
    t->Open();
    ASSERT_TRUE(t->Locate("ID", fw::Variant(2), 0));
    auto afterClose = t->CreateBlobStream(t->FieldByName("DATA"), fw::bmRead);
    EXPECT_EQ(afterClose->ReadAll().size(), bytes_.size());
    t->Close();
    ExpectLetGo(*afterClose);
    afterClose.reset();

    // An edit closed with its writing stream still held.
    t->Open();
    ASSERT_TRUE(t->Locate("ID", fw::Variant(1), 0));
    t->Edit();
    auto editing = t->CreateBlobStream(t->FieldByName("DATA"), fw::bmWrite);
    editing->WriteString("closed while editing");
    t->Close();
    ExpectLetGo(*editing);
    editing.reset();

    // The dataset destroyed first.
    t->Open();
    ASSERT_TRUE(t->Locate("ID", fw::Variant(2), 0));
    auto orphan = t->CreateBlobStream(t->FieldByName("DATA"), fw::bmRead);
    t.reset();
    ExpectLetGo(*orphan);
    orphan.reset();

    EXPECT_EQ(Stored(1), "");
    EXPECT_EQ(Stored(2), bytes_);
}

TEST_F(BlobStreamLifetimeTest, AStreamOfAQueryResultOutlivesTheQuerysClose) {
    // The result cursor stays with the prepared query after Close; the fields do not.
    TKVXQuery query(&owner_);
    query.SetDatabaseName("d_test");
    query.SetSQLText("select ID, DATA from DOCS where ID = 1");
    query.Prepare();
    query.Open();
    auto stream = query.CreateBlobStream(query.FieldByName("DATA"), fw::bmRead);
    EXPECT_EQ(stream->ReadAll(), "");
    query.Close();
    ExpectLetGo(*stream);
    stream.reset();
    query.Open();
    EXPECT_EQ(query.FieldByName("ID")->AsInteger(), 1);
}

} // namespace
