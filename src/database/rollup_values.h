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

// The blob form of a sum's figures: its kFigureValues counts in their fixed order, each a
// zigzag varint, so that a row of sums is one column rather than fifteen.
inline constexpr std::size_t kFigureValues = 15;
inline constexpr std::size_t kFiguresMaxBytes = kFigureValues * 10;
// Writes the encoded form to `out` (room for kFiguresMaxBytes) and gives its length.
std::size_t encode_figures_to(unsigned char* out, const std::int64_t* v);
// Adds the values of one blob to `into`; false (and nothing added) for a blob of any other
// shape, or when a sum would overflow.
bool add_figures(std::int64_t* into, const void* data, std::size_t bytes);

// quvix_rollup_figures(): sums the figure blobs of its rows, as SUM does each column (an
// error on overflow, NULL over no blob).
void figures_step(sqlite3_context* ctx, int, sqlite3_value** argv);
void figures_final(sqlite3_context* ctx);

} // namespace quvix::database::rollup_values
