// The protection chain, the block-cipher base with its block modes and key setup, the cipher
// registry and the small routines the members share.
#include "engine/storage/crypto/KVXCipher.h"

#include "platform/os/Format.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// Wiping and utilities

void KVXSecureFill(void* buffer, uint8_t value, size_t length) noexcept {
    if (!buffer || length == 0) return;
    std::memset(buffer, value, length);
    // The empty statement claims to read the memory, so the stores above are never dropped.
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
}

void KVXSecureZero(void* buffer, size_t length) noexcept {
    if (!buffer || length == 0) return;
    // explicit_bzero is kept by the compiler even when the memory is not read again, where a plain
    // memset just before a free may be dropped.
    explicit_bzero(buffer, length);
}

// Characters past the current size may be left over from a longer value, so the whole capacity is
// wiped, not just the visible text. The string ends up empty.
void KVXSecureWipe(std::string& text) noexcept {
    // Growing to the capacity never reallocates, and makes every byte of the allocation ours.
    text.resize(text.capacity());
    KVXSecureZero(text.data(), text.size());
    text.clear();
}

// Works one byte at a time from the front, so the destination may be the same buffer as a or b;
// the chaining code relies on this to update data and feedback in place.
void XorBlocks(const void* a, const void* b, int32_t length, void* destination) noexcept {
    auto* pa = static_cast<const uint8_t*>(a);
    auto* pb = static_cast<const uint8_t*>(b);
    auto* pd = static_cast<uint8_t*>(destination);
    for (int32_t i = 0; i < length; ++i) pd[i] = static_cast<uint8_t>(pa[i] ^ pb[i]);
}

// Mixes each old byte into the state, steps the state modulo 2^32 and stores its top byte, so the
// result depends on the seed and on the old contents. Seed 0 over two zero bytes gives states 1
// and 0x08088406, hence bytes 0 and 8. The final state is returned and can seed a further call; a
// null buffer returns the seed unchanged.
int32_t FillPseudoRandom(int32_t seed, void* buffer, int32_t length) noexcept {
    auto s = static_cast<uint32_t>(seed);
    auto* p = static_cast<uint8_t*>(buffer);
    for (int32_t i = 0; p && i < length; ++i) {
        s ^= p[i];
        s = s * 134775813u + 1u;
        p[i] = static_cast<uint8_t>(s >> 24);
    }
    return static_cast<int32_t>(s);
}

int32_t ClockSeed() noexcept {
    using namespace std::chrono;
    const auto now = system_clock::now().time_since_epoch();
    const auto msOfDay = static_cast<uint32_t>(duration_cast<milliseconds>(now).count() % 86400000);
    const auto ticks = static_cast<uint64_t>(steady_clock::now().time_since_epoch().count());
    // Both halves of the 64-bit tick count are folded in, so neither the fast-moving low bits nor
    // the high bits are lost in the cut to 32 bits.
    return static_cast<int32_t>(msOfDay ^ static_cast<uint32_t>(ticks) ^ static_cast<uint32_t>(ticks >> 32));
}

// Returns 0 for equal blocks, otherwise the signed difference of the first unequal bytes: 0x10
// against 0x12 gives -2. A length of zero or less counts as equal.
int32_t BlocksDiffer(const void* a, const void* b, int32_t length) noexcept {
    auto* pa = static_cast<const uint8_t*>(a);
    auto* pb = static_cast<const uint8_t*>(b);
    for (int32_t i = 0; i < length; ++i)
        if (pa[i] != pb[i]) return static_cast<int32_t>(pa[i]) - static_cast<int32_t>(pb[i]);
    return 0;
}

// The count is in 32-bit words, so 4 words cover 16 bytes. Copying through a local word allows
// unaligned buffers and lets source and destination be the same.
void ByteSwap32Buffer(const void* source, void* destination, int32_t wordCount) noexcept {
    auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(destination);
    for (int32_t i = 0; i < wordCount; ++i) {
        uint32_t w;
        std::memcpy(&w, s + 4 * i, 4);
        w = ByteSwap32(w);
        std::memcpy(d + 4 * i, &w, 4);
    }
}

// ---------------------------------------------------------------------------------------------
// Process-wide settings: made on first use, read-mostly afterwards.

