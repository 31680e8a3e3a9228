#pragma once
// A Kimi Code provider as the rest of the application stores it: settings of the shape
// {"provider": <its entry of `providers`>, "models": {<model key>: <entry of `models`>}}.
// In `config.toml` the same data is spread over the two top-level tables, each model tied to
// its provider by its `provider` field. The current provider is the provider of the model
// `default_model` names.

#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::kimi {

// The default managed sign-in's provider id, and the prefix of further signed-in accounts.
inline constexpr std::string_view kKimiManagedProviderId = "managed:kimi-code";
inline constexpr std::string_view kKimiAccountProviderPrefix = "kimi-code-duz-";

Result<void> validate_kimi_provider_settings(std::string_view provider_id, const Json& settings);
// True when `env` is absent or none of the API-key variables holds a non-blank string.
bool kimi_env_lacks_api_key(const Json* env);
// `provider.type` is "kimi" and `provider.oauth.key` is a non-blank string.
bool is_kimi_oauth_provider_config(const Json& settings);

// Provider id to settings, in `providers` order, read from `config.toml` without the lock.
Result<Json> read_kimi_live_config();
// The current provider id, "" when there is none.
Result<std::string> get_current_kimi_provider_id();
std::optional<std::string> kimi_default_model_provider(const Json& config);
Result<bool> kimi_provider_exists(std::string_view provider_id);
// Keeps `default_model` when it already belongs to the provider, else points it at the
// provider's first model in file order.
Result<void> select_kimi_default_model_for_provider(Json& config, std::string_view provider_id);

// The settings of one provider of a configuration value: its entry and the models it owns.
Json kimi_provider_settings_from_config(const Json& config, std::string_view provider_id);

} // namespace quvix::clients::kimi
