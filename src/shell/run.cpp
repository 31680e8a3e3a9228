#include "shell/run.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/app_state.h"
#include "app/application.h"
#include "assembly/command_registry.h"
#include "assembly/setup.h"
#include "assembly/startup_managed_states.h"
#include "clients/registry.h"
#include "config/app_config_dir_override.h"
#include "config/init_status.h"
#include "config/key_value_store.h"
#include "config/log_dir.h"
#include "config/paths.h"
#include "core/fatal.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "database/sql_dump.h"
#include "network/http_client.h"
#include "platform/app_identity.h"
#include "platform/crash.h"
#include "platform/credential_store.h"
#include "platform/current_process.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/native_window.h"
#include "platform/platform_error.h"
#include "platform/restart.h"
#include "platform/signals.h"
#include "platform/single_instance.h"
#include "platform/url_schemes.h"
#include "services/cloud_sync/auto_sync_workers.h"
#include "services/crash_handler.h"
#include "services/deeplink/link_parser.h"
#include "services/desktop_app_manager/desktop_app_manager.h"
#include "services/exit_preparations.h"
#include "services/mcp_connectivity/probe.h"
#include "services/restart.h"
#include "services/session/index/index_build.h"
#include "services/skill/archive_download.h"
#include "services/tray/tray_actions.h"
#include "services/tray/tray_icon_events.h"
#include "services/tray/tray_panel.h"
#include "services/tray/tray_runtime.h"
#include "services/tray/tray_windows.h"
#include "settings/store.h"
#include "shell/app_context.h"
#include "shell/app_plugin.h"
#include "shell/bridge.h"
#include "shell/deep_link.h"
#include "shell/event_hub.h"
#include "shell/launch_options.h"
#include "shell/main_window.h"
#include "shell/page_log.h"
#include "shell/second_launch.h"
#include "shell/startup_guard/ui_locale.h"
#include "shell/startup_guard/upstream_guard.h"
#include "shell/test_routes.h"
#include "shell/tray_shell.h"
#include "shell/web_assets.h"
#include "shell/webview_autofill_hook.h"
#include "shell/window_commands.h"
#include "shell/window_state.h"

#ifndef QUVIX_VERSION
#define QUVIX_VERSION "1.0.55"
#endif

