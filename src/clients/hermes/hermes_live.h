#pragma once
// Hermes' config.yaml as the live facet sees it: read whole, a provider's check, write and
// removal, the address the reachability check tries, the model defaults a switch sets, and the
// provider link's entry form.

#include <string>

#include "app/app_state.h"
#include "clients/shared/entry_link_settings.h"
#include "clients/switch_result.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::hermes {

// A provider link: one entry of its custom providers.
inline constexpr shared::EntryLinkForm kHermesLinkForm{
    .name_at = "name", .base_url_at = "base_url", .api_key_at = "api_key", .wire_at = "api_mode"};

// The configuration as JSON; "Hermes 配置文件不存在" when there is none.
Result<Json> read_hermes_live_config();
Result<void> validate_hermes_provider(const Provider& provider);
Result<void> apply_hermes_live_provider(const app::AppState& state, const Provider& provider);
Result<bool> hermes_live_entry_found(const std::string& id);
Result<std::string> hermes_reachability_target(const Json& settings, const Json& meta);

// The entry is written; making it Hermes' model default is a second write whose failure the
// user hears about (a warning in `result`) without losing the entry.
void set_hermes_model_defaults_after_switch(const Provider& provider, SwitchResult& result);

} // namespace quvix::clients::hermes
