#include "database/rollup_values.h"

#include <algorithm>
#include <cstring>

namespace quvix::database::rollup_values {

// First-token times travel as blobs, in no particular order: a median only needs them all,
// and quvix_rollup_values() concatenates them across rows. Reading these blobs is most of a
// per-provider or per-model statistic's time, so a blob stores its values in the narrowest
// width that holds them all: one leading byte gives the width (2, 4 or 8 bytes), then the
// values in native order. First-token times are milliseconds, nearly always under 65,536.
namespace {

constexpr std::size_t value_width(std::uint64_t largest) {
    return largest <= 0xffff ? 2 : largest <= 0xffffffffu ? 4 : 8;
}
template <class Wide> void encode_as(unsigned char* out, const std::uint64_t* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto w = static_cast<Wide>(v[i]);
        std::memcpy(out + i * sizeof(Wide), &w, sizeof(Wide));
    }
}
} // namespace

std::size_t values_width(const std::uint64_t* v, std::size_t n) {
    std::uint64_t largest = 0;
    for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, v[i]);
    return value_width(largest);
}
// Writes the 1 + n * width bytes of the encoded form to `out`.
void encode_values_to(unsigned char* out, std::size_t width, const std::uint64_t* v, std::size_t n) {
    out[0] = static_cast<unsigned char>(width);
    if (width == 2)
        encode_as<std::uint16_t>(out + 1, v, n);
    else if (width == 4)
        encode_as<std::uint32_t>(out + 1, v, n);
    else if (n)
        std::memcpy(out + 1, v, n * sizeof(std::uint64_t));
}
namespace {
template <class Wide> void decode_as(std::uint64_t* into, const unsigned char* in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        Wide w;
        std::memcpy(&w, in + i * sizeof(Wide), sizeof(Wide));
        into[i] = w;
    }
}
} // namespace

// A blob of any other shape (not ours) adds nothing.
void append_values(std::vector<std::uint64_t>& into, const void* data, std::size_t bytes) {
    if (bytes < 1 || !data) return;
    const auto* in = static_cast<const unsigned char*>(data);
    const std::size_t width = in[0];
    if (width != 2 && width != 4 && width != 8) return;
    const std::size_t n = (bytes - 1) / width;
    const std::size_t at = into.size();
    into.resize(at + n);
    if (width == 2)
        decode_as<std::uint16_t>(into.data() + at, in + 1, n);
    else if (width == 4)
        decode_as<std::uint32_t>(into.data() + at, in + 1, n);
    else if (n)
        std::memcpy(into.data() + at, in + 1, n * sizeof(std::uint64_t));
}

void values_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto** acc = static_cast<std::vector<std::uint64_t>**>(sqlite3_aggregate_context(ctx, sizeof(void*)));
    if (!acc) return sqlite3_result_error_nomem(ctx);
    if (!*acc) *acc = new std::vector<std::uint64_t>();
    if (sqlite3_value_type(argv[0]) != SQLITE_BLOB) return;
    append_values(**acc, sqlite3_value_blob(argv[0]), static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
}
void values_final(sqlite3_context* ctx) {
    auto** acc = static_cast<std::vector<std::uint64_t>**>(sqlite3_aggregate_context(ctx, 0));
    if (!acc || !*acc || (*acc)->empty()) {
        sqlite3_result_null(ctx);
    } else {
        const auto& v = **acc;
        // Encoded straight into the buffer SQLite takes over.
        const std::size_t width = values_width(v.data(), v.size());
        const std::size_t bytes = 1 + v.size() * width;
        auto* out = static_cast<unsigned char*>(sqlite3_malloc64(bytes));
        if (!out) {
            sqlite3_result_error_nomem(ctx);
        } else {
            encode_values_to(out, width, v.data(), v.size());
            sqlite3_result_blob64(ctx, out, bytes, sqlite3_free);
        }
    }
    if (acc && *acc) delete *acc;
}

} // namespace quvix::database::rollup_values
