#pragma once
// The Claude Code message loader's state while it reads one session file, shared by the
// driver (system lines, compaction summaries, pull-request links), the assistant lines and
// the user lines.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "clients/shared/session_files.h"
#include "core/codec/json.h"
#include "records/session.h"

namespace quvix::clients::claude {

struct ClaudePendingCall {
    std::optional<std::int64_t> ts;
    std::string tool_name;
    std::size_t message_index = 0;
    std::size_t block_index = 0;
    // A result for the call was read (a later one with the same id may still come).
    bool answered = false;
};

struct ClaudeReaderMessage {
    std::optional<std::int64_t> ts;
    std::optional<MessageMeta> meta;
    std::string role;
    std::vector<SessionBlock> blocks;
    std::optional<std::string> id;
    // The API's message id, to join the lines of one API message; never shown.
    std::optional<std::string> api_id;
    bool injected = false;
};

struct ClaudeReaderState {
    std::filesystem::path sidecar_dir;
    std::vector<ClaudeReaderMessage> messages;
    std::unordered_map<std::string, ClaudePendingCall> pending_calls;
    std::unordered_set<std::string> seen_pr_urls;
};

// A text of a user line and where it lies in the file.
struct TextPiece {
    std::string text;
    std::optional<ContentRef> ref;
};

// One line of a session file with only the members the reader looks at (the others are
// checked as JSON and dropped; a member of a kind it does not take is left out); a structured
// patch is kept as {"added": n, "removed": m}. None when the line cannot be read: not JSON,
// neither an object nor an array, or a member the reader knows given twice in its object.
std::optional<Json> read_claude_log_line(std::string_view text);
// The same line read with the record codec, object or array form: the members as above, or
// the reading error with its place ("duplicate field `uuid` at line 1 column 20").
std::expected<Json, std::string> read_claude_record_text(std::string_view text);

// JSON readers that count a value of another type as absent.
const Json* cl_member(const Json& object, std::string_view key);
const std::string* cl_string(const Json& object, std::string_view key);
bool cl_is_true(const Json& object, std::string_view key);

void push_claude_message(ClaudeReaderState& state, std::string role, std::optional<std::int64_t> ts,
                         std::optional<std::string> id, std::vector<SessionBlock> blocks);
void push_claude_event_message(ClaudeReaderState& state, std::optional<std::int64_t> ts, SessionEventKind kind,
                               std::string text, std::optional<std::string> url);

void read_claude_assistant_line(ClaudeReaderState& state, std::string role, const Json& message,
                                const std::string* uuid, std::optional<std::uint64_t> thinking_ms,
                                std::optional<std::int64_t> ts, shared::LinePosition position);
void read_claude_user_line(ClaudeReaderState& state, const Json& message, const Json* tool_use_result,
                           const std::string* uuid, std::optional<std::int64_t> ts, shared::LinePosition position);
void build_claude_user_message(ClaudeReaderState& state, std::vector<TextPiece> pieces,
                               std::vector<SessionBlock> first_blocks, std::vector<SessionBlock> further_blocks,
                               const std::string* uuid, std::optional<std::int64_t> ts);

} // namespace quvix::clients::claude
