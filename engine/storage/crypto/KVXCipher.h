#pragma once
// Block ciphers, hashes and the protection chain that applies them to buffers, streams, files and
// texts; the text encodings of byte data (copy, hexadecimal, Base64, uuencode, xxencode).
//
// The engine itself uses one path only: a cipher keyed from a password through a hash, coding page
// data in block mode 0 (see KVXSecurity.h). The rest is the framework around it.
//
// The page encryption kept here exists for compatibility with the database file format. It is
// obfuscation rather than protection: every page starts from the same initial vector, so equal
// pages give equal ciphertext, and the key comes from one unsalted, unstretched hash of the password.
#include "platform/fw/Exception.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Errors

// Failure codes of ECipherException.
enum KVXCipherFailure : int32_t {
    KVXCipherFailureUnknownCipher = 1,   // a cipher id outside the table of KVXSecurity.h
    KVXCipherFailureKeyLength = 2,       // key longer than the cipher takes (check switched on)
    KVXCipherFailureNotInitialized = 3,  // coding before Init or InitKey
};

class ECipherException : public fw::Exception {
public:
    ECipherException(std::string message, int32_t failureCode)
        : fw::Exception(std::move(message)), FailureCode(failureCode) {}
    int32_t FailureCode;
};

class EProtection : public fw::Exception {
public:
    using fw::Exception::Exception;
};

class EStringFormat : public fw::Exception {
public:
    using fw::Exception::Exception;
};

// ---------------------------------------------------------------------------------------------
// Format constants and wiping

// Every byte of the initial vector of page encryption. Part of the file format: pages written
// with one fill byte decrypt only with the same one.
inline constexpr uint8_t KVXCipherVectorFillByte = 0xFF;
// The two passes with which a cipher overwrites its key schedule and blocks before the final
// zeros (not part of any format).
inline constexpr uint8_t KVXCipherWipeByte1 = 0x55;
inline constexpr uint8_t KVXCipherWipeByte2 = 0xAA;

// Fill or zero memory holding secrets; the stores are never removed as dead by the compiler.
void KVXSecureFill(void* buffer, uint8_t value, size_t length) noexcept;
void KVXSecureZero(void* buffer, size_t length) noexcept;
// Zeroes the whole allocation of a text (its capacity, not only its length) and empties it.
void KVXSecureWipe(std::string& text) noexcept;

// ---------------------------------------------------------------------------------------------
// Utility routines

// destination = a xor b, byte by byte; the destination may be a or b.
void XorBlocks(const void* a, const void* b, int32_t length, void* destination) noexcept;
// Linear-congruential fill (seed * 134775813 + 1): each byte is replaced by the top byte of the
// next seed after its own value was mixed into the seed. Returns the last seed.
int32_t FillPseudoRandom(int32_t seed, void* buffer, int32_t length) noexcept;
// Milliseconds of the day xored with both halves of a high-resolution tick count.
int32_t ClockSeed() noexcept;
// 0 when equal, else the difference of the first unequal bytes (a - b).
int32_t BlocksDiffer(const void* a, const void* b, int32_t length) noexcept;

inline uint32_t ByteSwap32(uint32_t value) noexcept { return __builtin_bswap32(value); }
void ByteSwap32Buffer(const void* source, void* destination, int32_t wordCount) noexcept;
inline uint32_t RotateLeft32(uint32_t value, int count) noexcept { return std::rotl(value, count); }
inline uint32_t RotateRight32(uint32_t value, int count) noexcept { return std::rotr(value, count); }

// ---------------------------------------------------------------------------------------------
// Protection chain

// The action an operation performs.
enum class KVXProtectionAction : uint8_t { Encrypt = 0, Decrypt = 1, Scramble = 2, Digest = 3, Wipe = 4 };

// A set of actions, one bit per action code.
using KVXProtectionActions = uint8_t;
inline constexpr KVXProtectionActions KVXAllProtectionActions = 0x1F;
constexpr KVXProtectionActions KVXActionBit(KVXProtectionAction action) {
    return static_cast<KVXProtectionActions>(1u << static_cast<unsigned>(action));
}

