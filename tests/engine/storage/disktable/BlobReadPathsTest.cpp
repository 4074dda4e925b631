// A stored BLOB read through a stream that works on the bytes as they were loaded (and a whole
// value read taken from them at once), against the stream over a copy put in the record's BLOB
// cache (TKVXDiskTableData::CopyReadBlobs): uncompressed and compressed values of random sizes
// (empty, within a page, over many pages and many compressed blocks) read whole and in pieces
// of random sizes from random positions, values written but not yet stored, and two streams open
// on one value.
#include "DiskTableTestSupport.h"
#include "engine/storage/disktable/KVXDiskEngineTable.h"
#include "engine/storage/tempmem/KVXMemEngineBlobStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace disktabletest;

namespace {

class BlobReadPathsTest : public DiskTableTest {
protected:
    ~BlobReadPathsTest() override { TKVXDiskTableData::CopyReadBlobs = false; }
};

// What a read gives: the bytes, or the error's native code.
struct Outcome {
    std::vector<uint8_t> bytes;
    int32_t error = 0;
    bool operator==(const Outcome&) const = default;
};

template <class F> Outcome Attempt(F read) {
    Outcome o;
    try {
        o.bytes = read();
    } catch (const EKVXException& e) {
        o.error = e.NativeError == 0 ? -1 : e.NativeError;
    }
    return o;
}

// The value read through a stream in pieces: from a random position to the end, then from 0
// up to that position, joined in order.
std::vector<uint8_t> ReadInPieces(TKVXTableAccessCursor& c, std::mt19937& random) {
    TKVXStream* stream = c.OpenBlob(false, false, TKVXLocalBLOBStream::kOpenRead, kFieldPic);
    std::vector<uint8_t> head, tail;
    try {
        const int64_t size = stream->GetSize();
        const int64_t middle = size > 0 ? static_cast<int64_t>(random() % static_cast<uint64_t>(size + 1)) : 0;
        auto read = [&](int64_t from, int64_t to, std::vector<uint8_t>& out) {
            stream->SetPosition(from);
            while (from < to) {
                const auto want = static_cast<int32_t>(std::min<int64_t>(to - from, 1 + random() % 70000));
                std::vector<uint8_t> piece(static_cast<size_t>(want));
                const int32_t got = stream->Read(piece.data(), want);
                if (got <= 0) break;
                out.insert(out.end(), piece.begin(), piece.begin() + got);
                from += got;
            }
        };
        read(middle, size, tail);
        read(0, middle, head);
    } catch (...) {
        c.CloseBlobStream(stream);
        throw;
    }
    c.CloseBlobStream(stream);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

size_t RandomSize(std::mt19937& random) {
    switch (random() % 6) {
    case 0: return 0;
    case 1: return 1 + random() % 300;
    case 2: return 3000 + random() % 2000;
    default: return 20000 + random() % 200000;
    }
}

TEST_F(BlobReadPathsTest, ReadsOverTheLoadedBytesGiveWhatReadsOverACachedCopyGive) {
    for (uint8_t algorithm : {caNone, caZlib, caBzip}) {
        SCOPED_TRACE("algorithm " + std::to_string(algorithm));
        const std::string path = Path("reads-" + std::to_string(algorithm) + ".kvx");
        {
            TKVXTableAccessSession creator(path, false, 10);
            creator.CreateDatabase();
        }
        TKVXTableAccessSession s(path, false);
        s.Connect();
        MakeTestTable(s, "GOODS", algorithm);
        TKVXTableAccessCursor c(s, "GOODS");
        c.OpenTable();
        std::mt19937 random(algorithm * 31u + 7u);
        std::vector<std::vector<uint8_t>> values;
        for (uint64_t i = 0; i < 40; ++i) {
            values.push_back(BlobOf(i, RandomSize(random)));
            c.BeginInsert();
            if (!values.back().empty()) c.WriteBlob(kFieldPic, values.back());
            c.Post(true);
        }
        c.SetIndexName("PK_ID");
        for (int round = 0; round < 2; ++round) {
            c.First();
            for (size_t i = 0; c.Next(); ++i) {
                const uint32_t seed = static_cast<uint32_t>(random());
                Outcome whole[2], pieces[2];
                for (int copy = 0; copy < 2; ++copy) {
                    TKVXDiskTableData::CopyReadBlobs = copy == 1;
                    whole[copy] = Attempt([&] { return c.ReadBlob(kFieldPic); });
                    std::mt19937 same(seed);
                    pieces[copy] = Attempt([&] { return ReadInPieces(c, same); });
                }
                TKVXDiskTableData::CopyReadBlobs = false;
                ASSERT_EQ(whole[0], whole[1]) << "record " << i;
                ASSERT_EQ(pieces[0], pieces[1]) << "record " << i;
                ASSERT_EQ(whole[0].error, 0) << "record " << i;
                ASSERT_EQ(whole[0].bytes, values[i]) << "record " << i;
                ASSERT_EQ(pieces[0].bytes, values[i]) << "record " << i;
            }
        }
        // A value written in an edit and not yet stored is read from the cache, whichever way.
        c.First();
        ASSERT_TRUE(c.Next());
        c.Edit();
        const std::vector<uint8_t> written = BlobOf(999, 50000);
        c.WriteBlob(kFieldPic, written);
        for (int copy = 0; copy < 2; ++copy) {
            TKVXDiskTableData::CopyReadBlobs = copy == 1;
            EXPECT_EQ(c.ReadBlob(kFieldPic), written);
            std::mt19937 same(5);
            EXPECT_EQ(ReadInPieces(c, same), written);
        }
        TKVXDiskTableData::CopyReadBlobs = false;
        c.Cancel(false);
        // Two streams open on one stored value read it whole, each on its own.
        ASSERT_TRUE(c.Next());
        const std::vector<uint8_t>& second = values[1];
        TKVXStream* a = c.OpenBlob(false, false, TKVXLocalBLOBStream::kOpenRead, kFieldPic);
        TKVXStream* b = c.OpenBlob(false, false, TKVXLocalBLOBStream::kOpenRead, kFieldPic);
        for (TKVXStream* stream : {b, a}) {
            std::vector<uint8_t> got(second.size());
            stream->SetPosition(0);
            if (!got.empty()) StreamReadExact(got.data(), static_cast<int32_t>(got.size()), *stream, 1);
            EXPECT_EQ(got, second);
            c.CloseBlobStream(stream);
        }
        EXPECT_EQ(Check(c), std::vector<std::string>{});
    }
}

} // namespace
