#pragma once
// What each OS gives the shared close sequence of install_processes.cpp: the processes of an
// install folder, held from the moment they were found. Private to platform/.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/install_processes.h"

namespace quvix::platform::detail {

class HeldInstallProcess {
  public:
    virtual ~HeldInstallProcess() = default;
    virtual std::uint32_t pid() const = 0;
    // Not exited yet; a failed query counts as running, so nothing is touched on a guess.
    virtual bool running() const = 0;
    // Ends the process by force; a line for the log when that cannot be done.
    virtual std::optional<std::string> force_close() = 0;
};
using HeldInstallProcesses = std::vector<std::unique_ptr<HeldInstallProcess>>;

// Every process but this one whose image lies under `dir`.
Result<HeldInstallProcesses> hold_install_processes(const std::filesystem::path& dir);
// Asks each running process of the list to close, without waiting for any of them.
void request_close(const HeldInstallProcesses& processes);
// How the processes are asked to close: request_close for the system's processes; tests that
// hold stand-ins give their own, so nothing is sent to whatever owns those ids.
using CloseRequest = std::function<void(const HeldInstallProcesses&)>;
// The close sequence over processes already held: close request, grace, force (each line of
// the force step logged at once), the last wait.
InstallCloseReport close_held_install_processes(const HeldInstallProcesses& held, const CloseRequest& ask,
                                                std::chrono::seconds grace, std::chrono::seconds force_wait);

} // namespace quvix::platform::detail
