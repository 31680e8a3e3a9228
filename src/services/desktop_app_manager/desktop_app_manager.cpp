#include "services/desktop_app_manager/desktop_app_manager.h"

#include <atomic>

#include "app/application.h"
#include "platform/known_folders.h"
#include "services/desktop_app_manager/manager_store.h"
#include "services/desktop_app_manager/win_engine/system_engine.h"

namespace quvix::services::desktop_app_manager {

detail::ManagerSetup& detail::manager_setup() {
    static ManagerSetup setup;
    return setup;
}

// Every key always written, an absent text as null.
Json config_health_json(const ConfigHealthReport& report) {
    static const core::codec::RecordCodec<ConfigHealthReport> codec = [] {
        using R = ConfigHealthReport;
        const auto status = [](ConfigLoadState R::*member) {
            return [member](const R& r) -> std::optional<Json> { return Json(config_load_state_name(r.*member)); };
        };
        core::codec::RecordCodec<R> c("ConfigHealthReport");
        c.custom("settingsStatus", core::codec::Presence::Required, nullptr, status(&R::settings_status))
            .custom("provenanceStatus", core::codec::Presence::Required, nullptr, status(&R::provenance_status))
            .optional("unknownSource", &R::unknown_source)
            .optional("detail", &R::detail)
            .required("settingsBackupAvailable", &R::settings_backup_available)
            .required("provenanceBackupAvailable", &R::provenance_backup_available);
        return c;
    }();
    return codec.write(report);
}

ConfigHealthReport build_config_health_report(const SettingsLoad& settings, const ProvenanceLoadReport& provenance) {
    ConfigHealthReport r;
    r.settings_status = settings.state;
    r.provenance_status = provenance.state;
    r.unknown_source = settings.warning;
    std::string detail;
    for (const auto* message : {&settings.message, &provenance.message}) {
        if (!*message) continue;
        if (!detail.empty()) detail += "；";
        detail += **message;
    }
    if (!detail.empty()) r.detail = std::move(detail);
    return r;
}

void refresh_config_backup_flags(ConfigHealthReport& r) {
    auto settings = manager_settings_path();
    auto provenance = manager_provenance_path();
    r.settings_backup_available = settings && backup_file_exists(*settings);
    r.provenance_backup_available = provenance && backup_file_exists(*provenance);
}

ConfigHealthReport current_config_health() {
    // Settings first, then provenance: their log lines come in this order (an argument list
    // would leave the order to the compiler).
    const auto settings = load_manager_settings();
    const auto provenance = load_provenance();
    auto report = build_config_health_report(settings, provenance);
    refresh_config_backup_flags(report);
    return report;
}

ManagerError lock_error_to_manager_error(const OperationLockError& error) {
    return ManagerError::operation_busy(error.display());
}

bool desktop_operation_blocks_exit(app::Application& app) {
    auto* state = app.try_state<ManagerState>();
    return state && state->operation_lock->is_operation_lock_busy();
}

bool refuse_exit_during_desktop_operation(app::Application& app) {
    if (!desktop_operation_blocks_exit(app)) return false;
    try {
        app.events().emit("desktop-client-exit-blocked", Json(nullptr));
    } catch (const std::exception&) {
        // The exit stays refused whether or not the page heard of it.
    }
    return true;
}

bool test_windows_host_requested() {
    auto home = platform::env_var_lossy("QUVIX_TEST_HOME");
    return home && !home->empty() && platform::env_var_lossy("QUVIX_TEST_DESKTOP_HOST") == "windows";
}

namespace {

// Set during static initialisation of the stand-in's unit, read afterwards.
constinit std::atomic<TestWindowsEngineMaker> g_test_windows_engine{nullptr};

std::shared_ptr<WindowsEngine> requested_test_windows_engine() {
    auto make = g_test_windows_engine.load();
    return make && test_windows_host_requested() ? make() : nullptr;
}

} // namespace

void offer_test_windows_engine(TestWindowsEngineMaker make) { g_test_windows_engine.store(make); }

std::shared_ptr<ManagerState> build_manager_state(OperationLock::Clock clock) {
    auto state = std::make_shared<ManagerState>();
    state->platform = detect_platform();
    if (auto stand_in = requested_test_windows_engine()) {
        state->platform = make_platform_info(platform::HostOs::Windows, platform::HostArch::X64);
        state->engine = std::move(stand_in);
    } else if (state->platform.os == platform::HostOs::Windows) {
        // A Windows host installs through Windows PowerShell and the system's curl.
        state->engine = std::make_shared<win_engine::SystemWindowsEngine>(win_engine::default_system_engine_config());
    } else if (state->platform.os == platform::HostOs::Macos) {
        state->mac_engine = std::make_shared<PortableMacEngine>();
    }
    state->default_mirror_base = std::string(kDefaultMirrorBase);
    // Both files are read once at start-up, so that a broken or recovered one is logged before
    // the first command asks.
    state->config_health.replace(current_config_health());
    state->default_source_urls = source_urls_from_base(state->default_mirror_base);
    if (!clock) {
        auto& setup = detail::manager_setup();
        std::lock_guard lock(setup.mutex);
        clock = setup.lock_clock;
    }
    state->operation_lock = OperationLock::open_operation_lock(manager_lock_file_path(), std::move(clock));
    return state;
}

void set_manager_data_dir(std::filesystem::path dir) { (void)set_manager_data_dir_override(std::move(dir)); }

void set_codex_home_resolver(std::function<std::filesystem::path()> resolver) {
    auto& setup = detail::manager_setup();
    std::lock_guard lock(setup.mutex);
    if (!setup.codex_home) setup.codex_home = std::move(resolver);
}

std::optional<std::filesystem::path> resolve_codex_home() {
    std::function<std::filesystem::path()> resolver;
    {
        auto& setup = detail::manager_setup();
        std::lock_guard lock(setup.mutex);
        resolver = setup.codex_home;
    }
    if (!resolver) return std::nullopt;
    return resolver();
}

Result<std::shared_ptr<ManagerState>> new_desktop_app_manager_state() { return build_manager_state(); }

} // namespace quvix::services::desktop_app_manager
