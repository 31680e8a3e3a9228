#pragma once
// Pi's providers: each member of `providers` in Pi's `models.json` is mirrored as a provider
// of app `pi` whose id is the member's key and whose settings are the member itself. Pi is
// additive (every provider it knows is in its file at once), so add and switch put an
// entry into the file, removal takes it out, and the database keeps the provider until it
// is deleted. Every change of the file and the database runs under Pi's configuration lock,
// and a failed database step puts the file back.

#include <cstddef>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "clients/shared/current_provider.h"
#include "clients/switch_result.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "database/dao/providers.h"
#include "records/app_type.h"
#include "records/provider.h"
#include "records/usage_script.h"

namespace quvix::clients::pi {

// Takes the provider out of the failover queue and keeps only the metadata that is not
// about how a client reaches the vendor (usage script, grouping, partner marks ...).
void normalize_pi_provider_meta(Provider& provider);

// Saves the file's entries as providers (the caller holds Pi's lock); the number inserted or
// changed. Stored providers missing from the file stay.
Result<std::size_t> import_pi_live_providers(const app::AppState& state, const Json& entries);
Result<std::size_t> sync_pi_providers_from_live(const app::AppState& state);
// The stored Pi providers after an import from the file; a file that cannot be read is
// logged and the saved catalogue shown.
Result<database::dao::ProviderList> list_pi_providers_synced(const app::AppState& state);

Result<bool> add_pi_provider(const app::AppState& state, Provider provider, bool write_to_file);
Result<bool> update_pi_provider(const app::AppState& state, const std::optional<std::string>& former_id,
                                Provider provider);
Result<void> delete_pi_provider(const app::AppState& state, const std::string& id);
Result<SwitchResult> switch_pi_provider(const app::AppState& state, const std::string& id);
Result<void> remove_pi_provider_from_live(const app::AppState& state, const std::string& id);

// Stores a Pi or Oh My Pi provider's usage script (none clears it); no client file changes.
Result<bool> apply_provider_usage_script_update(const app::AppState& state, AppType app, const std::string& id,
                                                const std::optional<UsageScript>& script);

} // namespace quvix::clients::pi
