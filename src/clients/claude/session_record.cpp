// A Claude Code session line read with the record codec: the line and the objects inside it
// that the reader uses, each declared once with the keys it keeps. The single-pass reader of
// session_line.cpp gives the same members for every object line it reads without a fault;
// this is the reader for every other line (the array form, and a fault to be worded).

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "clients/claude/sessions_reader.h"

namespace quvix::clients::claude {

namespace {

using core::codec::Presence;
using core::codec::ReadError;

// The members of one object that the reader uses, in the order they were read; a member
// read as none is left out.
struct KeptMembers {
    Json members = Json::object();
};
using KeptCodec = core::codec::RecordCodec<KeptMembers>;
using MemberReader = std::function<std::optional<ReadError>(const Json&, std::optional<Json>&)>;

// Every member is optional with a stated default of none: `{}` reads with none of them, and
// an array form may stop before any of them.
void keep(KeptCodec& codec, std::string key, MemberReader read) {
    codec.custom(
        key, Presence::Optional,
        [key, read = std::move(read)](KeptMembers& r, const Json& v) -> std::optional<ReadError> {
            std::optional<Json> value;
            if (auto error = read(v, value)) return error;
            if (value) r.members[key] = std::move(*value);
            return std::nullopt;
        },
        [key](const KeptMembers& r) -> std::optional<Json> {
            auto it = r.members.find(key);
            return it == r.members.end() ? std::nullopt : std::optional<Json>(*it);
        },
        [](KeptMembers&) {}, {}, true);
}

// Any JSON value, held as parsed (a null never gets here: it reads as none).
std::optional<ReadError> any_value(const Json& v, std::optional<Json>& out) {
    out = v;
    return std::nullopt;
}

// A text; any other value is read over and gives none.
std::optional<ReadError> lenient_text(const Json& v, std::optional<Json>& out) {
    if (v.is_string()) out = v;
    return std::nullopt;
}

// An object read as the record `codec`, whose error fails the line; any other value gives none.
MemberReader lenient_object(const KeptCodec& (*codec)()) {
    return [codec](const Json& v, std::optional<Json>& out) -> std::optional<ReadError> {
        if (!v.is_object()) return std::nullopt;
        auto read = codec().read(v);
        if (!read) return std::move(read).error();
        out = std::move(read->members);
        return std::nullopt;
    };
}

const KeptCodec& block_codec();

// A message's content: a text, or a list whose objects are blocks (every other element keeps
// its place as null: the reader names blocks by their index); any other value gives none.
std::optional<ReadError> content(const Json& v, std::optional<Json>& out) {
    if (v.is_string()) {
        out = v;
        return std::nullopt;
    }
    if (!v.is_array()) return std::nullopt;
    Json list = Json::array();
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (!v[i].is_object()) {
            list.push_back(nullptr);
            continue;
        }
        auto block = block_codec().read(v[i]);
        if (!block) return core::codec::within(std::move(block).error(), v, i);
        list.push_back(std::move(block->members));
    }
    out = std::move(list);
    return std::nullopt;
}

// A structured patch as its counts: the "+" and "-" texts of the `lines` of every hunk (the
// last `lines` of a hunk counts); a value that is no list counts nothing.
std::optional<ReadError> patch_counts(const Json& v, std::optional<Json>& out) {
    std::uint64_t added = 0, removed = 0;
    if (v.is_array())
        for (const Json& hunk : v) {
            if (!hunk.is_object()) continue;
            auto lines = hunk.find("lines");
            if (lines == hunk.end() || !lines->is_array()) continue;
            for (const Json& line : *lines) {
                if (!line.is_string()) continue;
                const auto& text = line.get_ref<const std::string&>();
                if (text.starts_with('+'))
                    ++added;
                else if (text.starts_with('-'))
                    ++removed;
            }
        }
    constexpr std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
    out = Json{{"added", std::min(added, most)}, {"removed", std::min(removed, most)}};
    return std::nullopt;
}

const KeptCodec& image_codec() {
    static const KeptCodec c = [] {
        KeptCodec r("RawImageSource");
        for (const char* key : {"type", "media_type", "data"}) keep(r, key, any_value);
        return r;
    }();
    return c;
}

const KeptCodec& block_codec() {
    static const KeptCodec c = [] {
        KeptCodec r("RawContentBlock");
        for (const char* key :
             {"type", "text", "thinking", "signature", "id", "name", "input", "tool_use_id", "is_error"})
            keep(r, key, any_value);
        keep(r, "content", content);
        keep(r, "source", lenient_object(image_codec));
        return r;
    }();
    return c;
}

const KeptCodec& message_codec() {
    static const KeptCodec c = [] {
        KeptCodec r("RawMessage");
        for (const char* key : {"role", "id", "model", "stop_reason", "usage"}) keep(r, key, any_value);
        keep(r, "content", content);
        return r;
    }();
    return c;
}

const KeptCodec& tool_use_result_codec() {
    static const KeptCodec c = [] {
        KeptCodec r("RawToolUseResult");
        for (const char* key :
             {"interrupted", "persistedOutputPath", "type", "filePath", "resolvedModel", "backgroundTaskId"})
            keep(r, key, any_value);
        keep(r, "structuredPatch", patch_counts);
        return r;
    }();
    return c;
}

const KeptCodec& raw_record_codec() {
    static const KeptCodec c = [] {
        KeptCodec r("RawRecord");
        keep(r, "type", lenient_text);
        keep(r, "subtype", lenient_text);
        keep(r, "isMeta", any_value);
        keep(r, "isSidechain", any_value);
        keep(r, "isCompactSummary", any_value);
        keep(r, "uuid", lenient_text);
        keep(r, "timestamp", any_value);
        keep(r, "message", lenient_object(message_codec));
        keep(r, "toolUseResult", lenient_object(tool_use_result_codec));
        keep(r, "thinkingDurationMs", any_value);
        keep(r, "hookErrors", any_value);
        keep(r, "content", lenient_text);
        keep(r, "prUrl", lenient_text);
        keep(r, "prNumber", any_value);
        return r;
    }();
    return c;
}

} // namespace

std::expected<Json, std::string> read_claude_record_text(std::string_view text) {
    auto read =
        core::codec::read_from_text<KeptMembers>(text, [](const Json& v) { return raw_record_codec().read(v); });
    if (!read) return std::unexpected(read.error().text());
    return std::move(read->members);
}

} // namespace quvix::clients::claude
