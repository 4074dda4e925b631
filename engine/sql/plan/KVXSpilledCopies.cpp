// Copies of a listed input's records spilled to a temporary file (see KVXSpilledCopies.h).
#include "engine/sql/plan/KVXSpilledCopies.h"

#include "engine/storage/base/KVXExcept.h"
#include "platform/os/File.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

// What the walk reads of a chunk at a time, at most: enough to make a read call's cost small
// against the bytes it brings.
constexpr size_t kWindowBytes = size_t{64} << 10;

[[noreturn]] void Refused(const char* what, int error) {
    RaiseKVX(10469, "Cannot %s the listing's spill file: %s", {std::string(what), std::string(std::strerror(error))});
}

} // namespace

namespace {

// A record's bytes as they are kept in the file: runs of bytes as they are and runs of zeros
// (a text's room past its end, a number's high bytes), each run's length before it; a record
// ends once its bytes are made up. Lengths count 8-byte words where the record has them (only
// whole words of zeros make a zero run), and bytes in the tail past its last word.
size_t EncodedBound(size_t recordSize) { return recordSize + 4 * (recordSize / 8 + 2) + 8; }

size_t Encode(const uint8_t* record, size_t size, uint8_t* out) {
    uint8_t* const start = out;
    const size_t words = size / 8;
    size_t w = 0;
    const auto zeroWord = [&](size_t at) {
        uint64_t x;
        std::memcpy(&x, record + at * 8, 8);
        return x == 0;
    };
    while (w < words) {
        size_t literal = 0;
        while (w + literal < words && literal < 0xFFFF && !zeroWord(w + literal)) ++literal;
        size_t zeros = 0;
        while (w + literal + zeros < words && zeros < 0xFFFF && zeroWord(w + literal + zeros)) ++zeros;
        const auto l = static_cast<uint16_t>(literal), z = static_cast<uint16_t>(zeros);
        std::memcpy(out, &l, 2);
        std::memcpy(out + 2, &z, 2);
        out += 4;
        std::memcpy(out, record + w * 8, literal * 8);
        out += literal * 8;
        w += literal + zeros;
    }
    const size_t tail = size - words * 8;
    std::memcpy(out, record + words * 8, tail);
    out += tail;
    return static_cast<size_t>(out - start);
}

// Decodes one record into `record`; the bytes it took.
size_t Decode(const uint8_t* in, size_t size, uint8_t* record) {
    const uint8_t* const start = in;
    const size_t words = size / 8;
    size_t w = 0;
    while (w < words) {
        uint16_t literal, zeros;
        std::memcpy(&literal, in, 2);
        std::memcpy(&zeros, in + 2, 2);
        in += 4;
        std::memcpy(record + w * 8, in, size_t{literal} * 8);
        in += size_t{literal} * 8;
        std::memset(record + (w + literal) * 8, 0, size_t{zeros} * 8);
        w += size_t{literal} + zeros;
    }
    const size_t tail = size - words * 8;
    std::memcpy(record + words * 8, in, tail);
    in += tail;
    return static_cast<size_t>(in - start);
}

} // namespace

TKVXSpilledCopies::TKVXSpilledCopies(size_t recordSize, size_t chunkBytes)
    : recordSize_(recordSize), chunkBytes_(std::max(chunkBytes, 2 * EncodedBound(recordSize))) {
    if (ChunkBytesForTests) chunkBytes_ = std::max(ChunkBytesForTests, EncodedBound(recordSize));
    try {
        file_ = os::TempFile::Create("KVX");
    } catch (const os::OsError& e) {
        RaiseKVX(10469, "Cannot create the listing's spill file: %s", {std::string(e.what())});
    }
    ++FilesMade;
    chunk_ = std::make_unique_for_overwrite<uint8_t[]>(chunkBytes_);
    record_ = std::make_unique_for_overwrite<uint8_t[]>(recordSize_);
}

void TKVXSpilledCopies::Write(int64_t at, const uint8_t* bytes, size_t size) {
    const int64_t written = file_.WriteAt(at, bytes, size);
    if (written != static_cast<int64_t>(size)) Refused("write", written < 0 ? errno : ENOSPC);
}

void TKVXSpilledCopies::Read(int64_t at, uint8_t* bytes, size_t size) const {
    const int64_t read = file_.ReadAt(at, bytes, size);
    if (read != static_cast<int64_t>(size)) Refused("read", read < 0 ? errno : EIO);
}

void TKVXSpilledCopies::FlushChunk() {
    if (inChunk_ == 0) return;
    Write(written_, chunk_.get(), inChunk_);
    written_ += static_cast<int64_t>(inChunk_);
    inChunk_ = 0;
}

