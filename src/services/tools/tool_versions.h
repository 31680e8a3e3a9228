#pragma once
// Version texts of the client tools: finding a version inside a tool's output, parsing and
// ordering versions (semantic-version precedence, locally built development versions never
// compared), and checking a Node.js version against an `engines` range.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quvix::services::tools {

struct ParsedToolVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::optional<std::vector<std::string>> pre_release;
    bool operator==(const ParsedToolVersion&) const = default;
};

std::optional<ParsedToolVersion> parse_tool_version(std::string_view text);
// A against B; none when either does not parse.
std::optional<std::strong_ordering> compare_tool_versions(std::string_view a, std::string_view b);
// The first version-looking part of a trimmed text, else the text itself.
std::string extract_version_text(std::string_view text);
// The text when it parses with a major number below 1000 (a date is not a version).
std::optional<std::string> plausible_version(std::string_view text);
// The latest version, unless the installed one orders above it.
std::optional<std::string> drop_stale_latest(const std::optional<std::string>& latest,
                                             const std::optional<std::string>& installed);
// The first substring the version finder matches.
std::optional<std::string> find_version(std::string_view text);

enum class RangeAnswer : std::uint8_t { Yes, No, Unknown };
// Whether a Node.js version (leading "v"s allowed) satisfies an npm `engines.node` range.
RangeAnswer node_range_satisfied(std::string_view range, std::string_view node_version);

// The last `count` newline-separated pieces, joined with a newline.
std::string join_last_lines(std::string_view text, std::size_t count);

} // namespace quvix::services::tools
