#pragma once
// Oh My Pi's providers: each entry under `providers` in its models file is mirrored as a
// provider of app `omp` (id = key, settings = entry). Like Pi it is additive. Every file
// edit goes through the models-file editor with the database step inside it, so a failed
// save puts the file back; all operations but the import hold Oh My Pi's configuration lock.

#include <cstddef>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "clients/shared/current_provider.h"
#include "clients/switch_result.h"
#include "core/result.h"
#include "database/dao/providers.h"
#include "records/provider.h"

namespace quvix::clients::omp {

// The entry check, then out of the failover queue with only the usage script and partner
// marks kept in the metadata.
Result<void> prepare_omp_provider(Provider& provider);

Result<std::size_t> import_omp_live_providers(const app::AppState& state);
Result<std::size_t> sync_omp_providers_from_live(const app::AppState& state);
Result<database::dao::ProviderList> list_omp_providers_synced(const app::AppState& state);

Result<bool> add_omp_provider(const app::AppState& state, Provider provider, bool write_to_file);
Result<bool> update_omp_provider(const app::AppState& state, const std::optional<std::string>& former_id,
                                 Provider provider);
Result<void> delete_omp_provider(const app::AppState& state, const std::string& id);
Result<SwitchResult> switch_omp_provider(const app::AppState& state, const std::string& id);
Result<void> remove_omp_provider_from_live(const app::AppState& state, const std::string& id);

} // namespace quvix::clients::omp