// Block modes of TCipher::EncryptBuffer / DecryptBuffer (F the feedback register, E the block
// encryption). Only Chained is used by the engine.
enum class KVXCipherMode : uint8_t {
    Chained = 0,     // C = E(P xor F), F = C xor F
    CBC = 1,         // C = E(P xor F), F = C
    CFB8 = 2,        // byte-wise cipher feedback
    OFB8 = 3,        // byte-wise output feedback
    ECB = 4,         // each block alone
    ChainedMac = 5,  // as Chained, data unchanged (only F changes)
    CBCMac = 6,      // as CBC, data unchanged
    CFB8Mac = 7,     // as CFB8, data unchanged
};

// The byte stream ApplyToStream works on (a memory buffer or a file here; the engine's streams can
// be adapted to it).
class TProtectionStream {
public:
    virtual ~TProtectionStream() = default;
    virtual int64_t Size() = 0;
    virtual int64_t Position() = 0;
    virtual void Seek(int64_t position) = 0;
    // Returns the bytes read (0 at the end).
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    // Writes all bytes or raises.
    virtual void Write(const void* buffer, int32_t count) = 0;
    // Ends the stream at the current position.
    virtual void Truncate() = 0;
};

class TProtectionMemoryStream : public TProtectionStream {
public:
    TProtectionMemoryStream() = default;
    explicit TProtectionMemoryStream(std::string data) : Data(std::move(data)) {}
    ~TProtectionMemoryStream() override;
    int64_t Size() override { return static_cast<int64_t>(Data.size()); }
    int64_t Position() override { return position_; }
    void Seek(int64_t position) override;
    int32_t Read(void* buffer, int32_t count) override;
    void Write(const void* buffer, int32_t count) override;
    void Truncate() override;

    std::string Data;

private:
    int64_t position_ = 0;
};

// Called with the sender, the bytes done and the total while a stream is processed.
using TProgressHandler = std::function<void(class TProtection* sender, int64_t current, int64_t total)>;
void SetProgressHandler(TProgressHandler handler);
void ReportProgress(TProtection* sender, int64_t current, int64_t total);

// When on, a key longer than the cipher takes raises ECipherException 2 instead of being cut.
// Off unless someone turns it on.
void SetCipherKeyLengthCheck(bool on);
bool CipherKeyLengthCheck();

// Applies one of five actions to data and hands every action on to a second protection linked
// behind it. Decryption undoes a chain in the reverse order of encryption.
class TProtection {
public:
    explicit TProtection(std::shared_ptr<TProtection> next = nullptr);
    virtual ~TProtection();
    TProtection(const TProtection&) = delete;
    TProtection& operator=(const TProtection&) = delete;

    virtual std::string_view ClassName() const = 0;

    const std::shared_ptr<TProtection>& NextProtection() const { return next_; }
    // Raises EProtection when the new chain would lead back to this protection; the old link stays.
    void SetNextProtection(std::shared_ptr<TProtection> next);

    // The actions this protection performs itself (all five at construction).
    KVXProtectionActions EnabledActions = KVXAllProtectionActions;
    bool ActionEnabled(KVXProtectionAction action) const {
        return (EnabledActions & KVXActionBit(action)) != 0;
    }

    virtual void BeginAction(KVXProtectionAction action);
    virtual void EndAction(KVXProtectionAction action);
    virtual void ApplyToChunk(uint8_t* buffer, int32_t length, KVXProtectionAction action);
    // A negative length means the whole source from position 0; no destination means in place.
    virtual void ApplyToStream(TProtectionStream* source, TProtectionStream* destination,
                               KVXProtectionAction action, int64_t length = -1);
    virtual void ApplyToFile(const std::string& sourceName, const std::string& destinationName,
                             KVXProtectionAction action);
    // Decrypt decodes the text from the format and gives bytes; every other action gives the
    // processed bytes encoded in the format (-1 the default format).
    virtual std::string ApplyToText(std::string_view text, KVXProtectionAction action,
                                    int32_t formatId = -1);
    // Returns the length.
    virtual int32_t ApplyToBuffer(uint8_t* buffer, int32_t length, KVXProtectionAction action);

private:
    std::shared_ptr<TProtection> next_;
};

// ---------------------------------------------------------------------------------------------
// Hashes

class THash;