void TKVXSpilledCopies::Add(const uint8_t* record) {
    // A chunk holds whole records: the next one starts a chunk where it might not fit.
    if (chunkFirst_.empty() || inChunk_ + EncodedBound(recordSize_) > chunkBytes_) {
        FlushChunk();
        chunkFirst_.push_back(static_cast<uint32_t>(count_));
        chunkAt_.push_back(written_);
    }
    placeAt_.push_back(static_cast<uint32_t>(inChunk_));
    inChunk_ += Encode(record, recordSize_, chunk_.get() + inChunk_);
    ++count_;
}

void TKVXSpilledCopies::Arrange(const std::vector<uint32_t>& walkPlace) {
    FlushChunk();
    const size_t n = count_;
    const size_t chunks = chunkFirst_.size();
    chunkFirst_.push_back(static_cast<uint32_t>(n));
    chunkAt_.push_back(written_);
    // The chunk of each place, and of each walk position.
    const auto chunkOf = [&](uint32_t place) {
        return static_cast<size_t>(std::upper_bound(chunkFirst_.begin(), chunkFirst_.end(), place) - chunkFirst_.begin()) - 1;
    };
    // The walk takes each chunk's records in its own order: the k-th of them the walk meets goes
    // to the chunk's k-th place. `to` is each place's new place.
    std::vector<uint32_t> to(n);
    std::vector<uint32_t> next(chunkFirst_.begin(), chunkFirst_.end() - 1);
    walkChunk_.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t place = walkPlace[i];
        const size_t chunk = chunkOf(place);
        to[place] = next[chunk]++;
        walkChunk_[i] = static_cast<uint32_t>(chunk);
    }
    // Each chunk rewritten in that order where it is not in it already (a table read in key
    // order leaves every chunk as it is).
    std::unique_ptr<uint8_t[]> arranged;
    std::vector<uint32_t> byNewPlace;
    for (size_t k = 0; k < chunks; ++k) {
        const uint32_t first = chunkFirst_[k], last = chunkFirst_[k + 1];
        bool inOrder = true;
        for (uint32_t p = first; p < last && inOrder; ++p) inOrder = to[p] == p;
        if (inOrder) continue;
        const auto bytes = static_cast<size_t>(chunkAt_[k + 1] - chunkAt_[k]);
        Read(chunkAt_[k], chunk_.get(), bytes);
        if (!arranged) arranged = std::make_unique_for_overwrite<uint8_t[]>(chunkBytes_);
        byNewPlace.resize(last - first);
        for (uint32_t p = first; p < last; ++p) byNewPlace[to[p] - first] = p;
        size_t at = 0;
        for (const uint32_t p : byNewPlace) {
            const size_t from = placeAt_[p];
            const size_t end = p + 1 < last ? placeAt_[p + 1] : bytes;
            std::memcpy(arranged.get() + at, chunk_.get() + from, end - from);
            at += end - from;
        }
        Write(chunkAt_[k], arranged.get(), bytes);
    }
    arranged.reset();
    chunk_.reset();
    std::vector<uint32_t>().swap(placeAt_);
    // The walk's buffers share the chunk's room among the chunks, a record each at least.
    windowBytes_ = std::max(EncodedBound(recordSize_), std::min(kWindowBytes, chunkBytes_ / std::max<size_t>(1, chunks)));
    windows_.clear();
    windows_.resize(chunks);
    Restart();
}

void TKVXSpilledCopies::Restart() {
    for (size_t k = 0; k < windows_.size(); ++k) {
        windows_[k].Next = chunkAt_[k];
        windows_[k].First = -1;
        windows_[k].Count = 0;
    }
    shown_ = SIZE_MAX;
}

