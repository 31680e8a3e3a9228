#include "services/desktop_app_manager/desktop_app_manager.h"

#include <mutex>

namespace quvix::services::desktop_app_manager {
namespace {

struct ManagerSetup {
    std::mutex mutex;
    std::optional<std::filesystem::path> data_dir;
    std::function<std::filesystem::path()> codex_home;
};

ManagerSetup& manager_setup() {
    static ManagerSetup setup;
    return setup;
}

} // namespace

void set_manager_data_dir(std::filesystem::path dir) {
    auto& setup = manager_setup();
    std::lock_guard lock(setup.mutex);
    if (!setup.data_dir) setup.data_dir = std::move(dir);
}

std::optional<std::filesystem::path> manager_data_dir() {
    auto& setup = manager_setup();
    std::lock_guard lock(setup.mutex);
    return setup.data_dir;
}

void set_codex_home_resolver(std::function<std::filesystem::path()> resolver) {
    auto& setup = manager_setup();
    std::lock_guard lock(setup.mutex);
    if (!setup.codex_home) setup.codex_home = std::move(resolver);
}

Result<std::shared_ptr<DesktopAppManagerState>> new_desktop_app_manager_state() {
    return AppError::message("the desktop-app manager is not built yet");
}

} // namespace quvix::services::desktop_app_manager
