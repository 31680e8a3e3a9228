#pragma once
// Claude Code's `config.json` in its Claude directory, read by its plug-in integration. The
// application manages one key there, `primaryApiKey`: the placeholder "any" lets the plug-in
// start without a sign-in of its own while a provider is in use; the official setting takes
// it out again.

#include <filesystem>
#include <optional>
#include <string>

#include "clients/folder_status.h"
#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::claude {

inline constexpr const char* kClaudePluginApiKeyValue = "any";

// The configured Claude directory, else `.claude` in the user's profile folder.
Result<std::filesystem::path> get_claude_plugin_dir();
Result<std::filesystem::path> get_claude_plugin_config_path();
Result<std::optional<std::string>> read_claude_plugin_config_text();
Result<bool> write_claude_plugin_api_key();
Result<bool> clear_claude_plugin_api_key();
Result<bool> is_claude_plugin_api_key_applied();
Result<FolderStatus> get_claude_plugin_config_status();

} // namespace quvix::clients::claude
