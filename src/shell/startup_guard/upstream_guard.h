#pragma once
// The check that keeps this application from running beside Tandro: both manage the same
// proxy configuration, so each would overwrite the other's state. Tandro's processes are
// looked up by image name; the user may have them ended, or this application exits.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/dialogs.h"
#include "platform/process_listing.h"

namespace quvix::shell::startup_guard {

using UpstreamProcess = platform::ListedProcess;

// Tandro's two-word name, written the four ways its executable is named.
inline constexpr std::array<std::string_view, 4> kUpstreamImageStems = {"tandro-switch", "tandro switch",
                                                                        "tandro_switch", "tandroswitch"};

// What the check needs of the system, replaceable in tests.
struct UpstreamGuardEnv {
    std::vector<std::string> stems{kUpstreamImageStems.begin(), kUpstreamImageStems.end()};
    std::function<Result<std::vector<platform::ListedProcess>>(std::string_view stem)> list =
        platform::list_processes_by_image;
    std::function<Result<void>(const platform::ListedProcess&)> kill = platform::force_kill_process_tree;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Shows a dialog and answers true for its first button; unset: printed and declined.
    std::function<bool(const platform::MessageDialog&)> ask;
    std::uint32_t own_pid = 0;
    bool chinese = false;
};

// The environment of this process: the real process list, its own id, a real sleep.
UpstreamGuardEnv real_upstream_guard_env();

// Tandro's processes in the order found (stem by stem, then as listed), each once, never
// this process; or the text of why the list could not be read.
Result<std::vector<UpstreamProcess>> find_upstream_processes(const UpstreamGuardEnv& env);

// "{name} (PID {pid})" for each, joined with ", ".
std::string describe_upstream_processes(const std::vector<UpstreamProcess>& processes);

platform::MessageDialog upstream_confirm_dialog(bool chinese, const std::vector<UpstreamProcess>& processes);

// True to go on with the start. With Tandro running the user is asked whether to end it;
// a refusal, and every failure (after its error dialog), answers false.
bool ensure_upstream_not_running(const UpstreamGuardEnv& env);

} // namespace quvix::shell::startup_guard
