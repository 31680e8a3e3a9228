#pragma once
// How a Claude provider becomes the provider-owned part of Claude Code's `settings.json`: the
// split of a provider's settings into what it owns, the patch that swaps the previous
// provider's keys for the new one's, the write as one live operation, and the model picker.

#include <filesystem>
#include <optional>
#include <string>

#include "codec/json.h"
#include "live/live_operation.h"
#include "live/patch/live_document.h"
#include "result.h"

namespace quvix::live::claude {

struct ClaudeSettingsSplit {
    Json provider_settings = Json::object();
    Json provider_env = Json::object();
    Json behaviour_env = Json::object();
};

bool json_value_is_truthy(const Json* value);
ClaudeSettingsSplit split_claude_settings(const Json& settings);
std::vector<std::pair<KeyPath, Json>> claude_projection_sets(const ClaudeSettingsSplit& split);
JsonPatch build_claude_projection_patch(const ClaudeSettingsSplit* previous, const ClaudeSettingsSplit& next);
// Removes env.CLAUDE_CONFIG_DIR when it points into the application's own Claude account
// store (`<data dir>/claude-accounts/<32 hex>/config`); any other value is the user's.
void add_claude_config_dir_rule(JsonPatch& patch, const std::filesystem::path& app_data_dir);
LiveResult<JsonDocument> project_claude_settings_document(const std::string& path, JsonDocument document,
                                                          const ClaudeSettingsSplit* previous,
                                                          const ClaudeSettingsSplit& next);
LiveTransform claude_settings_transform(JsonPatch patch);

// Writes one provider's settings into Claude Code's settings.json as one live operation:
// "switch" (the provider becomes current) when `provider_id` is given, else "apply".
Result<void> apply_claude_settings_live(const LiveCommitServices& services, const std::filesystem::path& engine_dir,
                                        const std::filesystem::path& app_data_dir, const std::string& settings_path,
                                        const Json* previous_settings, const Json& settings,
                                        const std::optional<std::string>& provider_id);

std::optional<std::string> trimmed_string_field(const Json& object, std::string_view key);
bool has_claude_1m_suffix(std::string_view model_id);
std::string strip_claude_1m_suffix(std::string_view model_id);
Json build_claude_model_picker(const Json& env, std::string_view source_label);

} // namespace quvix::live::claude
