#pragma once

#include <string>

#include "clients/client.h"

namespace quvix::clients {

const ClientModule& copilot_module();

} // namespace quvix::clients

namespace quvix::copilot_config {

// The Copilot card rules and the Copilot live write of one stored Copilot provider.
Result<void> apply_copilot_provider_to_live(const store::AppState& state, const std::string& id);

} // namespace quvix::copilot_config