// What the framework knew as a hash class: its name, digest length and a factory.
struct THashClass {
    std::string_view ClassName;
    int32_t DigestLength;
    std::unique_ptr<THash> (*Create)(std::shared_ptr<TProtection> next);
};

class THash : public TProtection {
public:
    ~THash() override;

    virtual const THashClass& Class() const = 0;
    std::string_view ClassName() const override { return Class().ClassName; }

    virtual void Start() = 0;
    virtual void Feed(const void* bytes, int32_t length) = 0;
    virtual void Finish() = 0;
    // The digest after Finish, DigestLength bytes. Writable: key setup overwrites it, and it is
    // the hash's own state, so that nothing else keeps the key.
    virtual uint8_t* DigestBytes() = 0;
    const uint8_t* DigestBytes() const { return const_cast<THash*>(this)->DigestBytes(); }
    int32_t DigestLength() const { return Class().DigestLength; }
    std::string Digest() const {
        return std::string(reinterpret_cast<const char*>(DigestBytes()), DigestLength());
    }

    void BeginAction(KVXProtectionAction action) override;
    void EndAction(KVXProtectionAction action) override;
    void ApplyToChunk(uint8_t* buffer, int32_t length, KVXProtectionAction action) override;

protected:
    explicit THash(std::shared_ptr<TProtection> next) : TProtection(std::move(next)) {}
};

// MD4 (RFC 1320) and the base of the RIPEMD hashes: 64-byte blocks, little-endian words.
class THash_MD4 : public THash {
public:
    explicit THash_MD4(std::shared_ptr<TProtection> next = nullptr) : THash(std::move(next)) { Start(); }
    ~THash_MD4() override;
    static const THashClass& Info();
    const THashClass& Class() const override { return Info(); }

    void Start() override;
    void Feed(const void* bytes, int32_t length) override;
    void Finish() override;
    // The state words in little-endian order: after Finish, the digest.
    uint8_t* DigestBytes() override { return reinterpret_cast<uint8_t*>(State.data()); }
    using THash::DigestBytes;

    // Bytes fed since Start (64-bit, so that the length block is right for any input).
    uint64_t ByteCount = 0;

protected:
    virtual void CompressBlock(const uint8_t* block);
    std::array<uint8_t, 64> BlockBuffer{};
    std::array<uint32_t, 10> State{};
};

// RIPEMD-128 (Dobbertin, Bosselaers, Preneel).
class THash_RipeMD128 : public THash_MD4 {
public:
    explicit THash_RipeMD128(std::shared_ptr<TProtection> next = nullptr) : THash_MD4(std::move(next)) {}
    static const THashClass& Info();
    const THashClass& Class() const override { return Info(); }

protected:
    void CompressBlock(const uint8_t* block) override;
};

// RIPEMD-256: two RIPEMD-128 lines with eight state words.
class THash_RipeMD256 : public THash_MD4 {
public:
    explicit THash_RipeMD256(std::shared_ptr<TProtection> next = nullptr) : THash_MD4(std::move(next)) {
        Start();
    }
    static const THashClass& Info();
    const THashClass& Class() const override { return Info(); }
    void Start() override;

protected:
    void CompressBlock(const uint8_t* block) override;
};

// ---------------------------------------------------------------------------------------------
// Block ciphers

class TCipher;

struct TCipherGeometry {
    int32_t BlockBytes;
    int32_t MaxKeyBytes;
    int32_t ScheduleBytes;
};

// What the framework knew as a cipher class: its name, geometry and a factory (a non-empty
// password keys the new cipher through the default hash).
struct TCipherClass {
    std::string_view ClassName;
    TCipherGeometry Geometry;
    std::unique_ptr<TCipher> (*Create)(std::string_view password, std::shared_ptr<TProtection> next);
};

// A block cipher with its key schedule, initial vector and feedback register.
class TCipher : public TProtection {
public:
    ~TCipher() override;

    virtual const TCipherClass& Class() const = 0;
    std::string_view ClassName() const override { return Class().ClassName; }

    KVXCipherMode BlockMode = KVXCipherMode::Chained;

    int32_t BlockBytes() const { return geometry_.BlockBytes; }
    int32_t MaxKeyBytes() const { return geometry_.MaxKeyBytes; }
    int32_t ScheduleBytes() const { return geometry_.ScheduleBytes; }

