#include "network/hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace quvix::network {

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest out{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha256(), nullptr);
    return out;
}

Sha256Digest sha256_of_both(std::string_view first, std::string_view second) {
    Sha256Digest out{};
    unsigned int size = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, first.data(), first.size());
    EVP_DigestUpdate(ctx, second.data(), second.size());
    EVP_DigestFinal_ex(ctx, out.data(), &size);
    EVP_MD_CTX_free(ctx);
    return out;
}

Sha256Digest compute_hmac_sha256(std::string_view key, std::string_view message) {
    Sha256Digest out{};
    unsigned int size = 0;
    // OpenSSL replaces a key longer than the block by its digest and pads the rest with zeros,
    // as RFC 2104 says; an empty key is valid.
    static const unsigned char kEmpty = 0;
    const auto* key_bytes = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
    HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), out.data(), &size);
    return out;
}

std::string lower_hex(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (std::uint8_t b : digest) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

} // namespace quvix::network
