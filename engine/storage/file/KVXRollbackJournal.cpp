// The rollback journal of a database file: saving pages before a commit overwrites them, and
// rolling an interrupted commit back (layout and invariants in the header).
#include "engine/storage/file/KVXRollbackJournal.h"

#include "engine/storage/file/KVXDiskEngine.h"
#include "engine/storage/base/KVXEndian.h"
#include "engine/storage/base/KVXExcept.h"
#include "platform/os/File.h"
#include "platform/os/ProcessState.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <utility>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr int32_t kMagicOff = 0, kVersionOff = 8, kPageSizeOff = 12, kHeaderPosOff = 16, kFileSizeOff = 24,
                  kCountOff = 32, kSaltOff = 36, kBeforeOff = 40, kFlagsOff = 116, kCrcOff = 124;
static_assert(kBeforeOff + TKVXMainHeader::Size == kFlagsOff);
static_assert(kFlagsOff + 8 == kCrcOff);
constexpr uint8_t kFlagByCounter = 1;
static_assert(kCrcOff + 4 == TKVXRollbackJournal::HeaderSize);

// Main-header offsets the journal checks against the file's header.
constexpr int32_t kMainCounterOff = 38;
constexpr int32_t kMainStateOff = 42;

uint32_t Crc(uint32_t crc, const uint8_t* data, size_t size) { return KVXCrc32c(crc, data, size); }

uint32_t RecordCrc(uint32_t salt, const uint8_t* record, int32_t pageSize) {
    uint8_t raw[4];
    kvxle::PutU32(raw, salt);
    uint32_t crc = Crc(0, raw, 4);
    return Crc(crc, record, static_cast<size_t>(4 + pageSize));
}

// CRC-32C, reflected polynomial 0x82F63B78, a byte at a time.
struct Crc32cTable {
    uint32_t entries[256];
    Crc32cTable() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            entries[i] = c;
        }
    }
};

int64_t RecordSize(int32_t pageSize) { return 4 + static_cast<int64_t>(pageSize) + 4; }

#if defined(__x86_64__)
// The state after four bytes, given as the little-endian word they make (the instruction takes
// them in that order): a record's page number in one instruction.
__attribute__((target("sse4.2"))) uint32_t Crc32cWord(uint32_t state, uint32_t word) {
    return __builtin_ia32_crc32si(state, word);
}

// Three buffers of one size at once, each from its own state: the instruction takes three
// cycles to give its result but can start one every cycle, so three independent sums cost
// about what one does.
__attribute__((target("sse4.2"))) void Crc32cInstruction3(const uint32_t in[3], const uint8_t* a, const uint8_t* b,
                                                           const uint8_t* c, size_t n, uint32_t out[3]) {
    uint64_t x = in[0], y = in[1], z = in[2];
    size_t i = 0;
    // Thirty-two words of each buffer a round (eight where fewer are left): the loop's own
    // counting and test then cost a thirty-second of what they would at every word.
    const auto word = [](const uint8_t* p) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    };
    // One moving address: the other two buffers lie at fixed distances from it, so the round
    // advances one register (the instruction takes base, index and offset).
    if (n >= 64) {
        const uintptr_t toB = reinterpret_cast<uintptr_t>(b) - reinterpret_cast<uintptr_t>(a);
        const uintptr_t toC = reinterpret_cast<uintptr_t>(c) - reinterpret_cast<uintptr_t>(a);
        uintptr_t at = reinterpret_cast<uintptr_t>(a);
        const uintptr_t last = at + (n & ~size_t(63));
        for (const uintptr_t lastLong = at + (n & ~size_t(255)); at < lastLong; at += 256) {
#pragma GCC unroll 32
            for (uintptr_t w = 0; w < 256; w += 8) {
                x = __builtin_ia32_crc32di(x, word(reinterpret_cast<const uint8_t*>(at + w)));
                y = __builtin_ia32_crc32di(y, word(reinterpret_cast<const uint8_t*>(at + toB + w)));
                z = __builtin_ia32_crc32di(z, word(reinterpret_cast<const uint8_t*>(at + toC + w)));
            }
        }
        for (; at < last; at += 64) {
#pragma GCC unroll 8
            for (uintptr_t w = 0; w < 64; w += 8) {
                x = __builtin_ia32_crc32di(x, word(reinterpret_cast<const uint8_t*>(at + w)));
                y = __builtin_ia32_crc32di(y, word(reinterpret_cast<const uint8_t*>(at + toB + w)));
                z = __builtin_ia32_crc32di(z, word(reinterpret_cast<const uint8_t*>(at + toC + w)));
            }
        }
        i = n & ~size_t(63);
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t wa, wb, wc;
        std::memcpy(&wa, a + i, 8);
        std::memcpy(&wb, b + i, 8);
        std::memcpy(&wc, c + i, 8);
        x = __builtin_ia32_crc32di(x, wa);
        y = __builtin_ia32_crc32di(y, wb);
        z = __builtin_ia32_crc32di(z, wc);
    }
    uint32_t x32 = static_cast<uint32_t>(x), y32 = static_cast<uint32_t>(y), z32 = static_cast<uint32_t>(z);
    for (; i < n; ++i) {
        x32 = __builtin_ia32_crc32qi(x32, a[i]);
        y32 = __builtin_ia32_crc32qi(y32, b[i]);
        z32 = __builtin_ia32_crc32qi(z32, c[i]);
    }
    out[0] = x32;
    out[1] = y32;
    out[2] = z32;
}
#endif

