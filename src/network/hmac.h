#pragma once
// SHA-256 and HMAC-SHA256 for signing requests to vendor APIs (the Volcengine OpenAPI, S3).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quvix::network {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);
// The digest of the two texts one after the other, without joining them in memory.
Sha256Digest sha256_of_both(std::string_view first, std::string_view second);
// HMAC (RFC 2104) over SHA-256: a key longer than the 64-byte block is hashed first.
Sha256Digest compute_hmac_sha256(std::string_view key, std::string_view message);

// The 32 bytes as 64 lower-case hexadecimal digits.
std::string lower_hex(const Sha256Digest& digest);
inline std::string sha256_hex(std::string_view bytes) { return lower_hex(sha256(bytes)); }
// The digest's raw bytes, to key the next HMAC of a chain.
inline std::string_view digest_bytes(const Sha256Digest& digest) {
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

} // namespace quvix::network
