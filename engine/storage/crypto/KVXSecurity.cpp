// Page encryption: cipher identifiers, the password record and the page cipher.
#include "engine/storage/crypto/KVXSecurity.h"

#include "platform/os/Cp874.h"
#include "platform/os/Format.h"

#include <cstring>

namespace {

// Holds accessor functions rather than the class objects themselves, so the table can be constexpr
// and a class is fetched only when its identifier is looked up.
struct CipherIdEntry {
    const TCipherClass& (*cipherClass)();
    const THashClass& (*digestClass)();
};

// Class and hash of each identifier, in identifier order.
constexpr CipherIdEntry kCipherIds[KVXCipherIdCount] = {
    {&TCipher_Rijndael::Info, &THash_RipeMD128::Info}, {&TCipher_Rijndael::Info, &THash_RipeMD256::Info},
    {&TCipher_1DES::Info, &THash_RipeMD128::Info},     {&TCipher_3TDES::Info, &THash_RipeMD128::Info},
    {&TCipher_Blowfish::Info, &THash_RipeMD256::Info}, {&TCipher_Twofish::Info, &THash_RipeMD128::Info},
    {&TCipher_Twofish::Info, &THash_RipeMD256::Info},  {&TCipher_Square::Info, &THash_RipeMD128::Info}};

// Size of the stack registers in TKVXPageCipher::Code, which refuses a cipher with a larger block
// instead of overrunning them.
constexpr int32_t kMaxBlockBytes = 24;

// Keys a cipher the way the page cipher does: the identifier's hash, and as initial vector the
// cipher's own vector block, which key setup has just filled with the vector fill byte.
void KeyForPages(TCipher& cipher, int id, std::string_view password) {
    // The hash has to be set before InitKey, which turns the password into the key through it.
    cipher.SetDigestClass(&KVXCipherDigestClassOf(id));
    cipher.InitKey(password, cipher.VectorBlock());
}

bool PageCipherCall(KVXCipherId id, uint8_t* data, int32_t length, std::string_view password,
                    bool encrypt) noexcept {
    // Tested before the lookup, which would throw for such an identifier: id 8 returns true when
    // decrypting and false when encrypting, with the data never reached.
    if (!KVXIsKnownCipherId(id)) return !encrypt;
    try {
        auto cipher = KVXCipherClassOf(id).Create(password, nullptr);
        KeyForPages(*cipher, id, password);
        if (encrypt)
            cipher->EncryptBuffer(data, data, length);
        else
            cipher->DecryptBuffer(data, data, length);
        return true;
    } catch (...) {
        // Nothing here restores the buffer, so after this false a caller cannot count on the data
        // being unchanged.
        return false;
    }
}

} // namespace

const TCipherClass& KVXCipherClassOf(int id) {
    // The table is indexed without a bounds check of its own, so -1 or 8 must be stopped here.
    KVXCheckCipherId(id);
    return kCipherIds[id].cipherClass();
}

const THashClass& KVXCipherDigestClassOf(int id) {
    KVXCheckCipherId(id);
    return kCipherIds[id].digestClass();
}

void KVXCheckCipherId(int id) {
    if (!KVXIsKnownCipherId(id))
        throw ECipherException(os::Format("Unknown cipher id %d.", {id}), KVXCipherFailureUnknownCipher);
}

// ---------------------------------------------------------------------------------------------
// TKVXPassword

TKVXPassword::TKVXPassword(TKVXPassword&& other) noexcept
    : PasswordText(other.PasswordText), CipherId(other.CipherId) {
    // The text was copied, not moved, so the source still has its own characters to clear; its
    // CipherId stays as it was.
    other.Wipe();
}

TKVXPassword& TKVXPassword::operator=(const TKVXPassword& other) {
    // Without this test, self-assignment would wipe the text before copying it.
    if (this != &other) {
        // Wiping comes before the assignment because a longer text can make the string reallocate
        // and release the old buffer with the password still in it.
        Wipe();
        PasswordText = other.PasswordText;
        CipherId = other.CipherId;
    }
    return *this;
}

TKVXPassword& TKVXPassword::operator=(TKVXPassword&& other) noexcept {
    if (this != &other) {
        Wipe();
        PasswordText = other.PasswordText;
        CipherId = other.CipherId;
        other.Wipe();
    }
    return *this;
}

TKVXPassword::~TKVXPassword() { Wipe(); }

