#pragma once
// Claude Code's `config.json` in its Claude directory, read by its plug-in integration. The
// application manages one key there, `primaryApiKey`: the placeholder "any" lets the plug-in
// start without a sign-in of its own while a provider is in use; the official setting takes
// it out again.

#include <filesystem>
#include <optional>
#include <string>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::claude {

inline constexpr const char* kClaudePluginApiKeyValue = "any";

struct ClaudePluginStatus {
    bool exists = false;
    std::string path;
    bool operator==(const ClaudePluginStatus&) const = default;
};

// The configured Claude directory, else `.claude` in the user's profile folder.
Result<std::filesystem::path> get_claude_plugin_dir();
Result<std::filesystem::path> get_claude_plugin_config_path();
Result<std::optional<std::string>> read_claude_plugin_config_text();
Result<bool> write_claude_plugin_api_key();
Result<bool> clear_claude_plugin_api_key();
Result<bool> is_claude_plugin_api_key_applied();
Result<ClaudePluginStatus> get_claude_plugin_config_status();

} // namespace quvix::clients::claude

namespace quvix::core::codec {
ReadResult<clients::claude::ClaudePluginStatus> read_claude_plugin_status(const Json& v);
Json write_claude_plugin_status(const clients::claude::ClaudePluginStatus& s);
template <> struct Codec<clients::claude::ClaudePluginStatus> {
    static ReadResult<clients::claude::ClaudePluginStatus> read(const Json& v) { return read_claude_plugin_status(v); }
    static Json write(const clients::claude::ClaudePluginStatus& s) { return write_claude_plugin_status(s); }
};
} // namespace quvix::core::codec
