/*
 * Registers commands that detect, launch, install, update and remove desktop clients, report on
 * them, and set up VS Code. Bodies run off the caller through the blocking-task helpers, and those
 * that need the manager's state get it from a wrapper that looks it up per call. Detection is
 * shared: the status report, the diagnostics and the client actions go through one helper that
 * refuses a non-Windows host. A client action takes the operation guard first, then the install
 * slot, changes the client, detects again to verify, records the outcome, and releases the guard
 * before the slot.
 */
#include "commands/desktop_clients.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <optional>

#include "app/application.h"
#include "app/dispatch.h"
#include "app/events.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/text/time.h"
#include "core/text/unicode.h"
#include "platform/host_platform.h"
#include "platform/opener.h"
#include "services/desktop_app_manager/desktop_app_manager.h"
#include "services/desktop_app_manager/manager_commands.h"
#include "services/desktop_app_manager/manager_error.h"
#include "services/desktop_app_manager/win_engine/capability.h"
#include "services/desktop_clients/desktop_clients.h"
#include "services/desktop_clients/detection_runner.h"
#include "services/tools/tool_action_locks.h"
#include "services/tools/tool_locate.h"
#include "services/tools/windows_vscode.h"

namespace quvix::commands {
namespace {

namespace manager = services::desktop_app_manager;
namespace dc = services::desktop_clients;

constexpr const char* kNotSupportedHere = "Desktop clients are not supported on this platform";

// The error is a bare JSON string here, while dc_action_error produces a code and message record.
// Callers see both shapes, so keep each command on the one it already uses.
app::CommandOutcome dc_fail_text(std::string text) { return std::unexpected(Json(std::move(text))); }

app::CommandOutcome dc_action_error(std::string code, std::string message) {
    return std::unexpected(manager::manager_command_error_json({std::move(code), std::move(message)}));
}

// Asks the manager state's platform rather than the real host, so every check in a command follows
// whatever platform that state was built with.
bool windows_host(const manager::ManagerState& state) { return state.platform.os == platform::HostOs::Windows; }

std::string lower_platform_name(const manager::ManagerState& state) {
    return std::string(platform::host_os_name(state.platform.os));
}

// An architecture outside the two cases is reported as "unknown" instead of failing, so both
// reports can still be built on it.
std::string arch_name(const manager::ManagerState& state) {
    switch (state.platform.arch) {
    case platform::HostArch::X64:
        return "x86_64";
    case platform::HostArch::Arm64:
        return "aarch64";
    default:
        return "unknown";
    }
}

// With no recovery summary registered, a default one is reported, so the "recovery" key is present
// in both reports either way.
Json recovery_json(app::Application& app) {
    auto* recovery = app.try_state<manager::DesktopRecoverySummary>();
    return manager::recovery_summary_json(recovery ? recovery->summary : manager::InstallRecoverySummary{});
}

// Two conditions have to hold: the program could be started, and it exited with 0. A winget that
// starts but returns another code counts as unavailable.
bool winget_available(const dc::ProgramRunner& run) {
    auto probe = run("winget", {"--version"});
    return probe && probe->exit_code == 0;
}

// The run argument serves only the winget probe; the detection itself uses its own runner. The
// availability result is passed on as a flag, so a missing winget does not fail the call here.
std::expected<std::vector<dc::DesktopClientInfo>, std::string> detect(const manager::ManagerState& state,
                                                                      const dc::ProgramRunner& run) {
    if (!windows_host(state)) return std::unexpected(std::string(kNotSupportedHere));
    auto runner = dc::detection_runner();
    return dc::detect_desktop_clients(*runner, winget_available(run));
}

// The state is looked up when the command runs, not when it is registered, so registration may
// come before the state exists. A missing state ends in an error text naming the command, and the
// body is not entered.
template <class F> app::CommandBody with_manager(F body) {
    return [body = std::move(body)](app::CommandContext& ctx) -> app::CommandOutcome {
        auto* state = ctx.app.try_state<manager::ManagerState>();
        if (!state)
            return dc_fail_text("state not managed for field `state` on command `" + std::string(ctx.command) + "`");
        return body(ctx, *state);
    };
}

// A job that ends by throwing answers `join_prefix` followed by what it said (only that text
// when there is no prefix).
void add_blocking_task(app::CommandTable& table, const char* name, app::CommandBody body,
                       app::CommandInput input = app::CommandInput::Read, std::string join_prefix = {}) {
    table.add(app::CommandEntry{name, app::CommandKind::Task, input,
                                [body = std::move(body), join_prefix = std::move(join_prefix)](
                                    app::CommandContext& ctx) -> app::CommandOutcome {
                                    // The job borrows ctx and body by reference, which works
                                    // because the call returns the job's outcome and so has to
                                    // wait for it. A fire-and-forget call here would leave both
                                    // dangling.
                                    return app::run_blocking_command(ctx.app, join_prefix, [&] { return body(ctx); });
                                }});
}

// The Codex install status, then the desktop clients: a failed detection fails the whole report.
app::CommandOutcome build_client_manager_info(app::Application& app, manager::ManagerState& state) {
    if (!windows_host(state)) return dc_fail_text(kNotSupportedHere);
    auto codex = manager::win_status(state);
    // Only the message survives; the error's code is dropped because this command answers failures
    // as plain text.
    if (!codex) return dc_fail_text(manager::to_manager_command_error(codex.error()).message);
    auto clients = detect(state, dc::system_program_runner());
    if (!clients) return dc_fail_text(clients.error());
    return app::CommandOutcome(Json{{"platform", "windows"},
                                    {"arch", arch_name(state)},
                                    {"clients", dc::desktop_client_list_json(*clients)},
                                    {"codex", std::move(*codex)},
                                    {"recovery", recovery_json(app)}});
}

// The detected clients (or why they could not be detected) added to the report, which is then
// masked and written out.
std::string finish_client_diagnostics(const manager::ManagerState& state, Json base) {
    // The detection result goes in whole, error included, so a failed detection is part of the
    // report instead of ending it, unlike in build_client_manager_info.
    return dc::build_client_diagnostics_report(std::move(base), detect(state, dc::system_program_runner()),
                                               config::known_home_dir());
}

std::string collect_client_diagnostics(app::Application& app, manager::ManagerState& state) {
    // Settings, load state and backup flag come from this one load, so the report describes a
    // single moment of the configuration.
    auto load = manager::load_manager_settings();
    // For the proxy, only the mode and whether a custom URL is set are reported; the URL itself
    // stays out. An absent active or paused operation becomes an explicit null, so those keys do
    // not vanish.
    Json base{{"product", "QuvixHub"},
              {"version", QUVIX_VERSION},
              {"generatedAt",
               [] {
                   // RFC 3339 with the numeric zero offset the report names.
                   auto text = core::text::format_rfc3339_utc(
                       std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
                   // Swaps only the final character: a text ending in "12:00:00Z" comes out ending
                   // in "12:00:00+00:00". An empty text is left alone, since back() on it would be
                   // undefined.
                   if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
                   return text;
               }()},
              {"platform", lower_platform_name(state)},
              {"architecture", arch_name(state)},
              {"source", manager::update_source_name(load.settings.source)},
              {"customSource", load.settings.custom_url},
              {"proxyMode", manager::proxy_mode_name(load.settings.proxy_mode)},
              {"proxyConfigured", !load.settings.custom_proxy_url.empty()},
              {"installMode", load.settings.windows_install_mode},
              {"configHealth",
               Json{{"status", manager::config_load_state_name(load.state)}, {"backupAvailable", load.backup_exists}}},
              {"recovery", recovery_json(app)},
              {"operation", state.operation_lock->snapshot_active_operation().value_or(Json(nullptr))},
              {"pausedOperation", state.operation_lock->paused_operation_snapshot().value_or(Json(nullptr))}};
    return finish_client_diagnostics(state, std::move(base));
}

// The action body after both locks are held; a failure text on failure.
std::expected<void, std::string> execute_desktop_client_action(app::Application& app, manager::ManagerState& state,
                                                               const std::string& token, const std::string& id,
                                                               const std::string& action) {
    const auto run = dc::system_program_runner();
    // Launching changes nothing installed, so it returns before the phase change, the event and
    // the ambiguous mark. The caller still holds both locks and records its outcome.
    if (action == "launch") {
        auto clients = detect(state, run);
        if (!clients) return std::unexpected(clients.error());
        for (const auto& client : *clients) {
            if (client.id != id) continue;
            if (!client.launch_target) return std::unexpected(std::string("Client executable could not be located"));
            // This client's launch target is appended to the AppsFolder shell path and opened
            // through explorer.exe. For the others the target is itself the program to start.
            if (id == dc::kChatGptDesktop)
                return dc::launch_client("explorer.exe", {"shell:AppsFolder\\" + *client.launch_target});
            return dc::launch_client(*client.launch_target, {});
        }
        // Reached when no detected client has the id; the text matches the one for a client found
        // without a launch target.
        return std::unexpected(std::string("Client executable could not be located"));
    }
    // An operation the lock no longer holds as ours (reclaimed, poisoned) must not touch the
    // client: the page hears nothing and the action fails with the lock's text.
    if (auto phase = state.operation_lock->set_operation_phase(token, manager::OperationPhase::Committing); !phase)
        return std::unexpected(phase.error().display());
    app.events().emit("desktop-client-action", Json{{"id", id}, {"action", action}});
    // The mark has to precede the installer: from here until the caller records the outcome, an
    // interruption leaves the operation marked ambiguous, not as if nothing had been touched. If
    // marking fails, the client is not changed.
    if (auto marked = state.operation_lock->mark_operation_outcome_ambiguous(token); !marked)
        return std::unexpected(marked.error().display());
    if (auto applied = dc::apply_desktop_client_action(run, dc::select_desktop_client_installer, id, action); !applied)
        return applied;
    // A successful installer run is not taken as proof; the clients are detected afresh. If that
    // detection fails, the action fails too, even though the installer has already run.
    auto clients = detect(state, run);
    if (!clients) return std::unexpected(clients.error());
    // Install and update expect the client present, uninstall expects it gone. After an uninstall,
    // want_present is false, so a client still detected as installed differs from it and yields
    // the "could not be verified" error.
    const bool want_present = action != "uninstall";
    for (const auto& client : *clients)
        if (client.id == id && client.installed != want_present)
            return std::unexpected(fmt::format("install error: {} {} could not be verified", id, action));
    return {};
}

app::CommandOutcome run_desktop_client_action(app::CommandContext& ctx, manager::ManagerState& state) {
    auto args = ctx.args();
    auto id = args.get<std::string>("id");
    if (!id) return app::fail_with(id.error());
    auto action = args.get<std::string>("action");
    if (!action) return app::fail_with(action.error());
    // Checked before the platform and before any lock, so an unknown id or action answers
    // "internal_error" on every host and leaves no operation behind.
    if (!dc::is_desktop_client_id(*id) || !dc::is_desktop_client_action(*action))
        return dc_action_error("internal_error", "Unsupported client action");
    if (!windows_host(state))
        return std::unexpected(manager::manager_command_error_json(
            manager::to_manager_command_error(manager::ManagerError::unsupported_platform())));
    // Whatever is neither install nor uninstall is filed as an update, and that includes "launch".
    const auto kind = *action == "install"     ? manager::OperationKind::Install
                      : *action == "uninstall" ? manager::OperationKind::Uninstall
                                               : manager::OperationKind::Update;
    // The cross-instance lock first, so a second action fails at once instead of queueing.
    auto guard = state.operation_lock->acquire_operation_guard(kind);
    if (!guard) return dc_action_error("operation_busy", guard.error().display());
    // The guard goes with the action and is given back there, while the install slot is still
    // held, so the next manager operation can start as soon as this one has recorded its end.
    std::optional<manager::OperationGuard> held(std::move(*guard));
    // A copy of the token, kept apart from the guard, which is reset inside the job.
    const std::string token = held->token();
    // A default std::expected<void, ...> holds success, so this value counts only once the job has
    // assigned it; a throwing job leaves through the catch instead.
    std::expected<void, std::string> result;
    try {
        result = app::run_blocking(ctx.app, [&]() -> std::expected<void, std::string> {
            std::lock_guard install_slot(services::tools::ToolActionRegistry::instance().install_task_lock());
            // Given back before the install slot on every way out, a throwing action's too.
            struct GiveBack {
                // A reference, so the reset empties the caller's own optional. Being declared
                // after install_slot, give_back is destroyed before it, which puts the release
                // ahead of the unlock. On the normal path the guard is already empty by then and
                // the second reset does nothing.
                std::optional<manager::OperationGuard>& guard;
                ~GiveBack() { guard.reset(); }
            } give_back{held};
            auto outcome = execute_desktop_client_action(ctx.app, state, token, *id, *action);
            // Must come before the reset, while the operation is still held. Failures are recorded
            // as well, through has_value().
            auto recorded = state.operation_lock->record_operation_outcome(token, outcome.has_value());
            held.reset();
            // A failed recording outranks the action's own result: the caller gets the lock's text
            // even if the action succeeded.
            if (!recorded) return std::unexpected(recorded.error().display());
            return outcome;
        });
    } catch (const std::exception& e) {
        // Thrown errors get the fixed code "internal_error", while returned error texts below are
        // classified to find their code.
        return dc_action_error("internal_error", e.what());
    }
    if (!result)
        return std::unexpected(
            manager::manager_command_error_json(dc::classify_desktop_client_action_error(result.error())));
    return Json(nullptr);
}

} // namespace

void register_desktop_client_commands(app::CommandTable& table) {
    add_blocking_task(table, "get_client_manager_info",
                      with_manager([](app::CommandContext& ctx, manager::ManagerState& state) {
                          return build_client_manager_info(ctx.app, state);
                      }));
    // Added without add_blocking_task because the body does its own hand-off: it takes the guard
    // before the blocking job starts and turns exceptions into the code and message record.
    table.add(app::CommandEntry{"run_desktop_client_action", app::CommandKind::Task, app::CommandInput::Read,
                                with_manager(run_desktop_client_action)});
    add_blocking_task(table, "get_client_capabilities",
                      with_manager([](app::CommandContext&, manager::ManagerState& state) -> app::CommandOutcome {
                          // The engine pointer is tested along with the host, since it is
                          // dereferenced just below; either one missing gives the same text.
                          if (!windows_host(state) || !state.engine) return dc_fail_text(kNotSupportedHere);
                          return app::CommandOutcome(manager::win_engine::windows_capability_report_json(
                              state.engine->probe_windows_capabilities()));
                      }),
                      app::CommandInput::Unused);
    // Needs no manager state, hence no with_manager: the folder is worked out from the path
    // argument alone.
    add_blocking_task(table, "open_desktop_client_location", [](app::CommandContext& ctx) -> app::CommandOutcome {
        auto path = ctx.args().get<std::string>("path");
        if (!path) return app::fail_with(path.error());
        auto folder = dc::client_location_folder(*path);
        if (!folder) return dc_fail_text(folder.error());
        if (auto opened = platform::open_path(*folder); !opened) return dc_fail_text(error_text(opened.error()));
        return Json(nullptr);
    });
    add_blocking_task(table, "get_client_diagnostics",
                      with_manager([](app::CommandContext& ctx, manager::ManagerState& state) -> app::CommandOutcome {
                          return app::CommandOutcome(Json(collect_client_diagnostics(ctx.app, state)));
                      }));
    add_blocking_task(table, "export_client_diagnostics",
                      with_manager([](app::CommandContext& ctx, manager::ManagerState& state) -> app::CommandOutcome {
                          auto path = ctx.args().get<std::string>("path");
                          if (!path) return app::fail_with(path.error());
                          // The report is built in full before the file is written, and the atomic
                          // write is meant to keep a failed export from leaving a half-written
                          // file at the target.
                          auto text = collect_client_diagnostics(ctx.app, state);
                          if (auto written = config::write_file_atomic(core::text::path_from_text(*path), text);
                              !written)
                              return dc_fail_text(error_text(written.error()));
                          return Json(nullptr);
                      }));
    add_blocking_task(table, "get_desktop_app_status",
                      with_manager([](app::CommandContext&, manager::ManagerState& state) -> app::CommandOutcome {
                          const auto run = dc::system_program_runner();
                          // Off Windows this command still succeeds, answering with the absent
                          // list, so no installer tool is queried there.
                          const bool host = windows_host(state);
                          return app::CommandOutcome(dc::desktop_app_status_json(
                              host, host ? dc::list_desktop_clients(run, dc::select_desktop_client_installer)
                                         : dc::absent_desktop_apps()));
                      }),
                      app::CommandInput::Unused, "Desktop app probe failed: ");
    add_blocking_task(
        table, "setup_desktop_apps",
        with_manager([](app::CommandContext& ctx, manager::ManagerState& state) -> app::CommandOutcome {
            auto apps = ctx.args().get<std::vector<std::string>>("apps");
            if (!apps) return app::fail_with(apps.error());
            // Never beside a tool installation or a desktop-client action of this process.
            std::lock_guard install_slot(services::tools::ToolActionRegistry::instance().install_task_lock());
            auto selected = dc::select_desktop_apps(*apps);
            // An empty selection is reported before the host is checked, so off Windows a request
            // with no known app gets this text, not the platform one.
            if (selected.empty()) return dc_fail_text("No supported desktop apps selected");
            if (!windows_host(state))
                return dc_fail_text(
                    "Desktop clients support automatic installation on Windows with winget and macOS with Homebrew");
            auto done =
                dc::setup_desktop_apps(dc::system_program_runner(), dc::select_desktop_client_installer, selected);
            if (!done) return dc_fail_text(done.error());
            return Json(nullptr);
        }),
        app::CommandInput::Read, "Desktop app setup task join error: ");
    add_blocking_task(
        table, "setup_vscode_environment",
        [](app::CommandContext& ctx) -> app::CommandOutcome {
            auto extensions = ctx.args().get<std::vector<std::string>>("extensions");
            if (!extensions) return app::fail_with(extensions.error());
            auto selected = dc::select_vscode_extensions(*extensions);
            if (selected.empty()) return dc_fail_text("No supported VS Code extensions selected");
            // No lock: VS Code's own installer and its extensions touch nothing a tool
            // installation writes. The desktop host switch of a test run stands for a Windows
            // host here too.
            const std::string path_value = services::tools::tool_process_path();
            // Unlike the commands that go by the manager state, this one asks the actual host, and
            // it also works off Windows through the second installer function.
            auto vscode = platform::host_os() == platform::HostOs::Windows || manager::test_windows_host_requested()
                              ? services::tools::ensure_windows_vscode_installed(path_value)
                              : services::tools::ensure_host_vscode_installed(path_value, config::resolve_home_dir());
            if (!vscode) return dc_fail_text(vscode.error());
            // Uses the VS Code just found or installed, with the same path value as the step
            // before, so both steps search the same places.
            auto installed = services::tools::install_vscode_extensions(*vscode, selected, path_value);
            if (!installed) return dc_fail_text(installed.error());
            return Json(nullptr);
        },
        app::CommandInput::Read, "VS Code setup task join error: ");
}

} // namespace quvix::commands
