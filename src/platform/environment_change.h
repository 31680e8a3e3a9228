#pragma once
// Telling running programs that the user's persistent environment changed, so that a terminal
// or Explorer opened afterwards sees a new PATH entry without a new log-in.

namespace quvix::platform {

// Windows: WM_SETTINGCHANGE with "Environment" to every top-level window, giving up on a
// window that hangs and on each window after 5 seconds of its own (so the whole broadcast can
// take longer); the answers are ignored.
// False when the broadcast itself failed or timed out. Elsewhere nothing listens for it: a
// no-op that succeeds.
bool broadcast_environment_change();

} // namespace quvix::platform
