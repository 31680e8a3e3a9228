#pragma once
// Putting one Kimi provider (settings of the shape in provider_settings.h) into Kimi Code's
// configuration, replacing it, taking it out, and making a provider current.
//
// A change is refused when it would leave `default_model` or the secondary model selection
// pointing at a model that no longer exists, or take over a model key another provider owns.
// A signed-in account's provider table (type kimi with an `oauth` reference) survives any
// edit; only its models follow the settings. Removing such a provider hands the services that
// used its credentials over to the default managed sign-in.
//
// The JSON operations are pure: they return a new value and never change the one given.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::kimi {

// `settings` none removes the provider; `is_new` refuses an id that already exists.
Result<Json> upsert_or_remove_kimi_provider(const Json& config, std::string_view provider_id,
                                            const std::optional<Json>& settings, bool is_new);
// The same with the signed-in account rules around it.
Result<Json> merge_kimi_provider_into_config(const Json& config, std::string_view provider_id,
                                             const std::optional<Json>& settings, bool is_new);
// Services bound to the removed provider's OAuth key follow the managed sign-in's OAuth.
void rebind_kimi_services_oauth(const Json& before, Json& after, std::string_view provider_id);

// Read, merge and write back (nothing written when the merge changes nothing). The caller
// holds the configuration lock.
Result<void> apply_provider_to_kimi_config(const std::filesystem::path& path, std::string_view provider_id,
                                           const std::optional<Json>& settings, bool is_new);

// Makes the provider current: under the configuration lock, read `config.toml`, merge the
// provider (updating or inserting it), point `default_model` at one of its models and write.
// When the provider is current already and its new models drop the default model, the default
// moves to the first new model first, so that the update is not refused for it. The provider
// switch makes a provider current through its own locked step (kimi_lock.h); this is the
// operation for a caller that hands in settings to be made current as they are.
Result<void> apply_kimi_provider_to_config(std::string_view provider_id, const Json& settings);

// A copy of the configuration without the provider's entry and its models.
Json strip_kimi_account_from_config(const Json& config, std::string_view provider_id);

} // namespace quvix::clients::kimi