// Clears the text only; CipherId keeps its value.
void TKVXPassword::Wipe() noexcept { KVXSecureWipe(PasswordText); }

TKVXPassword TKVXPassword::FromUtf16(std::u16string_view text, KVXCipherId cipherId) {
    bool lossless = true;
    std::string bytes = os::Utf16ToCp874(text, &lossless);
    // A lossy conversion is refused rather than keyed: with substituted characters, two different
    // passwords could end up as the same bytes and so the same key.
    if (!lossless) {
        KVXSecureWipe(bytes);
        throw fw::EConvertError("The password contains a character that code page 874 cannot hold.");
    }
    TKVXPassword password(bytes, cipherId);
    // The record took its own copy of the bytes, and a std::string does not clear its memory when
    // destroyed, so the local copy is wiped on this path and before the throw.
    KVXSecureWipe(bytes);
    return password;
}

// Follows FromUtf16 step for step with another converter; a change to the refusal or the wiping
// belongs in both.
TKVXPassword TKVXPassword::FromUtf8(std::string_view text, KVXCipherId cipherId) {
    bool lossless = true;
    std::string bytes = os::Utf8ToCp874(text, &lossless);
    if (!lossless) {
        KVXSecureWipe(bytes);
        throw fw::EConvertError("The password contains a character that code page 874 cannot hold.");
    }
    TKVXPassword password(bytes, cipherId);
    KVXSecureWipe(bytes);
    return password;
}

// ---------------------------------------------------------------------------------------------
// Page cipher

bool KVXPageEncrypt(KVXCipherId cipherId, uint8_t* data, int32_t length, std::string_view password) noexcept {
    return PageCipherCall(cipherId, data, length, password, true);
}

bool KVXPageDecrypt(KVXCipherId cipherId, uint8_t* data, int32_t length, std::string_view password) noexcept {
    return PageCipherCall(cipherId, data, length, password, false);
}

TKVXPageCipher::TKVXPageCipher(const TKVXPassword& password) : cipherId_(password.CipherId) {
    // Made without a password: keying through the default hash first would only be replaced.
    cipher_ = KVXCipherClassOf(cipherId_).Create({}, nullptr);
    // The only use of the password: later calls work from the key held in cipher_.
    KeyForPages(*cipher_, cipherId_, password.PasswordText);
    static_assert(kMaxBlockBytes >= 24);
}

TKVXPageCipher::~TKVXPageCipher() = default;

bool TKVXPageCipher::Code(uint8_t* data, int32_t length, bool encrypt) const noexcept {
    // A null pointer is accepted only with length 0: (null, 0) goes on to return true, while
    // (null, 16) and (data, -1) return false.
    if (length < 0 || (!data && length > 0)) return false;
    if (length == 0) return true;
    const int32_t n = cipher_->BlockBytes();
    if (n > kMaxBlockBytes) return false;
    // Every page starts from the initial vector: a fresh feedback register per call gives what a
    // newly keyed cipher would, and leaves the shared cipher untouched.
    uint8_t feedback[kMaxBlockBytes];
    uint8_t scratch[kMaxBlockBytes];
    // Copies one block, so an 8-byte block fills only the first 8 of the 24 bytes.
    std::memcpy(feedback, cipher_->VectorBlock(), static_cast<size_t>(n));
    bool ok = true;
    try {
        cipher_->CodeChained(data, length, feedback, scratch, encrypt);
    } catch (...) {
        // Records the failure instead of returning, so that both outcomes pass through the
        // clearing of the registers below.
        ok = false;
    }
    KVXSecureZero(feedback, sizeof(feedback));
    KVXSecureZero(scratch, sizeof(scratch));
    return ok;
}

bool TKVXPageCipher::EncryptPage(uint8_t* data, int32_t length) const noexcept { return Code(data, length, true); }

bool TKVXPageCipher::DecryptPage(uint8_t* data, int32_t length) const noexcept { return Code(data, length, false); }

bool TKVXPageCipher::DecryptPage(KVXCipherId pageCipherId, uint8_t* data, int32_t length) const noexcept {
    // Must precede the comparison below, which would reject these pages. With cipherId_ 2, a page
    // marked 2 is decrypted, 9 gives true untouched and 5 gives false.
    if (!KVXIsKnownCipherId(pageCipherId)) return true;
    if (pageCipherId != cipherId_) return false;
    return Code(data, length, false);
}
