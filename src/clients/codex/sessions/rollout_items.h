#pragma once
// One rollout line as the message loader reads it (its time stamp and payload), and the
// finished agent items of "item_completed" events (a command it ran, files it changed, an MCP
// tool it called, an image it viewed, a web search) in the shape the loader turns into
// tool-call and tool-result blocks.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "clients/shared/session_blocks.h"
#include "clients/shared/session_builders.h"
#include "clients/shared/session_files.h"
#include "core/codec/json.h"
#include "records/session.h"

namespace quvix::clients::codex::sessions {

// One line read as the record its kind calls for: the time stamp (a text, parsed afterwards)
// and the payload read with `read_payload`. None when the line does not read so: not JSON, no
// payload, a time stamp that is no text, a payload the reader refuses, a key given twice.
using CodexPayloadReader = std::function<std::optional<core::codec::ReadError>(const Json&)>;
std::optional<std::optional<std::int64_t>> read_codex_line_with(std::string_view line,
                                                                const CodexPayloadReader& read_payload);

template <class P> struct TypedRolloutLine {
    std::optional<std::int64_t> timestamp;
    P payload;
};
template <class P> std::optional<TypedRolloutLine<P>> parse_codex_line(std::string_view line) {
    TypedRolloutLine<P> out;
    auto time = read_codex_line_with(line, [&](const Json& v) -> std::optional<core::codec::ReadError> {
        auto read = core::codec::Codec<P>::read(v);
        if (!read) return std::move(read).error();
        out.payload = std::move(*read);
        return std::nullopt;
    });
    if (!time) return std::nullopt;
    out.timestamp = *time;
    return out;
}

// Readers of payload keys: a key of another JSON type counts as absent.
const Json* json_member(const Json& object, std::string_view key);
std::optional<std::string> json_string_member(const Json& object, std::string_view key);

ToolStatus map_codex_item_status(std::string_view status);
ToolStatus map_codex_item_status(const std::optional<std::string>& status);

struct CommandItem {
    std::string id;
    std::string command;
    ToolKind kind = ToolKind::Shell;
    std::optional<std::string> cwd;
    shared::TruncatedText output;
    std::optional<ContentRef> output_full;
    std::optional<std::int32_t> exit_code;
    ToolStatus status = ToolStatus::Unknown;
    std::optional<std::uint64_t> duration_ms;
    bool by_user = false;
    // The first 200 characters of the trimmed output, to recognise the same command's output
    // in a tool output that arrives without a call id.
    std::string output_excerpt;
};

struct FileChangeItem {
    std::string id;
    std::vector<DiffFile> files;
    std::uint32_t added = 0;
    std::uint32_t removed = 0;
    std::optional<ContentRef> diff_full;
    ToolStatus status = ToolStatus::Success;
};

struct McpCallItem {
    std::string id;
    std::string server;
    std::string tool;
    std::optional<std::string> detail;
    std::string input;
    ToolStatus status = ToolStatus::Unknown;
    shared::TruncatedText output;
    std::optional<ContentRef> output_full;
    std::vector<ImageRef> images;
    std::optional<std::uint64_t> duration_ms;
};

struct ImageViewItem {
    std::string id;
    std::string path;
};

struct WebSearchItem {
    std::string id;
    std::string title;
    std::optional<std::string> action_json;
};

using CompletedItem = std::variant<CommandItem, FileChangeItem, McpCallItem, ImageViewItem, WebSearchItem>;

// None for items that give no block (other types, or missing the data their type needs).
std::optional<CompletedItem> convert_completed_item(const Json& item, shared::LinePosition position);
const std::string& completed_item_id(const CompletedItem& item);
WebSearchItem web_search_record(const Json& item, std::string id);

// "", the one path, or the first path and " 等 N 个文件".
std::string summarize_changed_files(const std::vector<DiffFile>& files);

// A result being assembled for a call id.
struct PendingToolResult {
    std::string call_id;
    ToolStatus status = ToolStatus::Unknown;
    shared::TruncatedText output;
    std::optional<ContentRef> output_full;
    std::vector<ImageRef> images;
    std::optional<std::int32_t> exit_code;
    std::optional<std::uint64_t> duration_ms;
};

PendingToolResult new_pending_tool_result(std::string call_id, ToolStatus status);
// The command's call before its input preview is made; build_tool_call_from_pending finishes it.
shared::PendingToolCall pending_call_from_command_item(const CommandItem& item);
PendingToolResult pending_result_from_command_item(const CommandItem& item, std::string call_id);
ToolResultBlock finish_pending_tool_result(PendingToolResult result);

// A tool-call block whose input preview is cut from `input` (400 characters, no line limit);
// `input_full` is kept only when the preview was cut.
ToolCallBlock codex_tool_call_block(std::string id, std::string_view raw_name, ToolKind kind, std::string title,
                                    std::string_view input, std::optional<ContentRef> input_full = std::nullopt);

} // namespace quvix::clients::codex::sessions
