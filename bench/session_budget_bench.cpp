// The process's peak memory on hostile session homes, as a user's machine meets them: each row
// starts the program itself (`quvixhub --headless`) on a generated home of its own, makes the
// page's calls over the bridge (or waits for the start-up usage import), and reads the
// program's own peak, VmHWM from /proc/<pid>/status, before stopping it. A fresh process per
// row, so a figure is that row's alone. Goal: every row within 320 MB, four calls at once
// included.
//
// Rows: a 1 GiB file of zeros named like a Codex rollout (start-up); one Claude Code session
// of 30,000 lines of 10 KB (get_session_messages once and four at once); 100,000 small Claude
// Code sessions (list_sessions once and four at once, sync_session_usage); a Claude Code line
// of 3 million nested `{"a":` and one of 5 million `[` (start-up).
//
// The homes are made once under ${QUVIX_BENCH_HOMES:-/var/tmp/quvix-session-budget} (about
// 700 MB on disk; the zeros file is sparse). QUVIXHUB_EXE names the program; otherwise it is
// where the build puts it. Run alone: --benchmark_filter=BM_SessionBudget

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/known_folders.h"

namespace session_budget_bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string program() {
    if (const char* named = std::getenv("QUVIXHUB_EXE"); named && *named) return named;
    auto self = quvix::platform::executable_path();
    if (!self) return QUVIXHUB_EXE_FROM_BENCH;
    return (self->parent_path() / QUVIXHUB_EXE_FROM_BENCH).lexically_normal().string();
}

fs::path homes_root() {
    const char* named = std::getenv("QUVIX_BENCH_HOMES");
    return named && *named ? fs::path(named) : fs::path("/var/tmp/quvix-session-budget");
}

// A home made once: `fill` writes it, a marker file says it is complete.
fs::path prepared_home(const std::string& name, const std::function<void(const fs::path&)>& fill) {
    const fs::path home = homes_root() / name;
    if (fs::exists(home / ".made")) return home;
    fs::remove_all(home);
    fs::create_directories(home);
    fill(home);
    std::ofstream(home / ".made") << "1";
    return home;
}

void write_settings(const fs::path& data, bool auto_sync) {
    fs::create_directories(data);
    std::ofstream(data / "settings.json") << fmt::format(R"({{"sessionAutoSyncEnabled":{}}})", auto_sync);
}

// The program on a copy of its home's settings: the data folder starts empty on every run.
struct Program {
    pid_t pid = -1;
    int port = 0;
    std::string token;
    fs::path log;

