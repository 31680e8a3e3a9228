#pragma once
// The application's processes under an install folder, closed before the folder's files are
// replaced or removed: the platform's native close (close requests to the windows, force after
// the grace period), whose warnings and force-closed ids the engine logs.

#include <chrono>
#include <filesystem>
#include <functional>

#include "core/result.h"
#include "platform/install_processes.h"
#include "services/desktop_app_manager/win_engine/engine_error.h"

namespace quvix::services::desktop_app_manager::win_engine {

// The platform's close of the processes under a folder, survivors reported in `remaining`;
// tests give their own.
using NativeInstallClose =
    std::function<Result<platform::InstallCloseReport>(const std::filesystem::path& dir, std::chrono::seconds grace)>;
NativeInstallClose platform_install_close();

// Closes what runs under `dir`, waiting up to `grace` seconds before force and 5 more after
// it. Survivors are the install error that promises no files were replaced; a folder that is
// not absolute or is a disk root is refused before anything is looked at.
EngineResult<void> close_install_folder_processes(const NativeInstallClose& close, int grace,
                                                  const std::filesystem::path& dir);

// Whether at least one process whose image lies under `dir` still runs.
EngineResult<bool> find_running_install_processes(const std::filesystem::path& dir);

} // namespace quvix::services::desktop_app_manager::win_engine
