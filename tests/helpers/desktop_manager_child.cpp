// A second process for the desktop-app manager's tests:
//   hold <lock file>                 takes the operation lock file, says "locked", and keeps it
//                                    until its standard input closes (or it is killed);
//   install <data dir> <staged tree> <install root> <point>
//                                    runs a journaled portable install on the fake engine and
//                                    kills itself with SIGKILL at the named point.

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/file_lock.h"
#include "services/desktop_app_manager/fake_windows_engine.h"
#include "services/desktop_app_manager/manager_paths.h"
#include "services/desktop_app_manager/manager_settings.h"
#include "services/desktop_app_manager/msix_policy_tx.h"
#include "services/desktop_app_manager/portable_install.h"

namespace manager = quvix::services::desktop_app_manager;

namespace {

int hold(const std::string& path) {
    auto file = quvix::platform::LockFile::open(path);
    if (!file) return 2;
    auto locked = (*file)->try_lock();
    if (!locked || *locked != quvix::platform::FileLockAttempt::Acquired) return 3;
    std::cout << "locked" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

int install(const std::string& data_dir, const std::string& staged, const std::string& root, const std::string& point) {
    manager::set_manager_data_dir_override(data_dir);
    // The install root is the manager's own, as the page's install would have saved it.
    auto settings = manager::read_manager_settings();
    settings.install_root = root;
    manager::normalize_manager_settings(settings);
    if (!manager::save_manager_settings(settings)) return 4;
    manager::FakeWindowsEngine engine;
    engine.on_point = [&](std::string_view name) {
        if (name == point) std::raise(SIGKILL);
    };
    auto done = manager::install_portable_journaled(engine, staged, root, std::nullopt);
    return done ? 0 : 5;
}

// Opens an MSIX policy transaction and dies before the deployment settles it.
int msix_policy(const std::string& data_dir, const std::string& target) {
    manager::set_manager_data_dir_override(data_dir);
    auto guard = manager::begin_msix_policy_transaction(target, false, true);
    if (!guard) return 6;
    std::raise(SIGKILL);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "hold") return hold(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "msix-policy") return msix_policy(argv[2], argv[3]);
    if (argc == 6 && std::string(argv[1]) == "install") return install(argv[2], argv[3], argv[4], argv[5]);
    std::fprintf(stderr, "usage: hold <lock> | install <data> <staged> <root> <point>\n");
    return 1;
}