namespace {

// The mutex guards the handler and the registry; the key length flag is atomic and is read and set
// without it.
struct CipherSettings {
    std::mutex lock;
    TProgressHandler progress;
    std::atomic<bool> keyLengthCheck{false};
    std::vector<TCipherRegistryEntry> registry;
};

CipherSettings& Settings() {
    static CipherSettings settings;
    static std::once_flag once;
    // Threads that arrive during the first call wait here, so no caller gets the settings before
    // the built-in entry is in the registry. That is why this push needs no lock.
    std::call_once(once, [] { settings.registry.push_back({"Rijndael=", &TCipher_Rijndael::Info()}); });
    return settings;
}

} // namespace

// An empty handler turns reporting off.
void SetProgressHandler(TProgressHandler handler) {
    auto& s = Settings();
    std::lock_guard guard(s.lock);
    s.progress = std::move(handler);
}

void ReportProgress(TProtection* sender, int64_t current, int64_t total) {
    auto& s = Settings();
    TProgressHandler handler;
    {
        std::lock_guard guard(s.lock);
        // The handler is copied under the lock and called after it is released, so a handler may
        // itself call SetProgressHandler without deadlock. A handler that has just been replaced
        // can therefore still be running on another thread.
        handler = s.progress;
    }
    if (handler) handler(sender, current, total);
}

// Applies to the whole process. When on, StartKeySetup throws on a key that is too long; when off,
// it cuts the key to the maximum.
void SetCipherKeyLengthCheck(bool on) { Settings().keyLengthCheck = on; }
bool CipherKeyLengthCheck() { return Settings().keyLengthCheck; }

// Fails only for a null class. Registering a class again replaces its text and keeps its place in
// the list.
bool RegisterCipherClass(const TCipherClass* cipherClass, std::string_view name,
                         std::string_view description) {
    if (!cipherClass) return false;
    // Control characters count as blanks too. The cast keeps bytes above 0x7F, which are negative
    // where char is signed, from being taken for blanks.
    auto isSpace = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!name.empty() && isSpace(name.front())) name.remove_prefix(1);
    while (!name.empty() && isSpace(name.back())) name.remove_suffix(1);
    std::string text;
    if (!name.empty()) {
        text = name;
    } else {
        std::string_view cls = cipherClass->ClassName;
        // With no name given, one is derived from the class name: "TCipher_Rijndael" loses its T,
        // then everything through the first underscore, leaving "Rijndael".
        if (!cls.empty() && cls.front() == 'T') cls.remove_prefix(1);
        if (auto p = cls.find('_'); p != std::string_view::npos) cls.remove_prefix(p + 1);
        text = cls;
    }
    text += '=';
    text += description;
    auto& s = Settings();
    std::lock_guard guard(s.lock);
    // Entries are matched by class pointer, not by text, so a class appears once while two classes
    // may carry the same name.
    for (auto& entry : s.registry) {
        if (entry.Class == cipherClass) {
            entry.Text = std::move(text);
            return true;
        }
    }
    s.registry.push_back({std::move(text), cipherClass});
    return true;
}

// Returns a copy, so the caller can walk it without the lock and does not see later registrations.
std::vector<TCipherRegistryEntry> CipherRegistry() {
    auto& s = Settings();
    std::lock_guard guard(s.lock);
    return s.registry;
}

// ---------------------------------------------------------------------------------------------
// Streams

TProtectionMemoryStream::~TProtectionMemoryStream() { KVXSecureWipe(Data); }

// Negative positions become 0. A position past the end is allowed: Read then returns 0 and Write
// grows the data.
void TProtectionMemoryStream::Seek(int64_t position) { position_ = std::max<int64_t>(position, 0); }

int32_t TProtectionMemoryStream::Read(void* buffer, int32_t count) {
    const int64_t size = Size();
    if (count <= 0 || position_ >= size) return 0;
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, size - position_));
    std::memcpy(buffer, Data.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

void TProtectionMemoryStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return;
    const auto end = static_cast<size_t>(position_) + static_cast<size_t>(count);
    // Growing fills any gap with zero bytes: 3 bytes written at position 10 into 4 bytes of data
    // give size 13, with bytes 4 to 9 zero.
    if (end > Data.size()) Data.resize(end);
    std::memcpy(Data.data() + position_, buffer, static_cast<size_t>(count));
    position_ = static_cast<int64_t>(end);
}

// Only shortens. A position past the end leaves the data as it is, whereas ftruncate in the file
// stream would extend the file.
void TProtectionMemoryStream::Truncate() {
    if (static_cast<size_t>(position_) < Data.size()) Data.resize(static_cast<size_t>(position_));
}

