#include "core/text/random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "core/text/uuid.h"

namespace quvix::core::text {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kAlphanumerics = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool fill_from_system_generator(std::span<unsigned char> out) {
    // RAND_bytes takes an int count: larger requests go in pieces.
    while (!out.empty()) {
        const std::size_t piece = std::min<std::size_t>(out.size(), INT_MAX);
        if (RAND_bytes(out.data(), static_cast<int>(piece)) != 1) return false;
        out = out.subspan(piece);
    }
    return true;
}

std::string hex_of(std::span<const unsigned char> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(kHexDigits[b >> 4]);
        out.push_back(kHexDigits[b & 0x0F]);
    }
    return out;
}

AppError generator_unavailable() { return AppError::message("random generator unavailable"); }

} // namespace

Result<void> fill_secret_random(std::span<unsigned char> out) {
    if (!fill_from_system_generator(out)) return generator_unavailable();
    return {};
}

Result<std::string> secret_random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (auto filled = fill_secret_random(raw); !filled) return std::unexpected(filled.error());
    std::string out = hex_of(raw);
    OPENSSL_cleanse(raw.data(), raw.size());
    return out;
}

Result<std::string> secret_uuid_v4() {
    std::array<unsigned char, 16> raw{};
    if (auto filled = fill_secret_random(raw); !filled) return std::unexpected(filled.error());
    return uuid_v4_from_random_bytes(raw);
}

void fill_unique_random(std::span<unsigned char> out) {
    if (fill_from_system_generator(out)) return;
    // No cryptographic generator: the random device where the system has one, and the clock
    // and a process-wide counter mixed in, so that two calls never give the same bytes.
    static std::atomic<std::uint64_t> counter{0};
    std::random_device device;
    std::uint64_t mix = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // splitmix64 steps over the mixed seed spread it across every byte.
        mix += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = mix;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        out[i] = static_cast<unsigned char>(z ^ static_cast<std::uint64_t>(device()));
    }
}

std::string unique_uuid_v4() {
    std::array<unsigned char, 16> raw{};
    fill_unique_random(raw);
    return uuid_v4_from_random_bytes(raw);
}

std::string unique_random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    fill_unique_random(raw);
    return hex_of(raw);
}

std::string unique_random_alphanumeric(std::size_t n) {
    std::string out;
    out.reserve(n);
    // Rejection keeps every character equally likely: bytes past the last whole round of the
    // alphabet are drawn again.
    constexpr unsigned kLimit = 256 / kAlphanumerics.size() * kAlphanumerics.size();
    std::array<unsigned char, 32> pool{};
    std::size_t at = pool.size();
    while (out.size() < n) {
        if (at == pool.size()) {
            fill_unique_random(pool);
            at = 0;
        }
        const unsigned char b = pool[at++];
        if (b < kLimit) out.push_back(kAlphanumerics[b % kAlphanumerics.size()]);
    }
    return out;
}

} // namespace quvix::core::text