#if defined(__x86_64__)
// A long buffer goes in blocks of three lanes of kCrcLane bytes, each lane summed from its own
// state at once (see Crc32cInstruction3), joined by shifting: the instruction's state is linear
// over GF(2), so the state after A then B is Shift(state after A, |B|) ^ (B's sum from 0), where
// Shift carries a state over |B| zero bytes. One lane at a time, a page would cost three times
// as long (a journal record left over from the groups of three, a page saved alone).
constexpr size_t kCrcLane = 256;

// Shift over kCrcLane zero bytes, a table for each byte of the state.
struct Crc32cLaneShift {
    uint32_t table[4][256];
    __attribute__((target("sse4.2"))) Crc32cLaneShift() {
        for (uint32_t k = 0; k < 4; ++k)
            for (uint32_t b = 0; b < 256; ++b) {
                uint64_t c = b << (8 * k);
                for (size_t i = 0; i < kCrcLane; i += 8) c = __builtin_ia32_crc32di(c, 0);
                table[k][b] = static_cast<uint32_t>(c);
            }
    }
    uint32_t operator()(uint32_t s) const {
        return table[0][s & 0xFF] ^ table[1][(s >> 8) & 0xFF] ^ table[2][(s >> 16) & 0xFF] ^ table[3][s >> 24];
    }
};

// Shift over `lane` zero bytes (a multiple of 8), a table for each byte of the state: the
// lanes a page is cut into when it is summed alone. Built from the 32 single-bit states (the
// shift is linear), so a new lane length costs 32 sums of a lane, not 1024.
struct Crc32cAnyShift {
    size_t lane = 0;
    uint32_t table[4][256];
    __attribute__((target("sse4.2"))) explicit Crc32cAnyShift(size_t length) : lane(length) {
        uint32_t bit[32];
        for (uint32_t k = 0; k < 32; ++k) {
            uint64_t c = uint64_t(1) << k;
            for (size_t i = 0; i < lane; i += 8) c = __builtin_ia32_crc32di(c, 0);
            bit[k] = static_cast<uint32_t>(c);
        }
        for (uint32_t k = 0; k < 4; ++k)
            for (uint32_t b = 0; b < 256; ++b) {
                uint32_t t = 0;
                for (uint32_t j = 0; j < 8; ++j)
                    if ((b >> j) & 1u) t ^= bit[8 * k + j];
                table[k][b] = t;
            }
    }
    uint32_t operator()(uint32_t s) const {
        return table[0][s & 0xFF] ^ table[1][(s >> 8) & 0xFF] ^ table[2][(s >> 16) & 0xFF] ^ table[3][s >> 24];
    }
};

// A buffer of `n` bytes continued from `state`, cut into three lanes as long as whole rounds of
// Crc32cInstruction3 allow, summed at once and joined; the bytes after them one lane alone.
// As fast a byte as three buffers summed together (a journal record left over from the groups
// of three). The shift table is kept per thread for the last lane length (a file's pages all
// have one size).
__attribute__((target("sse4.2"))) uint32_t Crc32cInstructionSplit(uint32_t state, const uint8_t* p, size_t n) {
    const size_t lane = (n / 3) & ~size_t(63);
    thread_local std::unique_ptr<Crc32cAnyShift> shift;
    if (!shift || shift->lane != lane) shift = std::make_unique<Crc32cAnyShift>(lane);
    const uint32_t in[3] = {state, 0, 0};
    uint32_t out[3];
    Crc32cInstruction3(in, p, p + lane, p + 2 * lane, lane, out);
    uint32_t c32 = (*shift)((*shift)(out[0]) ^ out[1]) ^ out[2];
    p += 3 * lane;
    n -= 3 * lane;
    uint64_t c = c32;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        c = __builtin_ia32_crc32di(c, word);
    }
    c32 = static_cast<uint32_t>(c);
    while (n-- > 0) c32 = __builtin_ia32_crc32qi(c32, *p++);
    return c32;
}

__attribute__((target("sse4.2"))) uint32_t Crc32cInstruction(uint32_t state, const uint8_t* p, size_t n) {
    if (n >= 3 * kCrcLane) {
        static const Crc32cLaneShift shift;
        for (; n >= 3 * kCrcLane; p += 3 * kCrcLane, n -= 3 * kCrcLane) {
            const uint32_t in[3] = {state, 0, 0};
            uint32_t out[3];
            Crc32cInstruction3(in, p, p + kCrcLane, p + 2 * kCrcLane, kCrcLane, out);
            state = shift(shift(out[0]) ^ out[1]) ^ out[2];
        }
    }
    uint64_t c = state;
    while (n >= 32) {
        uint64_t w0, w1, w2, w3;
        std::memcpy(&w0, p, 8);
        std::memcpy(&w1, p + 8, 8);
        std::memcpy(&w2, p + 16, 8);
        std::memcpy(&w3, p + 24, 8);
        c = __builtin_ia32_crc32di(__builtin_ia32_crc32di(__builtin_ia32_crc32di(__builtin_ia32_crc32di(c, w0), w1), w2), w3);
        p += 32;
        n -= 32;
    }
    while (n >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        c = __builtin_ia32_crc32di(c, word);
        p += 8;
        n -= 8;
    }
    uint32_t c32 = static_cast<uint32_t>(c);
    while (n-- > 0) c32 = __builtin_ia32_crc32qi(c32, *p++);
    return c32;
}
#endif