namespace quvix::shell {
namespace {

// The desktop hands `quvix://` and `tandro://` links to this program, unless another program
// already handles a scheme (the upstream application's links keep reaching it).
void register_link_schemes(spdlog::logger& log) {
    auto exe = platform::executable_path();
    if (!exe) return;
    auto taken = platform::register_url_schemes(
        {"quvixhub-links", core::text::path_to_utf8(*exe), app_context().config.deep_link_schemes()});
    if (!taken) {
        log.warn("注册深链接协议失败: {}", taken.error().text());
        return;
    }
    for (const auto& scheme : *taken) log.debug("{}:// links open QuvixHub", scheme);
}

bool has_env(std::string_view name) {
    auto v = platform::env_var_lossy(name);
    return v && !v->empty();
}

// Threads each pool starts with. Both pools grow on demand (a job that arrives while every
// thread is busy gets a new one), so starting dozens up front only delays the ready line:
// each thread costs a stack, a signal stack and a clone before the first call can arrive.
constexpr std::size_t kInitialTaskThreads = 2;
constexpr std::size_t kInitialBlockingThreads = 2;

// How long an exit waits for the window loop to run its clean-up, and how long the loop then
// goes on before it ends.
constexpr std::chrono::seconds kExitCleanupWait{10};
constexpr std::chrono::milliseconds kAfterExitCleanup{100};

// An exit the user asks for (the window's close, the tray's quit) waits while a desktop-app
// operation runs: the page is told and decides what to say. A restart is not refused.
void request_user_exit(app::Application& app) {
    if (services::desktop_app_manager::refuse_exit_during_desktop_operation(app)) return;
    platform::request_termination();
}

// Shows the bridge's page in the native main window and runs the window's event loop on
// this thread until a termination request (a signal, or an exit the window asked for).
// Without a usable window (no toolkit in this build, a display that does not open) it
// waits headless, as with --headless. Returns the signal number of the request.
int run_main_window(app::Application& app, Bridge& bridge, app::EventSink& events, WindowControlSlot& window_slot,
                    const std::filesystem::path& data_dir, bool startup_link,
                    const std::shared_ptr<spdlog::logger>& log) {
    platform::NativeWindowHost* host_ptr = nullptr;
    std::unique_ptr<ShowMainWindowAfterLoad> show_after_load;
    platform::NativeWindowCallbacks callbacks;
    callbacks.on_page_load = [&](std::string_view label, platform::PageLoadStage stage, std::string_view url) {
        if (show_after_load) (*show_after_load)(label, stage, url);
    };
    callbacks.on_close_requested = [&](std::string_view label) {
        // The panel is never closed, only hidden: it keeps its place for the next click.
        if (label == services::tray::kTrayPanelLabel) return services::tray::hide_tray_panel(app);
        CloseContext context;
        auto init_error = config::get_init_error_payload();
        context.database_too_new = init_error && init_error->kind == "db_version_too_new";
        context.minimize_to_tray_on_close = settings::read_settings_snapshot().minimize_to_tray_on_close;
        handle_close_request(label, context, *host_ptr, events, [&app] { request_user_exit(app); });
    };
    callbacks.on_focus_lost = [&](std::string_view label) {
        if (label == services::tray::kTrayPanelLabel) services::tray::tray_panel_focus_lost(app);
    };
    forward_window_notifications(callbacks, events);
    auto host = platform::make_native_window_host(std::move(callbacks),
                                                  core::text::path_to_utf8(config::web_view_data_dir(data_dir)));
    if (!host) {
        log->info("no native window ({}); running headless", host.error().display());
        return platform::wait_for_termination();
    }
    host_ptr = host->get();
    // The main window sets no icon of its own: it and the tray panel take this one.
    if (const auto& icon = app_context().default_window_icon; !icon.rgba.empty())
        host_ptr->set_default_icon(icon.width, icon.height, icon.rgba);
    // A database this build cannot open is explained by the page: the window shows at once,
    // also for a silent start (below); its page's load then leaves it as it is.
    auto refused_database = [] {
        auto init_error = config::get_init_error_payload();
        return init_error && init_error->kind == "db_version_too_new";
    };
    show_after_load = std::make_unique<ShowMainWindowAfterLoad>(
        *host_ptr, events, [] { return settings::read_settings_snapshot().silent_startup; });
    const auto state_file = window_state_file(data_dir);
    // A database this build refused ends the start before the tray: no icon, only the window.
    auto tray_installation = install_tray(
        app, *host_ptr, bridge, state_file, [&app] { request_user_exit(app); }, !refused_database());
    // Lightweight mode at the last exit comes back as it was: no main window, only the tray.
    const bool restore_lightweight =
        restores_lightweight_mode({.lightweight_mode = settings::read_settings_snapshot().lightweight_mode,
                                   .startup_link = startup_link,
                                   .database_too_new = refused_database(),
                                   .tray_icon_exists = app.try_state<services::tray::TrayIcon>() != nullptr});
    if (!restore_lightweight) {
        const auto& options = *app_context().config.window(kMainWindowLabel);
        if (auto r = host_ptr->create_window(options, bridge.window_url(std::string(kMainWindowLabel))); !r) {
            log->error("cannot create the main window: {}", r.error().display());
            return platform::wait_for_termination();
        }
        disable_general_autofill_when_ready(*host_ptr, kMainWindowLabel);
        restore_window_state(*host_ptr, options, state_file);
        // Before the window is first shown: a place kept from a screen that is gone.
        fit_window_to_screen(*host_ptr);
        if (refused_database()) {
            if (show_main_window(*host_ptr)) events.emit(kMainWindowVisibilityChanged, Json(nullptr));
        } else {
            prepare_main_window_at_startup(*host_ptr, events, settings::read_settings_snapshot().silent_startup);
        }
    } else {
        // Marked at once: a later launch arriving before the loop runs rebuilds the window
        // through the tray's way back instead of looking for one that is not there.
        services::tray::tray_runtime(app).set_lightweight(true);
        host_ptr->post([&app, log] {
            if (auto r = services::tray::enter_lightweight_mode_now(app); r)
                log->info("上次退出时在轻量模式，启动后已恢复");
            else
                log->error("启动时恢复轻量模式失败: {}", r.error().display());
        });
    }
    window_slot.attach(host_ptr);
    int signo = 0;
    std::thread waiter([&] {
        signo = platform::wait_for_termination();
        // An exit the application itself asked for (a close without the tray, the page's
        // quit) is the user's; a restart logs its own line.
        const bool user_exit = signo == 0 && !services::restart_requested();
        if (user_exit) log->info("收到用户主动退出请求 (code={})，开始清理...", services::requested_exit_code());
        // A restart keeps the largest exit code a process can have, as the restart request of
        // the shell does; the process image is started again after the clean-up below.
        if (signo == 0 && services::restart_requested())
            log->info("收到重启请求 (code={})，交由默认重启流程重新启动程序", std::numeric_limits<std::int32_t>::max());
        // The windows' places are read on the toolkit's thread, before the loop ends, and the
        // tray icon leaves the panel then rather than when the process is gone.
        auto cleaned = std::make_shared<std::promise<void>>();
        auto cleaned_up = cleaned->get_future();
        host_ptr->post([&, user_exit, cleaned] {
            save_window_state_before_exit(*host_ptr, state_file);
            services::tray::remove_tray_icon_before_exit(app);
            if (!user_exit) {
                host_ptr->quit();
                return;
            }
            log->info("清理完成，退出应用");
            cleaned->set_value();
        });
        if (!user_exit) return;
        // The loop goes on for 100 ms after the clean-up, so the panel takes the icon's removal
        // in before the process is gone. A loop that never runs the clean-up does not hold the
        // exit for ever.
        if (cleaned_up.wait_for(kExitCleanupWait) == std::future_status::ready)
            std::this_thread::sleep_for(kAfterExitCleanup);
        host_ptr->quit();
    });
    host_ptr->run();
    waiter.join();
    window_slot.attach(nullptr);
    return signo;
}

// A test home moves the whole home, not only the data folder: the folders the system derives
// from the home (the autostart entry under the XDG config folder, the other XDG folders) and
// the client programs started from here follow it, so a test run never writes into the real
// home.
void follow_test_home(const std::filesystem::path& test_home) {
    std::error_code ec;
    auto home = std::filesystem::absolute(test_home, ec);
    if (ec) home = test_home;
    platform::set_env_var("HOME", core::text::path_to_utf8(home));
    platform::set_env_var("XDG_CONFIG_HOME", core::text::path_to_utf8(home / ".config"));
    platform::set_env_var("XDG_DATA_HOME", core::text::path_to_utf8(home / ".local" / "share"));
    platform::set_env_var("XDG_CACHE_HOME", core::text::path_to_utf8(home / ".cache"));
    platform::set_env_var("XDG_STATE_HOME", core::text::path_to_utf8(home / ".local" / "state"));
}

// What a launch has gathered by the time the application starts. The slots come before the
// instance guard: a later launch's hand-over reaches them until the guard is gone.
struct Launch {
    Launch(std::span<const std::string> command_line, CommandLineOptions read_options)
        : args(command_line), options(std::move(read_options)) {}

