#pragma once
// The desktop-app manager: installs and updates the Codex desktop application under an
// operation lock shared with every other instance, with crash-safe install transactions in a
// data folder of its own (`desktop-clients` in the application's data folder).
//
// Start-up hands it its data folder and the Codex home resolver, builds the `ManagerState`,
// runs the recovery of unfinished install transactions under the lock, and only then
// registers the state, so no manager command runs before recovery has finished.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/codec/json.h"
#include "core/result.h"
#include "services/desktop_app_manager/install_tx.h"
#include "services/desktop_app_manager/mac_engine.h"
#include "services/desktop_app_manager/manager_paths.h"
#include "services/desktop_app_manager/manager_settings.h"
#include "services/desktop_app_manager/operation_lock.h"
#include "services/desktop_app_manager/provenance.h"
#include "services/desktop_app_manager/source_rules.h"
#include "services/desktop_app_manager/windows_engine.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::services::desktop_app_manager {

struct ConfigHealthReport {
    ConfigLoadState settings_status = ConfigLoadState::Ok;
    ConfigLoadState provenance_status = ConfigLoadState::Ok;
    std::optional<std::string> unknown_source;
    std::optional<std::string> detail;
    bool settings_backup_available = false;
    bool provenance_backup_available = false;
    bool operator==(const ConfigHealthReport&) const = default;
};
Json config_health_json(const ConfigHealthReport& report);
ConfigHealthReport build_config_health_report(const SettingsLoad& settings, const ProvenanceLoadReport& provenance);
void refresh_config_backup_flags(ConfigHealthReport& report);
// Both loads, the report and the backup flags, as the commands refresh it.
ConfigHealthReport current_config_health();

// The latest health report, replaced whole at start-up and by each command that refreshes it.
// Its lock is held only to copy or replace the report, never while the files are read.
class ConfigHealthCell {
  public:
    ConfigHealthReport copy() const {
        std::lock_guard lock(m_mutex);
        return m_report;
    }
    void replace(ConfigHealthReport report) {
        std::lock_guard lock(m_mutex);
        m_report = std::move(report);
    }

  private:
    mutable std::mutex m_mutex;
    ConfigHealthReport m_report;
};

struct ManagerState {
    PlatformInfo platform;
    std::string default_mirror_base;
    WindowsSourceUrls default_source_urls;
    bool startup_flag = true;
    std::shared_ptr<OperationLock> operation_lock;
    ConfigHealthCell config_health;
    // The Windows engine: the system one on a Windows host, the fake a test home asks for.
    std::shared_ptr<WindowsEngine> engine;
    // The macOS engine: the Mac's own tools on a macOS host, none elsewhere.
    std::shared_ptr<MacEngine> mac_engine;
};

// The recovery summary start-up keeps for the client-manager commands.
struct DesktopRecoverySummary {
    InstallRecoverySummary summary;
};

ManagerError lock_error_to_manager_error(const OperationLockError& error);

// True while a manager operation runs in this process or another instance holds the lock
// (an unclaimed operation past its 300 s is reclaimed first); the exit request is then refused.
bool desktop_operation_blocks_exit(app::Application& app);

// An exit the user asked for (the window's close, the tray's quit, with or without native
// windows), refused while a desktop-app operation runs: the page is told with
// "desktop-client-exit-blocked" (payload null) and decides what to say. True when refused.
bool refuse_exit_during_desktop_operation(app::Application& app);

// A test run of the real program may ask for a Windows host with the fake engine
// (QUVIX_TEST_DESKTOP_HOST=windows); honoured only when the test home is set, so a user's
// installation never takes it.
bool test_windows_host_requested();

// Never fails: file problems end up in the health report, a lock file that cannot be opened
// in every later acquisition. `clock` replaces the lock's clock (tests).
std::shared_ptr<ManagerState> build_manager_state(OperationLock::Clock clock = {});
// The engine that stands in for Windows' own when a test run asks for a Windows host
// (QUVIX_TEST_DESKTOP_HOST=windows beside QUVIX_TEST_HOME). Only the test stand-in offers one,
// and only where it is linked in: the application has none, and such a run is then the host's.
using TestWindowsEngineMaker = std::shared_ptr<WindowsEngine> (*)();
void offer_test_windows_engine(TestWindowsEngineMaker make);

// The first folder given in this process is kept; later calls change nothing.
void set_manager_data_dir(std::filesystem::path dir);

// Where the Codex configuration lives (the settings override, else ~/.codex); set once per
// process, later calls change nothing.
void set_codex_home_resolver(std::function<std::filesystem::path()> resolver);
std::optional<std::filesystem::path> resolve_codex_home();

// The state, built and recovered, ready to be registered.
Result<std::shared_ptr<ManagerState>> new_desktop_app_manager_state();

namespace detail {
// What the state is built with: the Codex home resolver, and the lock's clock a test may set
// (desktop_app_manager_testing.h; none: the steady clock).
struct ManagerSetup {
    std::mutex mutex;
    std::function<std::filesystem::path()> codex_home;
    OperationLock::Clock lock_clock;
};
ManagerSetup& manager_setup();
} // namespace detail

} // namespace quvix::services::desktop_app_manager