namespace {

// Takes the error number as an argument, so that it is read from errno at the failing call and not
// after the formatting, which could change it.
[[noreturn]] void RaiseFileError(std::string_view what, const std::string& name, int error) {
    throw fw::Exception(os::Format("%s \"%s\". %s", {what, name, std::string_view(strerror(error))}));
}

// A file opened for ApplyToFile; closed by its destructor.
class ProtectionFileStream : public TProtectionStream {
public:
    ProtectionFileStream(const std::string& name, int flags) : name_(name) {
        // The mode matters only when O_CREAT is set and is narrowed by the process umask.
        // O_CLOEXEC keeps the descriptor out of programs started by exec.
        fd_ = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
        if (fd_ < 0) RaiseFileError(flags & O_CREAT ? "Cannot create file" : "Cannot open file", name, errno);
    }
    ~ProtectionFileStream() override { Close(); }
    // May be called repeatedly: ApplyToFile closes the source early and the destructor then finds
    // -1 and does nothing.
    void Close() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int64_t Size() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) RaiseFileError("Cannot read file", name_, errno);
        return st.st_size;
    }
    int64_t Position() override { return position_; }
    void Seek(int64_t position) override { position_ = std::max<int64_t>(position, 0); }
    int32_t Read(void* buffer, int32_t count) override {
        for (;;) {
            // pread and pwrite take the offset from position_, so the kernel's own file offset is
            // never used and Seek needs no system call. A read can return fewer bytes than asked
            // for, and 0 at the end of the file.
            const ssize_t n = ::pread(fd_, buffer, static_cast<size_t>(std::max(count, 0)), position_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) RaiseFileError("Cannot read file", name_, errno);
            position_ += n;
            return static_cast<int32_t>(n);
        }
    }
    void Write(const void* buffer, int32_t count) override {
        auto* p = static_cast<const uint8_t*>(buffer);
        while (count > 0) {
            const ssize_t n = ::pwrite(fd_, p, static_cast<size_t>(count), position_);
            if (n < 0 && errno == EINTR) continue;
            // The loop goes on after short writes until all bytes are out. A result of 0 sets no
            // errno, so it is reported as EIO rather than looping forever.
            if (n <= 0) RaiseFileError("Cannot write file", name_, n < 0 ? errno : EIO);
            p += n;
            count -= static_cast<int32_t>(n);
            position_ += n;
        }
    }
    void Truncate() override {
        if (::ftruncate(fd_, position_) != 0) RaiseFileError("Cannot write file", name_, errno);
    }

private:
    std::string name_;
    int fd_ = -1;
    int64_t position_ = 0;
};

// Whether two names reach one file: by identity (device and inode), never by spelling. Names
// that differ only in case are two files here, and two spellings of one path are one.
bool SameFile(const std::string& a, const std::string& b) {
    // If either name cannot be examined, as with a destination that does not exist yet, the answer
    // is false.
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The chunk size can shape the output, not just the speed: ciphers and hashes treat what is left
// at the end of a chunk as a tail. Blocks of 16 bytes fit exactly 256 times, but a 20-byte digest
// fits 204 times and leaves a 16-byte piece, so another chunk size would give other results there.
constexpr int32_t kStreamChunk = 4096;

} // namespace

// ---------------------------------------------------------------------------------------------
// TProtection

TProtection::TProtection(std::shared_ptr<TProtection> next) : next_(std::move(next)) {}

TProtection::~TProtection() = default;

void TProtection::SetNextProtection(std::shared_ptr<TProtection> next) {
    // The walk starts at the new link itself, so linking an object to itself is caught too. A loop
    // would make the forwarding calls below recurse without end. On a throw the old link stays in
    // place.
    for (const TProtection* p = next.get(); p; p = p->next_.get())
        if (p == this) throw EProtection("Circular Protection detected, Protection Object is invalid.");
    next_ = std::move(next);
}

void TProtection::BeginAction(KVXProtectionAction action) {
    if (next_) next_->BeginAction(action);
}

void TProtection::EndAction(KVXProtectionAction action) {
    if (next_) next_->EndAction(action);
}

// The base merely forwards. Derived classes choose whether to call this before or after their own
// step, and that choice fixes the order in which the links of a chain work.
void TProtection::ApplyToChunk(uint8_t* buffer, int32_t length, KVXProtectionAction action) {
    if (next_) next_->ApplyToChunk(buffer, length, action);
}

int32_t TProtection::ApplyToBuffer(uint8_t* buffer, int32_t length, KVXProtectionAction action) {
    // Stands outside the try, so EndAction runs only for an action that was begun; from there on
    // it runs on success and on failure alike.
    BeginAction(action);
    try {
        ApplyToChunk(buffer, length, action);
    } catch (...) {
        EndAction(action);
        throw;
    }
    EndAction(action);
    return length;
}

