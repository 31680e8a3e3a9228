// Linux sealing: AES-256-GCM under one random key per user, kept in the credential store (with
// any earlier key of the user, which only opens).
// Sealed bytes: a 12-byte nonce, the cipher text, the 16-byte tag. The prefix of the stored
// form is the associated data, so a value cut out of another kind of sealed text is refused.
#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/text/base64.h"
#include "core/text/random.h"
#include "platform/credential_store.h"
#include "platform/secret_protection.h"

namespace quvix::platform {

namespace detail {
// The owner-only credential file beside the store in force (linux/credential_store.cpp); none
// while its folder is unknown.
CredentialStore* os_credential_file_store();
} // namespace detail

namespace {

constexpr const char* kKeyService = "QuvixHub";
constexpr const char* kKeyAccount = "secret-protection-key";
// Keys that sealed values before the one in use; kept only to open those values.
constexpr const char* kEarlierKeysAccount = "secret-protection-earlier-keys";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

using Key = std::array<unsigned char, kKeyBytes>;

// Clears the key when it goes out of scope: it is never kept beyond one sealing.
struct KeyHolder {
    Key bytes{};
    ~KeyHolder() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// The keys found for this user: the one that seals (first, when there is one) and earlier ones.
struct KeySet {
    std::vector<Key> keys;
    bool has_sealing = false;
    // Room up front: a vector that grows leaves the keys it moved in memory it never clears.
    KeySet() { keys.reserve(8); }
    KeySet(const KeySet&) = delete;
    KeySet& operator=(const KeySet&) = delete;
    KeySet(KeySet&&) = default;
    ~KeySet() {
        for (Key& k : keys) OPENSSL_cleanse(k.data(), k.size());
    }
    bool holds(const Key& key) const { return std::find(keys.begin(), keys.end(), key) != keys.end(); }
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

std::optional<Key> decode_key(std::string_view text) {
    auto bytes = core::text::decode_canonical_base64(text);
    if (!bytes || bytes->size() != kKeyBytes) {
        if (bytes) OPENSSL_cleanse(bytes->data(), bytes->size());
        return std::nullopt;
    }
    Key key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    OPENSSL_cleanse(bytes->data(), bytes->size());
    return key;
}

std::string encode_key(const Key& key) {
    return core::text::encode_base64(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

struct SecretText {
    std::string text;
    ~SecretText() { OPENSSL_cleanse(text.data(), text.size()); }
};

// The keys one store holds. A sealing key that is there but unusable is an error and never
// replaced: the values sealed with it would be lost. An unusable earlier key is passed over.
Result<KeySet> keys_in(CredentialStore& store) {
    KeySet set;
    if (auto stored = TRY(store.get(kKeyService, kKeyAccount))) {
        SecretText held{std::move(*stored)};
        auto key = decode_key(held.text);
        if (!key) return AppError::message("保护密钥已损坏，受保护的值无法读取");
        set.keys.push_back(*key);
        set.has_sealing = true;
        OPENSSL_cleanse(key->data(), key->size());
    }
    if (auto stored = TRY(store.get(kKeyService, kEarlierKeysAccount))) {
        SecretText held{std::move(*stored)};
        for (std::size_t at = 0; at <= held.text.size();) {
            std::size_t end = std::min(held.text.find('\n', at), held.text.size());
            if (auto key = decode_key(std::string_view(held.text).substr(at, end - at))) {
                if (!set.holds(*key)) set.keys.push_back(*key);
                OPENSSL_cleanse(key->data(), key->size());
            }
            at = end + 1;
        }
    }
    return set;
}

Result<void> store_earlier_keys(CredentialStore& store, const KeySet& set) {
    SecretText text;
    for (std::size_t i = set.has_sealing ? 1 : 0; i < set.keys.size(); ++i) {
        if (!text.text.empty()) text.text += '\n';
        SecretText one{encode_key(set.keys[i])};
        text.text += one.text;
    }
    if (text.text.empty()) return ok();
    return store.set(kKeyService, kEarlierKeysAccount, text.text);
}

// Every key an earlier start made, wherever it kept it. A start that found the keyring locked
// kept its key in the owner-only file; a later start with the keyring open finds it there and
// moves it into the keyring (as the sealing key when the keyring has none, else beside it), so
// no value sealed on either start is lost. A key already in the store in force stays the one
// that seals. Called under the key lock.
Result<KeySet> find_keys() {
    CredentialStore& in_force = credential_store();
    KeySet set = TRY(keys_in(in_force));
    CredentialStore* file = detail::os_credential_file_store();
    if (file == nullptr || file == &in_force) return set;
    auto kept = keys_in(*file);
    if (!kept) {
        // The store in force has a key to go on with; without one, a new key could orphan
        // what the file's key sealed.
        if (set.has_sealing) return set;
        return std::unexpected(std::move(kept).error());
    }
    const bool had_sealing = set.has_sealing;
    const std::size_t had = set.keys.size();
    for (const Key& key : kept->keys) {
        if (set.holds(key)) continue;
        if (!set.has_sealing) {
            set.keys.insert(set.keys.begin(), key);
            set.has_sealing = true;
        } else {
            set.keys.push_back(key);
        }
    }
    if (set.keys.size() == had) return set;
    // Moved only once the better store holds every key: until then the file keeps them.
    bool stored = true;
    if (!had_sealing) {
        SecretText text{encode_key(set.keys.front())};
        stored = in_force.set(kKeyService, kKeyAccount, text.text).has_value();
    }
    if (stored) stored = store_earlier_keys(in_force, set).has_value();
    if (stored) {
        (void)file->remove(kKeyService, kKeyAccount);
        (void)file->remove(kKeyService, kEarlierKeysAccount);
    }
    return set;
}

Result<void> key_for_sealing(KeyHolder& key) {
    std::lock_guard lock(key_mutex());
    KeySet found = TRY(find_keys());
    if (found.has_sealing) {
        key.bytes = found.keys.front();
        return ok();
    }
    if (!core::text::fill_secret_random(key.bytes)) return AppError::message("无法生成保护密钥");
    SecretText text{encode_key(key.bytes)};
    return credential_store().set(kKeyService, kKeyAccount, text.text);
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
    auto found = [] {
        std::lock_guard lock(key_mutex());
        return find_keys();
    }();
    if (!found) return std::unexpected(std::move(found).error());
    if (found->keys.empty()) return AppError::message("本机没有保护密钥，受保护的值无法读取（可能来自另一台设备）");
    const std::size_t body = sealed.size() - kNonceBytes - kTagBytes;
    std::string out(body, '\0');
    std::string tag(sealed.substr(kNonceBytes + body));
    auto* plain = reinterpret_cast<unsigned char*>(out.data());
    // The sealing key first; an earlier one opens what it sealed before.
    for (const Key& key : found->keys) {
        CipherContext c;
        int len = 0;
        const bool opened =
            c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), bytes_of(sealed)) == 1 &&
            EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes_of(kProtectedSecretPrefix),
                              static_cast<int>(kProtectedSecretPrefix.size())) == 1 &&
            EVP_DecryptUpdate(c.ctx, plain, &len, bytes_of(sealed) + kNonceBytes, static_cast<int>(body)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(c.ctx, plain + len, &len) == 1;
        if (opened) return out;
        OPENSSL_cleanse(out.data(), out.size());
    }
    return AppError::message("受保护的值无法解密（已被改动，或由另一台设备或另一个密钥保护）");
}

} // namespace detail

} // namespace quvix::platform
