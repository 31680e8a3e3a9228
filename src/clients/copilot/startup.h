#pragma once
// GitHub Copilot CLI's own steps in the application's start.

#include <filesystem>
#include <memory>
#include <string_view>

#include "clients/startup_steps.h"

namespace quvix::clients::copilot {

// The sign-in's state over `copilot_auth.json`, and the readers the usage query and the stream
// check take from it.
void register_copilot_sign_in_state(app::Application& app, const app::AppState& state,
                                    const std::filesystem::path& data_dir);
// The last save of the sign-in's store at exit.
void flush_copilot_sign_in_state(app::Application& app);

} // namespace quvix::clients::copilot
