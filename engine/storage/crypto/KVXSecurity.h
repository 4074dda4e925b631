#pragma once
// Page encryption of database files: the cipher identifiers the file stores, the password record,
// and the page cipher that codes a page's data area in place.
//
// Format notes. Each page is coded on its own in block mode 0 from the same initial vector (one
// block of KVXCipherVectorFillByte), so equal data areas give equal ciphertext; the key is the
// first bytes of an unsalted RIPEMD-128 or RIPEMD-256 digest of the password's code page 874
// bytes. This is what the file format requires, and it is obfuscation against casual reading,
// not protection against a determined attacker.
#include "engine/storage/crypto/KVXCipher.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The page cipher of an encrypted database: stored in the encryption header and in byte 20 of
// every encrypted page's header.
using KVXCipherId = uint8_t;
inline constexpr int KVXCipherIdCount = 8;
inline constexpr std::array<std::string_view, KVXCipherIdCount> KVXCipherNames = {
    "Rijndael_128", "Rijndael_256", "DES_Single", "DES_Triple", "Blowfish", "Twofish_128", "Twofish_256", "Square"};

constexpr bool KVXIsKnownCipherId(int id) { return id >= 0 && id < KVXCipherIdCount; }
// The cipher class and the hash of an identifier; ECipherException 1 for an unknown one.
const TCipherClass& KVXCipherClassOf(int id);
const THashClass& KVXCipherDigestClassOf(int id);
// Raises ECipherException 1 unless the identifier names a page cipher.
void KVXCheckCipherId(int id);

// A database password: its text (code page 874 bytes) and cipher id. A database is encrypted
// exactly when the text is not empty. The text is wiped when the record is destroyed, assigned
// over or moved from.
struct TKVXPassword {
    std::string PasswordText;
    KVXCipherId CipherId = 0;

    TKVXPassword() = default;
    TKVXPassword(std::string_view text, KVXCipherId cipherId) : PasswordText(text), CipherId(cipherId) {}
    TKVXPassword(const TKVXPassword& other) = default;
    TKVXPassword(TKVXPassword&& other) noexcept;
    TKVXPassword& operator=(const TKVXPassword& other);
    TKVXPassword& operator=(TKVXPassword&& other) noexcept;
    ~TKVXPassword();

    // A password typed as Unicode, keyed as its code page 874 bytes so that it gives the same key
    // on every workstation. Raises fw::EConvertError for a character code page 874 lacks.
    static TKVXPassword FromUtf16(std::u16string_view text, KVXCipherId cipherId);
    static TKVXPassword FromUtf8(std::string_view text, KVXCipherId cipherId);

    bool Encrypted() const { return !PasswordText.empty(); }
    void Wipe() noexcept;
};

// The page cipher as a single call: a cipher of the identifier's class keyed from the password
// through the identifier's hash, applied to the data in place and destroyed. Returns false instead
// of raising. An identifier above 7 leaves the data as it is: decryption gives true (such a page
// was never encrypted), encryption gives false (it must not be stored in clear while the file says
// it is encrypted).
bool KVXPageEncrypt(KVXCipherId cipherId, uint8_t* data, int32_t length, std::string_view password) noexcept;
bool KVXPageDecrypt(KVXCipherId cipherId, uint8_t* data, int32_t length, std::string_view password) noexcept;

// One keyed page cipher for an open database: keyed once from the password (which it does not
// keep), then codes any number of pages, each exactly as KVXPageEncrypt / KVXPageDecrypt would.
// Coding keeps no state in the object, so one instance may serve concurrent callers.
class TKVXPageCipher {
public:
    // Raises ECipherException 1 for an unknown cipher id (a database is never created with one).
    explicit TKVXPageCipher(const TKVXPassword& password);
    ~TKVXPageCipher();
    TKVXPageCipher(const TKVXPageCipher&) = delete;
    TKVXPageCipher& operator=(const TKVXPageCipher&) = delete;

    KVXCipherId CipherId() const { return cipherId_; }
    int32_t BlockBytes() const { return cipher_->BlockBytes(); }

    // Codes length bytes in place; false (data untouched) for a negative length or no data.
    [[nodiscard]] bool EncryptPage(uint8_t* data, int32_t length) const noexcept;
    [[nodiscard]] bool DecryptPage(uint8_t* data, int32_t length) const noexcept;
    // Decrypts a page whose header names pageCipherId: this cipher's id decrypts; an id above 7
    // leaves the data as it is (true); another known id cannot be this database's and gives false.
    [[nodiscard]] bool DecryptPage(KVXCipherId pageCipherId, uint8_t* data, int32_t length) const noexcept;

private:
    bool Code(uint8_t* data, int32_t length, bool encrypt) const noexcept;

    KVXCipherId cipherId_;
    std::unique_ptr<TCipher> cipher_;
};
