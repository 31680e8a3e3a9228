#pragma once
// Gemini CLI's own steps in the application's start.

#include "clients/startup_steps.h"

namespace quvix::clients::gemini {

// First in the maintenance pass: credentials an older version leaked into the common
// configuration snippet.
void scrub_leaked_common_config_credentials(const app::AppState& state);

} // namespace quvix::clients::gemini
