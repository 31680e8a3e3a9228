#pragma once
// The blob form of first-token times in the usage sums: one leading byte gives the width
// (2, 4 or 8 bytes), then the values in native order, and the SQL aggregate that joins
// such blobs across rows.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <sqlite3.h>

namespace quvix::database::rollup_values {

// The narrowest width that holds every one of the `n` values.
std::size_t values_width(const std::uint64_t* v, std::size_t n);
// Writes the 1 + n * width bytes of the encoded form to `out`.
void encode_values_to(unsigned char* out, std::size_t width, const std::uint64_t* v, std::size_t n);
// Appends the values of one blob; a blob of any other shape (not ours) adds nothing.
void append_values(std::vector<std::uint64_t>& into, const void* data, std::size_t bytes);

// quvix_rollup_values(): the step and final functions of the aggregate.
void values_step(sqlite3_context* ctx, int, sqlite3_value** argv);
void values_final(sqlite3_context* ctx);

} // namespace quvix::database::rollup_values