    std::span<const std::string> args;
    CommandLineOptions options;
    std::filesystem::path data_dir;
    WindowControlSlot window_slot;
    DeepLinkIntakeSlot intake_slot;
    std::unique_ptr<platform::SingleInstanceGuard> instance_guard;
    std::shared_ptr<spdlog::logger> log;
    bool want_window = false;
    // Start-up's questions: native dialogs with a window, otherwise printed to standard error
    // and answered "Exit", since nobody is there to agree to anything.
    assembly::AskUser ask;
    bool chinese = false;
};

// The exit code of a launch that ends at the stage that returns it.
using EarlyExit = std::optional<int>;

// The command line is read before anything starts: a request for the usage or the version,
// or a flag this program does not know, ends here with nothing created (no data folder, no
// link handler, no bridge).
EarlyExit answer_command_line(const Result<CommandLineOptions>& options) {
    if (!options) {
        std::fprintf(stderr, "quvixhub: %s\n\n%s", options.error().display().c_str(), launch_usage().c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(launch_usage().c_str(), stdout);
        return 0;
    }
    if (options->version) {
        std::fputs("QuvixHub " QUVIX_VERSION "\n", stdout);
        return 0;
    }
    return std::nullopt;
}

// The crash handler first, then the data folder: a test home moved in, the folder resolved and
// made private. A test's crash request ends the process here.
std::filesystem::path open_data_folder(const CommandLineOptions& options) {
    services::install_crash_handler();
    if (auto test_home = config::test_home_override()) follow_test_home(*test_home);

    // A data directory the user moved elsewhere must be known before anything resolves it.
    config::refresh_app_config_dir_override();
    // The credential file follows the data directory, wherever it is at the time of use.
    platform::set_credential_file_folder([] { return config::resolve_app_config_dir(); });
    auto data_dir = config::resolve_app_config_dir();
    // The folder holds the database, its backups and the credential file: no one but its
    // owner may look inside, also when it was made by an earlier version.
    if (auto made = platform::make_private_dir(data_dir); !made)
        std::fprintf(stderr, "quvixhub: %s\n", made.error().display().c_str());
    config::set_crash_log_dir(data_dir);
    if (options.test_crash && config::test_home_override()) crash_as_asked(*options.test_crash);
    return data_dir;
}

// One process per data directory: a later launch hands its command line over and ends here,
// before it touches the logs or any store.
EarlyExit claim_the_single_instance(Launch& launch) {
    platform::SecondLaunch self;
    self.args.emplace_back("quvixhub");
    self.args.insert(self.args.end(), launch.args.begin(), launch.args.end());
    std::error_code cwd_error;
    self.cwd = core::text::path_to_utf8(std::filesystem::current_path(cwd_error));
    auto claim = platform::claim_single_instance(
        launch.data_dir, self,
        [&window_slot = launch.window_slot, &intake_slot = launch.intake_slot](platform::SecondLaunch later) {
            on_second_launch(later, window_slot, intake_slot);
        });
    if (claim && claim->handed_over) {
        std::fputs("QuvixHub is already running; this launch was handed to it.\n", stdout);
        return 0;
    }
    if (claim) {
        launch.instance_guard = std::move(claim->guard);
    } else if (!platform::is_not_supported(claim.error())) {
        std::fprintf(stderr, "quvixhub: another QuvixHub may be running: %s\n", claim.error().display().c_str());
        return 1;
    }
    return std::nullopt;
}

// The application context (the configuration and the table of embedded web assets) is made
// once, before set-up, on a thread of its own with an 8 MiB stack: the generated table is
// large. Nothing else runs meanwhile.
EarlyExit make_application_context() {
    constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
    std::optional<std::string> failure;
    const bool ran = platform::run_on_thread_with_stack(kContextStackBytes, [&failure] {
        try {
            (void)app_context();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    if (!ran) fatal_error("unable to create thread with 8MiB stack");
    if (failure) {
        std::fprintf(stderr, "quvixhub: creating the generated application context failed: %s\n", failure->c_str());
        return 101;
    }
    return std::nullopt;
}

// The logs, then the handlers that turn a signal into a termination request. Null when either
// cannot start: the launch ends with exit code 1.
std::shared_ptr<spdlog::logger> start_logs_and_termination() {
    auto log_dir = services::get_log_dir();
    std::error_code ec;
    std::filesystem::create_directories(log_dir, ec);
    if (ec) std::fprintf(stderr, "创建日志目录失败: %s\n", ec.message().c_str());
    if (auto r = core::log::start_logging(log_dir); !r) {
        std::fprintf(stderr, "quvixhub: cannot start logging: %s\n", r.error().display().c_str());
        return nullptr;
    }
    auto log = core::log::log_target("quvix_lib");
    log->info("=== Quvix v{} started ===", QUVIX_VERSION);

    if (auto r = platform::install_termination_handlers(); !r) {
        log->error("cannot install termination handlers: {}", r.error().display());
        core::log::stop_logging();
        return nullptr;
    }
    return log;
}

// A window where a display exists and --headless was not given; start-up's questions and
// their language follow.
void choose_window_or_headless(Launch& launch) {
    const bool display = has_env("DISPLAY") || has_env("WAYLAND_DISPLAY");
    launch.want_window = !launch.options.headless && display;
    if (!launch.want_window)
        launch.log->info("running headless ({})", launch.options.headless ? "--headless" : "no display");
    launch.ask = launch.want_window ? assembly::AskUser(assembly::ask_with_native_dialog)
                                    : assembly::AskUser(assembly::print_and_decline);
    launch.chinese = startup_guard::detect_ui_locale();
}

// False when Tandro still runs and the user would not have it ended: the launch ends with
// exit code 0.
bool upstream_allows_start(const Launch& launch) {
    auto guard_env = startup_guard::real_upstream_guard_env();
    guard_env.ask = launch.ask;
    guard_env.chinese = launch.chinese;
    // Tests stand a process of their own in for Tandro, under a name no other test run sees,
    // so parallel starts elsewhere on the machine are not refused.
    if (config::test_home_override())
        if (auto stem = platform::env_var_lossy("QUVIX_TEST_UPSTREAM_STEM"); stem && !stem->empty())
            guard_env.stems = {*stem};
    if (!startup_guard::ensure_upstream_not_running(guard_env)) {
        launch.log->info("Tandro 仍在运行或用户拒绝终止，退出 Quvix");
        core::log::stop_logging();
        return false;
    }
    // The user may have created the moved data directory while the question was open.
    config::refresh_app_config_dir_override();
    return true;
}

// Windows groups the taskbar buttons and notifications of the process under this identity.
void name_the_app_for_the_desktop(spdlog::logger& log) {
    const auto& identifier = app_context().config.identifier;
    if (auto r = platform::set_app_user_model_id(identifier); r)
        log.debug("Windows AppUserModelID 已设置为 {}", identifier);
    else if (!platform::is_not_supported(r.error()))
        log.warn("设置 Windows AppUserModelID 失败: 0x{}", r.error().display());
}

// The bridge's page in the window, or served headless, until a termination request; the
// request's signal number.
int serve_until_termination(app::Application& app, Bridge& bridge, EventHub& events, Launch& launch,
                            bool startup_link) {
    // The one line a launcher or test waits for; the token is printed here and nowhere else.
    std::string ready = fmt::format("QuvixHub ready: {}\n", bridge.page_url("main"));
    std::fwrite(ready.data(), 1, ready.size(), stdout);
    std::fflush(stdout);
    return launch.want_window
               ? run_main_window(app, bridge, events, launch.window_slot, launch.data_dir, startup_link, launch.log)
               : platform::wait_for_termination();
}

// The work that would outlive the bridge or the event hub ends before they go.
void shut_down_the_bridge(std::unique_ptr<Bridge>& bridge, EventHub& events, spdlog::logger& log, int signo) {
    log.info("termination requested (signal {}), shutting down", signo);
    // A worker inside a transfer (a sync download from a server that trickles, say) returns
    // within a second instead of holding the pools below until the server lets go.
    network::stop_all_transfers();
    // An import still running on a pool thread stops at its next step, so the pools below
    // finish at once.
    database::stop_sql_imports();
    // Before the bridge and the event hub go: a check's server must not outlive the program,
    // and a batch still sending would reach a channel that is gone.
    if (!services::mcp_connectivity::end_all_connectivity_checks(std::chrono::seconds(10)))
        log.warn("MCP connectivity checks still running at exit");
    services::cloud_sync::stop_auto_sync_workers();
    bridge->stop();
    // The content index build sends its progress through the hub: it ends first.
    services::session::index::end_session_index_builds();
    events.shutdown();
    bridge.reset();
}

// How the application's run ended.
enum class RunEnd {
    Stopped,      // served until a termination request
    BridgeFailed, // the bridge did not start: exit code 1 after the usual shutdown
    SetupStopped, // a store could not be opened: exit code 1 at once, nothing more runs
};

// Once set-up has opened the stores: the desktop hands this program its links, and a link on
// this launch's own command line waits for the page like any other. True when this launch's
// command line held a link.
bool take_deep_links(app::Application& app, DeepLinkIntake& intake, Launch& launch) {
    launch.log->info("=== Registering deep-link URL handler ===");
    register_link_schemes(*launch.log);
    platform::set_open_url_handler(
        [&app, &intake](std::vector<std::string> urls) { handle_open_url_event(app, intake, urls); });
    launch.log->info("✓ Deep-link URL handler registered");
    return intake.handle_args(std::vector<std::string>(launch.args.begin(), launch.args.end()), true, "get_current");
}

// The bridge started and served; false when it cannot start.
bool run_bridge(app::Application& app, const app::CommandTable& table, EventHub& events, Launch& launch,
                bool startup_link) {
    BridgeOptions bridge_options;
    if (launch.options.port) bridge_options.port = *launch.options.port;
    auto bridge = Bridge::start(app, table, events, bridge_options);
    if (!bridge) {
        launch.log->error("cannot start the bridge: {}", bridge.error().display());
        std::fprintf(stderr, "quvixhub: cannot start the bridge: %s\n", bridge.error().display().c_str());
        return false;
    }
    const int signo = serve_until_termination(app, **bridge, events, launch, startup_link);
    shut_down_the_bridge(*bridge, events, *launch.log, signo);
    return true;
}

// The steps before an update install or a restart that only the shell can take: the
// windows' places saved on the window's own thread, and the single-instance claim given up.
void manage_exit_preparations(app::Application& app, Launch& launch) {
    auto steps = std::make_shared<services::ExitPreparations>();
    steps->save_window_state = [&launch] {
        auto saved = std::make_shared<std::promise<void>>();
        auto done = saved->get_future();
        const auto file = window_state_file(launch.data_dir);
        const bool posted = launch.window_slot.post([saved, file](platform::NativeWindowHost& host) {
            save_window_state_before_exit(host, file);
            saved->set_value();
        });
        // A loop that is ending may never come round to it: the exit goes on regardless.
        if (posted) done.wait_for(std::chrono::seconds(5));
    };
    // The guard lives until after the application is gone, so it outlasts every task.
    steps->release_single_instance = [&launch] {
        if (launch.instance_guard) launch.instance_guard->release();
    };
    app.manage(std::move(steps));
}

// The application with its commands and the deep-link intake, its set-up, and then the bridge.
RunEnd run_application(Launch& launch) {
    EventHub events;
    app::Application app(events, kInitialTaskThreads, kInitialBlockingThreads);
    manage_exit_preparations(app, launch);
    app::CommandTable table = assembly::build_command_table();
    register_window_commands(table, launch.window_slot);
    register_page_log_command(table);
    register_app_plugin_commands(table);
    DeepLinkIntake intake(events, services::deeplink::parse_incoming_deeplink_json);
    // In lightweight mode the main window is gone: the tray's way back rebuilds it.
    std::function<bool()> bring_back = [&app, &window_slot = launch.window_slot] {
        if (!services::tray::is_lightweight_mode(app))
            return window_slot.post([](platform::NativeWindowHost& host) { show_main_window(host); });
        services::tray::leave_lightweight_mode_for_launch(app);
        return true;
    };
    intake.set_bring_to_front(bring_back);
    register_deep_link_commands(table, intake);
    // Detached before the intake goes away, so a late hand-over never reaches it.
    struct DetachIntake {
        DeepLinkIntakeSlot& slot;
        ~DetachIntake() {
            slot.attach(nullptr);
            platform::set_open_url_handler({});
        }
    } detach_intake{launch.intake_slot};
    // Later launches hand their links to the intake from here on, also while set-up runs (a
    // migration, a question to the user): one arriving then waits in the slot instead of being
    // dropped. A later launch first rebuilds a window freed in lightweight mode.
    launch.intake_slot.attach(&intake, [&app] { services::tray::leave_lightweight_mode_for_launch(app); });

    // This launch's own links are taken by set-up, at their step (a database this build
    // refused ends set-up before it).
    assembly::SetupResult setup = assembly::setup_app(
        app, assembly::SetupOptions{launch.ask, launch.chinese, [&] { return take_deep_links(app, intake, launch); }});
    if (setup.outcome == assembly::SetupOutcome::ExitRequested) {
        launch.log->error("start-up stopped: a store could not be opened");
        core::log::stop_logging();
        return RunEnd::SetupStopped;
    }
    const bool startup_link = setup.startup_link;
    const RunEnd end = run_bridge(app, table, events, launch, startup_link) ? RunEnd::Stopped : RunEnd::BridgeFailed;
    // A sign-in store whose last save failed (a refresh's rotated token lives only in memory
    // then) gets one more try before the process ends.
    for (const clients::ClientModule* module : clients::clients_with(&clients::ClientModule::startup_steps))
        module->startup_steps()->flush_sign_in_states(app);
    // The application's pools finish their queued jobs as it goes out of scope.
    return end;
}

// What is left once the application is gone: background removals, the last log line, the
// data directory let go, and a restart when one was asked for.
int shut_down(Launch& launch, int exit_code) {
    // Extracted trees still being deleted in the background are finished before the process
    // (or its restarted image) lets the data directory go.
    services::skill::wait_for_background_removals();
    const bool restart = exit_code == 0 && services::restart_requested();
    launch.log->info(restart ? "=== Quvix restarting ===" : "=== Quvix stopped ===");
    core::log::stop_logging();
    // Before a restart too: the new image claims the data directory afresh.
    launch.instance_guard.reset();
    if (restart) {
        // Every server socket and store is closed by now; the new image starts from scratch.
        std::vector<std::string> same_args(launch.args.begin(), launch.args.end());
        auto r = platform::restart_current_process(same_args);
        std::fprintf(stderr, "quvixhub: restart failed: %s\n", r ? "" : r.error().display().c_str());
        return 1;
    }
    return exit_code;
}

} // namespace

int run(std::span<const std::string> args) {
    platform::map_large_blocks_alone();
    auto options = parse_launch_options(args);
    if (auto code = answer_command_line(options)) return *code;
    Launch launch(args, std::move(*options));
    launch.data_dir = open_data_folder(launch.options);
    if (auto code = claim_the_single_instance(launch)) return *code;
    if (auto code = make_application_context()) return *code;
    launch.log = start_logs_and_termination();
    if (!launch.log) return 1;
    choose_window_or_headless(launch);
    if (!upstream_allows_start(launch)) return 0;
    // Held to the end: the routes are undone when it goes.
    const auto test_routes = route_to_test_servers();
    name_the_app_for_the_desktop(*launch.log);
    const RunEnd end = run_application(launch);
    if (end == RunEnd::SetupStopped) return 1;
    return shut_down(launch, end == RunEnd::Stopped ? services::requested_exit_code() : 1);
}

} // namespace quvix::shell
