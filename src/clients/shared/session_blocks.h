#pragma once
// What every session reader shares to turn a client's own records into session blocks: the
// page shows each tool call the same way whatever client recorded it (a category, a one-line
// title and detail, short input and output previews, a diff summary, references to the full
// texts). Nothing here keeps state, touches files or fails.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "records/session.h"

namespace quvix::clients::shared {

// ---- previews -----------------------------------------------------------------------------

inline constexpr std::uint32_t kNoLineLimit = std::numeric_limits<std::uint32_t>::max();
// Tool inputs, thinking, event texts and JSON argument previews.
inline constexpr std::uint32_t kInputPreviewChars = 400;
// Tool outputs and long message texts.
inline constexpr std::uint32_t kOutputPreviewLines = 12;
inline constexpr std::uint32_t kOutputPreviewChars = 1200;
// A text block up to this many characters is kept whole.
inline constexpr std::uint32_t kTextBlockWholeChars = 8192;
inline constexpr std::size_t kSummaryChars = 200;

struct TruncatedText {
    std::string preview; // trailing "\r" and "\n" removed
    std::uint32_t total_chars = 0;
    std::uint32_t total_lines = 0;
    bool truncated = false; // something besides line breaks was cut off
    bool operator==(const TruncatedText&) const = default;
};

TruncatedText truncate_lines_and_chars(std::string_view text, std::uint32_t max_lines, std::uint32_t max_chars);
// null: ""; a string: its text; anything else: compact JSON; cut to 400 characters.
TruncatedText json_value_preview(const Json& value);
// The first line, trimmed, at most 200 characters, with "…" when cut or more lines follow.
std::string first_line_summary(std::string_view text);
std::string summarize_labeled_text(std::string_view first, std::string_view second);
// The summary of `first`, "." and `second` as it is: a long or multi-line server name is cut,
// the tool name after it never is.
std::string dotted_summary(std::string_view first, std::string_view second);
std::string join_and_summarize(const std::vector<std::string>& texts);
std::string summarize_search_target(std::string_view pattern, const std::optional<std::string>& location);
// The summary of the first non-blank string value of an object, in document order.
std::optional<std::string> first_text_item_summary(const Json& value);
// The trimmed text between "<USER_REQUEST>" and "</USER_REQUEST>"; otherwise the text itself.
std::string extract_user_request(std::string_view text);
// A string, or the "text" of each object element of an array joined with "\n"; else "".
std::string gemini_parts_text(const Json* value);

// ---- tool arguments -------------------------------------------------------------------------

namespace arg_aliases {
inline constexpr std::string_view kPath[] = {"file_path", "filePath", "path",    "absolute_path",
                                             "file",      "filename", "dir_path"};
inline constexpr std::string_view kOldText[] = {"old_string", "oldString", "old_str", "oldText"};
inline constexpr std::string_view kNewText[] = {"new_string", "newString", "new_str", "newText"};
inline constexpr std::string_view kContent[] = {"content", "contents", "text"};
inline constexpr std::string_view kCommand[] = {"command", "cmd", "script"};
inline constexpr std::string_view kStartLine[] = {"offset", "start_line"};
inline constexpr std::string_view kLineCount[] = {"limit"};
inline constexpr std::string_view kSearchPattern[] = {"pattern", "query", "regex", "glob", "include"};
inline constexpr std::string_view kSearchLocation[] = {"path", "dir_path", "directory", "cwd"};
inline constexpr std::string_view kWeb[] = {"url", "query", "prompt"};
inline constexpr std::string_view kAgentTitle[] = {"description", "task_name", "prompt", "message"};
inline constexpr std::string_view kAgentDetail[] = {"subagent_type", "agent", "model"};
inline constexpr std::string_view kQuestion[] = {"question", "prompt"};
inline constexpr std::string_view kDescription[] = {"description"};
} // namespace arg_aliases

using AliasList = std::span<const std::string_view>;

// The first alias holding a JSON string, blank or not.
std::optional<std::string> first_string_arg(const Json& args, AliasList aliases);
// As first_string_arg, but a blank value gives nothing (and ends the search).
std::optional<std::string> first_nonblank_string_arg(const Json& args, AliasList aliases);
// The first alias holding a non-negative integer, or a text of decimal digits (one "+" allowed).
std::optional<std::uint64_t> first_unsigned_arg(const Json& args, AliasList aliases);
// A string holding a JSON object or array becomes that value; everything else stays.
Json parse_json_string_value(const Json& value);

// ---- classification ---------------------------------------------------------------------------

enum class ToolNameFlavor : std::uint8_t { Claude, Codex, Gemini, OpenCode, Pi, Generic };

struct ToolClassification {
    ToolKind kind = ToolKind::Other;
    std::optional<std::string> server;
    bool operator==(const ToolClassification&) const = default;
};

struct ToolHeader {
    std::string title;
    std::optional<std::string> detail;
    bool operator==(const ToolHeader&) const = default;
};

// "mcp__<server>__<tool>" as (server, tool); both parts non-empty.
std::optional<std::pair<std::string, std::string>> split_mcp_tool_name(std::string_view name);
ToolClassification classify_tool_call(ToolNameFlavor flavor, std::string_view name,
                                      std::optional<std::string_view> tool_namespace = std::nullopt);
// Search when the command's first word (after its last "/") is rg, fd, ls, grep or find.
ToolKind classify_shell_command(std::string_view command);
// The last of `count` (at least 1) lines from `start`: a log's numbers near the top of the
// range stop at its largest value rather than wrapping round to a small one.
std::uint64_t last_line_of_range(std::uint64_t start, std::uint64_t count);
ToolHeader build_tool_call_header(std::string_view path, std::optional<std::uint64_t> start_line,
                                  std::optional<std::uint64_t> line_count);
ToolHeader summarize_tool_arguments(ToolKind kind, std::string_view name, const std::optional<std::string>& server,
                                    const Json& args);

// ---- diffs ------------------------------------------------------------------------------------

struct LineCounts {
    std::uint32_t added = 0;
    std::uint32_t removed = 0;
    bool operator==(const LineCounts&) const = default;
};

// "+" and "-" lines of a unified diff, file headers ("+++", "---") not counted.
LineCounts count_diff_lines(std::string_view diff);
// Lines that differ between the texts after the common leading and trailing lines.
LineCounts count_changed_lines(std::string_view old_text, std::string_view new_text);
ToolCallDiff new_edit_preview_block(std::string path, DiffFileOp op, std::uint32_t added, std::uint32_t removed);
std::optional<ToolCallDiff> extract_edit_diff_block(ToolKind kind, const Json& args);

// ---- blocks -----------------------------------------------------------------------------------
// Each builder takes the reference to the full text (normally jsonl_content_ref of the line
// being read); it is kept only when the preview was cut.

ToolCallBlock build_tool_call_block(ToolNameFlavor flavor, std::string call_id, std::string_view name, const Json& args,
                                    std::optional<ContentRef> input_full);
ToolResultBlock build_tool_result_block(std::string call_id, ToolStatus status, std::string_view output,
                                        std::optional<ContentRef> full);
ThinkingBlock build_thinking_block(std::string_view reasoning, std::optional<std::string> summary,
                                   std::optional<std::uint64_t> duration_ms, std::optional<ContentRef> full);
// Whole up to 8192 characters; longer (and with a reference) cut to 12 lines and 1200 characters.
TextBlock build_text_block(std::string text, std::optional<ContentRef> full);
EventBlock build_event_text_block(SessionEventKind kind, std::string_view text, std::optional<ContentRef> full);

// ---- messages ---------------------------------------------------------------------------------

// "t0", "t1" ...: a user message that shows something opens the next turn; messages keep a
// label a reader set.
void assign_user_turn_labels(std::vector<SessionMessage>& messages);
// The same numbering one message at a time, for a loader that hands out messages before it
// has read them all: labelling a list in pieces gives the labels of labelling it whole.
class UserTurnLabeller {
  public:
    void label(SessionMessage& message);

  private:
    std::uint64_t m_counter = 0;
};

// Gemini's raw messages by id, in first-seen order; a later copy replaces the earlier in place.
class MessageTable {
  public:
    void upsert(Json message);
    // Drops the message with this id and every later one (all of them for an unknown id).
    void rewind_to(const std::string& id);
    void clear();
    const std::vector<Json>& messages() const { return m_messages; }
    std::vector<Json> take() { return std::move(m_messages); }

  private:
    std::vector<Json> m_messages;
    std::unordered_map<std::string, std::size_t> m_index;
};

// Inserts a raw message by its "id" or replaces the earlier copy in place; one without a string
// "id" is dropped.
inline void upsert_message_by_id(MessageTable& table, Json message) { table.upsert(std::move(message)); }

} // namespace quvix::clients::shared
