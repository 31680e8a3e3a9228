// Linux sealing: AES-256-GCM under one random key per user, kept in the credential store.
// Sealed bytes: a 12-byte nonce, the cipher text, the 16-byte tag. The prefix of the stored
// form is the associated data, so a value cut out of another kind of sealed text is refused.
#include <array>
#include <cstdint>
#include <mutex>
#include <span>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/text/base64.h"
#include "core/text/random.h"
#include "platform/credential_store.h"
#include "platform/secret_protection.h"

namespace quvix::platform {
namespace {

constexpr const char* kKeyService = "QuvixHub";
constexpr const char* kKeyAccount = "secret-protection-key";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

using Key = std::array<unsigned char, kKeyBytes>;

// Clears the key when it goes out of scope: it is never kept beyond one sealing.
struct KeyHolder {
    Key bytes{};
    ~KeyHolder() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// Two first sealings at once must not each make a key, the later replacing the earlier.
std::mutex& key_mutex() {
    static std::mutex mutex;
    return mutex;
}

Result<bool> read_key(KeyHolder& key) {
    auto stored = TRY(credential_store().get(kKeyService, kKeyAccount));
    if (!stored) return false;
    auto bytes = core::text::decode_canonical_base64(*stored);
    OPENSSL_cleanse(stored->data(), stored->size());
    // A key that is there but unusable is never replaced: the values sealed with it would be lost.
    if (!bytes || bytes->size() != kKeyBytes) return AppError::message("保护密钥已损坏，受保护的值无法读取");
    std::copy(bytes->begin(), bytes->end(), key.bytes.begin());
    OPENSSL_cleanse(bytes->data(), bytes->size());
    return true;
}

Result<void> key_for_sealing(KeyHolder& key) {
    std::lock_guard lock(key_mutex());
    if (TRY(read_key(key))) return ok();
    if (!core::text::fill_secret_random(key.bytes)) return AppError::message("无法生成保护密钥");
    std::string text =
        core::text::encode_base64(std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()));
    auto stored = credential_store().set(kKeyService, kKeyAccount, text);
    OPENSSL_cleanse(text.data(), text.size());
    return stored;
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

AppError cipher_error() { return AppError::message("加密组件出错，无法保护该值"); }

} // namespace

namespace detail {

Result<std::string> os_seal_secret(std::string_view plain) {
    KeyHolder key;
    TRY_VOID(key_for_sealing(key));
    std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    if (!core::text::fill_secret_random(std::span<unsigned char>(nonce, kNonceBytes))) return cipher_error();
    CipherContext c;
    int len = 0;
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) != 1 ||
        EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes_of(kProtectedSecretPrefix),
                          static_cast<int>(kProtectedSecretPrefix.size())) != 1 ||
        EVP_EncryptUpdate(c.ctx, nonce + kNonceBytes, &len, bytes_of(plain), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(c.ctx, nonce + kNonceBytes + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                            nonce + kNonceBytes + plain.size()) != 1)
        return cipher_error();
    return out;
}

Result<std::string> os_open_secret(std::string_view sealed) {
    if (sealed.size() < kNonceBytes + kTagBytes) return AppError::message("受保护的值已损坏（长度不足）");
    KeyHolder key;
    bool found = false;
    {
        std::lock_guard lock(key_mutex());
        found = TRY(read_key(key));
    }
    if (!found) return AppError::message("本机没有保护密钥，受保护的值无法读取（可能来自另一台设备）");
    const std::size_t body = sealed.size() - kNonceBytes - kTagBytes;
    std::string out(body, '\0');
    std::string tag(sealed.substr(kNonceBytes + body));
    CipherContext c;
    int len = 0;
    auto* plain = reinterpret_cast<unsigned char*>(out.data());
    const bool opened =
        c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.bytes.data(), bytes_of(sealed)) == 1 &&
        EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes_of(kProtectedSecretPrefix),
                          static_cast<int>(kProtectedSecretPrefix.size())) == 1 &&
        EVP_DecryptUpdate(c.ctx, plain, &len, bytes_of(sealed) + kNonceBytes, static_cast<int>(body)) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(c.ctx, plain + len, &len) == 1;
    if (!opened) {
        OPENSSL_cleanse(out.data(), out.size());
        return AppError::message("受保护的值无法解密（已被改动，或由另一台设备或另一个密钥保护）");
    }
    return out;
}

} // namespace detail

} // namespace quvix::platform