#if defined(__x86_64__)
// Long buffers on processors that multiply without carries on 512-bit registers: the buffer is
// folded 64 bytes at a time into four registers, about four times the pace of the CRC
// instruction. The fold rests on the same linearity as the lane join above: a 128-bit block B
// that lies `distance` bits before the end of what has been folded so far contributes
// B * x^distance, and only its remainder modulo the polynomial matters; that product is the
// carry-less product of B's two halves with two 32-bit remainders. What is left at the end is
// one 128-bit block, which the CRC instruction reduces to the state.

// x^n modulo the CRC-32C polynomial, laid out for a carry-less product with a block's half as it
// lies in memory (bit-reflected: the coefficient of x^d at bit 63 - d). The product of two
// reflected values comes out one place short, hence n - 1 where a block moves by n.
uint64_t ReflectedPowerMod(unsigned n) {
    uint32_t r = 1; // normal order: bit d is the coefficient of x^d
    for (unsigned i = 0; i < n; ++i) r = (r << 1) ^ ((r & 0x80000000u) ? 0x1EDC6F41u : 0u);
    uint64_t out = 0;
    for (unsigned d = 0; d < 32; ++d)
        if ((r >> d) & 1u) out |= uint64_t(1) << (63 - d);
    return out;
}

struct Crc32cFoldConstants {
    // In every 128-bit lane: for the half read first, x^(distance + 63); for the other,
    // x^(distance - 1).
    uint64_t by2048[8], by512[8], by128[2];
    Crc32cFoldConstants() {
        const auto set = [](uint64_t* k, int lanes, unsigned distance) {
            for (int i = 0; i < lanes; ++i) {
                k[2 * i] = ReflectedPowerMod(distance + 63);
                k[2 * i + 1] = ReflectedPowerMod(distance - 1);
            }
        };
        set(by2048, 4, 2048);
        set(by512, 4, 512);
        set(by128, 1, 128);
    }
};

// Bytes below which the fold does not pay for its setup.
constexpr size_t kCrcFoldMin = 256;

__attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.2"))) inline __m512i Fold512(__m512i x, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11));
}

// The state after `n` bytes (at least kCrcFoldMin), continued from `state`.
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.2"))) uint32_t Crc32cFold(uint32_t state, const uint8_t* p,
                                                                                 size_t n) {
    static const Crc32cFoldConstants c;
    const __m512i k2048 = _mm512_loadu_si512(c.by2048);
    const __m512i k512 = _mm512_loadu_si512(c.by512);
    const __m128i k128 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.by128));
    // The state enters as the first 32 bits of the message would.
    __m512i x0 = _mm512_xor_si512(_mm512_loadu_si512(p),
                                  _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(state))));
    __m512i x1 = _mm512_loadu_si512(p + 64);
    __m512i x2 = _mm512_loadu_si512(p + 128);
    __m512i x3 = _mm512_loadu_si512(p + 192);
    p += 256;
    n -= 256;
    for (; n >= 256; p += 256, n -= 256) {
        x0 = _mm512_xor_si512(Fold512(x0, k2048), _mm512_loadu_si512(p));
        x1 = _mm512_xor_si512(Fold512(x1, k2048), _mm512_loadu_si512(p + 64));
        x2 = _mm512_xor_si512(Fold512(x2, k2048), _mm512_loadu_si512(p + 128));
        x3 = _mm512_xor_si512(Fold512(x3, k2048), _mm512_loadu_si512(p + 192));
    }
    x1 = _mm512_xor_si512(Fold512(x0, k512), x1);
    x2 = _mm512_xor_si512(Fold512(x1, k512), x2);
    x3 = _mm512_xor_si512(Fold512(x2, k512), x3);
    for (; n >= 64; p += 64, n -= 64) x3 = _mm512_xor_si512(Fold512(x3, k512), _mm512_loadu_si512(p));
    // The four lanes, first to last, into one block.
    uint64_t lanes[8];
    _mm512_storeu_si512(lanes, x3);
    __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
    for (int i = 1; i < 4; ++i)
        r = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(r, k128, 0x00), _mm_clmulepi64_si128(r, k128, 0x11)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + 2 * i)));
    uint64_t s = __builtin_ia32_crc32di(0, static_cast<uint64_t>(_mm_cvtsi128_si64(r)));
    s = __builtin_ia32_crc32di(s, static_cast<uint64_t>(_mm_extract_epi64(r, 1)));
    uint32_t s32 = static_cast<uint32_t>(s);
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        s32 = static_cast<uint32_t>(__builtin_ia32_crc32di(s32, word));
    }
    for (; n > 0; --n) s32 = __builtin_ia32_crc32qi(s32, *p++);
    return s32;
}

bool HasCrc32cFold() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq") &&
                            __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.2");
    return has && !TKVXRollbackJournal::WithoutFold;
}
#endif

