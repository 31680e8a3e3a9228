#pragma once
// Kimi Code's own steps in the application's start: its sign-in.

#include <filesystem>
#include <memory>
#include <string_view>

#include "clients/startup_steps.h"

namespace quvix::clients::kimi {

// The Kimi sign-in keeps nothing in memory but its one pending device sign-in.
void register_kimi_sign_in_state(app::Application& app, const app::AppState& state,
                                 const std::filesystem::path& data_dir);

} // namespace quvix::clients::kimi