    Program() = default;
    Program(Program&& other) noexcept
        : pid(std::exchange(other.pid, -1)), port(other.port), token(std::move(other.token)),
          log(std::move(other.log)) {}
    Program& operator=(Program&&) = delete;
    ~Program() { stop(); }
    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
    double peak_mb() const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
        return -1;
    }
    std::string log_text() const {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Waits (polling the log, at most `limit`) for a line holding `text`.
    bool wait_for_log(std::string_view text, std::chrono::seconds limit) const {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            if (log_text().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

std::optional<Program> start_program(const fs::path& home, bool auto_sync) {
    // A fresh data folder and log each run; the sessions are the home's.
    fs::remove_all(home / ".quvix");
    write_settings(home / ".quvix", auto_sync);
    Program p;
    p.log = home / "program.log";
    std::vector<std::string> env_text{"QUVIX_TEST_HOME=" + home.string(), "HOME=" + home.string(),
                                      "QUVIX_TEST_NO_OUTSIDE=1"};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "QUVIX_TEST_", 11) != 0 && std::strncmp(*e, "HOME=", 5) != 0) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = program(), a1 = "--headless", a2 = "--port", a3 = "0";
    char* argv[] = {exe.data(), a1.data(), a2.data(), a3.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, p.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int rc = ::posix_spawn(&p.pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    if (!p.wait_for_log("QuvixHub ready: ", std::chrono::seconds(60))) return std::nullopt;
    const std::string text = p.log_text();
    const auto ready = text.find("QuvixHub ready: ");
    const auto colon = text.find("127.0.0.1:", ready);
    const auto token = text.find("token=", ready);
    if (colon == std::string::npos || token == std::string::npos) return std::nullopt;
    p.port = std::atoi(text.c_str() + colon + 10);
    const auto end = text.find_first_of(" \r\n", token);
    p.token = text.substr(token + 6, end - token - 6);
    return p;
}

// One call over the bridge: the status and the size of the answer's body (read and dropped).
std::pair<int, std::size_t> call(const Program& p, const std::string& command, const std::string& body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {-1, 0};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(p.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {-1, 0};
    }
    const std::string request =
        fmt::format("POST /ipc/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n"
                    "Content-Type: application/json\r\nContent-Length: {}\r\n"
                    "Connection: close\r\n\r\n{}",
                    command, p.port, p.token, body.size(), body);
    for (std::size_t sent = 0; sent < request.size();) {
        const auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string head;
    std::size_t total = 0;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        if (head.size() < 64) head.append(buffer.data(), std::min<std::size_t>(static_cast<std::size_t>(n), 64));
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    const int status = head.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(head.c_str() + 9) : -1;
    return {status, total};
}

// `calls` at once; true when every one answered 200.
bool calls_at_once(const Program& p, int calls, const std::string& command, const std::string& body,
                   std::size_t* answer_bytes) {
    std::vector<std::pair<int, std::size_t>> results(static_cast<std::size_t>(calls));
    std::vector<std::thread> threads;
    for (int i = 0; i < calls; ++i)
        threads.emplace_back([&, i] { results[static_cast<std::size_t>(i)] = call(p, command, body); });
    for (auto& t : threads) t.join();
    bool ok = true;
    for (const auto& [status, bytes] : results) {
        ok = ok && status == 200;
        if (answer_bytes) *answer_bytes = bytes;
    }
    return ok;
}

void report(benchmark::State& state, double peak, double ms, std::size_t answer_bytes = 0) {
    state.counters["peak_mb"] = peak;
    state.counters["call_ms"] = ms;
    if (answer_bytes) state.counters["answer_kb"] = static_cast<double>(answer_bytes) / 1024.0;
}

// ---- homes ----------------------------------------------------------------------------------

fs::path zeros_home() {
    return prepared_home("zeros-rollout", [](const fs::path& home) {
        const fs::path day = home / ".codex" / "sessions" / "2026" / "12" / "31";
        fs::create_directories(day);
        const fs::path file = day / "rollout-2026-12-31T10-00-00-0199a000-0000-7000-8000-000000000001.jsonl";
        std::ofstream(file).close();
        fs::resize_file(file, std::uintmax_t{1} << 30); // as `truncate -s 1G` leaves it
    });
}

const char* kBigSession = "big-session";

fs::path big_session_home() {
    return prepared_home("big-session", [](const fs::path& home) {
        const fs::path project = home / ".claude" / "projects" / "-work-app";
        fs::create_directories(project);
        std::ofstream out(project / (std::string(kBigSession) + ".jsonl"), std::ios::binary);
        const std::string text(10'000, 'x');
        for (int i = 0; i < 30'000; ++i) {
            if (i % 2 == 0)
                out << R"({"type":"user","sessionId":"big-session","uuid":"u)" << i
                    << R"(","timestamp":"2026-12-01T10:00:00Z","cwd":"/work/app","message":{"role":"user","content":")"
                    << text << "\"}}\n";
            else
                out << R"({"type":"assistant","sessionId":"big-session","uuid":"u)" << i
                    << R"(","timestamp":"2026-12-01T10:00:01Z","message":{"id":"msg_)" << i
                    << R"(","role":"assistant","model":"claude-sonnet-4","content":[{"type":"text","text":")" << text
                    << R"("}],"usage":{"input_tokens":10,"output_tokens":5}}})"
                    << "\n";
        }
    });
}

fs::path many_sessions_home() {
    return prepared_home("many-sessions", [](const fs::path& home) {
        for (int p = 0; p < 100; ++p) {
            const fs::path project = home / ".claude" / "projects" / fmt::format("-work-proj{}", p);
            fs::create_directories(project);
            for (int s = 0; s < 1000; ++s) {
                const std::string id = fmt::format("{:08}-0000-4000-8000-{:012}", p, s);
                std::ofstream(project / (id + ".jsonl"), std::ios::binary)
                    << R"({"type":"user","sessionId":")" << id
                    << R"(","uuid":"u1","timestamp":"2026-12-01T10:00:00Z","cwd":"/work/proj)" << p
                    << R"(","message":{"role":"user","content":"hello )" << s << "\"}}\n"
                    << R"({"type":"assistant","sessionId":")" << id
                    << R"(","uuid":"u2","timestamp":"2026-12-01T10:00:01Z","message":{"id":"msg_)" << p << "_" << s
                    << R"(","role":"assistant","model":"claude-sonnet-4","content":[{"type":"text","text":"hi"}],)"
                    << R"("usage":{"input_tokens":10,"output_tokens":5}}})"
                    << "\n";
            }
        }
    });
}

fs::path nested_home() {
    return prepared_home("nested-lines", [](const fs::path& home) {
        const fs::path project = home / ".claude" / "projects" / "-work-app";
        fs::create_directories(project);
        {
            std::ofstream out(project / "deep-obj.jsonl", std::ios::binary);
            out << R"({"type":"assistant","sessionId":"deep-obj","message":)";
            for (int i = 0; i < 3'000'000; ++i) out << R"({"a":)";
            out << '1';
            for (int i = 0; i < 3'000'000; ++i) out << '}';
            out << "}\n";
        }
        {
            std::ofstream out(project / "deep-arr.jsonl", std::ios::binary);
            out << R"({"type":"assistant","sessionId":"deep-arr","message":)";
            out << std::string(5'000'000, '[') << std::string(5'000'000, ']') << "}\n";
        }
        std::ofstream(project / "ok-id.jsonl", std::ios::binary)
            << R"({"type":"assistant","sessionId":"ok-id","uuid":"00000000-0000-0000-0000-000000000001",)"
            << R"("timestamp":"2026-12-01T10:00:00Z","message":{"id":"msg_1","model":"claude-sonnet-4",)"
            << R"("stop_reason":"end_turn","usage":{"input_tokens":10,"output_tokens":5}}})"
            << "\n";
    });
}

// ---- rows -----------------------------------------------------------------------------------

// The start-up usage import on `home`: from the program's start to the end of its first run.
void startup_row(benchmark::State& state, const fs::path& home) {
    for (auto _ : state) {
        const auto started = Clock::now();
        auto p = start_program(home, true);
        if (!p || !p->wait_for_log("[SESSION-SYNC] run of", std::chrono::seconds(600))) {
            state.SkipWithError("the program did not start or import");
            return;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        report(state, p->peak_mb(), ms);
    }
}

void call_row(benchmark::State& state, const fs::path& home, int calls, const std::string& command,
              const std::string& body) {
    for (auto _ : state) {
        auto p = start_program(home, false);
        if (!p) {
            state.SkipWithError("the program did not start");
            return;
        }
        std::size_t answer = 0;
        const auto started = Clock::now();
        if (!calls_at_once(*p, calls, command, body, &answer)) {
            state.SkipWithError("a call failed");
            return;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        report(state, p->peak_mb(), ms, answer);
    }
}

std::string big_session_args() {
    const fs::path file = big_session_home() / ".claude" / "projects" / "-work-app" / "big-session.jsonl";
    return fmt::format(R"({{"providerId":"claude","sourcePath":"{}"}})", file.string());
}

void BM_SessionBudgetZerosRolloutAtStartup(benchmark::State& state) { startup_row(state, zeros_home()); }
void BM_SessionBudgetNestedLinesAtStartup(benchmark::State& state) { startup_row(state, nested_home()); }
void BM_SessionBudgetSessionMessagesOnce(benchmark::State& state) {
    call_row(state, big_session_home(), 1, "get_session_messages", big_session_args());
}
void BM_SessionBudgetSessionMessagesFourAtOnce(benchmark::State& state) {
    call_row(state, big_session_home(), 4, "get_session_messages", big_session_args());
}
void BM_SessionBudgetListSessionsOnce(benchmark::State& state) {
    call_row(state, many_sessions_home(), 1, "list_sessions", "{}");
}
void BM_SessionBudgetListSessionsFourAtOnce(benchmark::State& state) {
    call_row(state, many_sessions_home(), 4, "list_sessions", "{}");
}
void BM_SessionBudgetSyncSessionUsage(benchmark::State& state) {
    call_row(state, many_sessions_home(), 1, "sync_session_usage", "{}");
}

BENCHMARK(BM_SessionBudgetZerosRolloutAtStartup)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SessionBudgetNestedLinesAtStartup)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SessionBudgetSessionMessagesOnce)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SessionBudgetSessionMessagesFourAtOnce)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SessionBudgetListSessionsOnce)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SessionBudgetListSessionsFourAtOnce)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SessionBudgetSyncSessionUsage)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
} // namespace session_budget_bench
