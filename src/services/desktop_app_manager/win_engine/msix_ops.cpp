#include "services/desktop_app_manager/win_engine/msix_ops.h"

#include <algorithm>
#include <chrono>

#include <spdlog/spdlog.h>

#include "core/codec/json.h"
#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "platform/app_activation.h"
#include "services/desktop_app_manager/win_engine/app_version.h"
#include "services/desktop_app_manager/win_engine/msix_manifest.h"
#include "services/desktop_app_manager/win_engine/msix_scripts.h"
#include "services/desktop_app_manager/win_engine/portable_ops.h"
#include "services/desktop_app_manager/win_engine/update_release.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace fs = std::filesystem;
namespace {

auto msix_ops_log() { return core::log::log_target("codex_win_engine::sys"); }

std::vector<std::string> split_comma_list(std::string_view text) {
    std::vector<std::string> out;
    while (true) {
        const auto comma = text.find(',');
        const auto piece = trim_unicode_white_space(text.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

std::string join_list(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

bool json_true(const Json& doc, const char* key) {
    if (!doc.is_object()) return false;
    const auto it = doc.find(key);
    return it != doc.end() && it->is_boolean() && it->get<bool>();
}

std::string json_text(const Json& doc, const char* key) {
    if (!doc.is_object()) return {};
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

std::optional<InstalledWindowsCodex> detect_installed_windows_codex(PowerShellScriptRunner& runner,
                                                                    const fs::path& portable_dir) {
    auto output = run_powershell_query(runner, PowerShellScriptKind::Detection, detection_script());
    if (output && !output->empty()) {
        if (auto record = read_installed_windows_codex(*output)) {
            record->installed_at = file_modified_unix_secs(core::text::path_from_text(record->path));
            return prefer_app_payload_version(std::move(*record));
        }
    }
    return inspect_codex_install_dir(portable_dir);
}

EngineResult<std::optional<std::string>> get_registered_msix_full_name(PowerShellScriptRunner& runner) {
    auto output = run_powershell_query(runner, PowerShellScriptKind::RegisteredFullName, registered_full_name_script());
    if (!output) return std::unexpected(output.error());
    if (output->empty() || *output == "null") return std::optional<std::string>();
    // The reader's own words, what it met included ("invalid type: integer `5`, expected a
    // string at line 1 column 1").
    auto text = core::codec::read_text_as<std::string>(*output);
    if (!text)
        return engine_error(WinEngineErrorKind::Io, "parse registered MSIX package full name: " + text.error().text());
    const auto name = trim_unicode_white_space(*text);
    if (name.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::string(name));
}

FrameworkPrecheckResult precheck_msix_dependencies(PowerShellScriptRunner& runner, const fs::path& msix) {
    auto dependencies = read_msix_dependencies(msix);
    if (!dependencies) {
        const auto text = fmt_win_engine_error(dependencies.error());
        msix_ops_log()->warn("MSIX dependency precheck could not read manifest error={}", text);
        return {{}, "could not read staged MSIX dependencies: " + text, false, true};
    }
    const auto frameworks = select_framework_dependencies(*dependencies);
    if (frameworks.empty()) {
        msix_ops_log()->info("MSIX dependency precheck completed missing=[]");
        return {{}, "", true, true};
    }
    std::optional<std::string> arch;
    if (auto identity = read_msix_manifest(msix)) arch = identity->processor_architecture;
    const FrameworkPrecheckResult undetermined{
        {}, "framework dependency probe could not run; proceeding with sideload", false, true};
    auto output = run_powershell_query(runner, PowerShellScriptKind::FrameworkPrecheck,
                                       framework_precheck_script(frameworks, arch));
    if (!output) return undetermined;
    auto document = read_single_json_document(*output);
    if (!document) return undetermined;
    FrameworkPrecheckResult result{split_comma_list(json_text(*document, "missing")), "", true, true};
    if (!result.missing.empty()) {
        msix_ops_log()->warn("MSIX dependency precheck missing frameworks missing={}", join_list(result.missing));
        result.message = "required framework packages are not installed: " + join_list(result.missing);
        result.ok = false;
    }
    return result;
}

EngineResult<MsixSideloadReport> sideload_msix_package(PowerShellScriptRunner& runner, const fs::path& msix,
                                                       const std::string& target_moniker,
                                                       const std::function<void()>& on_recovery_ambiguous,
                                                       const BeforeDeploy& before_deploy,
                                                       const ReleaseOptions& release) {
    msix_ops_log()->info("MSIX sideload start path={}", core::text::path_to_utf8(msix));
    // Held until this call returns, on every path, so the paused services start again.
    std::optional<RestoreSignalGuard> restore;
    if (auto conflict = probe_offline_appx_conflict(runner, target_moniker)) {
        auto released =
            release_windows_update_conflict(runner, *conflict, target_moniker, on_recovery_ambiguous, release);
        if (!released) return std::unexpected(released.error());
        restore.emplace(std::move(*released));
    }
    const std::string script = sideload_script(msix);
    if (before_deploy)
        if (auto ready = before_deploy(); !ready) return std::unexpected(ready.error());
    auto output = runner.run_powershell(PowerShellScriptKind::Sideload, script, kPowerShellChangeDeadline);
    if (!output)
        return engine_error(WinEngineErrorKind::Install,
                            "run Add-AppxPackage: " + powershell_error_text(output.error()));
    auto report = read_msix_sideload_report(*output);
    if (!report) return engine_error(WinEngineErrorKind::Install, "parse Add-AppxPackage result: " + report.error());
    if (report->installed) report->installed = prefer_app_payload_version(std::move(*report->installed));
    if (report->success)
        msix_ops_log()->info("MSIX sideload completed path={}", core::text::path_to_utf8(msix));
    else
        msix_ops_log()->error("MSIX sideload failed path={} error={}", core::text::path_to_utf8(msix), report->message);
    return std::move(*report);
}

Json msix_health_report_json(const MsixHealthReport& r) {
    static const core::codec::RecordCodec<MsixHealthReport> codec = [] {
        using R = MsixHealthReport;
        core::codec::RecordCodec<R> c("MsixHealthReport");
        c.required("healthy", &R::healthy)
            .required("verified", &R::verified)
            .required("packageRegistered", &R::packageRegistered)
            .required("status", &R::status)
            .required("statusOk", &R::statusOk)
            .required("aumidResolved", &R::aumidResolved)
            .required("missingDependencies", &R::missingDependencies)
            .required("activationOk", &R::activationOk)
            .required("failureKind", &R::failureKind)
            .required("reason", &R::reason);
        return c;
    }();
    return codec.write(r);
}

namespace {

// A probe that could not tell may have left the app it started running: its processes are
// closed so that the portable fallback or a removal meets no open files.
void best_effort_close_msix_codex(PowerShellScriptRunner& runner, const MsixSystemSeams& seams) {
    if (auto closed = close_msix_codex_processes(runner, seams, 15); !closed)
        msix_ops_log()->warn("best-effort MSIX process cleanup after probe failed error={}",
                             fmt_win_engine_error(closed.error()));
}

} // namespace

MsixHealthReport check_msix_health(PowerShellScriptRunner& runner, const MsixSystemSeams& seams, bool keep_running) {
    msix_ops_log()->info("MSIX health check start");
    auto cleanup = [&] { best_effort_close_msix_codex(runner, seams); };
    auto output = runner.run_powershell(PowerShellScriptKind::HealthCheck, health_check_script(keep_running),
                                        kPowerShellHealthDeadline);
    if (!output && output.error().kind == PowerShellError::Kind::TimedOut) {
        msix_ops_log()->info("MSIX health check result healthy=false status=timeout kind={}",
                             output.error().stalled ? "Stall" : "Total");
        cleanup();
        return {false, true, true,  "timeout", false,
                false, {},   false, "timeout", "health probe timed out; routed to portable fallback"};
    }
    std::optional<Json> document;
    if (output)
        if (auto parsed = read_single_json_document(*output)) document = std::move(*parsed);
    if (!document) {
        msix_ops_log()->info("MSIX health check result healthy=false status=probe-failed");
        cleanup();
        return {false, false, true,  "probe-failed", false,
                false, {},    false, "probe-failed", "health probe could not run; routed to portable fallback"};
    }
    MsixHealthReport r;
    r.verified = true;
    r.packageRegistered = json_true(*document, "packageRegistered");
    r.statusOk = json_true(*document, "statusOk");
    r.status = json_text(*document, "status");
    r.aumidResolved = json_true(*document, "aumidResolved");
    r.missingDependencies = split_comma_list(json_text(*document, "missingDependencies"));
    r.activationOk = json_true(*document, "activationOk");
    const std::string kind = json_text(*document, "failureKind");
    const std::string detail = json_text(*document, "activationDetail");
    if (!r.packageRegistered) {
        r.failureKind = "not-registered";
        r.reason = "the package is not registered after install";
    } else if (!r.statusOk) {
        r.failureKind = "status-bad";
        r.reason = "package status is " + r.status;
    } else if (!r.aumidResolved) {
        r.failureKind = "aumid-unresolved";
        r.reason = "could not resolve the app entry (AUMID)";
    } else if (!r.missingDependencies.empty()) {
        r.failureKind = "missing-dependencies";
        r.reason = "missing framework dependencies: " + join_list(r.missingDependencies);
    } else if (r.activationOk) {
        r.healthy = true;
    } else {
        r.failureKind = kind.empty() ? "activation-failed" : kind;
        r.reason =
            detail.empty() ? "package failed real activation / liveness check" : "package activation failed: " + detail;
    }
    msix_ops_log()->info("MSIX health check result healthy={} status={} failure_kind={}", r.healthy, r.status,
                         r.failureKind);
    return r;
}

EngineResult<MsixRemoveReport> remove_msix_package(PowerShellScriptRunner& runner) {
    msix_ops_log()->info("remove MSIX package package={}", kCodexPackageName);
    auto output = runner.run_powershell(PowerShellScriptKind::Removal, removal_script(), kPowerShellChangeDeadline);
    if (!output)
        return engine_error(WinEngineErrorKind::Install,
                            "run Remove-AppxPackage: " + powershell_error_text(output.error()));
    auto report = read_msix_remove_report(*output);
    if (!report) return engine_error(WinEngineErrorKind::Install, "parse Remove-AppxPackage result: " + report.error());
    if (report->success)
        msix_ops_log()->info("remove MSIX package completed package={}", kCodexPackageName);
    else
        msix_ops_log()->error("remove MSIX package failed package={} error={}", kCodexPackageName, report->message);
    return std::move(*report);
}

std::vector<std::string> remote_debugging_args(std::uint16_t port) {
    return {"--remote-debugging-address=127.0.0.1", "--remote-debugging-port=" + std::to_string(port)};
}

EngineResult<void> launch_msix_codex(PowerShellScriptRunner& runner, const MsixSystemSeams& seams,
                                     const InstalledWindowsCodex& installed, const LaunchOptions& options,
                                     const MsixActivator& activate) {
    if (installed.source == "portable") {
        const auto exe = find_portable_entry_executable(core::text::path_from_text(installed.path));
        if (!exe)
            return engine_error(WinEngineErrorKind::Io,
                                "no app entry executable (ChatGPT.exe / Codex.exe) in " + installed.path);
        platform::SpawnOptions command;
        command.program = *exe;
        if (options.disable_updater) command.env_set["CODEX_SPARKLE_ENABLED"] = "false";
        if (options.remote_debugging_port) command.args = remote_debugging_args(*options.remote_debugging_port);
        // The user's Codex window must stay open when this program quits.
        command.outlives_program = true;
        auto outcome = seams.spawn_and_wait(std::move(command), std::chrono::seconds(3));
        if (!outcome)
            return engine_error(WinEngineErrorKind::Io, "launch Codex: " + child_run_error_text(outcome.error()));
        if (!outcome->running)
            return engine_error(WinEngineErrorKind::Io,
                                "Codex exited immediately after launch (exit=" +
                                    (outcome->exit_code ? std::to_string(*outcome->exit_code) : std::string("signal")) +
                                    ")");
        leave_running(std::move(outcome->child));
        return {};
    }
    if (options.disable_updater)
        msix_ops_log()->debug("launching MSIX Codex with updater disabled via persisted user environment");
    if (!options.remote_debugging_port) {
        auto output = runner.run_powershell(PowerShellScriptKind::Launch, launch_script(), kPowerShellQueryDeadline);
        if (!output) return std::unexpected(powershell_install_error(output.error()));
        return {};
    }
    if (!installed.package_family_name)
        return engine_error(WinEngineErrorKind::Io, "MSIX Codex has no package family name for activation");
    auto output =
        runner.run_powershell(PowerShellScriptKind::AppEntryQuery,
                              app_entry_query_script(*installed.package_family_name), kPowerShellQueryDeadline);
    if (!output) return std::unexpected(powershell_install_error(output.error()));
    auto entry = read_registered_msix_app(*output);
    if (!entry) return engine_error(WinEngineErrorKind::Io, "parse registered MSIX app entry: " + entry.error());
    if (!core::text::eq_ignore_ascii_case(entry->packageFamilyName, *installed.package_family_name))
        return engine_error(WinEngineErrorKind::Io, "registered MSIX package family changed: expected " +
                                                        *installed.package_family_name + ", got " +
                                                        entry->packageFamilyName);
    const auto app_id = trim_unicode_white_space(entry->appId);
    if (app_id.empty()) return engine_error(WinEngineErrorKind::Io, "registered MSIX app entry has no application id");
    const auto args = remote_debugging_args(*options.remote_debugging_port);
    if (!activate)
        return engine_error(WinEngineErrorKind::Io,
                            "activate MSIX Codex with arguments: application activation is not available here");
    return activate(entry->packageFamilyName + "!" + std::string(app_id), args[0] + " " + args[1]);
}

MsixActivator platform_msix_activator() {
    return [](const std::string& aumid, const std::string& arguments) -> EngineResult<void> {
        auto activated = platform::activate_packaged_app(aumid, arguments);
        if (activated) {
            msix_ops_log()->debug("activated MSIX Codex with arguments pid={}", *activated);
            return {};
        }
        using Step = platform::AppActivationFailure::Step;
        const auto& failure = activated.error();
        switch (failure.step) {
        case Step::InitializeCom:
            return engine_error(WinEngineErrorKind::Io, "initialize COM for MSIX activation: " + failure.detail);
        case Step::CreateManager:
            return engine_error(WinEngineErrorKind::Io, "create application activation manager: " + failure.detail);
        case Step::Activate:
        case Step::Unsupported:
            break;
        }
        return engine_error(WinEngineErrorKind::Io, "activate MSIX Codex with arguments: " + failure.detail);
    };
}

EngineResult<void> close_msix_codex_processes(PowerShellScriptRunner& runner, const MsixSystemSeams& seams, int grace) {
    auto output = runner.run_powershell(PowerShellScriptKind::InstallLocation, install_location_script(),
                                        kPowerShellQueryDeadline);
    if (!output) {
        msix_ops_log()->warn("close MSIX Codex processes: could not resolve install location error={}",
                             powershell_error_text(output.error()));
        return {};
    }
    if (output->empty() || *output == "no-package" || *output == "no-location") return {};
    return seams.close_processes(grace, core::text::path_from_text(*output));
}

EngineResult<bool> check_portable_health(const MsixSystemSeams& seams, const fs::path& install_root, bool process_check,
                                         bool relaunch,
                                         const std::function<EngineResult<bool>(const fs::path&)>& any_running) {
    const auto exe = find_portable_entry_executable(install_root);
    if (!exe)
        return engine_error(WinEngineErrorKind::Install,
                            "portable health check failed: no app entry executable (ChatGPT.exe / Codex.exe) in " +
                                core::text::path_to_utf8(install_root));
    if (!process_check) return false;
    platform::SpawnOptions command;
    command.program = *exe;
    // No working folder of its own: the test launch starts the application as the user's
    // launch does, so what passes here is what the user will meet.

    // A relaunch is the user's application from then on; a test instance stays ours and is
    // ended with its owner.
    command.outlives_program = relaunch;
    auto outcome = seams.spawn_and_wait(std::move(command), std::chrono::seconds(3));
    if (!outcome)
        return engine_error(WinEngineErrorKind::Install,
                            "portable health check launch failed: " + child_run_error_text(outcome.error()));
    if (!outcome->running)
        return engine_error(WinEngineErrorKind::Install,
                            "portable health check failed: entry executable exited immediately after launch (exit=" +
                                (outcome->exit_code ? std::to_string(*outcome->exit_code) : std::string("signal")) +
                                ")");
    if (relaunch) {
        leave_running(std::move(outcome->child));
        return true;
    }
    // The test instance is ours: it is closed like any process under the root (asked through
    // its windows first, forced after the grace), and the handle is dropped (ending what is
    // left of it) only after that.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(until - std::chrono::steady_clock::now());
        const int grace = left.count() < 1 ? 1 : static_cast<int>(std::min<std::int64_t>(left.count(), 5));
        if (auto closed = seams.close_processes(grace, install_root); !closed) return std::unexpected(closed.error());
        auto running = any_running(install_root);
        if (!running) return std::unexpected(running.error());
        if (!*running) return false;
    }
    return engine_error(WinEngineErrorKind::Install,
                        "portable health check cleanup failed: Codex is still running from " +
                            core::text::path_to_utf8(install_root));
}

} // namespace quvix::services::desktop_app_manager::win_engine