    // The hash that turns a password into key bytes (RIPEMD-256 unless set); none means RIPEMD-256.
    const THashClass& DigestClass() const { return *digestClass_; }
    void SetDigestClass(const THashClass* hashClass);
    THash& DigestObject();

    // Keys the cipher with raw key bytes (cut to MaxKeyBytes). A vector of BlockBytes bytes
    // becomes the initial vector; none makes it the encryption of the vector fill.
    void Init(const void* key, int32_t length, const void* vector = nullptr);
    // Keys the cipher with the first bytes of the password's digest.
    void InitKey(std::string_view password, const void* vector = nullptr);

    // Source and destination may be the same buffer. Raise ECipherException 3 when not keyed.
    void EncryptBuffer(const void* source, void* destination, int32_t length);
    void DecryptBuffer(const void* source, void* destination, int32_t length);

    // One block of BlockBytes bytes in place; reads the key schedule only.
    virtual void EncryptBlock(uint8_t* block) const = 0;
    virtual void DecryptBlock(uint8_t* block) const = 0;

    // Mode 0 over a caller's feedback and scratch blocks (BlockBytes each), leaving the cipher's
    // own registers alone; the result equals EncryptBuffer / DecryptBuffer from that feedback.
    void CodeChained(uint8_t* data, int32_t length, uint8_t* feedback, uint8_t* scratch,
                     bool encrypt) const;

    virtual void ResetFeedback();
    virtual void WipeState();
    bool StateBit(int index) const { return (stateBits_ >> index) & 1; }
    virtual void SetStateBit(int index, bool value);
    bool Initialized() const { return StateBit(1); }

    uint8_t* VectorBlock() { return vector_.get(); }
    uint8_t* FeedbackBlock() { return feedback_.get(); }
    uint8_t* ScratchBlock() { return scratch_.get(); }
    const uint8_t* VectorBlock() const { return vector_.get(); }
    const uint8_t* FeedbackBlock() const { return feedback_.get(); }

    void BeginAction(KVXProtectionAction action) override;
    void EndAction(KVXProtectionAction action) override;
    void ApplyToChunk(uint8_t* buffer, int32_t length, KVXProtectionAction action) override;

protected:
    TCipher(const TCipherClass& cipherClass, std::shared_ptr<TProtection> next);
    // Called by the constructor of the most derived class: keys from a non-empty password.
    void KeyFromPassword(std::string_view password);
    // The member's key schedule into KeySchedule (all zero on entry, length already cut).
    virtual void InitSchedule(const uint8_t* key, int32_t length) = 0;
    virtual void FinishKeySetup(const void* vector);
    uint32_t* KeySchedule() { return schedule_.get(); }
    const uint32_t* KeySchedule() const { return schedule_.get(); }

private:
    void StartKeySetup(int32_t& length);
    void CheckInitialized() const;
    void EncryptBlocks(const uint8_t* source, uint8_t* destination, int32_t length);
    void DecryptBlocks(const uint8_t* source, uint8_t* destination, int32_t length);
    void ChainedTail(const uint8_t* source, uint8_t* destination, int32_t length, uint8_t* feedback,
                     uint8_t* scratch) const;
    void ByteFeedback(const uint8_t* source, uint8_t* destination, int32_t length, bool encrypt);

    TCipherGeometry geometry_;
    std::unique_ptr<uint8_t[]> scratch_;
    std::unique_ptr<uint8_t[]> vector_;
    std::unique_ptr<uint8_t[]> feedback_;
    std::unique_ptr<uint32_t[]> schedule_;
    std::shared_ptr<THash> digestObject_;
    const THashClass* digestClass_;
    int32_t stateBits_ = 0;
};

// Rijndael with a 128-bit block (AES, FIPS 197); 16, 24 and 32-byte keys, shorter keys zero-padded.
class TCipher_Rijndael : public TCipher {
public:
    explicit TCipher_Rijndael(std::string_view password = {}, std::shared_ptr<TProtection> next = nullptr);
    static const TCipherClass& Info();
    const TCipherClass& Class() const override { return Info(); }
    void EncryptBlock(uint8_t* block) const override;
    void DecryptBlock(uint8_t* block) const override;

