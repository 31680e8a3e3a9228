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

std::size_t encode_figures_to(unsigned char* out, const std::int64_t* v) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < kFigureValues; ++i) {
        auto z = (static_cast<std::uint64_t>(v[i]) << 1) ^ static_cast<std::uint64_t>(v[i] >> 63);
        while (z >= 0x80) {
            out[at++] = static_cast<unsigned char>(z | 0x80);
            z >>= 7;
        }
        out[at++] = static_cast<unsigned char>(z);
    }
    return at;
}

bool add_figures(std::int64_t* into, const void* data, std::size_t bytes) {
    if (!data) return false;
    const auto* in = static_cast<const unsigned char*>(data);
    std::int64_t values[kFigureValues];
    std::size_t at = 0;
    for (std::size_t i = 0; i < kFigureValues; ++i) {
        std::uint64_t z = 0;
        for (int shift = 0;; shift += 7) {
            if (at >= bytes || shift > 63) return false;
            const unsigned char b = in[at++];
            z |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80)) break;
        }
        values[i] = static_cast<std::int64_t>(z >> 1) ^ -static_cast<std::int64_t>(z & 1);
    }
    if (at != bytes) return false;
    std::int64_t sums[kFigureValues];
    for (std::size_t i = 0; i < kFigureValues; ++i)
        if (__builtin_add_overflow(into[i], values[i], &sums[i])) return false;
    std::memcpy(into, sums, sizeof sums);
    return true;
}

namespace {
struct FigureSums {
    std::int64_t values[kFigureValues];
    bool any, overflow;
};
} // namespace

void figures_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // Zeroed by SQLite on first use.
    auto* acc = static_cast<FigureSums*>(sqlite3_aggregate_context(ctx, sizeof(FigureSums)));
    if (!acc) return sqlite3_result_error_nomem(ctx);
    if (acc->overflow || sqlite3_value_type(argv[0]) != SQLITE_BLOB) return;
    const void* data = sqlite3_value_blob(argv[0]);
    const auto bytes = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
    if (add_figures(acc->values, data, bytes)) {
        acc->any = true;
        return;
    }
    // Not ours adds nothing; a sum past 64 bits fails the statement, as SUM does.
    std::int64_t probe[kFigureValues] = {};
    if (add_figures(probe, data, bytes)) acc->overflow = true;
}

void figures_final(sqlite3_context* ctx) {
    auto* acc = static_cast<FigureSums*>(sqlite3_aggregate_context(ctx, 0));
    if (acc && acc->overflow) return sqlite3_result_error(ctx, "integer overflow", -1);
    if (!acc || !acc->any) return sqlite3_result_null(ctx);
    unsigned char out[kFiguresMaxBytes];
    const std::size_t bytes = encode_figures_to(out, acc->values);
    sqlite3_result_blob64(ctx, out, bytes, SQLITE_TRANSIENT);
}

} // namespace quvix::database::rollup_values
