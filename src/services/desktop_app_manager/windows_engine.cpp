#include "services/desktop_app_manager/windows_engine.h"

#include "services/desktop_app_manager/win_engine/engine_records.h"

namespace quvix::services::desktop_app_manager {

Json installed_windows_codex_json(const InstalledWindowsCodex& i) {
    return win_engine::write_installed_windows_codex(i);
}

} // namespace quvix::services::desktop_app_manager
