#include "shell/run.h"

#include <cstdio>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/application.h"
#include "app/command_registry.h"
#include "app/setup.h"
#include "config/app_config_dir_override.h"
#include "config/paths.h"
#include "platform/crash.h"
#include "platform/known_folders.h"
#include "platform/restart.h"
#include "platform/signals.h"
#include "shell/bridge.h"
#include "shell/crash_handler.h"
#include "shell/event_hub.h"
#include "shell/launch_options.h"
#include "shell/log_dir.h"
#include "shell/logging.h"
#include "shell/restart.h"

#ifndef QUVIX_VERSION
#define QUVIX_VERSION "1.0.55"
#endif

namespace quvix::shell {
namespace {

bool has_env(std::string_view name) {
    auto v = platform::env_var_lossy(name);
    return v && !v->empty();
}

// Fatal errors on request, so tests can check the crash log of a real process.
[[noreturn]] void crash_for_test(const std::string& kind) {
    if (kind == "segv") {
        // Read through a volatile so the compiler cannot see (and rewrite) the bad store.
        volatile std::uintptr_t address = 16;
        *reinterpret_cast<volatile int*>(address) = 1;
    } else if (kind == "exception") {
        std::thread worker([] {
            platform::set_current_thread_name("crash-worker");
            throw std::runtime_error("test exception from a worker");
        });
        worker.join();
    } else if (kind == "fatal") {
        fatal_error("test fatal error");
    } else if (kind == "state") {
        struct UnregisteredState {};
        NullEventSink events;
        Application app(events, 1, 1);
        app.state<UnregisteredState>("quvix_lib::store::AppState");
    }
    fatal_error(fmt::format("unknown test crash kind: {}", kind));
}

// Threads each pool starts with. Both pools grow on demand (a job that arrives while every
// thread is busy gets a new one), so starting dozens up front only delays the ready line:
// each thread costs a stack, a signal stack and a clone before the first call can arrive.
constexpr std::size_t kInitialTaskThreads = 2;
constexpr std::size_t kInitialBlockingThreads = 2;

} // namespace

int run(std::span<const std::string> args) {
    install_crash_handler();

    auto options = parse_launch_options(args);
    if (!options) {
        std::fprintf(stderr, "quvixhub: %s\n", options.error().display().c_str());
        return 2;
    }

    // A data directory the user moved elsewhere must be known before anything resolves it.
    config::refresh_app_config_dir_override();
    auto data_dir = config::resolve_app_config_dir();
    remember_data_dir_for_logs(data_dir);
    if (options->test_crash && config::test_home_override()) crash_for_test(*options->test_crash);

    auto log_dir = get_log_dir();
    std::error_code ec;
    std::filesystem::create_directories(log_dir, ec);
    if (ec) std::fprintf(stderr, "创建日志目录失败: %s\n", ec.message().c_str());
    if (auto r = start_logging(log_dir); !r) {
        std::fprintf(stderr, "quvixhub: cannot start logging: %s\n", r.error().display().c_str());
        return 1;
    }
    auto log = log_target("quvix_lib");
    log->info("=== Quvix v{} started ===", QUVIX_VERSION);

    if (auto r = platform::install_termination_handlers(); !r) {
        log->error("cannot install termination handlers: {}", r.error().display());
        stop_logging();
        return 1;
    }

    bool display = has_env("DISPLAY") || has_env("WAYLAND_DISPLAY");
    if (options->headless || !display)
        log->info("running headless ({})", options->headless ? "--headless" : "no display");
    else
        log->info("no native window in this build; running headless");

    int exit_code = 0;
    {
        EventHub events;
        Application app(events, kInitialTaskThreads, kInitialBlockingThreads);
        CommandTable table = build_command_table();

        SetupResult setup = setup_app(app);
        if (setup.outcome == SetupOutcome::ExitRequested) {
            log->error("start-up stopped: a store could not be opened");
            stop_logging();
            return 1;
        }

        BridgeOptions bridge_options;
        if (options->port) bridge_options.port = *options->port;
        auto bridge = Bridge::start(app, table, events, bridge_options);
        if (!bridge) {
            log->error("cannot start the bridge: {}", bridge.error().display());
            std::fprintf(stderr, "quvixhub: cannot start the bridge: %s\n", bridge.error().display().c_str());
            exit_code = 1;
        } else {
            // The one line a launcher or test waits for; the token is printed here and
            // nowhere else.
            std::string ready = fmt::format("QuvixHub ready: {}\n", (*bridge)->page_url("main"));
            std::fwrite(ready.data(), 1, ready.size(), stdout);
            std::fflush(stdout);

            int signo = platform::wait_for_termination();
            log->info("termination requested (signal {}), shutting down", signo);
            (*bridge)->stop();
            events.shutdown();
            bridge->reset();
        }
        // The application's pools finish their queued jobs as it goes out of scope.
    }
    const bool restart = exit_code == 0 && restart_requested();
    log->info(restart ? "=== Quvix restarting ===" : "=== Quvix stopped ===");
    stop_logging();
    if (restart) {
        // Every server socket and store is closed by now; the new image starts from scratch.
        std::vector<std::string> same_args(args.begin(), args.end());
        auto r = platform::restart_current_process(same_args);
        std::fprintf(stderr, "quvixhub: restart failed: %s\n", r ? "" : r.error().display().c_str());
        return 1;
    }
    return exit_code;
}

} // namespace quvix::shell
