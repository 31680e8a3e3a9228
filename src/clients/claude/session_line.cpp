// One line of a Claude Code session read in a single pass over its text. Only the members the
// reader looks at are built; every other member is walked over (and checked as JSON) without
// becoming a value, and a structured patch is reduced to its two counts while it is read.
// Session files run to hundreds of megabytes, and most of a line is tool output and patch
// hunks that nothing here shows.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "clients/claude/sessions_reader.h"
#include "core/codec/json_pull.h"

namespace quvix::clients::claude {

namespace {

using core::codec::JsonPullReader;

// What a known member holds, and so how it is read.
enum class ClKeep : std::uint8_t {
    Any,        // the whole value, as parsed
    Text,       // a text; anything else reads as null
    Message,    // an object of kMessageFields; anything else reads as null
    ToolResult, // an object of kToolResultFields; anything else reads as null
    Content,    // a text, or a list whose objects are blocks; anything else reads as null
    Image,      // an object of kImageFields; anything else reads as null
    Patch,      // {"added": n, "removed": m}; null leaves the member out
};

struct ClField {
    std::string_view key;
    ClKeep keep;
};

constexpr ClField kLineFields[] = {
    {"type", ClKeep::Text},
    {"subtype", ClKeep::Text},
    {"isMeta", ClKeep::Any},
    {"isSidechain", ClKeep::Any},
    {"isCompactSummary", ClKeep::Any},
    {"uuid", ClKeep::Text},
    {"timestamp", ClKeep::Any},
    {"message", ClKeep::Message},
    {"toolUseResult", ClKeep::ToolResult},
    {"thinkingDurationMs", ClKeep::Any},
    {"hookErrors", ClKeep::Any},
    {"content", ClKeep::Text},
    {"prUrl", ClKeep::Text},
    {"prNumber", ClKeep::Any},
};
constexpr ClField kMessageFields[] = {
    {"role", ClKeep::Any},        {"id", ClKeep::Any},    {"model", ClKeep::Any},
    {"stop_reason", ClKeep::Any}, {"usage", ClKeep::Any}, {"content", ClKeep::Content},
};
constexpr ClField kBlockFields[] = {
    {"type", ClKeep::Any},     {"text", ClKeep::Any},        {"thinking", ClKeep::Any}, {"signature", ClKeep::Any},
    {"id", ClKeep::Any},       {"name", ClKeep::Any},        {"input", ClKeep::Any},    {"tool_use_id", ClKeep::Any},
    {"is_error", ClKeep::Any}, {"content", ClKeep::Content}, {"source", ClKeep::Image},
};
constexpr ClField kImageFields[] = {{"type", ClKeep::Any}, {"media_type", ClKeep::Any}, {"data", ClKeep::Any}};
constexpr ClField kToolResultFields[] = {
    {"interrupted", ClKeep::Any},       {"persistedOutputPath", ClKeep::Any}, {"type", ClKeep::Any},
    {"filePath", ClKeep::Any},          {"resolvedModel", ClKeep::Any},       {"backgroundTaskId", ClKeep::Any},
    {"structuredPatch", ClKeep::Patch},
};

bool cl_read_any(JsonPullReader& in, Json& out);

// An object read whole. A key written twice keeps its first place and its last value, as
// the generic reader keeps it.
bool cl_read_any_object(JsonPullReader& in, Json& out) {
    if (!in.enter_object()) return false;
    std::deque<std::string> keys; // the builder indexes the key texts it is given
    core::codec::ObjectBuilder object;
    std::string key;
    while (in.next_key(key)) {
        Json value;
        if (!cl_read_any(in, value)) return false;
        keys.push_back(std::move(key));
        object.set(keys.back(), std::move(value));
    }
    if (!in.ok()) return false;
    out = object.take();
    return true;
}

bool cl_read_any(JsonPullReader& in, Json& out) {
    if (in.next_is_object()) return cl_read_any_object(in, out);
    if (in.next_is_list()) {
        if (!in.enter_list()) return false;
        out = Json::array();
        while (in.next_element()) {
            Json value;
            if (!cl_read_any(in, value)) return false;
            out.push_back(std::move(value));
        }
        return in.ok();
    }
    out = Json();
    return in.read_scalar(out);
}

// The "+" and "-" lines of one hunk's `lines`; anything but a list of texts counts nothing.
bool cl_count_lines(JsonPullReader& in, std::uint64_t& added, std::uint64_t& removed) {
    added = removed = 0;
    if (!in.next_is_list()) return in.skip_value();
    if (!in.enter_list()) return false;
    std::string text;
    while (in.next_element()) {
        if (!in.next_is_string()) {
            if (!in.skip_value()) return false;
            continue;
        }
        if (!in.read_string(text)) return false;
        if (text.starts_with('+'))
            ++added;
        else if (text.starts_with('-'))
            ++removed;
    }
    return in.ok();
}

// A structured patch as its counts: the sums over its hunks, the last `lines` of a hunk
// counting; a value that is no list has none.
bool cl_read_patch(JsonPullReader& in, std::uint64_t& added, std::uint64_t& removed) {
    added = removed = 0;
    if (!in.next_is_list()) return in.skip_value();
    if (!in.enter_list()) return false;
    while (in.next_element()) {
        if (!in.next_is_object()) {
            if (!in.skip_value()) return false;
            continue;
        }
        if (!in.enter_object()) return false;
        std::uint64_t hunk_added = 0, hunk_removed = 0;
        std::string key;
        while (in.next_key(key)) {
            if (key != "lines") {
                if (!in.skip_value()) return false;
                continue;
            }
            if (!cl_count_lines(in, hunk_added, hunk_removed)) return false;
        }
        if (!in.ok()) return false;
        added += hunk_added;
        removed += hunk_removed;
    }
    return in.ok();
}

bool cl_read_fields(JsonPullReader& in, std::span<const ClField> fields, Json& out);

// The value of a known member; false when the line cannot be read.
bool cl_read_kept(JsonPullReader& in, ClKeep keep, Json& out) {
    switch (keep) {
    case ClKeep::Any:
        return cl_read_any(in, out);
    case ClKeep::Text:
        if (in.next_is_string()) {
            out = std::string();
            return in.read_scalar(out);
        }
        break;
    case ClKeep::Message:
        if (in.next_is_object()) return cl_read_fields(in, kMessageFields, out);
        break;
    case ClKeep::ToolResult:
        if (in.next_is_object()) return cl_read_fields(in, kToolResultFields, out);
        break;
    case ClKeep::Image:
        if (in.next_is_object()) return cl_read_fields(in, kImageFields, out);
        break;
    case ClKeep::Content:
        if (in.next_is_string()) {
            out = std::string();
            return in.read_scalar(out);
        }
        if (in.next_is_list()) {
            // Every element keeps its place: the reader names blocks by their index.
            if (!in.enter_list()) return false;
            out = Json::array();
            while (in.next_element()) {
                Json block;
                if (in.next_is_object()) {
                    if (!cl_read_fields(in, kBlockFields, block)) return false;
                } else if (!in.skip_value()) {
                    return false;
                }
                out.push_back(std::move(block));
            }
            return in.ok();
        }
        break;
    case ClKeep::Patch:
        break;
    }
    out = Json();
    return in.skip_value();
}

// An object of known members: the others are walked over; a known key given twice makes the
// line unreadable.
bool cl_read_fields(JsonPullReader& in, std::span<const ClField> fields, Json& out) {
    if (!in.enter_object()) return false;
    out = Json::object();
    std::uint32_t seen = 0;
    std::string key;
    while (in.next_key(key)) {
        std::size_t index = 0;
        while (index < fields.size() && fields[index].key != key) ++index;
        if (index == fields.size()) {
            if (!in.skip_value()) return false;
            continue;
        }
        if (seen & (1u << index)) return false;
        seen |= 1u << index;
        const ClField& field = fields[index];
        if (field.keep == ClKeep::Patch) {
            if (in.next_is_null()) {
                if (!in.skip_value()) return false;
                continue;
            }
            std::uint64_t added = 0, removed = 0;
            if (!cl_read_patch(in, added, removed)) return false;
            constexpr std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
            out[std::string(field.key)] = Json{{"added", std::min(added, most)}, {"removed", std::min(removed, most)}};
            continue;
        }
        Json value;
        if (!cl_read_kept(in, field.keep, value)) return false;
        // A null, or a value of a kind the member does not take, reads as none.
        if (!value.is_null()) out[std::string(field.key)] = std::move(value);
    }
    return in.ok();
}

} // namespace

std::optional<Json> read_claude_log_line(std::string_view text) {
    {
        JsonPullReader in(text);
        Json line;
        if (in.next_is_object() && cl_read_fields(in, kLineFields, line) && in.at_end()) return line;
    }
    // Anything the single pass does not read (the array form, a fault) is read again by the
    // record's codec, which reads the array form and refuses what is unreadable.
    auto line = read_claude_record_text(text);
    if (!line) return std::nullopt;
    return std::move(*line);
}

} // namespace quvix::clients::claude
