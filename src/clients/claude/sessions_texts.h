#pragma once
// Texts inside Claude Code session lines that the client itself adds around the user's words:
// tags such as <command-name> or <bash-input>, system reminders, local command output, and
// the "Exit code" line at the head of a tool's output.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quvix::clients::claude {

// From the end of the first "<tag>" to the next "</tag>" (or the end of the text).
std::optional<std::string_view> extract_tag_text(std::string_view text, std::string_view tag);

// Output of local commands and task notifications, which the client adds to the user's side.
bool is_claude_injected_text(std::string_view text);

// The text without its <system-reminder> blocks, trimmed; unchanged without any.
std::string strip_system_reminders(std::string_view text);

// The code of an "Exit code N" first line (after an optional "Error: ").
std::optional<std::int32_t> parse_claude_exit_code(std::string_view output);

// A text never used as a title or summary: command tags and local-command noise.
bool is_claude_list_noise(std::string_view trimmed_text);

// The last non-blank `relocatedCwd` of a "relocated" line, trimmed.
std::optional<std::string> find_relocated_cwd(const std::vector<std::string>& lines);

} // namespace quvix::clients::claude
