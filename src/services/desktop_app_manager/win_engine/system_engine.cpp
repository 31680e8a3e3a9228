/*
 * Joins the engine's free functions to the manager's interface, whose errors are plain strings.
 * The constructor fills the empty callbacks in m_config, and the methods take their runner,
 * process control and file access from there, so a caller can replace each of them. msix_seams and
 * shell_seams bundle these callbacks anew for each call. Engine errors become text through
 * as_text, but an error raised by the caller's own callback during a sideload or a portable
 * install is given back in its original words.
 */
#include "services/desktop_app_manager/win_engine/system_engine.h"

#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "platform/known_folders.h"
#include "services/desktop_app_manager/source_rules.h"
#include "services/desktop_app_manager/win_engine/app_version.h"
#include "services/desktop_app_manager/win_engine/capability.h"
#include "services/desktop_app_manager/win_engine/package_digest.h"
#include "services/desktop_app_manager/win_engine/portable_msix_install.h"
#include "services/desktop_app_manager/win_engine/portable_uninstall.h"
#include "services/desktop_app_manager/win_engine/powershell_process.h"
#include "services/desktop_app_manager/win_engine/staged_verification.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace fs = std::filesystem;
namespace {

auto system_engine_log() { return core::log::log_target("codex_win_engine::sys"); }

// The largest package the manager downloads when the manifest names no size.
constexpr std::uint64_t kMaxPackageBytes = 2147483648ull;
// Must stay equal to the start of the note that the purge writes, because purge_codex_user_data
// below cuts the folder's path out of that note.
constexpr std::string_view kMovedAsideNote = "User data was moved aside to ";

// Gives a std::unexpected and not a string, so methods with different value types can return it
// directly.
std::unexpected<std::string> as_text(const WinEngineError& error) {
    return std::unexpected(fmt_win_engine_error(error));
}

// An empty variable counts as unset, which is what PortableShellSeams asks of its env callback.
std::optional<std::string> env_value(std::string_view name) {
    auto value = platform::env_var_lossy(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

} // namespace

AuthenticodeExpectation default_signer_expectation() { return AuthenticodeExpectation{}; }

// Sets only the runner and the environment lookup; the constructor supplies the process callbacks
// that are still empty.
SystemEngineConfig default_system_engine_config() {
    SystemEngineConfig config;
    config.powershell = std::make_shared<ProcessPowerShellScriptRunner>();
    config.env = env_value;
    return config;
}

// Only empty members are filled, so a config may replace a single callback and keep the platform's
// for the rest. Later methods call these members without testing them and rely on this step.
SystemWindowsEngine::SystemWindowsEngine(SystemEngineConfig config) : m_config(std::move(config)) {
    if (!m_config.powershell) m_config.powershell = std::make_shared<ProcessPowerShellScriptRunner>();
    if (!m_config.env) m_config.env = env_value;
    // Has to come before close_processes is filled: the closure below copies native_close, and
    // would otherwise hold an empty function. A close_processes given by the config is kept and
    // does not use native_close here.
    if (!m_config.native_close) m_config.native_close = platform_install_close();
    if (!m_config.close_processes) {
        m_config.close_processes = [close = m_config.native_close](int grace, const fs::path& dir) {
            return close_install_folder_processes(close, grace, dir);
        };
    }
    if (!m_config.any_running) m_config.any_running = win_engine::find_running_install_processes;
    if (!m_config.spawn_and_wait) m_config.spawn_and_wait = spawn_and_wait_bounded;
    if (!m_config.activate) m_config.activate = platform_msix_activator();
}

// The values are matched by position, so their order must follow the fields of MsixSystemSeams.
MsixSystemSeams SystemWindowsEngine::msix_seams() { return {m_config.close_processes, m_config.spawn_and_wait}; }

PortableShellSeams SystemWindowsEngine::shell_seams() {
    PortableShellSeams seams;
    seams.close_processes = m_config.close_processes;
    // The closure holds its own shared pointer to the runner and not `this`, so the seams stay
    // usable when they are copied into other callbacks, as the portable install does.
    auto runner = m_config.powershell;
    seams.run_powershell = [runner](const std::string& script) -> EngineResult<std::string> {
        auto output = run_portable_powershell(*runner, script);
        // The portable scripts change the system, so their failures are reported in the Install
        // case, not in the Capability case of queries.
        if (!output) return std::unexpected(powershell_install_error(output.error()));
        return std::move(*output);
    };
    seams.env = m_config.env;
    seams.now = m_config.now;
    seams.fs = m_config.fs;
    return seams;
}

std::expected<void, std::string> SystemWindowsEngine::close_managed_install_processes(int wait_seconds,
                                                                                      const fs::path& dir) {
    if (auto closed = m_config.close_processes(wait_seconds, dir); !closed) return as_text(closed.error());
    return {};
}

std::expected<std::string, std::string> SystemWindowsEngine::fetch_windows_text(const std::string& url,
                                                                                const CurlProxy& proxy) {
    // The win_engine:: prefix is needed here and in the methods below: inside the class the bare
    // name finds the member first and hides the free function.
    auto text = win_engine::fetch_windows_text(url, proxy, m_config.curl_text);
    if (!text) return as_text(text.error());
    return std::move(*text);
}

win_engine::WindowsCapabilityReport SystemWindowsEngine::probe_windows_capabilities() {
    return win_engine::probe_windows_capabilities(*m_config.powershell);
}

std::expected<void, std::string>
SystemWindowsEngine::download_windows_package(const std::string& url, const fs::path& target, std::uint64_t size_limit,
                                              const CurlProxy& proxy, const DownloadProgressCallback& progress) {
    // A limit of 0 means that no size is known and gives the 2147483648 byte ceiling; any other
    // value, such as 1000, is passed on as it is.
    auto downloaded = win_engine::download_windows_package(url, target, size_limit ? size_limit : kMaxPackageBytes,
                                                           proxy, progress, m_config.curl_download);
    if (!downloaded) return as_text(downloaded.error());
    return {};
}

std::expected<std::string, std::string> SystemWindowsEngine::compute_file_sha256(const fs::path& path) {
    // Without the prefix this would call itself with the same argument and never end.
    auto digest = win_engine::compute_file_sha256(path);
    if (!digest) return as_text(digest.error());
    return std::move(*digest);
}

std::expected<StagedPackageVerdict, std::string>
SystemWindowsEngine::verify_staged_package(const fs::path& staged, const WindowsRelease& release) {
    const std::string arch = release.package_architecture();
    // A release that names no architecture gives no expectation, rather than an empty text that
    // would be compared with the package.
    const std::optional<std::string> expected_arch = arch.empty() ? std::nullopt : std::optional<std::string>(arch);
    auto check =
        check_staged_package(staged, release.package_version, expected_arch, *m_config.powershell, m_config.signer);
    // An error means that the check could not be made. A package that was checked and turned down
    // is a successful return with verdict.refusal set, so callers must test both.
    if (!check) return as_text(check.error());
    StagedPackageVerdict verdict;
    verdict.authenticode = authenticode_report_json(check->authenticode);
    // Null when the check stopped before an identity was read, that is, at the signature or at an
    // unreadable manifest.
    verdict.identity = check->identity ? msix_package_identity_json(*check->identity) : Json(nullptr);
    verdict.identity_verified = check->identity_verified;
    verdict.refusal = check->refusal;
    return verdict;
}

// An empty list has two meanings: nothing is missing, or the check could not tell. In both cases
// the caller has no reason to leave the MSIX route.
std::vector<std::string> SystemWindowsEngine::precheck_msix_dependencies(const fs::path& staged) {
    auto result = win_engine::precheck_msix_dependencies(*m_config.powershell, staged);
    // Only a missing framework that was really established routes to the portable build.
    if (result.determined && !result.ok) return result.missing;
    return {};
}

std::expected<MsixSideloadReport, std::string>
SystemWindowsEngine::sideload_msix_package(const fs::path& staged, const std::string& target_moniker,
                                           const std::function<std::expected<void, std::string>()>& before_deploy,
                                           const std::function<void()>& on_recovery_ambiguous) {
    // The core's own step before the deployment keeps its text unchanged.
    std::optional<std::string> deploy_error;
    // The engine calls the last argument as its step before deployment. It wraps the caller's
    // plain text in an Install error, since the engine knows only its own error type, and keeps
    // the bare text in deploy_error.
    auto report = win_engine::sideload_msix_package(
        *m_config.powershell, staged, target_moniker, on_recovery_ambiguous, [&]() -> EngineResult<void> {
            // An empty callback means there is nothing to prepare, and calling it would throw.
            if (!before_deploy) return {};
            if (auto ready = before_deploy(); !ready) {
                deploy_error = ready.error();
                return engine_error(WinEngineErrorKind::Install, ready.error());
            }
            return {};
        });
    // When the step failed, its own text wins over whatever error the engine returned. If it said
    // "disk full", the caller gets exactly that, without what fmt_win_engine_error would make of
    // it.
    if (!report) return std::unexpected(deploy_error ? *deploy_error : fmt_win_engine_error(report.error()));
    return std::move(*report);
}

// Has no error channel: an unhealthy result is told by the flag and the reason, and the whole
// report goes along as JSON.
MsixHealthCheck SystemWindowsEngine::check_msix_health(bool was_running) {
    const auto report = win_engine::check_msix_health(*m_config.powershell, msix_seams(), was_running);
    return MsixHealthCheck{report.healthy, report.reason, msix_health_report_json(report)};
}

// Asks the callback from the config, the same one the portable health check gets, so both see the
// same answer to what is running.
std::expected<bool, std::string> SystemWindowsEngine::find_running_install_processes(const fs::path& dir) {
    auto running = m_config.any_running(dir);
    if (!running) return as_text(running.error());
    return *running;
}

std::expected<void, std::string> SystemWindowsEngine::close_msix_codex_processes(int wait_seconds) {
    if (auto closed = win_engine::close_msix_codex_processes(*m_config.powershell, msix_seams(), wait_seconds); !closed)
        return as_text(closed.error());
    return {};
}

// The outer error means that the query failed, and it is logged here. A query that worked but gave
// no name is a success holding an empty optional, so callers must not treat the two alike.
std::expected<std::optional<std::string>, std::string> SystemWindowsEngine::registered_msix_full_name() {
    auto name = get_registered_msix_full_name(*m_config.powershell);
    if (!name) {
        system_engine_log()->warn("registered MSIX package full name unavailable error={}",
                                  fmt_win_engine_error(name.error()));
        return as_text(name.error());
    }
    return *name;
}

std::expected<desktop_app_manager::MsixRemoveReport, std::string> SystemWindowsEngine::remove_msix_package() {
    auto report = win_engine::remove_msix_package(*m_config.powershell);
    if (!report) return as_text(report.error());
    return *report;
}

// Gives the folder the home was moved to. An empty optional means there is no path to give: either
// nothing was moved, or no note has the expected form.
std::expected<std::optional<std::string>, std::string>
SystemWindowsEngine::purge_codex_user_data(const fs::path& codex_home) {
    std::vector<std::string> notes;
    auto moved = win_engine::purge_codex_user_data(codex_home, notes, shell_seams());
    if (!moved) return as_text(moved.error());
    if (!*moved) return std::optional<std::string>();
    // The engine names the folder only inside a note, so the path is what lies between the fixed
    // start and the final full stop. For "User data was moved aside to D:\old." the start is 29
    // characters of 36, which leaves 36 - 29 - 1 = 6, "D:\old". The start ends in a space, so a
    // note that also ends in a full stop has at least 30 characters and the subtraction cannot
    // wrap.
    for (const auto& note : notes)
        if (note.starts_with(kMovedAsideNote) && note.ends_with('.'))
            return std::optional<std::string>(
                note.substr(kMovedAsideNote.size(), note.size() - kMovedAsideNote.size() - 1));
    return std::optional<std::string>();
}

std::expected<std::vector<std::string>, std::string> SystemWindowsEngine::remove_portable_shell_entries() {
    // Passing false and no home leaves the user's data alone. Only the notes are handed up, and
    // the result is always a value, so a caller learns of trouble from the notes or not at all.
    return win_engine::remove_portable_shell_entries(false, std::nullopt, shell_seams()).notes;
}

std::expected<void, std::string>
SystemWindowsEngine::launch_msix_codex(const desktop_app_manager::InstalledWindowsCodex& installed,
                                       bool self_updates_disabled) {
    // The activator was filled by the constructor if the config had none, so the launch always
    // receives a callable one.
    auto launched =
        win_engine::launch_msix_codex(*m_config.powershell, msix_seams(), installed,
                                      LaunchOptions{std::nullopt, self_updates_disabled}, m_config.activate);
    if (!launched) return as_text(launched.error());
    return {};
}

std::optional<desktop_app_manager::InstalledWindowsCodex>
SystemWindowsEngine::inspect_codex_install_dir(const fs::path& dir) {
    return win_engine::inspect_codex_install_dir(dir);
}

std::optional<desktop_app_manager::InstalledWindowsCodex>
SystemWindowsEngine::detect_installed_windows_codex(const fs::path& root) {
    return win_engine::detect_installed_windows_codex(*m_config.powershell, root);
}

std::uint64_t SystemWindowsEngine::pack_windows_package_version(std::string_view version) {
    return win_engine::pack_windows_package_version(version);
}

// Builds the callbacks the portable install runs on, forwards its events to the observer and
// reshapes its report. The observer can stop the install by returning an error, and must not be
// empty because it is called without a test.
std::expected<PortableInstallResult, std::string>
SystemWindowsEngine::install_portable_codex_from_msix(const fs::path& staged, const fs::path& install_root,
                                                      bool was_running, const PortableInstallObserver& observer) {
    PortableInstallSeams seams;
    seams.close_processes = m_config.close_processes;
    // Copied into the health callback by value, as any_running is, so that callback does not reach
    // back into this object.
    auto system = msix_seams();
    auto any_running = m_config.any_running;
    seams.check_health = [system, any_running](const fs::path& root, bool process_check, bool relaunch) {
        return check_portable_health(system, root, process_check, relaunch, any_running);
    };
    // One bundle serves both the shortcut and the uninstall entry; each closure keeps its own
    // copy.
    auto shell = shell_seams();
    seams.create_shortcut = [shell](const fs::path& root) { return create_portable_start_menu_shortcut(root, shell); };
    seams.create_uninstall_entry = [shell](const fs::path& root, const std::string& version, std::uint64_t size_kib) {
        return create_portable_uninstall_entry(root, version, size_kib, shell);
    };
    seams.read_installed_version = [](const fs::path& root) { return read_app_payload_version(root); };
    seams.new_install_id = random_install_id;
    seams.fs = m_config.fs;
    // A journal failure that ends the install as it is comes back in the core's own words.
    std::optional<std::string> journal_error;
    auto installed = win_engine::install_portable_codex_from_msix(
        staged, install_root, true, was_running,
        [&](const PortableInstallEvent& event) -> EngineResult<void> {
            // The text is kept aside and also returned as an Install error, so that the end of the
            // install can be compared with it.
            if (auto recorded = observer(event); !recorded) {
                journal_error = recorded.error();
                return engine_error(WinEngineErrorKind::Install, recorded.error());
            }
            return {};
        },
        seams);
    if (!installed) {
        // Unlike the sideload above, a failed observer does not decide the outcome by itself. Its
        // bare text is returned only if the install ended with that very error; if it ended with a
        // different one, that one is formatted and returned.
        if (journal_error && installed.error() == WinEngineError{WinEngineErrorKind::Install, *journal_error})
            return std::unexpected(*journal_error);
        return as_text(installed.error());
    }
    // The fields are copied, not moved: braces are evaluated from left to right, and the JSON made
    // last still reads the complete report.
    return PortableInstallResult{installed->install_root, installed->backup_path, installed->notes,
                                 installed->relaunched, portable_install_report_json(*installed)};
}

std::expected<PortableUninstallResult, std::string>
SystemWindowsEngine::uninstall_portable_codex(const fs::path& install_path, bool purge_user_data,
                                              const std::optional<fs::path>& codex_home) {
    // The Codex home is the one the core's resolver gave, never a guess of this step's own.
    auto removed = win_engine::uninstall_portable_codex(install_path, purge_user_data, codex_home, shell_seams());
    if (!removed) return as_text(removed.error());
    PortableUninstallResult result;
    // Success only says that the engine returned a report instead of an error. What was really
    // removed is told by partial, the separate flags and the notes, so callers should show those
    // too.
    result.success = true;
    result.partial = removed->partial;
    result.install_root = removed->install_root;
    result.removed_files = removed->removed_files;
    result.removed_shortcut = removed->removed_shortcut;
    result.removed_uninstall_entry = removed->removed_uninstall_entry;
    result.purged_user_data = removed->purged_user_data;
    result.message = removed->message;
    result.notes = removed->notes;
    return result;
}

} // namespace quvix::services::desktop_app_manager::win_engine
