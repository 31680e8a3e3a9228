#pragma once
// The record side of a group provider: a freshly built one stored on top of the provider the
// database holds under its id (what the user changed survives), the predicates that tell this
// device's group providers and stale ones, and the two places that record a client's current
// group kept in step.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "core/result.h"
#include "records/provider.h"
#include "services/quvix_console/groups.h"

namespace quvix::services::quvix_groups {

// The group clients' merge: the fresh record over the stored one, `env` and `options` merged
// entry by entry, every non-group metadata key kept.
Provider merge_quvix_group_provider_record(Provider fresh, const Provider* stored);
// The merge for any client.
Result<Provider> merge_quvix_group_provider(AppType app, const Provider& stored, const Provider& fresh);

bool is_quvix_group_provider(const Provider& provider);
bool is_quvix_group_provider_bound_to_key(const Provider& provider, AppType app, std::string_view key_id,
                                          std::string_view installation_id, std::string_view key);
bool is_stale_quvix_group_provider(const Provider& provider, const std::set<std::string>& keep,
                                   const std::optional<std::string>& current_id, std::string_view installation_id);

struct QuvixModelSync {
    bool refresh_models = false;
    std::string client;
    std::string key;
    quvix_console::QuvixGroup group;
};

Result<bool> is_stored_provider_unchanged(const app::AppState& state, AppType app, const Provider& provider);
// Stores one provider of a group sync: merged over the stored row, the models refreshed when
// asked; a single-provider client's live files follow when it is the current provider.
Result<void> store_quvix_group_provider(const app::AppState& state, std::string_view client, Provider provider,
                                        const QuvixModelSync& sync);
// Stores the switch's provider under `row_client` without touching any live file.
Result<void> store_switched_quvix_group_provider(const app::AppState& state, std::string_view client, Provider provider,
                                                 std::string_view row_client);

// Makes `id` the client's current provider in the settings and the database, restoring both
// when the second fails.
Result<void> update_local_current_quvix_group(const app::AppState& state, AppType app, std::string_view id);

std::chrono::steady_clock::duration
quvix_switch_cooldown_remaining(std::optional<std::chrono::steady_clock::time_point> previous,
                                std::chrono::steady_clock::time_point now);

} // namespace quvix::services::quvix_groups
