#pragma once
// Antigravity's own steps in the application's start.

#include <filesystem>
#include <memory>
#include <string_view>

#include "clients/startup_steps.h"

namespace quvix::clients::agy {

// The Google accounts' state; the "agy" subscription quota asks the client's current account
// through it from now on.
void register_agy_sign_in_state(app::Application& app, const app::AppState& state,
                                const std::filesystem::path& data_dir);
// The old launcher of the retired local proxy goes.
void remove_legacy_agy_launcher(const app::AppState& state);

} // namespace quvix::clients::agy
