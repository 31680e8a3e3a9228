#pragma once
// The texts inside a Codex rollout that carry tool calls in their own little formats: shell
// commands (a text or an argument vector), command outputs with a textual header, the older
// JSON output object, apply_patch texts, the scripts of the code-executing tool and the
// content lists of messages. Every function here is pure and total: input it cannot use gives
// nothing or the stated default, never an error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "records/session.h"

namespace quvix::clients::codex::sessions {

// The command text to show for a "command"/"cmd" value: the script of a `bash -lc '...'`
// string or argument vector, any other string unchanged, other arrays joined with spaces.
std::string unwrap_shell_command(const Json& command);
// "sh", "bash", "zsh", "fish" or "dash", after the last "/".
bool is_posix_shell_name(std::string_view program);

// The header Codex writes in front of a command's output ("Exit code: 1", "Wall time: 0.2
// seconds", ... then "Output:"). Without a complete header the whole text is the output.
struct ExecOutput {
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::int32_t> exit_code;
    std::string output;
    bool script_failed = false;
};
ExecOutput parse_exec_output(std::string_view text);

// The older `{"output": ..., "metadata": {...}}` form of a command output.
struct LegacyOutput {
    std::string output;
    std::optional<std::int32_t> exit_code;
    std::optional<std::uint64_t> duration_ms;
};
std::optional<LegacyOutput> parse_legacy_output(std::string_view text);

// Seconds as a floating-point number to whole milliseconds: rounded, negative gives 0, past
// the 64-bit range gives the largest value.
std::uint64_t seconds_to_millis(double seconds);

// The output says that apply_patch refused the patch.
bool is_patch_rejection(std::string_view output);

// What a code-mode script does: the shell commands it runs, their working directory and the
// first MCP tool it calls.
struct CodeModeScript {
    std::vector<std::string> commands;
    std::optional<std::string> workdir;
    std::optional<std::pair<std::string, std::string>> mcp;
};
CodeModeScript parse_code_mode_script(std::string_view script);

// (kind, title) of a code-mode script's tool call: its first command, its MCP call, or the
// first line of the script itself.
std::pair<ToolKind, std::string> summarize_code_mode_script(const CodeModeScript& script, std::string_view raw);

// The files an apply_patch text adds, updates, deletes or moves, with their "+" and "-" lines.
std::vector<DiffFile> parse_apply_patch(std::string_view patch);

// The title of a web search action: its queries, its query, its pattern in its URL or its URL.
std::string summarize_web_search_action(const Json& action);

// An image the session names by path; its size is read from the file (0 when unreadable).
ImageRef image_ref_for_local_file(std::string_view path);
// A "data:" URL (its bytes stay in the session file, at `data_ref`), a file URL or an
// absolute path; anything else gives nothing.
std::optional<ImageRef> image_ref_for_url(std::string_view url, const ContentRef& data_ref);

// The text of a quoted JSON string literal; an escaped apostrophe is read as one, and a
// literal that still does not decode is given without its enclosing quotes.
std::string decode_json_string_literal(std::string_view literal);

// A string key of one content item as its record reads it: by name in the object form, by
// place in the positional form [type, text, image_url, data, mimeType]. None for another type.
std::optional<std::string> content_item_string(const Json& item, std::string_view key);
// The JSON Pointer step from the item to that key: the key itself, or its place.
std::string content_item_step(const Json& item, std::string_view key);

// (position in the list, text) of every text of a message content: one entry without a
// position for a plain text; the "text" of every item that is not an image for a list.
std::vector<std::pair<std::optional<std::size_t>, std::string>> content_item_texts(const Json& content);
std::string join_item_texts(const Json& content, std::string_view separator);
// The JSON Pointer of a content's only text item, else `base` itself.
std::string content_item_pointer(const Json& content, std::string_view base);

// Both texts non-empty after folding white space runs, and one a prefix of the other.
bool texts_match_normalized(std::string_view a, std::string_view b);

} // namespace quvix::clients::codex::sessions
