#pragma once
// The provider commands on the switch road: `switch_provider` (with the Codex history hint),
// the current provider and provider lists, the live provider settings, OpenCode's default
// model and live provider ids, and the additive apps' live membership.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/app_type.h"
#include "core/codec/json.h"
#include "database/dao/providers.h"
#include "core/result.h"
#include "services/provider/switch.h"
#include "app/app_state.h"

namespace quvix {

class CommandTable;

namespace services::provider {

// `switch_provider` as the command runs it: the switch, then for Codex the hint that the
// threads of the previous `model_provider` bucket stay there.
Result<SwitchResult> switch_provider_command(const store::AppState& state, AppType app, const std::string& id);

// The current provider id as the web interface shows it ("" when none).
Result<std::string> current_provider_id_for_app(const store::AppState& state, AppType app);
// Whether `id` is the app's current provider; without an id, whether the app has none.
Result<bool> is_current_provider(const store::AppState& state, AppType app, const std::optional<std::string>& id);

// The app's providers in list order, refreshed from the client's own file where it holds them.
Result<ProviderList> collect_live_provider_ids(const store::AppState& state, AppType app);
Result<void> add_provider_to_live(const store::AppState& state, AppType app, const std::string& id);
Result<void> remove_provider_from_live(const store::AppState& state, AppType app, const std::string& id);

} // namespace services::provider

void register_provider_switch_commands(CommandTable& table);

} // namespace quvix
