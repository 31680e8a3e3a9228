/*
 * Writes the providers in use as a JSON object, using a field table built on first use.
 */
#include "records/pi_state.h"

namespace quvix {

namespace {
const core::codec::RecordCodec<PiCurrentState>& pi_current_state_codec() {
    static const core::codec::RecordCodec<PiCurrentState> codec = [] {
        core::codec::RecordCodec<PiCurrentState> c("PiCurrentState");
        c.required("enabledProviderIds", &PiCurrentState::enabledProviderIds)
            .optional("defaultProviderId", &PiCurrentState::defaultProviderId, core::codec::Omit::Never);
        return c;
    }();
    return codec;
}
} // namespace

Json write_pi_current_state(const PiCurrentState& state) { return pi_current_state_codec().write(state); }

} // namespace quvix
