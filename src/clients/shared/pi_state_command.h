#pragma once
// What the page commands of Pi and Oh My Pi share: both answer their current state the same
// way, and a task of theirs that does not complete says so in the same words.

#include <string>

#include "app/dispatch.h"
#include "clients/shared/blocking_command.h"
#include "records/pi_state.h"

namespace quvix::clients::shared {

// Runs the body on the blocking pool; a task that does not complete is reported as such.
template <class F> app::CommandOutcome pi_family_blocking(app::CommandContext& ctx, F&& body) {
    return blocking_command_outcome(ctx.app, "数据库任务失败: ", std::forward<F>(body));
}

// The command `name`, answering the state `read` finds in the client's own files.
app::CommandEntry pi_current_state_command(std::string name, Result<PiCurrentState> (*read)());

} // namespace quvix::clients::shared