    int32_t RoundCount = 0;

protected:
    void InitSchedule(const uint8_t* key, int32_t length) override;
};

// Blowfish (Schneier): 16 rounds, halves read big-endian, keys of 1 to 56 bytes.
class TCipher_Blowfish : public TCipher {
public:
    explicit TCipher_Blowfish(std::string_view password = {}, std::shared_ptr<TProtection> next = nullptr);
    static const TCipherClass& Info();
    const TCipherClass& Class() const override { return Info(); }
    void EncryptBlock(uint8_t* block) const override;
    void DecryptBlock(uint8_t* block) const override;

protected:
    void InitSchedule(const uint8_t* key, int32_t length) override;
};

// DES (FIPS 46-3).
class TCipher_1DES : public TCipher {
public:
    explicit TCipher_1DES(std::string_view password = {}, std::shared_ptr<TProtection> next = nullptr);
    static const TCipherClass& Info();
    const TCipherClass& Class() const override { return Info(); }
    void EncryptBlock(uint8_t* block) const override;
    void DecryptBlock(uint8_t* block) const override;

protected:
    TCipher_1DES(const TCipherClass& cipherClass, std::shared_ptr<TProtection> next);
    void InitSchedule(const uint8_t* key, int32_t length) override;
};

// Triple DES, encrypt-decrypt-encrypt with keys K1, K2, K3 (bytes 0-7, 8-15, 16-23 of the key).
class TCipher_3DES : public TCipher_1DES {
public:
    explicit TCipher_3DES(std::string_view password = {}, std::shared_ptr<TProtection> next = nullptr);
    static const TCipherClass& Info();
    const TCipherClass& Class() const override { return Info(); }
    void EncryptBlock(uint8_t* block) const override;
    void DecryptBlock(uint8_t* block) const override;

protected:
    TCipher_3DES(const TCipherClass& cipherClass, std::shared_ptr<TProtection> next);
    void InitSchedule(const uint8_t* key, int32_t length) override;
};

// Triple DES over a 24-byte block of three DES blocks, whose second and third words are exchanged
// between the three stages (the last 8 bytes never mix with the others).
class TCipher_3TDES : public TCipher_3DES {
public:
    explicit TCipher_3TDES(std::string_view password = {}, std::shared_ptr<TProtection> next = nullptr);
    static const TCipherClass& Info();
    const TCipherClass& Class() const override { return Info(); }
    void EncryptBlock(uint8_t* block) const override;
    void DecryptBlock(uint8_t* block) const override;
};

// Twofish (Schneier et al.): 16 rounds, keys rounded up to 16, 24 or 32 bytes.
class TCipher_Twofish : public TCipher {
public:
    explicit TCipher_Twofish(std::string_view password = {}, std::shared_ptr<TProtection> next = nullptr);
    static const TCipherClass& Info();
    const TCipherClass& Class() const override { return Info(); }
    void EncryptBlock(uint8_t* block) const override;
    void DecryptBlock(uint8_t* block) const override;

protected:
    void InitSchedule(const uint8_t* key, int32_t length) override;
};

// Square (Daemen, Knudsen, Rijmen): 8 rounds, a 16-byte key.
class TCipher_Square : public TCipher {
public:
    explicit TCipher_Square(std::string_view password = {}, std::shared_ptr<TProtection> next = nullptr);
    static const TCipherClass& Info();
    const TCipherClass& Class() const override { return Info(); }
    void EncryptBlock(uint8_t* block) const override;
    void DecryptBlock(uint8_t* block) const override;

protected:
    void InitSchedule(const uint8_t* key, int32_t length) override;
};

// ---------------------------------------------------------------------------------------------
// Cipher registry

struct TCipherRegistryEntry {
    std::string Text;  // name "=" description
    const TCipherClass* Class;
};

// Registers a class under a name (trimmed; empty: the class name without its leading "T" and
// everything up to its first "_"). A registered class gets the new text. False for no class.
bool RegisterCipherClass(const TCipherClass* cipherClass, std::string_view name,
                         std::string_view description);
// The registered classes; TCipher_Rijndael is registered from the start ("Rijndael=").
std::vector<TCipherRegistryEntry> CipherRegistry();

// ---------------------------------------------------------------------------------------------
// Text encodings of byte data

