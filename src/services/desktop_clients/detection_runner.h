#pragma once
// The PowerShell runner the desktop-client detection uses: on a Windows host Windows PowerShell
// (the engine's process runner); a test home that sets the host to Windows gets a fake that
// answers the detection script with the JSON of "desktop-detection.json" in the test home
// ("[]" when there is none).

#include <memory>

#include "services/desktop_app_manager/win_engine/powershell.h"

namespace quvix::services::desktop_clients {

std::shared_ptr<desktop_app_manager::win_engine::PowerShellScriptRunner> detection_runner();

} // namespace quvix::services::desktop_clients