// The checksum of each record given by its 4-byte page number (`frames[k]`, whose next four
// bytes receive the checksum) and its page bytes (`bytes[k]`, wherever they lie): RecordCrc of
// the record as the file lays it out, three at a time where the processor has the instruction.
void SealRecords(uint32_t salt, uint8_t* const* frames, const uint8_t* const* bytes, size_t count, int32_t pageSize) {
    uint8_t raw[4];
    kvxle::PutU32(raw, salt);
    const uint32_t afterSalt = Crc(0, raw, 4);
    const size_t size = static_cast<size_t>(pageSize);
    size_t k = 0;
#if defined(__x86_64__)
    static const bool instruction = __builtin_cpu_supports("sse4.2");
    // Where the fold is there, a record at a time through it is the faster way.
    if (instruction && !(HasCrc32cFold() && size >= kCrcFoldMin)) {
        for (; k + 3 <= count; k += 3) {
            uint32_t states[3], sums[3];
            for (size_t j = 0; j < 3; ++j) states[j] = Crc32cWord(~afterSalt, kvxle::GetU32(frames[k + j]));
            Crc32cInstruction3(states, bytes[k], bytes[k + 1], bytes[k + 2], size, sums);
            for (size_t j = 0; j < 3; ++j) kvxle::PutU32(frames[k + j] + 4, ~sums[j]);
        }
        // The one or two left over, each cut into three lanes.
        if (size >= 3 * 64)
            for (; k < count; ++k)
                kvxle::PutU32(frames[k] + 4,
                              ~Crc32cInstructionSplit(Crc32cWord(~afterSalt, kvxle::GetU32(frames[k])), bytes[k], size));
    }
#endif
    for (; k < count; ++k) kvxle::PutU32(frames[k] + 4, Crc(Crc(afterSalt, frames[k], 4), bytes[k], size));
}

[[noreturn]] void RaiseJournal(const std::string& path, int error) {
    RaiseKVX(kKVXErrJournal, "Cannot write the rollback journal %s: %s", {path, os::ErrorText(error)});
}

bool ReadFully(int fd, void* buffer, size_t count, int64_t position) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        ssize_t n = ::pread(fd, p, count, position);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        count -= static_cast<size_t>(n);
        position += n;
    }
    return true;
}

bool WriteFully(int fd, const void* buffer, size_t count, int64_t position) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        ssize_t n = ::pwrite(fd, p, count, position);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        count -= static_cast<size_t>(n);
        position += n;
    }
    return true;
}

// A journal file that a process writing the file alone keeps open between its commits carries a
// shared lock on its first byte for as long as that process has it open (the lock goes with the
// process). Another process that finds the journal stale leaves such a one where it is: deleting
// it would leave the keeper's next commit writing a journal no recovery could find.
bool MarkKept(int fd) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}
bool KeptByItsWriter(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}
// Deletes a stale journal unless its writer keeps it (see MarkKept).
void RemoveUnlessKept(const std::string& path, int fd) {
    if (fd >= 0 && KeptByItsWriter(fd)) return;
    ::unlink(path.c_str());
}

// Gives a list's storage back when it grew beyond what small commits need.
void ReleaseIfLarge(std::vector<int32_t>& list) {
    if (list.capacity() > 16384) std::vector<int32_t>().swap(list);
}

// Makes the journal's name in its folder durable (a new journal must survive a power loss
// together with its contents).
void SyncFolder(const std::string& path) {
    std::string folder = path;
    size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

} // namespace

uint32_t KVXCrc32cPortable(uint32_t crc, const uint8_t* data, size_t size) {
    static const Crc32cTable table;
    uint32_t c = ~crc;
    for (size_t i = 0; i < size; ++i) c = table.entries[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

uint32_t KVXCrc32c(uint32_t crc, const uint8_t* data, size_t size) {
#if defined(__x86_64__)
    static const bool instruction = __builtin_cpu_supports("sse4.2");
    if (size >= kCrcFoldMin && HasCrc32cFold()) return ~Crc32cFold(~crc, data, size);
    if (instruction) return ~Crc32cInstruction(~crc, data, size);
#endif
    return KVXCrc32cPortable(crc, data, size);
}

std::string TKVXRollbackJournal::PathFor(const std::string& databasePath) { return databasePath + "-journal"; }

TKVXRollbackJournal::~TKVXRollbackJournal() { Close(); }

void TKVXRollbackJournal::Close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    active_ = false;
    keep_ = false;
    keptMarked_ = false;
    saved_.clear();
    unsaved_.clear();
}

// Inline (here only): every page a commit saves asks both.
inline bool TKVXRollbackJournal::Existed(int32_t pageNo) const {
    return pageNo >= 0 && owner_.FirstPagePos + (static_cast<int64_t>(pageNo) + 1) * owner_.PageSize <= fileSize_;
}

bool TKVXRollbackJournal::Begin(const TKVXMainHeader& before, int64_t fileSize, bool durable, bool keep,
                                const std::vector<int32_t>& unsaved, bool byCounter) {
    bool reuse = fd_ >= 0 && !active_ && keep == keep_;
    if (reuse && (!keep || !keptMarked_)) {
        // A shared file's journal may have been deleted by another process's recovery (or at its
        // close) since the last commit; a new one may stand under the name by now. Both happen
        // only under the header lock, which this commit holds: the open file is still the one
        // the name gives when it still has a name.
        struct stat st {};
        reuse = ::fstat(fd_, &st) == 0 && st.st_nlink > 0;
    }
    if (!reuse) {
        Close();
        path_ = PathFor(owner_.DatabaseFile.FileName);
        // The journal admits whoever may write the database: other workstations roll it back.
        if (mode_ == 0) {
            struct stat st {};
            mode_ = 0644;
            if (::fstat(owner_.DatabaseFile.Handle().Descriptor(), &st) == 0) mode_ = st.st_mode & 0666;
        }
        // A journal file stays between commits (made and deleted at each, it cost a third of a
        // small commit). A shared file's is opened by its name whenever the one kept lost its
        // name, so that every process writes the one file a recovery would read, and what an
        // earlier commit left behind the records counted in the header is never read.
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (keep ? O_TRUNC : 0), mode_);
        if (fd_ < 0) return false;
        folderSynced_ = false;
        // Kept from deletion by other processes while this one has it open; where the file
        // system has no such locks, its name is checked at every commit as a shared file's is.
        keptMarked_ = keep && !UnmarkedKeptJournals && MarkKept(fd_);
    }
    // Emptied, keeping their storage for the next commit.
    saved_.clear();
    unsaved_.assign(unsaved.begin(), unsaved.end());
    std::sort(unsaved_.begin(), unsaved_.end());
    active_ = true;
    keep_ = keep;
    durable_ = durable;
    byCounter_ = byCounter;
    fileFlushed_ = false;
    // Records this commit writes over with its own must not pass for this journal's: each
    // commit's salt differs from the last one's.
    salt_ = CountedSalts && salted_ ? salt_ + 1u
                                    : static_cast<uint32_t>(os::ProcessState::Current().Random(0xFFFFFFFFu));
    salted_ = true;
    fileSize_ = fileSize;
    count_ = 0;
    end_ = HeaderSize;
    headerWritten_ = false;
    before_.assign(TKVXMainHeader::Size, 0);
    before.Encode(before_.data());
    // No header yet: until one counts the records, what the file holds is no journal of this
    // commit, and nothing of the database is written before it does.
    if (durable_ && !folderSynced_) {
        SyncFolder(path_);
        folderSynced_ = true;
    }
    return true;
}