const uint8_t* TKVXSpilledCopies::At(size_t i) {
    if (i == shown_) return record_.get();
    // Each chunk is read forward: the walk goes on from where it stood, or starts again (and
    // passes over the records before `i` where it jumps, which the join's walk never does).
    if (shown_ == SIZE_MAX || i < shown_ + 1) Restart();
    for (size_t j = shown_ == SIZE_MAX ? 0 : shown_ + 1; j <= i; ++j) {
        TWindow& window = windows_[walkChunk_[j]];
        const int64_t chunkEnd = chunkAt_[walkChunk_[j] + 1];
        const int64_t at = window.Next;
        const auto bound = static_cast<int64_t>(EncodedBound(recordSize_));
        if (window.First < 0 || at < window.First || at + std::min(bound, chunkEnd - at) > window.First + static_cast<int64_t>(window.Count)) {
            // From this record on, as far as the window or the chunk reaches.
            const auto size = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(windowBytes_), chunkEnd - at));
            if (!window.Bytes) window.Bytes = std::make_unique_for_overwrite<uint8_t[]>(windowBytes_);
            window.First = -1;
            Read(at, window.Bytes.get(), size);
            window.First = at;
            window.Count = size;
        }
        window.Next = at + static_cast<int64_t>(
                               Decode(window.Bytes.get() + (at - window.First), recordSize_, record_.get()));
        shown_ = j;
    }
    return record_.get();
}
namespace {

// What the runs are written and read by at a time.
constexpr size_t kRunBufferBytes = size_t{64} << 10;

template <class T> void Put(std::vector<uint8_t>& out, const T& value) {
    const size_t at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

template <class T> T Take(const uint8_t*& p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    p += sizeof value;
    return value;
}

} // namespace

TKVXSpilledRuns::TKVXSpilledRuns() {
    try {
        file_ = os::TempFile::Create("KVX");
    } catch (const os::OsError& e) {
        RaiseKVX(10469, "Cannot create the listing's spill file: %s", {std::string(e.what())});
    }
    ++FilesMade;
    out_.reserve(kRunBufferBytes);
}

void TKVXSpilledRuns::Flush() {
    if (out_.empty()) return;
    const int64_t n = file_.WriteAt(written_, out_.data(), out_.size());
    if (n != static_cast<int64_t>(out_.size())) Refused("write", n < 0 ? errno : ENOSPC);
    written_ += n;
    out_.clear();
}

void TKVXSpilledRuns::Add(const KVXRecordId& id, uint32_t place, const TKVXVariant* values, size_t count) {
    // A row: its length, the record id, its place, then each value: null flag, type, and for a
    // value its size and bytes.
    const size_t start = out_.size();
    Put<uint32_t>(out_, 0);
    Put<int32_t>(out_, id.PageNo);
    Put<uint16_t>(out_, id.Slot);
    Put<uint32_t>(out_, place);
    for (size_t c = 0; c < count; ++c) {
        const TKVXVariant& v = values[c];
        const bool null = v.IsNull();
        Put<uint8_t>(out_, null ? 1 : 0);
        Put<uint8_t>(out_, v.BaseType);
        if (null) continue;
        Put<int32_t>(out_, v.Size);
        out_.insert(out_.end(), v.Buffer, v.Buffer + v.Size);
    }
    const auto length = static_cast<uint32_t>(out_.size() - start);
    std::memcpy(out_.data() + start, &length, sizeof length);
    if (out_.size() >= kRunBufferBytes) Flush();
}

void TKVXSpilledRuns::EndRun() {
    Flush();
    if (written_ > runStart_) {
        TRun& run = runs_.emplace_back();
        run.At = runStart_;
        run.End = written_;
    }
    runStart_ = written_;
}

bool TKVXSpilledRuns::Next(size_t r, KVXRecordId& id, uint32_t& place, TKVXVariant* values, size_t count) {
    TRun& run = runs_[r];
    // At least `need` bytes not taken yet, read from the file as far as the buffer or the run
    // reaches: false where the run has no more.
    const auto hold = [&](size_t need) {
        const size_t held = run.Bytes.size() - run.Taken;
        if (held >= need) return true;
        if (run.At >= run.End) return false;
        run.Bytes.erase(run.Bytes.begin(), run.Bytes.begin() + static_cast<std::ptrdiff_t>(run.Taken));
        run.Taken = 0;
        const size_t more = static_cast<size_t>(std::min<int64_t>(
            run.End - run.At, static_cast<int64_t>(std::max(kRunBufferBytes, need) - held)));
        run.Bytes.resize(held + more);
        const int64_t n = file_.ReadAt(run.At, run.Bytes.data() + held, more);
        if (n != static_cast<int64_t>(more)) Refused("read", n < 0 ? errno : EIO);
        run.At += n;
        return run.Bytes.size() >= need;
    };
    if (!hold(sizeof(uint32_t))) {
        std::vector<uint8_t>().swap(run.Bytes);
        return false;
    }
    uint32_t length = 0;
    std::memcpy(&length, run.Bytes.data() + run.Taken, sizeof length);
    if (!hold(length)) Refused("read", EIO);
    const uint8_t* p = run.Bytes.data() + run.Taken + sizeof length;
    id.PageNo = Take<int32_t>(p);
    id.Slot = Take<uint16_t>(p);
    place = Take<uint32_t>(p);
    for (size_t c = 0; c < count; ++c) {
        const bool null = Take<uint8_t>(p) != 0;
        const auto type = Take<uint8_t>(p);
        if (null) {
            values[c].SetNull(type);
            continue;
        }
        const int32_t size = Take<int32_t>(p);
        values[c].SetBuffer(p, size, type, true);
        p += size;
    }
    run.Taken += length;
    return true;
}
