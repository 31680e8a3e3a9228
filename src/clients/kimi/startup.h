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
// The mainland region at the origin as given, the international one at the same port on
// 127.0.0.1, so that the stub tells them apart; nothing is pointed at an origin without a port.
std::unique_ptr<TestOriginScope> point_kimi_sign_in_at_test_origin(std::string_view origin);

} // namespace quvix::clients::kimi
