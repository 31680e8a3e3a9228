// Cold start of the real executable on an existing data directory: from spawning the
// process to its ready line ("QuvixHub ready: ..."), which is printed once the bridge
// answers calls. Goal: median under 100 ms. The time to the first log line is reported
// beside it, since what runs before logging starts is easy to miss.
//
// Each start runs with a temporary home and outside requests off, like the tests.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/known_folders.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct StartTimes {
    double first_log_ms = 0;
    double ready_ms = 0;
};

// QUVIXHUB_EXE names the program to start; otherwise it is where the build puts it.
std::string cold_start_exe() {
    if (const char* named = std::getenv("QUVIXHUB_EXE"); named && *named) return named;
    auto self = quvix::platform::executable_path();
    if (!self) return QUVIXHUB_EXE_FROM_BENCH;
    return (self->parent_path() / QUVIXHUB_EXE_FROM_BENCH).lexically_normal().string();
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Starts the program, reads its standard output up to the ready line, then stops it with
// SIGTERM and waits for it. Nothing is returned when the ready line never comes.
std::optional<StartTimes> start_once(const std::filesystem::path& home) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;

    std::vector<std::string> env_text{"QUVIX_TEST_HOME=" + home.string(), "QUVIX_TEST_NO_OUTSIDE=1"};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "QUVIX_TEST_", 11) != 0) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = cold_start_exe(), a1 = "--headless", a2 = "--port", a3 = "0";
    char* argv[] = {exe.data(), a1.data(), a2.data(), a3.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    const auto start = Clock::now();
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }

    StartTimes times;
    bool saw_log = false, ready = false;
    std::string pending;
    char buf[4096];
    while (!ready) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t eol;
        while (!ready && (eol = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            if (!saw_log && line.starts_with("[")) {
                saw_log = true;
                times.first_log_ms = ms_since(start);
            }
            if (line.starts_with("QuvixHub ready: ")) {
                ready = true;
                times.ready_ms = ms_since(start);
            }
        }
    }
    ::kill(pid, SIGTERM);
    // Drain the rest so the program never blocks on a full pipe while it shuts down.
    while (::read(fds[0], buf, sizeof buf) > 0) {
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!ready) return std::nullopt;
    return times;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_ColdStartToReady(benchmark::State& state) {
    std::random_device rd;
    const auto home = std::filesystem::temp_directory_path() / ("quvix-bench-start-" + std::to_string(rd()));
    std::filesystem::create_directories(home);
    // The first start creates the data directory and its database; the timed starts find them.
    if (!start_once(home)) {
        state.SkipWithError("the program did not get ready");
        std::filesystem::remove_all(home);
        return;
    }
    std::vector<double> ready, first_log;
    for (auto _ : state) {
        auto t = start_once(home);
        if (!t) {
            state.SkipWithError("the program did not get ready");
            break;
        }
        state.SetIterationTime(t->ready_ms / 1000.0);
        ready.push_back(t->ready_ms);
        first_log.push_back(t->first_log_ms);
    }
    if (!ready.empty()) {
        state.counters["ready_median_ms"] = median(ready);
        state.counters["first_log_median_ms"] = median(first_log);
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}
BENCHMARK(BM_ColdStartToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

} // namespace
