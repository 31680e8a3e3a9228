#pragma once
// OpenClaw's configuration as the live facet sees it: read whole, a provider's check and write,
// the address the reachability check tries, and the provider link's entry form.

#include <string>

#include "app/app_state.h"
#include "clients/shared/entry_link_settings.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::openclaw {

// A provider link: one entry of its models.providers.
inline constexpr shared::EntryLinkForm kOpenclawLinkForm{
    .base_url_at = "baseUrl", .api_key_at = "apiKey", .wire_at = "api"};

// The configuration (JSON5); "OpenClaw 配置文件不存在" when there is none.
Result<Json> read_openclaw_live_config();
Result<void> validate_openclaw_provider(const Provider& provider);
// The typed entry when the settings parse as one; otherwise settings that look like an entry
// are written as they are, and any other settings are refused.
Result<void> apply_openclaw_live_provider(const app::AppState& state, const Provider& provider);
Result<void> remove_openclaw_live_entry(const app::AppState& state, const std::string& id);
Result<bool> openclaw_live_holds(const std::string& id);
Result<std::string> openclaw_reachability_target(const Json& settings, const Json& meta);

} // namespace quvix::clients::openclaw
