#pragma once
// The excerpt a content-search hit shows: the stored message text around the first match,
// its white space tidied onto one line, with every match inside the excerpt highlighted.
// Ranges count UTF-16 code units, the unit the page indexes its strings in.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quvix::services::session::index {

struct SearchHighlight {
    std::uint64_t start = 0;
    std::uint64_t end = 0; // exclusive
    bool operator==(const SearchHighlight&) const = default;
};

struct SearchSnippet {
    std::string text;
    std::vector<SearchHighlight> highlights; // ascending, never touching or overlapping
};

inline constexpr std::size_t kSnippetLead = 30;
inline constexpr std::size_t kSnippetTrail = 90;
inline constexpr std::size_t kSnippetDefaultWindow = 120;

// `query` is the trimmed query as typed; matching is case-insensitive. Never fails.
SearchSnippet build_search_snippet(std::string_view text, std::string_view query);

} // namespace quvix::services::session::index
