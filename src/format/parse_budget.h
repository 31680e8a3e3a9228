#pragma once
// What a parse of a user's file may build, decided before it runs.
//
// The readers bound a client's file by its size (config::kMaxClientFileBytes), but a text
// within that size can parse into gigabytes: nine megabytes of `{},{},…` are three million
// values, and every value of a format-preserving tree keeps its spelling and the runs around
// it. So each reader of a JSON, JSONC, TOML or YAML text first counts, in one pass over its
// bytes, the values the text would build, and the estimate of their parsed form must fit:
//  1. never more than `max_parsed_bytes`, and past `always_allowed_bytes` no more than
//     `size_multiple` times the text's own size (a text whose parse would go past that is
//     refused with the figures, its bytes untouched);
//  2. the parse runs under a share of the process's one reader budget, taken before it starts
//     and given back when the admission goes, so that parses running at once (four commands,
//     a start-up import beside the session readers) stay within it together.
// The budget itself belongs to a floor above this one, which installs the source of its
// shares; without one a parse is held to the limits alone.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "format/read_result.h"

namespace quvix::format {

enum class ParsedFormat : std::uint8_t { Json, Toml, Yaml };

struct ParseLimits {
    // Four parses at once, each at this most, and their results stay within the process's
    // budget of 320 MiB.
    std::size_t max_parsed_bytes = 64ULL << 20;
    std::size_t size_multiple = 64;
    std::size_t always_allowed_bytes = 8ULL << 20;
};
ParseLimits parse_limits();
namespace detail {
// The limits in force (tests make them small so that their fixtures stay small).
struct ParseLimitsStore {
    std::atomic<std::size_t> max_parsed_bytes{ParseLimits{}.max_parsed_bytes};
    std::atomic<std::size_t> size_multiple{ParseLimits{}.size_multiple};
    std::atomic<std::size_t> always_allowed_bytes{ParseLimits{}.always_allowed_bytes};
};
extern ParseLimitsStore parse_limits_store;
} // namespace detail

// The values a parse of `text` would build, counted without parsing: the brackets, braces,
// separators and (TOML, YAML) lines outside strings and comments. Never fewer than the
// parsers build; a little more for some texts.
std::size_t count_text_values(std::string_view text, ParsedFormat format);
// The estimated memory of the parsed form a reader of the format keeps for `text`.
std::size_t estimated_parse_bytes(std::string_view text, ParsedFormat format);

// A share of the process's reader budget, given back when destroyed.
class ParseShare {
  public:
    virtual ~ParseShare() = default;
};
using ParseShareSource = std::unique_ptr<ParseShare> (*)(std::size_t bytes);
// Installed once by the owner of the budget; a share may wait until the budget has room.
void set_parse_share_source(ParseShareSource source);

// Leave to run a parse: hold it while the parse runs and its parsed form lives.
struct ParseAdmission {
    std::size_t estimated_bytes = 0;
    std::unique_ptr<ParseShare> share;
};
// The admission, or the reason the text is refused (the figures, in the reader's words).
TextReadResult<ParseAdmission> admit_parse(std::string_view text, ParsedFormat format);
// `copies`: how many parsed forms of the text the reader builds and keeps together (a
// document that keeps the value it read beside the value being edited counts it twice).
TextReadResult<ParseAdmission> admit_parse(std::string_view text, ParsedFormat format, std::size_t copies);

} // namespace quvix::format