void TProtection::ApplyToStream(TProtectionStream* source, TProtectionStream* destination,
                                KVXProtectionAction action, int64_t length) {
    if (!source) return;
    if (!destination) destination = source;
    // A negative length means the whole source from its start. Otherwise reading begins at the
    // source's current position. The destination is not rewound unless it is the same stream.
    if (length < 0) {
        source->Seek(0);
        length = source->Size();
    }
    BeginAction(action);
    std::array<uint8_t, kStreamChunk> buffer{};
    // Shared by the normal and the failing path. The 0, 0 report marks the end of the run, and the
    // buffer is zeroed because it has held plain data.
    auto finish = [&] {
        ReportProgress(this, 0, 0);
        KVXSecureZero(buffer.data(), buffer.size());
        EndAction(action);
    };
    try {
        ReportProgress(this, 0, length);
        int64_t done = 0;
        // A digest reads straight through and writes nothing, so a destination passed along with
        // it is left untouched.
        if (action == KVXProtectionAction::Digest) {
            while (done < length) {
                const auto want = static_cast<int32_t>(std::min<int64_t>(kStreamChunk, length - done));
                const int32_t got = source->Read(buffer.data(), want);
                // A source that ends before the requested length stops the loop without an error;
                // the last progress figure then stays below the total.
                if (got <= 0) break;
                ApplyToChunk(buffer.data(), got, action);
                done += got;
                ReportProgress(this, done, length);
            }
        } else {
            // Positions are tracked apart, so that one stream can be source and destination.
            int64_t sourcePos = source->Position();
            int64_t destinationPos = destination->Position();
            while (done < length) {
                const auto want = static_cast<int32_t>(std::min<int64_t>(kStreamChunk, length - done));
                source->Seek(sourcePos);
                const int32_t got = source->Read(buffer.data(), want);
                sourcePos = source->Position();
                if (got <= 0) break;
                ApplyToChunk(buffer.data(), got, action);
                destination->Seek(destinationPos);
                destination->Write(buffer.data(), got);
                destinationPos = destination->Position();
                done += got;
                ReportProgress(this, done, length);
            }
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void TProtection::ApplyToFile(const std::string& sourceName, const std::string& destinationName,
                              KVXProtectionAction action) {
    std::string_view trimmed = destinationName;
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= ' ') trimmed.remove_prefix(1);
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= ' ') trimmed.remove_suffix(1);

    const bool digest = action == KVXProtectionAction::Digest;
    // A blank destination means work in place, except for a digest, which has no output. The
    // trimmed name serves just this test; the file is opened under the name as given.
    bool inPlace = SameFile(sourceName, destinationName) || (trimmed.empty() && !digest);
    // The source is opened first, so a missing source throws before O_TRUNC can empty the
    // destination. The in-place case must not reach that second open, as it would empty the very
    // file to be read.
    ProtectionFileStream source(sourceName, inPlace ? O_RDWR : O_RDONLY);
    std::unique_ptr<ProtectionFileStream> destination;
    if (!inPlace && !digest)
        destination = std::make_unique<ProtectionFileStream>(destinationName, O_RDWR | O_CREAT | O_TRUNC);
    try {
        ApplyToStream(&source, destination.get(), action, -1);
    } catch (...) {
        source.Close();
        if (destination) {
            try {
                // Cuts the output at the stream's current position. An error from the cut is
                // swallowed so that the caller gets the original exception.
                destination->Truncate();
            } catch (...) {
            }
        }
        throw;
    }
    source.Close();
    if (destination) destination->Truncate();
}

// Decrypt decodes the text first and returns raw bytes; the other actions work on a copy and
// return encoded text. Digest does not alter the stream, so its return value is the encoded input,
// and the digest itself has to be taken from the hash object.
std::string TProtection::ApplyToText(std::string_view text, KVXProtectionAction action, int32_t formatId) {
    if (text.empty()) return {};
    if (action == KVXProtectionAction::Decrypt) {
        TProtectionMemoryStream stream(DecodeFromFormat(text, formatId));
        ApplyToStream(&stream, nullptr, action, -1);
        // The result is moved out before the stream is destroyed, so the destructor's wipe does
        // not touch what the caller receives.
        return std::move(stream.Data);
    }
    TProtectionMemoryStream stream{std::string(text)};
    ApplyToStream(&stream, nullptr, action, -1);
    return EncodeToFormat(stream.Data, formatId);
}

// ---------------------------------------------------------------------------------------------
// THash actions: the hash as a stream of digests

THash::~THash() = default;

void THash::BeginAction(KVXProtectionAction action) {
    Start();
    // The fill follows Start so that the reset cannot undo it. It mixes the clock seed with
    // whatever Start left in the digest.
    if (action == KVXProtectionAction::Wipe) FillPseudoRandom(ClockSeed(), DigestBytes(), DigestLength());
    TProtection::BeginAction(action);
}

void THash::EndAction(KVXProtectionAction action) {
    TProtection::EndAction(action);
    // A digest is completed here, once all chunks have been fed, and can be read afterwards. For
    // the other actions Start resets the hash instead.
    if (action == KVXProtectionAction::Digest)
        Finish();
    else
        Start();
}

void THash::ApplyToChunk(uint8_t* buffer, int32_t length, KVXProtectionAction action) {
    // Decrypt must undo the links in reverse. With this object A linked to B, encryption runs B
    // and then A, so decryption runs A and then B. A disabled action skips this object's step, but
    // the chunk still goes down the chain.
    if (action != KVXProtectionAction::Decrypt) TProtection::ApplyToChunk(buffer, length, action);
    if (ActionEnabled(action) && buffer && length > 0) {
        const int32_t n = DigestLength();
        switch (action) {
        case KVXProtectionAction::Digest:
            Feed(buffer, length);
            break;
        case KVXProtectionAction::Scramble:
        case KVXProtectionAction::Wipe:
            // Each piece is fed to the hash and overwritten with the front of the resulting
            // digest. With a 32-byte digest, 70 bytes split into 32, 32 and 6, and the last piece
            // takes the first 6 digest bytes.
            for (int32_t at = 0; at < length; at += n) {
                const int32_t piece = std::min(n, length - at);
                Feed(buffer + at, piece);
                Finish();
                std::memcpy(buffer + at, DigestBytes(), static_cast<size_t>(piece));
            }
            break;
        case KVXProtectionAction::Encrypt:
        case KVXProtectionAction::Decrypt:
            // The digest is fed back into the hash to make a key stream that does not depend on
            // the data, so the same loop encrypts and decrypts. It relies on BeginAction having
            // restarted the hash for both runs. Even a short last piece feeds the full digest.
            for (int32_t at = 0; at < length; at += n) {
                const int32_t piece = std::min(n, length - at);
                Feed(DigestBytes(), n);
                Finish();
                XorBlocks(buffer + at, DigestBytes(), piece, buffer + at);
            }
            break;
        }
    }
    if (action == KVXProtectionAction::Decrypt) TProtection::ApplyToChunk(buffer, length, action);
}

// ---------------------------------------------------------------------------------------------
// TCipher

TCipher::TCipher(const TCipherClass& cipherClass, std::shared_ptr<TProtection> next)
    : TProtection(std::move(next)),
      geometry_(cipherClass.Geometry),
      scratch_(new uint8_t[static_cast<size_t>(geometry_.BlockBytes)]),
      vector_(new uint8_t[static_cast<size_t>(geometry_.BlockBytes)]),
      feedback_(new uint8_t[static_cast<size_t>(geometry_.BlockBytes)]),
      schedule_(new uint32_t[static_cast<size_t>(geometry_.ScheduleBytes) / 4]),
      digestClass_(&THash_RipeMD256::Info()) {
    // The arrays come from new without contents, so this gives them defined values and marks the
    // cipher as not initialized.
    TCipher::WipeState();
}

// The class is named because derived parts are already gone at this point; the wipe has to happen
// while the buffers still exist.
TCipher::~TCipher() { TCipher::WipeState(); }

void TCipher::KeyFromPassword(std::string_view password) {
    // An empty password leaves the present key in place instead of setting an empty one.
    if (!password.empty()) InitKey(password, nullptr);
}

// Null selects THash_RipeMD256. A change drops the old hash object, and DigestObject makes the new
// one on demand. A key already set up stays as it is, since the hash is used only when a password
// is turned into a key.
void TCipher::SetDigestClass(const THashClass* hashClass) {
    if (!hashClass) hashClass = &THash_RipeMD256::Info();
    if (hashClass == digestClass_) return;
    digestObject_.reset();
    digestClass_ = hashClass;
}

THash& TCipher::DigestObject() {
    if (!digestObject_) digestObject_ = digestClass_->Create(nullptr);
    return *digestObject_;
}

// Bit 1 says that a key schedule is ready, and CheckInitialized tests it. Bit 0 is set when that
// key came from a password through InitKey.
void TCipher::SetStateBit(int index, bool value) {
    if (value)
        stateBits_ |= 1 << index;
    else
        stateBits_ &= ~(1 << index);
}

void TCipher::WipeState() {
    SetStateBit(0, false);
    SetStateBit(1, false);
    const auto n = static_cast<size_t>(geometry_.BlockBytes);
    const auto s = static_cast<size_t>(geometry_.ScheduleBytes);
    // All four buffers are overwritten with two patterns in turn before they get their resting
    // values.
    for (uint8_t pass : {KVXCipherWipeByte1, KVXCipherWipeByte2}) {
        KVXSecureFill(vector_.get(), pass, n);
        KVXSecureFill(feedback_.get(), pass, n);
        KVXSecureFill(scratch_.get(), pass, n);
        KVXSecureFill(schedule_.get(), pass, s);
    }
    KVXSecureZero(scratch_.get(), n);
    KVXSecureZero(schedule_.get(), s);
    // The vector rests at a fixed fill byte rather than zero, and this value matters:
    // FinishKeySetup encrypts it when the caller gives no vector.
    KVXSecureFill(vector_.get(), KVXCipherVectorFillByte, n);
    KVXSecureFill(feedback_.get(), KVXCipherVectorFillByte, n);
}

void TCipher::ResetFeedback() {
    const auto n = static_cast<size_t>(geometry_.BlockBytes);
    // The old feedback is kept in scratch_, so the check value of a Mac mode outlives EndAction
    // until the next block operation. When feedback and vector are already equal nothing is
    // copied, so a second reset does not overwrite that value.
    if (std::memcmp(feedback_.get(), vector_.get(), n) != 0) {
        std::memcpy(scratch_.get(), feedback_.get(), n);
        std::memcpy(feedback_.get(), vector_.get(), n);
    }
}

// The length is passed by reference so that Init sees the corrected value. The ready bit is
// cleared first, so a throw leaves the cipher unusable rather than on its old key. With
// MaxKeyBytes 32, a 40-byte key throws if the check is on and is cut to 32 bytes if it is off.
void TCipher::StartKeySetup(int32_t& length) {
    SetStateBit(1, false);
    WipeState();
    if (length < 0) length = 0;
    if (length > geometry_.MaxKeyBytes) {
        if (CipherKeyLengthCheck())
            throw ECipherException(
                os::Format("Length from Encryptionkey is invalid.\r\nKeysize for %s must be to %d-%d bytes",
                           {ClassName(), 0, geometry_.MaxKeyBytes}),
                KVXCipherFailureKeyLength);
        length = geometry_.MaxKeyBytes;
    }
}

void TCipher::FinishKeySetup(const void* vector) {
    const auto n = static_cast<size_t>(geometry_.BlockBytes);
    if (vector)
        std::memmove(vector_.get(), vector, n);
    else
        EncryptBlock(vector_.get());
    std::memcpy(feedback_.get(), vector_.get(), n);
    // Set last, once schedule, vector and feedback all belong to the new key.
    SetStateBit(1, true);
}

void TCipher::Init(const void* key, int32_t length, const void* vector) {
    // A null key is treated as a key of zero length, whatever length was passed.
    if (!key) length = 0;
    StartKeySetup(length);
    InitSchedule(static_cast<const uint8_t*>(key), length);
    FinishKeySetup(vector);
}

void TCipher::InitKey(std::string_view password, const void* vector) {
    THash& hash = DigestObject();
    hash.Start();
    hash.Feed(password.data(), static_cast<int32_t>(password.size()));
    hash.Finish();
    const int32_t digestLength = hash.DigestLength();
    // The shorter of digest and maximum key is used: a 20-byte digest with a 32-byte maximum gives
    // a 20-byte key. The length check therefore does not fire for passwords, however long they
    // are.
    Init(hash.DigestBytes(), std::min(digestLength, geometry_.MaxKeyBytes), vector);
    // The hash must not keep the key: its digest is replaced by its own encryption.
    EncryptBuffer(hash.DigestBytes(), hash.DigestBytes(), digestLength);
    // The encryption above has moved the feedback on. Without this reset the first data would not
    // start from the vector, and a decryption that does start there would not match.
    ResetFeedback();
    SetStateBit(0, true);
}

void TCipher::CheckInitialized() const {
    if (!StateBit(1))
        throw ECipherException(os::Format("%s is not initialized call Init() or InitKey() before.", {ClassName()}),
                               KVXCipherFailureNotInitialized);
}

// The tail rule of the chained modes: B = E(F), data xor B, F = B xor F.
void TCipher::ChainedTail(const uint8_t* source, uint8_t* destination, int32_t length, uint8_t* feedback,
                          uint8_t* scratch) const {
    // The block is only ever encrypted, so the same call serves both directions and no padding is
    // needed. With 16-byte blocks, a 5-byte tail uses the first 5 bytes of B, while all 16 go into
    // the feedback. A null destination updates the feedback alone.
    const int32_t n = geometry_.BlockBytes;
    std::memcpy(scratch, feedback, static_cast<size_t>(n));
    EncryptBlock(scratch);
    if (destination) XorBlocks(source, scratch, length, destination);
    XorBlocks(scratch, feedback, n, feedback);
}

void TCipher::CodeChained(uint8_t* data, int32_t length, uint8_t* feedback, uint8_t* scratch,
                          bool encrypt) const {
    CheckInitialized();
    const int32_t n = geometry_.BlockBytes;
    while (length >= n) {
        if (encrypt) {
            // In encryption C = E(P xor F) and the next F is C xor F; in decryption P = D(C) xor F
            // with the same next F. The feedback is updated last because the steps before it need
            // the old value.
            XorBlocks(data, feedback, n, data);
            EncryptBlock(data);
            XorBlocks(data, feedback, n, feedback);
        } else {
            // The next feedback is the cipher block xor the current one, as in encryption.
            XorBlocks(data, feedback, n, scratch);
            DecryptBlock(data);
            XorBlocks(data, feedback, n, data);
            std::memcpy(feedback, scratch, static_cast<size_t>(n));
        }
        data += n;
        length -= n;
    }
    if (length > 0) ChainedTail(data, data, length, feedback, scratch);
}

void TCipher::ByteFeedback(const uint8_t* source, uint8_t* destination, int32_t length, bool encrypt) {
    const auto n = static_cast<size_t>(geometry_.BlockBytes);
    uint8_t* f = feedback_.get();
    uint8_t* b = scratch_.get();
    for (int32_t i = 0; i < length; ++i) {
        std::memcpy(b, f, n);
        EncryptBlock(b);
        // The input byte is read before the output is stored, so both may share a buffer. One
        // block encryption is spent on each byte, and just its first byte is used.
        const uint8_t in = source[i];
        const auto out = static_cast<uint8_t>(in ^ b[0]);
        // The cipher byte is the output when encrypting and the input when decrypting, so both
        // sides shift the same value in. In CFB8 with 16-byte blocks, the register holds nothing
        // but cipher bytes after 16 steps.
        const uint8_t cipherByte = encrypt ? out : in;
        std::memmove(f, f + 1, n - 1);
        // OFB8 feeds back the key byte instead, which makes its key stream independent of the
        // data.
        f[n - 1] = BlockMode == KVXCipherMode::OFB8 ? b[0] : cipherByte;
        if (BlockMode != KVXCipherMode::CFB8Mac) destination[i] = out;
    }
}

void TCipher::EncryptBlocks(const uint8_t* source, uint8_t* destination, int32_t length) {
    const int32_t n = geometry_.BlockBytes;
    uint8_t* f = feedback_.get();
    uint8_t* b = scratch_.get();
    switch (BlockMode) {
    case KVXCipherMode::Chained:
        // CodeChained works in place, so the data is first brought to the destination; memmove
        // allows the two to overlap.
        if (source != destination) std::memmove(destination, source, static_cast<size_t>(length));
        CodeChained(destination, length, f, b, true);
        return;
    case KVXCipherMode::CFB8:
    case KVXCipherMode::OFB8:
    case KVXCipherMode::CFB8Mac:
        ByteFeedback(source, destination, length, true);
        return;
    default:
        break;
    }
    const bool mac = BlockMode == KVXCipherMode::ChainedMac || BlockMode == KVXCipherMode::CBCMac;
    while (length >= n) {
        // The Mac modes build each block in scratch_ and leave the destination alone; their result
        // is the feedback.
        uint8_t* d = mac ? b : destination;
        switch (BlockMode) {
        case KVXCipherMode::ECB:
            std::memmove(d, source, static_cast<size_t>(n));
            EncryptBlock(d);
            break;
        case KVXCipherMode::CBC:
        case KVXCipherMode::CBCMac:
            XorBlocks(source, f, n, d);
            EncryptBlock(d);
            std::memcpy(f, d, static_cast<size_t>(n));
            break;
        default:  // ChainedMac
            XorBlocks(source, f, n, d);
            EncryptBlock(d);
            XorBlocks(d, f, n, f);
            break;
        }
        source += n;
        destination += n;
        length -= n;
    }
    // The remaining modes share this tail rule, ECB and CBC included, so the output is as long as
    // the input. With 16-byte blocks, 20 bytes are one full block and a 4-byte tail.
    if (length > 0) ChainedTail(source, mac ? nullptr : destination, length, f, b);
}

void TCipher::DecryptBlocks(const uint8_t* source, uint8_t* destination, int32_t length) {
    const int32_t n = geometry_.BlockBytes;
    uint8_t* f = feedback_.get();
    uint8_t* b = scratch_.get();
    switch (BlockMode) {
    case KVXCipherMode::Chained:
        if (source != destination) std::memmove(destination, source, static_cast<size_t>(length));
        CodeChained(destination, length, f, b, false);
        return;
    case KVXCipherMode::CFB8:
    case KVXCipherMode::OFB8:
        ByteFeedback(source, destination, length, false);
        return;
    case KVXCipherMode::ChainedMac:
    case KVXCipherMode::CBCMac:
    case KVXCipherMode::CFB8Mac:
        EncryptBlocks(source, destination, length);  // a check value is computed the same both ways
        return;
    default:
        break;
    }
    while (length >= n) {
        if (BlockMode == KVXCipherMode::ECB) {
            std::memmove(destination, source, static_cast<size_t>(n));
            DecryptBlock(destination);
        } else {  // CBC
            // The cipher block is the next feedback and has to be saved here, because decrypting
            // in place overwrites it.
            std::memcpy(b, source, static_cast<size_t>(n));
            std::memmove(destination, source, static_cast<size_t>(n));
            DecryptBlock(destination);
            XorBlocks(destination, f, n, destination);
            std::memcpy(f, b, static_cast<size_t>(n));
        }
        source += n;
        destination += n;
        length -= n;
    }
    if (length > 0) ChainedTail(source, destination, length, f, b);
}

void TCipher::EncryptBuffer(const void* source, void* destination, int32_t length) {
    // Checked before the length, so an uninitialized cipher throws even for empty input. Feedback
    // carries over between calls: 48 bytes may be passed as 32 and 16 when blocks are 16 bytes,
    // but a split inside a block would trigger the tail rule early.
    CheckInitialized();
    if (length <= 0 || !source || !destination) return;
    EncryptBlocks(static_cast<const uint8_t*>(source), static_cast<uint8_t*>(destination), length);
}

void TCipher::DecryptBuffer(const void* source, void* destination, int32_t length) {
    CheckInitialized();
    if (length <= 0 || !source || !destination) return;
    DecryptBlocks(static_cast<const uint8_t*>(source), static_cast<uint8_t*>(destination), length);
}

void TCipher::BeginAction(KVXProtectionAction action) {
    CheckInitialized();
    // Wipe starts from clock-seeded feedback, so its output does not follow from the key alone.
    // Digest leaves the feedback as it stands, and the other actions start from the vector.
    if (action == KVXProtectionAction::Wipe)
        FillPseudoRandom(ClockSeed(), feedback_.get(), geometry_.BlockBytes);
    else if (action != KVXProtectionAction::Digest)
        ResetFeedback();
    TProtection::BeginAction(action);
}

void TCipher::EndAction(KVXProtectionAction action) {
    // The rest of the chain ends first. After a wipe the feedback is scrambled once more, so the
    // values it ended with do not remain there.
    TProtection::EndAction(action);
    if (action == KVXProtectionAction::Wipe)
        FillPseudoRandom(ClockSeed(), feedback_.get(), geometry_.BlockBytes);
    else if (action != KVXProtectionAction::Digest)
        ResetFeedback();
}

void TCipher::ApplyToChunk(uint8_t* buffer, int32_t length, KVXProtectionAction action) {
    // Uses the same mirrored order as THash::ApplyToChunk. Every action other than Decrypt goes
    // through encryption when enabled, and in the Mac modes that leaves the chunk unchanged.
    if (action == KVXProtectionAction::Decrypt) {
        if (ActionEnabled(action)) DecryptBuffer(buffer, buffer, length);
        TProtection::ApplyToChunk(buffer, length, action);
    } else {
        TProtection::ApplyToChunk(buffer, length, action);
        if (ActionEnabled(action)) EncryptBuffer(buffer, buffer, length);
    }
}
