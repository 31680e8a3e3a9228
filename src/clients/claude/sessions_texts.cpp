/*
 * Recognises and takes apart the texts that the client wraps around a user's words, by plain
 * searches for fixed tags and prefixes and not by parsing markup. The functions hold no state and
 * can be called in any order. Those that return a string_view point into the caller's text, which
 * must outlive the result.
 */
#include "clients/claude/sessions_texts.h"

#include <limits>

#include "clients/shared/session_budget.h"
#include "core/codec/json.h"
#include "core/text/unicode.h"

namespace quvix::clients::claude {

namespace {

bool session_text_starts(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Trims both ends, then uses only where the trimmed view starts, so trailing space stays. This
// works because that view points into the same text; the blank case leaves first.
std::string_view session_text_ltrim(std::string_view text) {
    std::string_view trimmed = core::text::trim_white_space(text);
    if (trimmed.empty()) return trimmed;
    return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

} // namespace

std::optional<std::string_view> extract_tag_text(std::string_view text, std::string_view tag) {
    std::string open = "<" + std::string(tag) + ">";
    std::size_t at = text.find(open);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t start = at + open.size();
    std::string close = "</" + std::string(tag) + ">";
    std::size_t end = text.find(close, start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

bool is_claude_injected_text(std::string_view text) {
    // The caveat tag counts anywhere in the text, the other tags only at its very start, so a
    // caller has to trim leading space first.
    return text.find("<local-command-caveat>") != std::string_view::npos ||
           session_text_starts(text, "<local-command-stdout>") || session_text_starts(text, "<local-command-stderr>") ||
           session_text_starts(text, "<task-notification>");
}

std::string strip_system_reminders(std::string_view text) {
    constexpr std::string_view kOpen = "<system-reminder>";
    constexpr std::string_view kClose = "</system-reminder>";
    if (text.find(kOpen) == std::string_view::npos) return std::string(text);
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t open = text.find(kOpen, pos);
        if (open == std::string_view::npos) {
            out += text.substr(pos);
            break;
        }
        out += text.substr(pos, open - pos);
        std::size_t close = text.find(kClose, open + kOpen.size());
        // A reminder that is never closed takes the rest of the text with it.
        if (close == std::string_view::npos) break;
        pos = close + kClose.size();
    }
    return std::string(core::text::trim_white_space(out));
}

std::optional<std::int32_t> parse_claude_exit_code(std::string_view output) {
    std::string_view line = session_text_ltrim(output);
    std::size_t nl = line.find('\n');
    if (nl != std::string_view::npos) line = line.substr(0, nl);
    // The seven characters are the length of "Error: ".
    if (session_text_starts(line, "Error: ")) line.remove_prefix(7);
    constexpr std::string_view kPrefix = "Exit code ";
    if (!session_text_starts(line, kPrefix)) return std::nullopt;
    std::string_view number = core::text::trim_white_space(line.substr(kPrefix.size()));
    if (number.empty()) return std::nullopt;
    bool negative = false;
    if (number[0] == '+' || number[0] == '-') {
        negative = number[0] == '-';
        number.remove_prefix(1);
    }
    if (number.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : number) {
        // Anything after the number spoils it: "Exit code 1" gives 1, "Exit code 1 (killed)" gives
        // none.
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // The bound is one above the largest 32-bit value, so that -2147483648 gets through; the
        // check after the sign turns down +2147483648. Stopping here also keeps a long row of
        // digits from overflowing.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

bool is_claude_list_noise(std::string_view text) {
    return session_text_starts(text, "<command-name>") || is_claude_injected_text(text);
}

std::optional<std::string> find_relocated_cwd(const std::vector<std::string>& lines) {
    // Goes backwards so that the latest move wins. A line that is refused, malformed or blank
    // passes the search on to an earlier one.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        // A cheap text search first, so that only the few lines that can match are parsed. The
        // word may also stand elsewhere in a line, so the type is checked after parsing.
        if (it->find("\"relocated\"") == std::string::npos) continue;
        auto share = shared::admit_session_value(*it);
        if (!share) continue;
        auto parsed = parse_json(*it);
        if (!parsed || !parsed->is_object()) continue;
        auto type = parsed->find("type");
        if (type == parsed->end() || !type->is_string() || type->get_ref<const std::string&>() != "relocated") continue;
        auto cwd = parsed->find("relocatedCwd");
        if (cwd == parsed->end() || !cwd->is_string()) continue;
        std::string_view trimmed = core::text::trim_white_space(cwd->get_ref<const std::string&>());
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

} // namespace quvix::clients::claude
