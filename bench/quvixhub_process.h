#pragma once
// The program itself under a benchmark: `quvixhub --headless` started on a home of its own,
// its bridge called as the page calls it, and its own peak memory (VmHWM from
// /proc/<pid>/status) read before it is stopped. QUVIXHUB_EXE names the program; otherwise it
// is where the build puts it. Homes are made once under
// ${QUVIX_BENCH_HOMES:-/var/tmp/quvix-session-budget}.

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

namespace quvixhub_process {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline std::string program() {
    if (const char* named = std::getenv("QUVIXHUB_EXE"); named && *named) return named;
    auto self = quvix::platform::executable_path();
    if (!self) return QUVIXHUB_EXE_FROM_BENCH;
    return (self->parent_path() / QUVIXHUB_EXE_FROM_BENCH).lexically_normal().string();
}

inline fs::path homes_root() {
    const char* named = std::getenv("QUVIX_BENCH_HOMES");
    return named && *named ? fs::path(named) : fs::path("/var/tmp/quvix-session-budget");
}

// A home made once: `fill` writes it, a marker file says it is complete.
inline fs::path prepared_home(const std::string& name, const std::function<void(const fs::path&)>& fill) {
    const fs::path home = homes_root() / name;
    if (fs::exists(home / ".made")) return home;
    fs::remove_all(home);
    fs::create_directories(home);
    fill(home);
    std::ofstream(home / ".made") << "1";
    return home;
}

inline void write_settings(const fs::path& data, bool auto_sync) {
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

inline std::optional<Program> start_program(const fs::path& home, bool auto_sync) {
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
inline std::pair<int, std::size_t> call(const Program& p, const std::string& command, const std::string& body) {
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
inline bool calls_at_once(const Program& p, int calls, const std::string& command, const std::string& body,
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

} // namespace quvixhub_process