inline bool TKVXRollbackJournal::Saved(int32_t pageNo) const {
    // A commit's first save asks of each page before anything is listed.
    if (saved_.empty() && unsaved_.empty()) return false;
    return std::binary_search(saved_.begin(), saved_.end(), pageNo) ||
           std::binary_search(unsaved_.begin(), unsaved_.end(), pageNo);
}

void TKVXRollbackJournal::EncodeHeader(uint8_t* raw) const {
    std::memset(raw, 0, HeaderSize);
    std::memcpy(raw + kMagicOff, kMagic, 8);
    kvxle::PutU32(raw + kVersionOff, kFormatVersion);
    kvxle::PutU32(raw + kPageSizeOff, owner_.PageSize);
    kvxle::PutU64(raw + kHeaderPosOff, static_cast<uint64_t>(owner_.MainHeaderPos));
    kvxle::PutU64(raw + kFileSizeOff, static_cast<uint64_t>(fileSize_));
    kvxle::PutI32(raw + kCountOff, count_);
    kvxle::PutU32(raw + kSaltOff, salt_);
    std::memcpy(raw + kBeforeOff, before_.data(), TKVXMainHeader::Size);
    raw[kFlagsOff] = byCounter_ ? kFlagByCounter : 0;
    kvxle::PutU32(raw + kCrcOff, Crc(0, raw, kCrcOff));
}

void TKVXRollbackJournal::WriteHeader() {
    uint8_t raw[HeaderSize];
    EncodeHeader(raw);
    owner_.NoteWrite();
    if (!WriteFully(fd_, raw, HeaderSize, 0)) RaiseJournal(path_, errno);
    headerWritten_ = true;
}

void TKVXRollbackJournal::Sync() {
    if (!durable_) return;
    if (owner_.BeforeJournalSync) owner_.BeforeJournalSync();
    if (::fdatasync(fd_) != 0) RaiseJournal(path_, errno);
}

