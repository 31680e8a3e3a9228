#pragma once
// Every Claude account has a configuration folder of its own, but should behave like the main
// Claude Code installation: the same skills, commands, agents, plug-ins, memory file, general
// settings and MCP servers. The mirror carries this shared layer from the main configuration
// into an account's folder: folders as directory links, `CLAUDE.md` as an import of the main
// one, `settings.json` and the MCP servers and onboarding keys of `.claude.json` merged key by
// key. `.mirror-state.json` remembers what was written last, so that a value the user changed
// inside the account survives unless the main configuration changed the same key too. The
// sign-in (`.credentials.json`) and the provider-owned settings stay the account's own.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::claude::accounts {

struct SharedLayerSource {
    std::filesystem::path config_dir;   // Claude Code's configuration folder
    std::filesystem::path global_state; // Claude Code's `.claude.json`
};

struct MirrorState {
    std::optional<Json> settings; // the shared settings the last settings step wrote
    std::vector<std::string> mcp; // the main server names the last MCP step took, sorted
    bool operator==(const MirrorState&) const = default;
};

// `.mirror-state.json` read (the array form included): anything that does not read as the
// record is the empty state. Written with both keys, `settings` null when there is none.
MirrorState parse_mirror_state_text(std::string_view text);
std::string mirror_state_text(const MirrorState& state);

// The main Claude Code configuration as the settings resolve it now.
SharedLayerSource claude_shared_layer_source();

// Bytes that are not UTF-8 or not strict JSON: none. Byte-order marks are dropped; empty or
// white-space-only text is an empty object. Object keys keep their order.
std::optional<Json> read_json_file_lenient(const std::filesystem::path& path);

// Blocking file work. Folder problems are warnings; a failed write of `CLAUDE.md`,
// `settings.json`, `.claude.json` or the state file ends the mirror with that error.
Result<void> mirror_claude_shared_layer(const SharedLayerSource& source,
                                        const std::filesystem::path& account_config_dir,
                                        const std::filesystem::path& account_dir);

// One account's configuration folder (its parent is the account folder); never fails, a
// failure is logged.
void sync_claude_account_shared_layer(const std::filesystem::path& account_config_dir);
// Every stored account with a valid local id, in key order; never fails.
void sync_claude_account_shared_layers(const std::filesystem::path& data_dir);

// One entry of the main `env` carried into the shared layer, unless it is a provider's own
// variable or one of the settings that belong to a provider or to one configuration folder.
void copy_shared_layer_env_entry(const std::string& key, const Json& value, Json& env);

} // namespace quvix::clients::claude::accounts
