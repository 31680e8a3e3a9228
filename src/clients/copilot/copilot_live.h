#pragma once
// What the rest of the program asks of the Copilot CLI's files and of a stored Copilot
// provider: the live configuration, the provider the CLI currently uses, the providers of
// providers.json as settings, one normal form for both shapes of settings, and the settings
// of a terminal launch. Nothing here writes a file or takes a lock.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::copilot {

// {"env": {}} or {"env": {"COPILOT_MODEL": model}}: a model that names a provider of
// providers.json is that provider being current, not a model of the live settings.
// A missing settings.json is `copilot.config.missing`.
Result<Json> read_copilot_live_config();
// The provider of the CLI's default model when providers.json holds it.
Result<std::optional<std::string>> current_copilot_provider_id();
Result<bool> copilot_provider_exists(std::string_view name);
// Provider name -> {"provider": entry without name, "models": its models without provider}.
Result<Json> copilot_settings_by_provider();
// The environment form turned into the bring-your-own-model form; none when the settings
// already have a provider object, are not an object, or name no provider base URL.
std::optional<Json> normalize_copilot_provider_settings(const Json& settings);

// The base URL and the key (or bearer token) of the bring-your-own-model block, the
// environment form read through its normal form; both "" without a block.
std::pair<std::string, std::string> copilot_endpoint_and_key(const Json& settings);
// The address the reachability check requests: the block's `baseUrl`; a card without a block
// talks to the official service, which the check does not probe (the meta names nothing here).
Result<std::string> copilot_reachability_target(const Json& settings, const Json& meta);
// `env.COPILOT_MODEL` is a non-blank string.
bool copilot_env_model_is_set(const Json& settings);
// The text before the first '/' of a model reference, when there is a '/' and it is not first.
std::optional<std::string> model_provider_prefix(std::string_view model);

struct CopilotLaunchSettings {
    std::vector<std::pair<std::string, std::optional<std::string>>> envChanges;
    std::optional<std::string> model;
    std::optional<std::string> reasoningEffort;
    bool byo = false;
    bool operator==(const CopilotLaunchSettings&) const = default;
};
Result<CopilotLaunchSettings> plan_copilot_launch(std::string_view id, const Json& settings);

} // namespace quvix::clients::copilot
