#include "services/session/index/search_snippet.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/text/unicode.h"

namespace quvix::services::session::index {

namespace {

constexpr char32_t kSnippetEllipsis = 0x2026;

bool snippet_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void add_highlight(std::vector<SearchHighlight>& ranges, std::uint64_t start, std::uint64_t end) {
    if (!ranges.empty() && ranges.back().end == start) {
        ranges.back().end = end;
        return;
    }
    ranges.push_back({start, end});
}

} // namespace

SearchSnippet build_search_snippet(std::string_view text, std::string_view query) {
    // Most stored texts are ASCII (code, English): each byte is a character whose small form
    // is one ASCII byte, so the full mapping and its position map are not needed. A search
    // builds up to 600 snippets, and the full mapping was most of their cost.
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::u32string chars;
    std::u32string lowered;
    // origin[k]: the position in `chars` of the character that produced lowered[k]; left
    // empty, as the identity, unless a character became two.
    std::vector<std::size_t> origin;
    if (ascii) {
        chars.assign(text.begin(), text.end());
        lowered = chars;
        for (char32_t& c : lowered)
            if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    } else {
        chars = core::text::decode_utf8(text);
        lowered = core::text::to_lower(std::u32string_view(chars));
        if (lowered.size() != chars.size()) {
            origin.reserve(lowered.size());
            for (std::size_t i = 0; i < chars.size(); ++i)
                for (std::size_t k = core::text::lower_case_length(chars[i]); k > 0; --k) origin.push_back(i);
        }
    }
    const std::size_t n = chars.size();
    const std::u32string needle = core::text::decode_utf8(core::text::to_lower(query));
    const bool identity = origin.empty();
    const std::size_t mapped = identity ? std::min(n, lowered.size()) : std::min(origin.size(), lowered.size());
    auto origin_of = [&](std::size_t k) { return identity ? k : origin[k]; };

    std::vector<bool> flagged(n, false);
    std::optional<std::pair<std::size_t, std::size_t>> first; // [start, end) in chars
    if (!needle.empty()) {
        std::u32string_view haystack(lowered.data(), mapped);
        for (std::size_t at = haystack.find(needle); at != std::u32string_view::npos;
             at = haystack.find(needle, at + needle.size())) {
            std::size_t from = origin_of(at);
            std::size_t to = origin_of(at + needle.size() - 1);
            for (std::size_t i = from; i <= to; ++i) flagged[i] = true;
            if (!first) first.emplace(from, to + 1);
        }
    }

    std::size_t start = 0;
    std::size_t end = kSnippetDefaultWindow;
    if (first) {
        start = first->first >= kSnippetLead ? first->first - kSnippetLead : 0;
        end = first->second + kSnippetTrail;
    }
    const std::size_t stop = std::min(end, n);

    SearchSnippet out;
    std::uint64_t units = 0;
    if (start > 0) {
        core::text::encode_utf8(kSnippetEllipsis, out.text);
        units = 1;
    }
    bool took_character = false;
    for (std::size_t i = start; i < stop;) {
        if (snippet_white_space(chars[i])) {
            bool any_flagged = false;
            std::size_t j = i;
            for (; j < stop && snippet_white_space(chars[j]); ++j) any_flagged = any_flagged || flagged[j];
            if (j >= stop) break; // trailing white space of the window disappears
            if (took_character) {
                out.text += ' ';
                if (any_flagged) add_highlight(out.highlights, units, units + 1);
                units += 1;
            }
            i = j;
            continue;
        }
        core::text::encode_utf8(chars[i], out.text);
        std::uint64_t width = chars[i] > 0xFFFF ? 2 : 1;
        if (flagged[i]) add_highlight(out.highlights, units, units + width);
        units += width;
        took_character = true;
        ++i;
    }
    if (end < n) core::text::encode_utf8(kSnippetEllipsis, out.text);
    return out;
}

} // namespace quvix::services::session::index
