#pragma once
// How a Claude provider becomes the provider-owned part of Claude Code's `settings.json`: the
// split of a provider's settings into what it owns, the patch that swaps the previous
// provider's keys for the new one's, the write as one live operation, and the model picker.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "clients/shared/editor_rows.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "format/live_document.h"
#include "live/live_operation.h"
#include "records/provider.h"

namespace quvix::clients::claude {

struct ClaudeSettingsSplit {
    Json provider_settings = Json::object();
    Json provider_env = Json::object();
    Json behaviour_env = Json::object();
};

bool json_value_is_truthy(const Json* value);
ClaudeSettingsSplit split_claude_settings(const Json& settings);
std::vector<std::pair<format::KeyPath, Json>> claude_projection_sets(const ClaudeSettingsSplit& split);
format::JsonPatch build_claude_projection_patch(const ClaudeSettingsSplit* previous, const ClaudeSettingsSplit& next);
// Removes env.CLAUDE_CONFIG_DIR when it points into the application's own Claude account
// store (`<data dir>/claude-accounts/<32 hex>/config`); any other value is the user's.
void add_claude_config_dir_rule(format::JsonPatch& patch, const std::filesystem::path& app_data_dir);
format::LiveResult<format::JsonDocument> project_claude_settings_document(const std::string& path,
                                                                          format::JsonDocument document,
                                                                          const ClaudeSettingsSplit* previous,
                                                                          const ClaudeSettingsSplit& next);
format::LiveTransform claude_settings_transform(format::JsonPatch patch);

// ---- the write -----------------------------------------------------------------------------

using quvix::Provider;

// A swap of Claude Code's sign-in made for an official card before its settings were written.
struct ClaudeOfficialSwitch {
    std::string account_id;                            // the account Claude Code was switched to
    std::filesystem::path config_dir;                  // that account's configuration directory
    std::optional<std::string> previous;               // the stored account it was switched from; none: parked
    std::optional<std::filesystem::path> previous_dir; // that account's configuration directory
};

// The official-login swap around a Claude write. `before` runs before the target lock is taken
// (its error stops the write, nothing written); `after` always runs once the lock is released,
// told whether the write succeeded, so that a failed write puts the previous sign-in back.
struct ClaudeLoginSwap {
    std::function<Result<std::optional<ClaudeOfficialSwitch>>(const Provider&)> before;
    std::function<void(const std::optional<ClaudeOfficialSwitch>&, bool written)> after;
};

// The bound account of an official card: the `claude_official` managed account of its meta,
// trimmed; none for other categories or an empty id.
std::optional<std::string> claude_official_bound_account(const Provider& provider);

struct ClaudeLiveContext {
    live::LiveCommitServices services;
    std::filesystem::path engine_dir;
    std::filesystem::path app_data_dir;
    std::string settings_path;
    ClaudeLoginSwap login;
    // After an editor write: re-synchronise the shared layer of the saved Claude accounts.
    std::function<void(const std::filesystem::path& app_data_dir)> sync_shared_layers;
};

// The application's own directories and Claude Code's settings file as resolved now. The
// official-login swap is the provider service's to install (`login` is left empty here).
ClaudeLiveContext claude_live_context(live::LiveCommitServices services);

// Writes `provider` into settings.json as one live operation, replacing the owned keys of
// `previous` (or of whatever provider wrote them): "switch" (the provider becomes current) when
// `provider_id` is given, else "apply".
Result<void> apply_claude_provider_live(const ClaudeLiveContext& ctx, const Provider* previous,
                                        const Provider& provider, const std::optional<std::string>& provider_id);

struct ClaudeWriteRequest {
    std::optional<std::string> provider_id;
    shared::JsonLivePatch data;
};

// The key-field editor's write: its rows, then the projection when the request has one.
Result<void> write_claude_live_for_provider_op(const ClaudeLiveContext& ctx, const Provider* provider,
                                               const ClaudeWriteRequest& request);

std::optional<std::string> trimmed_string_field(const Json& object, std::string_view key);
bool has_claude_1m_suffix(std::string_view model_id);
std::string strip_claude_1m_suffix(std::string_view model_id);
Json build_claude_model_picker(const Json& env, std::string_view source_label);

} // namespace quvix::clients::claude
