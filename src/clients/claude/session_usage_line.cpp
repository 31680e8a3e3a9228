/*
 * Reads one log line into a UsageLine, first with simdjson and, when that parser refuses the text,
 * with nlohmann::json. Both paths must give the same result for the same line, so a change to one
 * fill function belongs in the other too. The texts handed out are views into parser storage owned
 * by the thread: lines up to 8 MiB share a scratch that is reused, larger ones get a scratch that
 * lasts until it is released. A memory share is asked for before either scratch parses anything.
 */
#include "clients/claude/session_usage_line.h"

#include <cstring>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "clients/shared/session_budget.h"

namespace quvix::clients::claude {

namespace {

namespace dom = simdjson::dom;
using UlJson = nlohmann::json;

// Lines above this get buffers of their own, so a thread does not keep them.
constexpr std::size_t kUlKeptCapacity = 8U << 20;

// The exact value and the token count are kept apart: -5 gives integer -5 and count 0, and
// 4,294,967,296 gives count 0 instead of a value wrapped by the cast.
void usage_line_integer(UsageLineValue& v, std::int64_t x) {
    v.integer = x;
    v.count = x >= 0 && x <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(x) : 0;
}

// A string's view points into the parser's own string storage, not into the line, so it ends with
// that parser's next parse. A null or a nested value still comes back with `present` set, just
// without text or integer.
UsageLineValue usage_line_value(dom::element e) {
    UsageLineValue v;
    v.present = true;
    switch (e.type()) {
    case dom::element_type::STRING: {
        std::string_view text;
        if (e.get_string().get(text) == simdjson::SUCCESS) v.text = text;
        break;
    }
    case dom::element_type::INT64: {
        std::int64_t x = 0;
        if (e.get_int64().get(x) == simdjson::SUCCESS) usage_line_integer(v, x);
        break;
    }
    default:
        break; // an integer above the signed range, a fraction, anything else: no integer
    }
    return v;
}

// Each member of an object, in order: a repeated key ends with its last value.
template <typename Visit> void usage_line_members(dom::element e, Visit&& visit) {
    // For a value that is not an object the visitor is not called, so the caller's defaults stand.
    // Visitors get repeated keys one by one and must assign, not add, for the last one to win.
    dom::object object;
    if (e.get_object().get(object) != simdjson::SUCCESS) return;
    for (auto field : object) visit(field.key, field.value);
}

// A member's name against one the import reads: most names of a line are none of them, and the
// length and first letter tell most of those apart without a comparison call.
template <std::size_t N> bool usage_key_is(std::string_view key, const char (&name)[N]) {
    // N counts the literal's terminating zero, so "uuid" has N = 5 and matches keys of 4 bytes.
    // The length test has to come first: it keeps key[0] from being read on an empty key.
    return key.size() == N - 1 && key[0] == name[0] && std::memcmp(key.data(), name, N - 1) == 0;
}

// A count written as "12" or 12.0 gives 0, since neither is an integer element.
std::uint32_t usage_line_count(dom::element e) { return usage_line_value(e).count; }

bool usage_line_is_object(dom::element e) { return e.type() == dom::element_type::OBJECT; }

// Presence and type are recorded separately because the importer keeps a response whose usage is
// present but no object, with zero counts.
void usage_line_usage(dom::element usage, UsageLine& out) {
    out.usage_present = true;
    out.usage_is_object = usage_line_is_object(usage);
    out.input = out.output = out.cache_read = out.cache_creation = out.cache_creation_1h = 0;
    if (!out.usage_is_object) return;
    // The nested object is only remembered during the walk and read afterwards. Reading it at once
    // would let a repeated key mix values: {"ephemeral_1h_input_tokens":5} followed by {} must end
    // as 0, not 5.
    std::optional<dom::element> creation;
    usage_line_members(usage, [&](std::string_view key, dom::element value) {
        if (usage_key_is(key, "input_tokens"))
            out.input = usage_line_count(value);
        else if (usage_key_is(key, "output_tokens"))
            out.output = usage_line_count(value);
        else if (usage_key_is(key, "cache_read_input_tokens"))
            out.cache_read = usage_line_count(value);
        else if (usage_key_is(key, "cache_creation_input_tokens"))
            out.cache_creation = usage_line_count(value);
        else if (usage_key_is(key, "cache_creation"))
            creation = value;
    });
    if (creation && usage_line_is_object(*creation))
        usage_line_members(*creation, [&](std::string_view key, dom::element value) {
            if (usage_key_is(key, "ephemeral_1h_input_tokens")) out.cache_creation_1h = usage_line_count(value);
        });
}

void usage_line_message(dom::element message, UsageLine& out) {
    out.message_is_object = usage_line_is_object(message);
    if (!out.message_is_object) return;
    // Held back for the same reason as the nested cache object: a later duplicate replaces the
    // earlier one whole, not member by member.
    std::optional<dom::element> usage, content;
    usage_line_members(message, [&](std::string_view key, dom::element value) {
        if (usage_key_is(key, "id"))
            out.message_id = usage_line_value(value);
        else if (usage_key_is(key, "model"))
            out.model = usage_line_value(value);
        else if (usage_key_is(key, "stop_reason"))
            out.stop_reason = usage_line_value(value);
        else if (usage_key_is(key, "usage"))
            usage = value;
        else if (usage_key_is(key, "content"))
            content = value;
    });
    if (usage) usage_line_usage(*usage, out);
    if (content && content->type() == dom::element_type::ARRAY) {
        // at(0) reports an error on an empty array, which leaves the flag false. Only the first
        // content item is looked at.
        dom::array items;
        dom::element first;
        if (content->get_array().get(items) == simdjson::SUCCESS && items.at(0).get(first) == simdjson::SUCCESS &&
            usage_line_is_object(first)) {
            // Each "type" member overwrites the flag, so "thinking" followed by a repeated "type"
            // of "text", or of a non-string, ends as false.
            bool thinking = false;
            usage_line_members(first, [&](std::string_view key, dom::element value) {
                if (usage_key_is(key, "type")) {
                    const UsageLineValue v = usage_line_value(value);
                    thinking = v.text && *v.text == "thinking";
                }
            });
            out.first_content_is_thinking = thinking;
        }
    }
}

void usage_line_fill(dom::element root, UsageLine& out) {
    // Read after the walk, so that the id of one "message" cannot be combined with the usage of a
    // repeated one.
    std::optional<dom::element> message;
    usage_line_members(root, [&](std::string_view key, dom::element value) {
        if (usage_key_is(key, "sessionId"))
            out.session_id = usage_line_value(value);
        else if (usage_key_is(key, "uuid"))
            out.uuid = usage_line_value(value);
        else if (usage_key_is(key, "parentUuid"))
            out.parent_uuid = usage_line_value(value);
        else if (usage_key_is(key, "type"))
            out.type = usage_line_value(value);
        else if (usage_key_is(key, "timestamp"))
            out.timestamp = usage_line_value(value);
        else if (usage_key_is(key, "apiBlockIndex"))
            out.api_block_index = usage_line_value(value);
        else if (usage_key_is(key, "thinkingDurationMs"))
            out.thinking_ms = usage_line_value(value);
        else if (usage_key_is(key, "message"))
            message = value;
    });
    if (message) usage_line_message(*message, out);
}

// The general reader, for what the fast one refuses: deeper nesting, numbers beyond its
// range. It decides alone whether such a line is JSON.
UsageLineValue usage_line_json_value(const UlJson& object, const char* key) {
    // The text set here is a view into `object`, which therefore has to outlive the result; the
    // caller keeps the tree in the scratch.
    UsageLineValue v;
    auto it = object.find(key);
    if (it == object.end()) return v;
    v.present = true;
    if (it->is_string())
        v.text = it->get_ref<const std::string&>();
    else if (it->is_number_unsigned()) {
        // The unsigned case is tested first because is_number_integer is true for unsigned values
        // too. 9,223,372,036,854,775,808 is one above the signed range and stays without an
        // integer, as in the fast reader, where a plain conversion would turn it negative.
        const auto x = it->get<std::uint64_t>();
        if (x <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            usage_line_integer(v, static_cast<std::int64_t>(x));
    } else if (it->is_number_integer()) {
        usage_line_integer(v, it->get<std::int64_t>());
    }
    return v;
}

// Relies on `out` being freshly reset, since members that are missing are not cleared here.
// Repeated keys need no care: the tree already holds just the last value.
bool usage_line_fill_json(const UlJson& line, UsageLine& out) {
    if (!line.is_object()) return false;
    out.session_id = usage_line_json_value(line, "sessionId");
    out.uuid = usage_line_json_value(line, "uuid");
    out.parent_uuid = usage_line_json_value(line, "parentUuid");
    out.type = usage_line_json_value(line, "type");
    out.timestamp = usage_line_json_value(line, "timestamp");
    out.api_block_index = usage_line_json_value(line, "apiBlockIndex");
    out.thinking_ms = usage_line_json_value(line, "thinkingDurationMs");
    auto message = line.find("message");
    // A line without a message object is still a valid record: its uuid, parent and time are
    // needed to link responses to their prompts.
    if (message == line.end() || !message->is_object()) return true;
    out.message_is_object = true;
    out.message_id = usage_line_json_value(*message, "id");
    out.model = usage_line_json_value(*message, "model");
    out.stop_reason = usage_line_json_value(*message, "stop_reason");
    if (auto usage = message->find("usage"); usage != message->end()) {
        out.usage_present = true;
        out.usage_is_object = usage->is_object();
        if (out.usage_is_object) {
            out.input = usage_line_json_value(*usage, "input_tokens").count;
            out.output = usage_line_json_value(*usage, "output_tokens").count;
            out.cache_read = usage_line_json_value(*usage, "cache_read_input_tokens").count;
            out.cache_creation = usage_line_json_value(*usage, "cache_creation_input_tokens").count;
            if (auto c = usage->find("cache_creation"); c != usage->end() && c->is_object())
                out.cache_creation_1h = usage_line_json_value(*c, "ephemeral_1h_input_tokens").count;
        }
    }
    // The emptiness test must precede the [0] access, which is undefined on an empty constant
    // array.
    if (auto content = message->find("content");
        content != message->end() && content->is_array() && !content->empty() && (*content)[0].is_object()) {
        const UsageLineValue type = usage_line_json_value((*content)[0], "type");
        out.first_content_is_thinking = type.text && *type.text == "thinking";
    }
    return true;
}

// Owns what the views of a UsageLine point into: the parser's strings or the fallback tree.
// `padded` is just parse input and may be overwritten once the parse is done.
struct UlScratch {
    dom::parser parser;
    std::vector<char> padded;
    UlJson fallback;
};

// Parsing in place reads past the end of the line, so if the library ever needs more padding than
// callers promise, the build stops here.
static_assert(kUsageLinePadding >= simdjson::SIMDJSON_PADDING);

// `padded`: the caller's buffer has the padding after the text, so the text is parsed where it
// lies; otherwise it is copied into the scratch's padded buffer first.
bool usage_line_read(UlScratch& scratch, std::string_view text, bool padded, UsageLine& out) {
    const char* at = text.data();
    if (!padded) {
        // The buffer keeps its capacity between lines, so the bytes after the text may be left
        // from a longer one and are zeroed below.
        scratch.padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
        std::memcpy(scratch.padded.data(), text.data(), text.size());
        std::memset(scratch.padded.data() + text.size(), 0, simdjson::SIMDJSON_PADDING);
        at = scratch.padded.data();
    }
    dom::element root;
    // The false argument tells the parser not to make its own padded copy, so `at` must really
    // have the padding behind it. `out` is filled only after a successful parse, so the fallback
    // never meets half-filled members.
    if (scratch.parser.parse(at, text.size(), false).get(root) == simdjson::SUCCESS) {
        if (!usage_line_is_object(root)) return false;
        usage_line_fill(root, out);
        return true;
    }
    // With exceptions turned off, malformed text comes back as a discarded value instead of a
    // throw.
    scratch.fallback = UlJson::parse(text, nullptr, false);
    if (scratch.fallback.is_discarded()) return false;
    return usage_line_fill_json(scratch.fallback, out);
}

// These two belong together: the share accounts for the memory of the scratch, so they are set and
// released as a pair.
thread_local std::unique_ptr<UlScratch> t_ul_large;
thread_local shared::SessionMemoryShare t_ul_large_share;

} // namespace

namespace {

// `out` is reset before anything can fail, so a refused line leaves no views of the previous one
// behind.
bool usage_line_read_any(std::string_view text, bool padded, UsageLine& out) {
    out = UsageLine{};
    thread_local UlScratch kept;
    if (text.size() <= kUlKeptCapacity) {
        // A line past the budgets is no record; a smaller one's share ends with its parse.
        auto share = shared::admit_session_value(text, 2 * text.size());
        if (!share) return false;
        return usage_line_read(kept, text, padded, out);
    }
    // A huge line: buffers of its own, kept alive for the views until the next huge one, and
    // its share of the pass's memory with them. A line past the budgets is no record.
    release_usage_line_buffers();
    // The old share is given back before this request, so the thread does not ask for more while
    // still holding one. The request is twice the line's length: 20 MiB for a line of 10 MiB.
    auto share = shared::admit_session_value(text, 2 * text.size());
    if (!share) return false;
    // Moved to thread storage because the share must last as long as the views, beyond this call.
    // A failed parse leaves both held as well, so callers release after a false result too.
    t_ul_large_share = std::move(*share);
    t_ul_large = std::make_unique<UlScratch>();
    return usage_line_read(*t_ul_large, text, padded, out);
}

} // namespace

bool read_usage_line(std::string_view text, UsageLine& out) { return usage_line_read_any(text, false, out); }

bool read_padded_usage_line(std::string_view text, UsageLine& out) { return usage_line_read_any(text, true, out); }

// Frees the memory before giving back the share, so the budget is not lent out while the buffers
// still exist. Views from a huge line end here; those from the reused scratch are unaffected. The
// importer calls this after each line it tries to read, usually with nothing held.
void release_usage_line_buffers() {
    t_ul_large.reset();
    t_ul_large_share.release();
}

} // namespace quvix::clients::claude
