#pragma once
// Pi's models and settings files as the live facet sees them: the files, the check, and the
// generic writes the Pi provider service replaces, which keeps models and rows together.

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::pi {

std::vector<std::filesystem::path> pi_live_files();
Result<bool> pi_live_entries_hold(const std::string& id);
Result<void> validate_pi_provider(const Provider& provider);
Result<Json> refuse_pi_live_read();
Result<void> refuse_pi_live_apply(const app::AppState& state, const Provider& provider);

} // namespace quvix::clients::pi
