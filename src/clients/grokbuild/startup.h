#pragma once
// Grok Build's own steps in the application's start: its xAI sign-in.

#include <filesystem>
#include <memory>
#include <string_view>

#include "clients/startup_steps.h"

namespace quvix::clients::grokbuild {

void register_xai_sign_in_state(app::Application& app, const app::AppState& state,
                                const std::filesystem::path& data_dir);
// The last save of the sign-in's store at exit.
void flush_xai_sign_in_state(app::Application& app);

} // namespace quvix::clients::grokbuild
