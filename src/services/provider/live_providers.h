#pragma once
// The provider page's reading of the live state: `switch_provider` with the Codex history
// hint, the current provider and the provider lists refreshed from the clients' own files,
// and the additive apps' membership of a provider in their live file.

#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "clients/shared/provider_rows.h"
#include "core/result.h"
#include "database/dao/providers.h"
#include "records/app_type.h"
#include "services/provider/switch.h"

namespace quvix::services::provider {

// `switch_provider` as the command runs it: the switch, then for Codex the hint that the
// threads of the previous `model_provider` bucket stay there.
Result<clients::SwitchResult> switch_provider_command(const app::AppState& state, AppType app, const std::string& id);

// The current provider id as the web interface shows it ("" when none).
Result<std::string> current_provider_id_for_app(const app::AppState& state, AppType app);

// The app's providers in list order, refreshed from the client's own file where it holds them.
Result<ProviderList> collect_live_provider_ids(const app::AppState& state, AppType app);
Result<void> add_provider_to_live(const app::AppState& state, AppType app, const std::string& id);
Result<void> remove_provider_from_live(const app::AppState& state, AppType app, const std::string& id);

// One stored provider of the app; none when the app has no provider of that id.
Result<std::optional<Provider>> stored_provider(database::DatabaseHandle& db, AppType app, std::string_view id);

} // namespace quvix::services::provider
