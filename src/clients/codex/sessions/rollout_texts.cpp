/*
 * Sorts and takes apart the text of rollout lines without storing anything: its functions are
 * stateless apart from codecs built on first use. Reading a line's kinds tries a cheap search over
 * its first 512 bytes, then falls back to a JSON parse when that search cannot settle the answer.
 * Sorting a user text runs a fixed series of tests in which the first match decides, so their
 * order is part of the result. The last test hands IDE context messages to the heading search,
 * which returns the request found there.
 */
#include "clients/codex/sessions/rollout_texts.h"

#include <chrono>
#include <vector>

#include "clients/shared/session_budget.h"
#include "core/codec/json.h"
#include "core/text/ascii.h"
#include "core/text/time.h"
#include "core/text/unicode.h"

namespace quvix::clients::codex::sessions {

namespace {

// `substr` clamps the length, so a text shorter than the prefix compares unequal instead of
// reading past its end.
bool rollout_text_starts(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
bool rollout_text_ends(std::string_view text, std::string_view suffix) {
    // The size test must come first: without it the unsigned subtraction would wrap for a text
    // shorter than the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Trims the front only, by finding where the fully trimmed view begins. This relies on
// `trim_white_space` returning a view into `text`; the blank case leaves early so that no pointer
// of an empty view is subtracted.
std::string_view rollout_text_ltrim(std::string_view text) {
    std::string_view trimmed = core::text::trim_white_space(text);
    if (trimmed.empty()) return trimmed;
    return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// Joins everything below the heading up to the end of the text, later headings included. A heading
// on the last line gives an empty string.
std::string rollout_text_join_after(const std::vector<std::string_view>& lines, std::size_t heading) {
    std::string joined;
    for (std::size_t i = heading + 1; i < lines.size(); ++i) {
        if (i > heading + 1) joined += '\n';
        joined += lines[i];
    }
    return std::string(core::text::trim_white_space(joined));
}

// The longest prefix of `bytes` that is well-formed UTF-8.
std::string_view rollout_text_valid_prefix(std::string_view bytes) {
    auto bad = core::text::first_invalid_utf8(bytes);
    return bad ? bytes.substr(0, *bad) : bytes;
}

// The head of a line: its type and its payload's type, every other key skipped; both may be
// absent, also from an array that ends early.
struct PayloadHeadForm {
    std::optional<std::string> type;
};
struct HeadForm {
    std::optional<std::string> type;
    std::optional<PayloadHeadForm> payload;
};

} // namespace
} // namespace quvix::clients::codex::sessions

namespace quvix::core::codec {
// Reading `HeadForm` reads its payload through this specialization, so it has to be declared
// before the "Head" codec below uses it. That is why the sessions namespace is closed and opened
// again around it.
template <> struct Codec<clients::codex::sessions::PayloadHeadForm> {
    using Form = clients::codex::sessions::PayloadHeadForm;
    static ReadResult<Form> read(const Json& v) {
        static const RecordCodec<Form> codec = [] {
            RecordCodec<Form> r("PayloadHead");
            r.optional_defaulted("type", &Form::type);
            return r;
        }();
        return codec.read(v);
    }
    static Json write(const Form&) { return Json::object(); }
};
} // namespace quvix::core::codec

namespace quvix::clients::codex::sessions {
namespace {

// The slow way to a line's kinds. None when the budget refuses the line, when it does not read as
// a record, or when it has no top-level type; a missing payload type alone is no failure.
std::optional<LineKinds> rollout_text_parse_kinds(std::string_view line) {
    // Held until the function returns, so the parse runs while the share is alive.
    auto share = shared::admit_session_value(line);
    if (!share) return std::nullopt;
    static const core::codec::RecordCodec<HeadForm> codec = [] {
        core::codec::RecordCodec<HeadForm> r("Head");
        r.optional_defaulted("type", &HeadForm::type).optional_defaulted("payload", &HeadForm::payload);
        return r;
    }();
    auto head = core::codec::read_record_from_text(line, codec);
    if (!head || !head->type) return std::nullopt;
    LineKinds kinds{std::move(*head->type), std::nullopt};
    if (head->payload) kinds.payload_type = std::move(head->payload->type);
    return kinds;
}

bool rollout_text_is_tag_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// "<name ...>...</name>" around the whole text, name of letters, digits, "-" and "_".
bool rollout_text_wrapped_in_tag(std::string_view text) {
    if (text.size() < 2 || text[0] != '<') return false;
    std::size_t end = 1;
    while (end < text.size() && rollout_text_is_tag_char(text[end])) ++end;
    std::string_view name = text.substr(1, end - 1);
    if (name.empty()) return false;
    if (end < text.size() && text[end] != '>') {
        // The name must run up to white space; any other character makes it no tag name.
        std::size_t len = 1;
        while (end + len < text.size() && len < 3 && (static_cast<unsigned char>(text[end + len]) & 0xC0) == 0x80)
            ++len;
        if (!core::text::trim_white_space(text.substr(end, len)).empty()) return false;
    }
    return rollout_text_ends(text, "</" + std::string(name) + ">");
}

} // namespace

std::optional<std::int64_t> parse_rfc3339_millis(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return core::text::parse_rfc3339_millis_since_epoch(*text);
}

// Walks all lines without stopping, so each later heading replaces the earlier result. A later
// heading with nothing below it also clears that result.
std::optional<std::string> extract_ide_request_text(std::string_view text) {
    std::string unified;
    unified.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops only a "\r" directly before "\n"; a lone one stays in the text.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        unified += text[i];
    }
    std::vector<std::string_view> lines;
    std::string_view all = unified;
    for (std::size_t pos = 0;;) {
        std::size_t nl = all.find('\n', pos);
        if (nl == std::string_view::npos) {
            lines.push_back(all.substr(pos));
            break;
        }
        lines.push_back(all.substr(pos, nl - pos));
        pos = nl + 1;
    }
    constexpr std::string_view kHeading = "my request for codex";
    std::optional<std::string> result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = core::text::trim_white_space(lines[i]);
        // After trimming, the line must begin with "#"; any number of them is accepted, and the
        // heading's words are compared without regard to ASCII case.
        if (line.empty() || line[0] != '#') continue;
        while (!line.empty() && line[0] == '#') line.remove_prefix(1);
        line = rollout_text_ltrim(line);
        if (line.size() < kHeading.size() || core::text::ascii_lower(line.substr(0, kHeading.size())) != kHeading)
            continue;
        std::string_view after = rollout_text_ltrim(line.substr(kHeading.size()));
        auto take_following = [&] {
            std::string request = rollout_text_join_after(lines, i);
            result = request.empty() ? std::nullopt : std::optional<std::string>(std::move(request));
        };
        if (after.empty()) {
            take_following();
            continue;
        }
        // Counts the bytes of the separator after the heading: one for "-" or ":", three for
        // either of the multi-byte UTF-8 marks. "## My request for Codex: fix it" leaves ": fix
        // it", so the mark is 1 and the request "fix it". Other words after the heading leave the
        // mark at 0, and the line is ignored without touching the result.
        std::size_t mark = 0;
        if (after[0] == '-' || after[0] == ':')
            mark = 1;
        else if (rollout_text_starts(after, "\xE2\x80\x94") || rollout_text_starts(after, "\xEF\xBC\x9A"))
            mark = 3;
        if (mark == 0) continue;
        std::string_view same_line = core::text::trim_white_space(after.substr(mark));
        // Text on the heading's own line is the whole request; the lines below count only when
        // there is none.
        if (!same_line.empty())
            result = std::string(same_line);
        else
            take_following();
    }
    return result;
}

std::optional<LineKinds> sniff_line_kinds(std::string_view line) {
    constexpr std::string_view kPayload = "\"payload\":";
    constexpr std::string_view kType = "\"type\":\"";
    // The cut at 512 bytes can split a character, so the broken end is dropped before searching.
    std::string_view head = rollout_text_valid_prefix(line.substr(0, 512));
    std::size_t payload_at = head.find(kPayload);
    std::size_t type_at = payload_at == std::string_view::npos ? std::string_view::npos : head.find(kType);
    std::size_t type_end = std::string_view::npos;
    // The type must open and close before the payload key; otherwise the match could be the
    // payload's own type. In {"type":"event_msg","payload":{"type":"x"}} the first match gives
    // "event_msg", and the search after the payload key gives "x".
    if (type_at != std::string_view::npos && type_at < payload_at) {
        std::size_t start = type_at + kType.size();
        std::size_t quote = head.find('"', start);
        if (quote != std::string_view::npos && quote < payload_at) type_end = quote;
    }
    if (type_end == std::string_view::npos) return rollout_text_parse_kinds(line);
    LineKinds kinds{std::string(head.substr(type_at + kType.size(), type_end - type_at - kType.size())), std::nullopt};
    std::string_view rest = head.substr(payload_at + kPayload.size());
    auto skip_ws = [&] {
        while (!rest.empty() && core::text::is_ascii_space(rest.front())) rest.remove_prefix(1);
    };
    skip_ws();
    if (!rest.empty() && rest.front() == '{') rest.remove_prefix(1);
    skip_ws();
    // Finds the payload's type only when it is the object's first key and its closing quote lies
    // within the sampled bytes.
    if (rollout_text_starts(rest, kType)) {
        rest.remove_prefix(kType.size());
        std::size_t quote = rest.find('"');
        if (quote != std::string_view::npos) kinds.payload_type = std::string(rest.substr(0, quote));
    }
    // Only these two types are worth a full parse for a missing payload type; for others it stays
    // empty. Should the parse fail, the type already found is still returned.
    if (!kinds.payload_type && (kinds.type == "event_msg" || kinds.type == "response_item")) {
        auto parsed = rollout_text_parse_kinds(line);
        if (parsed) kinds.payload_type = parsed->payload_type;
    }
    return kinds;
}

SortedUserText sort_user_text_part(std::string_view raw) {
    std::string_view text = core::text::trim_white_space(raw);
    if (text.empty() || text == "</image>") return {};
    // Must run before the tag test, which would sort a one-line "<image ...>...</image>" as
    // context instead of dropping it.
    if (rollout_text_starts(text, "<image ") && rollout_text_ends(text, ">") &&
        text.find('\n') == std::string_view::npos)
        return {};
    for (std::string_view marker :
         {"# AGENTS.md instructions", "<environment_context>", "<user_instructions>", "<turn_aborted>"})
        if (rollout_text_starts(text, marker)) return {UserTextSort::Context, {}};
    if (rollout_text_wrapped_in_tag(text)) return {UserTextSort::Context, {}};
    constexpr std::string_view kIde = "# Context from my IDE setup:";
    // An IDE message without a request is context as a whole. `request` is filled only for
    // IdeRequest; for visible text the caller keeps using its own input.
    if (text.size() > 27 && rollout_text_starts(text, kIde)) {
        if (auto request = extract_ide_request_text(text)) return {UserTextSort::IdeRequest, std::move(*request)};
        return {UserTextSort::Context, {}};
    }
    return {UserTextSort::Visible, {}};
}

} // namespace quvix::clients::codex::sessions
