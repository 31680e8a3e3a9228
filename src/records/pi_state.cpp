#include "records/pi_state.h"

namespace quvix {

Json write_pi_current_state(const PiCurrentState& state) {
    Json out = Json::object();
    out["enabledProviderIds"] = state.enabledProviderIds;
    out["defaultProviderId"] = state.defaultProviderId ? Json(*state.defaultProviderId) : Json(nullptr);
    return out;
}

} // namespace quvix
