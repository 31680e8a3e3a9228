#include "clients/shared/pi_state_command.h"

namespace quvix::clients::shared {

app::CommandEntry pi_current_state_command(std::string name, Result<PiCurrentState> (*read)()) {
    return app::CommandEntry{std::move(name), app::CommandKind::Task, app::CommandInput::Read,
                             [read](app::CommandContext& ctx) -> app::CommandOutcome {
                                 return pi_family_blocking(ctx, [read]() -> app::CommandOutcome {
                                     auto state = read();
                                     if (!state) return app::fail_with(state.error());
                                     return write_pi_current_state(*state);
                                 });
                             }};
}

} // namespace quvix::clients::shared
