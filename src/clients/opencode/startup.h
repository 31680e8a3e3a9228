#pragma once
// OpenCode's own steps in the application's start.

#include "clients/startup_steps.h"

namespace quvix::clients::opencode {

// The OMO files on this computer become the provider of each OMO category that has none yet.
void import_omo_files_at_start(const app::AppState& state);

} // namespace quvix::clients::opencode