inline constexpr int32_t DefaultTextFormatId = 4196;

// An encoding between bytes and printable text. The formats keep no state; each has one instance.
class TStringFormat {
public:
    constexpr TStringFormat() = default;
    virtual ~TStringFormat() = default;

    // A null input or a length of 0 gives an empty result; a negative length counts up to the
    // terminating zero.
    std::string TextToBytes(const char* text, int32_t length) const;
    std::string TextToBytes(std::string_view text) const { return Decode(text); }
    std::string BytesToText(const char* bytes, int32_t length) const;
    std::string BytesToText(std::string_view bytes) const { return Encode(bytes); }
    // For encoding always true; for decoding whether the text is valid in this format.
    bool Accepts(const char* input, int32_t length, bool decoding) const;

    virtual std::string DisplayName() const { return "copy Input to Output"; }
    virtual int32_t FormatId() const { return 1; }

    static const TStringFormat& Instance();

protected:
    virtual std::string Decode(std::string_view text) const { return std::string(text); }
    virtual std::string Encode(std::string_view bytes) const { return std::string(bytes); }
    virtual bool AcceptsText(std::string_view text) const { return true; }
};

class TStringFormat_HEX : public TStringFormat {
public:
    std::string DisplayName() const override { return "Hexadecimal"; }
    int32_t FormatId() const override { return 16; }
    // The 16 digits, "X", "$", then the separators.
    virtual std::string_view Alphabet() const;
    static const TStringFormat_HEX& Instance();

protected:
    std::string Decode(std::string_view text) const override;
    std::string Encode(std::string_view bytes) const override;
    bool AcceptsText(std::string_view text) const override;
};

class TStringFormat_HEXL : public TStringFormat_HEX {
public:
    std::string DisplayName() const override { return "Hexadecimal lowercase"; }
    int32_t FormatId() const override { return 1016; }
    std::string_view Alphabet() const override;
    static const TStringFormat_HEXL& Instance();
};

// Base64 with the RFC 2045 alphabet, no line breaks.
class TStringFormat_MIME64 : public TStringFormat_HEX {
public:
    std::string DisplayName() const override { return "MIME Base 64"; }
    int32_t FormatId() const override { return 4196; }
    // The 64 value characters, "=", then the separators.
    std::string_view Alphabet() const override;
    static const TStringFormat_MIME64& Instance();

protected:
    std::string Decode(std::string_view text) const override;
    std::string Encode(std::string_view bytes) const override;
};

class TStringFormat_UU : public TStringFormat {
public:
    std::string DisplayName() const override { return "UU Coding"; }
    int32_t FormatId() const override { return 21845; }
    // The 64 value characters, then the separators.
    virtual std::string_view Alphabet() const;
    static const TStringFormat_UU& Instance();

protected:
    std::string Decode(std::string_view text) const override;
    std::string Encode(std::string_view bytes) const override;
    bool AcceptsText(std::string_view text) const override;
};

class TStringFormat_XX : public TStringFormat_UU {
public:
    std::string DisplayName() const override { return "XX Coding"; }
    int32_t FormatId() const override { return 22616; }
    std::string_view Alphabet() const override;
    static const TStringFormat_XX& Instance();
};

// Position of the character among the first n characters of the table, or -1.
int32_t AlphabetIndex(char character, std::string_view table, int32_t n);
// The registered format with that id (-1: the default), or null.
const TStringFormat* FindStringFormat(int32_t formatId);
// Each present class with an id other than -1 replaces the registered class of its id in that
// place or is appended. The six formats above are registered from the start.
void RegisterTextFormats(std::initializer_list<const TStringFormat*> formats);
// Raise EStringFormat for an unknown id or, decoding, for a text the format refuses.
std::string EncodeToFormat(const char* bytes, int32_t length, int32_t formatId);
std::string DecodeFromFormat(const char* text, int32_t length, int32_t formatId);
inline std::string EncodeToFormat(std::string_view bytes, int32_t formatId) {
    return EncodeToFormat(bytes.data(), static_cast<int32_t>(bytes.size()), formatId);
}
inline std::string DecodeFromFormat(std::string_view text, int32_t formatId) {
    return DecodeFromFormat(text.data(), static_cast<int32_t>(text.size()), formatId);
}
