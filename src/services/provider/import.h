#pragma once
// Turning what the clients already hold into catalogue entries: a switch app's live
// configuration as its "default" provider, and the import command's wrapping of it (Grok
// Build's vendor default, the common snippet of the new provider).

#include "app/app_state.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/app_type.h"

namespace quvix::services::provider {

// Whether start-up should import the app's live configuration: never for the additive
// clients (the Copilot CLI excepted), otherwise exactly when the app has no provider row at all.
Result<bool> should_import_live_config(const app::AppState& state, AppType app);

// True when the app's live configuration was stored as its provider "default" (and made
// current, except for the Copilot CLI). False for the additive apps and for an app that
// already holds a provider other than its official seeds. Claude Desktop is refused.
// Every refusal and read error comes before anything is stored.
Result<bool> import_live_config_as_default_provider(const app::AppState& state, AppType app);

// The body of `import_default_config`.
Result<bool> import_default_config_command(const app::AppState& state, AppType app);

// True when a string value anywhere in the value (keys are not searched) holds the legacy
// local-forwarding placeholder credential.
bool value_contains_rjdsb_tdpzowf(const Json& value);

} // namespace quvix::services::provider
