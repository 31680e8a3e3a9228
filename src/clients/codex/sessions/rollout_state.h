#pragma once
// What the Codex message loader learns while it walks one rollout from start to end: the
// messages built so far, the tool calls that still wait for their output (with the item
// completions that arrived for them), the running turn and model, and the usage per turn.
// The operations below are the only way the line handlers change it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "clients/codex/sessions/payload_records.h"
#include "clients/codex/sessions/rollout_items.h"
#include "clients/early_messages.h"
#include "clients/shared/session_files.h"
#include "records/session.h"

namespace quvix::clients::codex::sessions {

// How a registered call is matched with item completions and completed.
enum class CodexCallCategory : std::uint8_t { ScriptExec = 0, Shell = 1, Patch = 2, Mcp = 3, Other = 4 };

struct CodexPendingCall {
    std::vector<std::string> commands;
    std::vector<CompletedItem> completions;
    std::size_t message_index = 0;
    std::size_t block_index = 0;
    CodexCallCategory category = CodexCallCategory::Other;
};

struct CodexRolloutState {
    std::vector<SessionMessage> messages;
    std::optional<std::size_t> last_compaction_message;
    std::optional<std::pair<std::string, std::optional<std::int64_t>>> pending_model_change;
    std::vector<std::string> pending_order;
    std::unordered_map<std::string, CodexPendingCall> pending_calls;
    std::unordered_set<std::string> completed_calls;
    std::vector<CommandItem> deferred_command_items;
    std::optional<std::string> current_turn;
    std::optional<std::string> current_model;
    std::optional<std::string> last_web_search_id;
    std::unordered_map<std::string, std::string> turn_models;
    std::unordered_map<std::string, TokenUsage> turn_usage;
    std::unordered_map<std::string, std::string> agent_phases;
    bool usage_records_seen = false;
};

std::size_t push_codex_message(CodexRolloutState& state, std::string role, std::optional<std::int64_t> ts,
                               std::optional<std::string> id, std::vector<SessionBlock> blocks, bool injected);
// Appends to the last assistant message while it holds only thinking of the current turn;
// answers (message index, index of the first added block).
std::pair<std::size_t, std::size_t> append_assistant_blocks(CodexRolloutState& state, std::optional<std::int64_t> ts,
                                                            std::optional<std::string> id,
                                                            std::vector<SessionBlock> blocks);
void push_compaction_marker(CodexRolloutState& state, std::optional<std::int64_t> ts, std::optional<EventBlock> block);
void flush_model_change(CodexRolloutState& state);
void note_codex_model(CodexRolloutState& state, const std::string& model, std::optional<std::int64_t> ts);
void begin_codex_turn(CodexRolloutState& state, const std::string& turn_id);
void flush_deferred_items(CodexRolloutState& state, std::optional<std::int64_t> ts);
void register_pending_call(CodexRolloutState& state, std::optional<std::int64_t> ts, std::optional<std::string> id,
                           std::string call_id, ToolCallBlock block, CodexCallCategory category,
                           std::vector<std::string> commands);
void register_local_shell_call(CodexRolloutState& state, const ActionPayload& payload, std::optional<std::int64_t> ts,
                               shared::LinePosition position);
void push_agent_message(CodexRolloutState& state, const AgentMessagePayload& payload, std::optional<std::int64_t> ts);
std::optional<std::string> latest_pending_call_of_category(const CodexRolloutState& state, CodexCallCategory category);

struct CommandMatch {
    enum class Answer : std::uint8_t { Found, NoCandidate, Ambiguous } answer = Answer::NoCandidate;
    std::string call_id;
};
CommandMatch match_command_completion(const CodexRolloutState& state, const CommandItem& item);
void apply_late_command_result(CodexRolloutState& state, const std::string& call_id, const CommandItem& item);
void push_standalone_item(CodexRolloutState& state, const CompletedItem& item, std::optional<std::int64_t> ts);

// The "response_item" lines (messages, reasoning, tool calls, outputs).
void convert_codex_response_item(CodexRolloutState& state, std::string_view payload_type, std::string_view line,
                                 shared::LinePosition position);
// An output line: completes its pending call or stands alone as a "tool" message.
void record_codex_tool_output(CodexRolloutState& state, std::string_view line, shared::LinePosition position);

// The parsed output of a tool.
struct CodexToolOutput {
    std::optional<std::uint64_t> duration_ms;
    std::string body;
    std::vector<ImageRef> images;
    std::optional<ContentRef> full;
    std::optional<std::int32_t> exit_code;
    bool failed = false;
};
void complete_codex_pending_call(CodexRolloutState& state, const std::string& call_id, CodexPendingCall call,
                                 std::optional<CodexToolOutput> output, std::optional<std::int64_t> ts,
                                 std::optional<std::string> message_id, bool aborted);

// The whole rollout (plain or ".jsonl.zst") as messages. Errors: "Failed to open session
// file: <cause>", "Failed to read session file: <cause>". With `early`, the first messages are
// offered to it while the rest is read (the result is the same).
std::expected<std::vector<SessionMessage>, std::string> load_codex_session_messages(const std::filesystem::path& path,
                                                                                    EarlyMessages* early = nullptr);

// The text block of a system or developer message: cut to 12 lines and 1200 characters.
TextBlock new_system_text_block(std::string_view text, std::optional<ContentRef> full);

} // namespace quvix::clients::codex::sessions
