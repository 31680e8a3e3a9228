#pragma once

#include <string>

#include "clients/client.h"

namespace quvix::clients::copilot {

const ClientModule& copilot_module();

} // namespace quvix::clients::copilot

namespace quvix::clients::copilot {

// The Copilot card rules and the Copilot live write of one stored Copilot provider.
Result<void> apply_copilot_provider_to_live(const app::AppState& state, const std::string& id);

} // namespace quvix::clients::copilot