void TKVXRollbackJournal::AppendRecords(const int32_t* pages, const uint8_t* const* known, size_t pageCount) {
    const int32_t pageSize = owner_.PageSize;
    const int64_t recordSize = RecordSize(pageSize);
    // Records go out in blocks of about 256 KB.
    const size_t perBlock = static_cast<size_t>(std::max<int64_t>(1, (256 * 1024) / recordSize));
    // The first records of a journal go out together with its header when they fit in one block
    // (a commit of a few pages writes its journal at once): the header counts them, and the
    // database is not written before the whole write has returned.
    fresh_.clear();
    freshKnown_.clear();
    for (size_t i = 0; i < pageCount; ++i)
        if (!Saved(pages[i]) && Existed(pages[i])) freshKnown_.emplace_back(pages[i], known ? known[i] : nullptr);
    if (freshKnown_.empty()) {
        // A commit that saves no page still needs the header: it is what undoes the header's
        // state when the commit is cut short.
        if (!headerWritten_) {
            WriteHeader();
            Sync();
        }
        return;
    }
    // In page order, each page once (with whichever bytes were given for it: all stand for what
    // the file holds).
    std::sort(freshKnown_.begin(), freshKnown_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t kept = 0;
    for (const auto& [pageNo, bytes] : freshKnown_) {
        if (kept > 0 && freshKnown_[kept - 1].first == pageNo) {
            if (!freshKnown_[kept - 1].second) freshKnown_[kept - 1].second = bytes;
            continue;
        }
        freshKnown_[kept++] = {pageNo, bytes};
    }
    freshKnown_.resize(kept);
    fresh_.resize(kept);
    for (size_t k = 0; k < kept; ++k) fresh_[k] = freshKnown_[k].first;
    if (PlainRecords) {
        AppendRecordsOneByOne();
        return;
    }
    const bool withHeader = count_ == 0 && fresh_.size() <= perBlock;
    // A page counts as saved only once the header that counts its record is written: a write
    // that fails leaves the journal as it was, and the pages are saved again before they are
    // overwritten (a page written unsaved could not be given back by the journal).
    struct Undo {
        TKVXRollbackJournal& j;
        const int32_t count = j.count_;
        const int64_t end = j.end_;
        const bool header = j.headerWritten_;
        bool done = false;
        ~Undo() {
            if (done) return;
            j.count_ = count;
            j.end_ = end;
            j.headerWritten_ = header;
        }
    } undo{*this};
    // A record is written from three pieces: its page number and its checksum from `frames_`,
    // the page's bytes from the page object that kept them when it was read or last written (or
    // read again into `reread_`). Nothing is copied, and the buffers stay from one commit to the
    // next.
    const size_t inFirst = std::min(fresh_.size(), perBlock);
    frames_.resize(std::max(frames_.size(), inFirst * 8));
    framePtrs_.resize(inFirst);
    bytePtrs_.resize(inFirst);
    for (size_t first = 0; first < fresh_.size(); first += perBlock) {
        const size_t n = std::min(perBlock, fresh_.size() - first);
        size_t missing = 0;
        // The bytes given first (they spare a search of the page manager's lists).
        for (size_t k = 0; k < n; ++k) {
            const auto& [pageNo, bytes] = freshKnown_[first + k];
            bytePtrs_[k] = bytes ? bytes : owner_.StoredBytesOf(pageNo);
            if (!bytePtrs_[k]) ++missing;
        }
        if (missing > 0) {
            const size_t need = missing * static_cast<size_t>(pageSize);
            if (reread_.size() < need) reread_.resize(need);
            uint8_t* into = reread_.data();
            for (size_t k = 0; k < n;) {
                if (bytePtrs_[k]) {
                    ++k;
                    continue;
                }
                // Pages read again whose numbers follow each other come with one read (a large
                // transaction keeps no bytes of most of its pages).
                const int32_t pageNo = fresh_[first + k];
                size_t m = 1;
                while (k + m < n && !bytePtrs_[k + m] && fresh_[first + k + m] == pageNo + static_cast<int32_t>(m)) ++m;
                owner_.DatabaseFile.ReadBuffer(into, 10474, owner_.PagePosition(pageNo),
                                               pageSize * static_cast<int32_t>(m));
                for (size_t j = 0; j < m; ++j, into += pageSize) bytePtrs_[k + j] = into;
                k += m;
            }
        }
        const bool header = withHeader && first == 0;
        // The header, then per record its bytes between two pieces of `frames_`.
        pieces_.resize((header ? 1 : 0) + 2 * n + 1);
        iovec* piece = pieces_.data();
        if (header) *piece++ = {headerRaw_, HeaderSize};
        for (size_t k = 0; k < n; ++k) {
            uint8_t* frame = frames_.data() + 8 * k;
            kvxle::PutI32(frame, fresh_[first + k]);
            framePtrs_[k] = frame;
            // A record's checksum and the next record's page number lie side by side in
            // `frames_`, as in the file: one piece.
            if (k == 0) *piece++ = {frame, 4};
            *piece++ = {const_cast<uint8_t*>(bytePtrs_[k]), static_cast<size_t>(pageSize)};
            *piece++ = {frame + 4, k + 1 < n ? size_t(8) : size_t(4)};
        }
        // The records' checksums, all of the block's together.
        SealRecords(salt_, framePtrs_.data(), bytePtrs_.data(), n, pageSize);
        if (header) {
            count_ += static_cast<int32_t>(fresh_.size());
            EncodeHeader(headerRaw_);
        }
        owner_.NoteWrite();
        const int64_t at = header ? 0 : end_;
        const size_t bytes = (header ? HeaderSize : 0) + n * static_cast<size_t>(recordSize);
        if (const int error = os::WriteAllAt(fd_, pieces_.data(), pieces_.size(), at)) RaiseJournal(path_, error);
        end_ = at + static_cast<int64_t>(bytes);
        if (header) headerWritten_ = true;
    }
    // Otherwise the records first, then the count that makes them valid. Both are on the disk
    // before any of their pages is overwritten when the commit is durable.
    if (!withHeader) {
        count_ += static_cast<int32_t>(fresh_.size());
        WriteHeader();
    }
    Sync();
    undo.done = true;
    // The pages are saved from now on.
    if (saved_.empty()) {
        saved_.assign(fresh_.begin(), fresh_.end());
    } else {
        saved_.insert(saved_.end(), fresh_.begin(), fresh_.end());
        std::sort(saved_.begin(), saved_.end());
    }
}

void TKVXRollbackJournal::AppendRecordsOneByOne() {
    // Each record whole in one buffer: the page's bytes copied from what the page manager kept
    // or read from the file, the checksum a byte at a time; one write per record, then the
    // header that counts them.
    const int32_t pageSize = owner_.PageSize;
    std::vector<uint8_t> record(static_cast<size_t>(RecordSize(pageSize)));
    uint8_t rawSalt[4];
    kvxle::PutU32(rawSalt, salt_);
    for (const int32_t pageNo : fresh_) {
        kvxle::PutI32(record.data(), pageNo);
        if (!owner_.CopyStoredBytes(pageNo, record.data() + 4))
            owner_.DatabaseFile.ReadBuffer(record.data() + 4, 10474, owner_.PagePosition(pageNo), pageSize);
        const uint32_t crc = KVXCrc32cPortable(KVXCrc32cPortable(0, rawSalt, 4), record.data(), 4 + static_cast<size_t>(pageSize));
        kvxle::PutU32(record.data() + 4 + pageSize, crc);
        owner_.NoteWrite();
        if (!WriteFully(fd_, record.data(), record.size(), end_)) RaiseJournal(path_, errno);
        end_ += static_cast<int64_t>(record.size());
    }
    count_ += static_cast<int32_t>(fresh_.size());
    WriteHeader();
    Sync();
    saved_.insert(saved_.end(), fresh_.begin(), fresh_.end());
    std::sort(saved_.begin(), saved_.end());
}

void TKVXRollbackJournal::SavePages(const std::vector<int32_t>& pages, const std::vector<const uint8_t*>* known) {
    if (!Active()) return;
    if (known && known->size() != pages.size()) known = nullptr;
    AppendRecords(pages.data(), known ? known->data() : nullptr, pages.size());
}

void TKVXRollbackJournal::SavePage(int32_t pageNo) {
    // The cheap test first: every page a commit writes asks.
    if (!Active() || !Existed(pageNo) || Saved(pageNo)) return;
    // A page the commit's list did not foresee is saved while the commit writes the file. A
    // journal that counts by counter is whole (on the disk, when durable) whenever a page may be,
    // and an append cut part-way would break that: the header of state 1 goes to the file first
    // where the commit kept it back, and to the disk with the file when the commit is durable;
    // from then on that state decides.
    if (byCounter_ && !fileFlushed_) {
        owner_.BeforeUnforeseenSave(durable_);
        fileFlushed_ = true;
    }
    AppendRecords(&pageNo, nullptr, 1);
}

void TKVXRollbackJournal::Finish() {
    if (!Active()) return;
    owner_.NoteWrite();
    // The header it holds saved the file's change counter, which the commit has moved on: the
    // journal no longer counts (a file whose header says otherwise was not written by this
    // commit). The file stays open for the next commit. A large journal gives its space back.
    active_ = false;
    // So do the lists of a large commit (small ones keep theirs for the next).
    ReleaseIfLarge(saved_);
    ReleaseIfLarge(unsaved_);
    ReleaseIfLarge(fresh_);
    if (freshKnown_.capacity() > 16384) std::vector<std::pair<int32_t, const uint8_t*>>().swap(freshKnown_);
    if (end_ > (1 << 20) && ::ftruncate(fd_, 0) != 0) {
        const bool own = keep_;
        Close();
        // A shared file's journal is deleted only under a check of the file's state (RemoveStale).
        if (own) ::unlink(path_.c_str());
    }
}

void TKVXRollbackJournal::RemoveStale(TKVXDiskPageManager& pm) noexcept {
    // Only the holder of the header lock may judge: a commit in progress holds it.
    if (pm.HeaderLockCount != 0) return;
    try {
        if (!pm.LockHeaderByte()) return;
    } catch (...) {
        return;
    }
    try {
        uint8_t state = TKVXMainHeader::StateWriting;
        pm.DatabaseFile.ReadBuffer(&state, 10464, pm.MainHeaderPos + kMainStateOff, 1);
        if (state != TKVXMainHeader::StateWriting) {
            const std::string path = PathFor(pm.DatabaseFile.FileName);
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            RemoveUnlessKept(path, fd);
            if (fd >= 0) ::close(fd);
        }
    } catch (...) {
        // The journal stays; it is stale and the next recovery or open removes it.
    }
    pm.UnlockHeaderByte();
}

void TKVXRollbackJournal::Abandon() noexcept { Close(); }

void TKVXRollbackJournal::Release() noexcept {
    // A shared file's journal stays for RemoveStale to judge.
    if (fd_ < 0 || active_ || !keep_) {
        Close();
        return;
    }
    Close();
    ::unlink(path_.c_str());
}

// ---------------------------------------------------------------------------------------------
// Recovery

TKVXRollbackJournal::Outcome TKVXRollbackJournal::Recover(TKVXDiskPageManager& pm) { return Inspect(pm, true); }

bool TKVXRollbackJournal::RollbackPending(TKVXDiskPageManager& pm) noexcept {
    try {
        return Inspect(pm, false) == Outcome::RolledBack;
    } catch (...) {
        return false;
    }
}

TKVXRollbackJournal::Outcome TKVXRollbackJournal::Inspect(TKVXDiskPageManager& pm, bool apply) {
    const std::string path = PathFor(pm.DatabaseFile.FileName);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Outcome::None;
    const auto stale = [&] {
        if (apply) RemoveUnlessKept(path, fd);
        return Outcome::Stale;
    };
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    // The file's header as it is now.
    uint8_t current[TKVXMainHeader::Size] = {};
    pm.DatabaseFile.ReadBuffer(current, 10464, pm.MainHeaderPos, TKVXMainHeader::Size);

    struct stat st {};
    if (::fstat(fd, &st) != 0) return Outcome::Invalid;
    const int64_t journalSize = st.st_size;
    uint8_t header[HeaderSize] = {};
    if (journalSize < HeaderSize || !ReadFully(fd, header, HeaderSize, 0)) {
        // A journal cut short before its header was whole: its commit never wrote a page, unless
        // the file says otherwise.
        if (current[kMainStateOff] != TKVXMainHeader::StateWriting) return stale();
        return Outcome::Invalid;
    }
    const bool headerValid = std::memcmp(header + kMagicOff, kMagic, 8) == 0 &&
                             kvxle::GetU32(header + kVersionOff) == kFormatVersion &&
                             kvxle::GetU32(header + kCrcOff) == Crc(0, header, kCrcOff);
    const uint8_t* before = header + kBeforeOff;
    const bool sameCounter = kvxle::GetI32(current + kMainCounterOff) == kvxle::GetI32(before + kMainCounterOff);
    // A commit that counts by counter may have written pages before its header of state 1
    // reached the disk (a power cut): its journal counts under a consistent header too.
    const bool byCounter = headerValid && (header[kFlagsOff] & kFlagByCounter) != 0 && sameCounter &&
                           current[kMainStateOff] == TKVXMainHeader::StateConsistent;
    const bool cutShort =
        byCounter || (current[kMainStateOff] == TKVXMainHeader::StateWriting && (!headerValid || sameCounter));
    // The file is not in the middle of this journal's commit: the journal is of no use.
    if (!cutShort) return stale();
    if (!headerValid) return Outcome::Invalid;
    // Under a consistent header a journal that fails a check never reached the disk whole, and
    // its commit then wrote no page: it is stale. Under the header of state 1 it is damaged.
    const auto invalid = [&] { return byCounter ? stale() : Outcome::Invalid; };
    const int32_t pageSize = static_cast<int32_t>(kvxle::GetU32(header + kPageSizeOff));
    const int64_t headerPos = static_cast<int64_t>(kvxle::GetU64(header + kHeaderPosOff));
    const int64_t fileSize = static_cast<int64_t>(kvxle::GetU64(header + kFileSizeOff));
    const int32_t count = kvxle::GetI32(header + kCountOff);
    const uint32_t salt = kvxle::GetU32(header + kSaltOff);
    if (pageSize != pm.PageSize || headerPos != pm.MainHeaderPos || fileSize < pm.FirstPagePos || count < 0 ||
        std::memcmp(before, TKVXMainHeader::kSignature, 16) != 0)
        return invalid();
    const int64_t recordSize = RecordSize(pageSize);
    // A journal shorter than its count says was cut: never applied.
    if (journalSize < HeaderSize + count * recordSize) return invalid();
    const int64_t pagesBefore = (fileSize - pm.FirstPagePos) / pageSize;

    // Every record is checked before the first is applied.
    std::vector<uint8_t> record(static_cast<size_t>(recordSize));
    for (int32_t i = 0; i < count; ++i) {
        if (!ReadFully(fd, record.data(), record.size(), HeaderSize + i * recordSize)) return invalid();
        int32_t pageNo = kvxle::GetI32(record.data());
        if (pageNo < 0 || pageNo >= pagesBefore) return invalid();
        if (kvxle::GetU32(record.data() + 4 + pageSize) != RecordCrc(salt, record.data(), pageSize))
            return invalid();
    }
    if (!apply) return Outcome::RolledBack;

    // The file's length first (a commit may have cut freed pages off its end), then the pages,
    // then the header, which ends the writing state; all of it on the disk before the journal
    // goes. Dying part-way leaves the journal to do it again.
    pm.NoteWrite();
    pm.DatabaseFile.SetSize(fileSize);
    for (int32_t i = 0; i < count; ++i) {
        if (!ReadFully(fd, record.data(), record.size(), HeaderSize + i * recordSize)) return Outcome::Invalid;
        int32_t pageNo = kvxle::GetI32(record.data());
        uint8_t* page = record.data() + 4;
        // The restored page gets a stamp no copy in any cache carries: one past the stamp on
        // disk now (the interrupted commit's, or the saved one when it never got there).
        int32_t onDisk = pm.ReadPageStamp(pageNo);
        int32_t saved = kvxle::GetI32(page + KVXPageHeader::StampOffset);
        int32_t stamp = onDisk == kKVXDeadPageStamp || onDisk < 0 ? TKVXDiskPageManager::NextStamp(saved)
                                                                  : TKVXDiskPageManager::NextStamp(onDisk);
        if (stamp == saved) stamp = TKVXDiskPageManager::NextStamp(stamp);
        kvxle::PutI32(page + KVXPageHeader::StampOffset, stamp);
        pm.NoteWrite();
        pm.DatabaseFile.WriteBuffer(page, 10469, pm.PagePosition(pageNo), pageSize);
    }
    // The header goes back with its change counter moved on by one. The pages went back with
    // new stamps, so the file is not byte for byte what it was: another process that saw the
    // file before the commit and finds the counter where it left it would trust its copies of
    // those pages as current without reading their stamps, and a change it then writes from
    // such a copy carries the stamp that the copy's stamp leads to, which is the stamp a
    // restored page may carry now: a process that read the restored page would take the other's
    // change for its own copy. With the counter moved on, every process reads the stamps again.
    // No process saw the counter that the cut commit would have ended with (its header never
    // reached the file), and a journal is stale under any counter but its own, so a recovery
    // that dies after this write leaves a journal that is dropped, its pages already back.
    uint8_t restored[TKVXMainHeader::Size];
    std::memcpy(restored, before, sizeof restored);
    kvxle::PutI32(restored + kMainCounterOff,
                  static_cast<int32_t>(static_cast<uint32_t>(kvxle::GetI32(before + kMainCounterOff)) + 1u));
    pm.NoteWrite();
    pm.DatabaseFile.WriteBuffer(restored, 10462, pm.MainHeaderPos, TKVXMainHeader::Size);
    pm.DatabaseFile.Flush();
    ::unlink(path.c_str());
    return Outcome::RolledBack;
}
