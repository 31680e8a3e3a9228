#pragma once
// Claude Code's global state file (normally `.claude.json` in the home): its MCP servers and
// the onboarding flag, plus where Claude Code keeps its other files. Claude Code rewrites
// this file itself and it grows large with per-project history, so every edit here changes
// only the members it means to change and keeps every other byte of the file as it was.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::claude {

// Sets one server as given; false when nothing changed (and the file was left alone).
Result<bool> upsert_claude_mcp_server_in_file(const std::string& id, const Json& spec);
// A command with a path part is tested as that path; a bare name is looked up in PATH, with
// the PATHEXT extensions tried after the name itself.
bool command_exists_on_path(std::string_view command);

// `hasCompletedOnboarding` true; false when it already was.
Result<bool> set_claude_onboarding_skipped();
// `hasCompletedOnboarding` removed; false when there was no file or no such key.
Result<bool> clear_claude_onboarding_skipped();

// Either the home directory (Claude Code's default layout) or an explicit Claude directory.
struct ClaudeCodeLocation {
    enum class Kind : std::uint8_t { Home, ExplicitDir };
    Kind kind = Kind::Home;
    std::filesystem::path base;
};
std::filesystem::path get_claude_config_dir(const ClaudeCodeLocation& location);
std::filesystem::path get_claude_json_path(const ClaudeCodeLocation& location);
std::filesystem::path get_claude_credentials_path(const ClaudeCodeLocation& location);

// The launcher wrapping alone, for one server spec (an object); exposed for its tests.
void wrap_claude_mcp_launcher(Json& spec);

} // namespace quvix::clients::claude
