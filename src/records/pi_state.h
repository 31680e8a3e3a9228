#pragma once
// What Pi's and Oh My Pi's own configuration say is in use: the providers they enable and the
// one they start with. The page reads it as {enabledProviderIds, defaultProviderId}.

#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"

namespace quvix {

struct PiCurrentState {
    std::vector<std::string> enabledProviderIds;
    std::optional<std::string> defaultProviderId;
    bool operator==(const PiCurrentState&) const = default;
};

// Both keys always written; no default provider is null.
Json write_pi_current_state(const PiCurrentState& state);

} // namespace quvix
