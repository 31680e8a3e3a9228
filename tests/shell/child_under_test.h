#pragma once
// Helpers of the shell's tests. ChildUnderTest runs the real executable through /bin/sh (popen), reading its
// standard output line by line. The shell wrapper reports the child's pid first and its
// exit status last ("EXIT <code>", 128 + n for a signal), so the tests need no process API.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/known_folders.h"

namespace quvix::test::shell {

// A fresh directory under the system temporary folder, removed with everything in it.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string& tag) {
        std::random_device rd;
        m_path = std::filesystem::temp_directory_path() / (tag + "-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

inline void write_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The quvixhub executable the tests start. ctest names it in QUVIXHUB_EXE; a test program
// run by hand finds it where the build puts it, QUVIXHUB_EXE_FROM_TESTS away from itself.
// Neither path is compiled in whole: it would differ between two checkouts of the code.
inline std::string quvixhub_exe() {
    if (const char* named = std::getenv("QUVIXHUB_EXE"); named && *named) return named;
    auto self = platform::executable_path();
    if (!self) return QUVIXHUB_EXE_FROM_TESTS;
    return (self->parent_path() / QUVIXHUB_EXE_FROM_TESTS).lexically_normal().string();
}

class ChildUnderTest {
  public:
    // `env` is a prefix of NAME=value assignments (already quoted), `args` the arguments.
    // Every child runs with QUVIX_TEST_NO_OUTSIDE=1: together with the test home it keeps
    // the program's own start-up requests (proxy detection) from leaving the machine.
    ChildUnderTest(const std::string& env, const std::string& exe, const std::string& args,
                   const std::string& stderr_file = "/dev/null") {
        std::string cmd = fmt::format(
            "ulimit -c 0; QUVIX_TEST_NO_OUTSIDE=1 {} {} {} 2>{} & echo \"PID $!\"; wait $!; echo \"EXIT $?\"", env,
            shell_quote(exe), args, shell_quote(stderr_file));
        m_pipe = ::popen(cmd.c_str(), "r");
        if (m_pipe) m_reader = std::thread([this] { read_loop(); });
    }

    ~ChildUnderTest() {
        int pid;
        bool exited;
        {
            std::lock_guard lock(m_mutex);
            pid = m_pid;
            exited = m_exit.has_value();
        }
        if (pid > 0 && !exited) std::system(fmt::format("kill -KILL {} 2>/dev/null", pid).c_str());
        if (m_reader.joinable()) m_reader.join();
        if (m_pipe) ::pclose(m_pipe);
    }

    ChildUnderTest(const ChildUnderTest&) = delete;
    ChildUnderTest& operator=(const ChildUnderTest&) = delete;

    // The first line starting with `prefix` (consumed), waiting up to `timeout`.
    std::optional<std::string> wait_for_line(const std::string& prefix, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
                if (it->rfind(prefix, 0) == 0) {
                    std::string line = *it;
                    m_lines.erase(it);
                    return line;
                }
            }
            if (m_eof) return std::nullopt;
            if (m_cv.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
        }
    }

    void signal(const std::string& name) {
        if (auto pid = wait_pid()) std::system(fmt::format("kill -{} {}", name, *pid).c_str());
    }

    // The exit status, waiting up to `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        auto line = wait_for_line("EXIT ", timeout);
        if (!line) return std::nullopt;
        std::lock_guard lock(m_mutex);
        m_exit = std::stoi(line->substr(5));
        return m_exit;
    }

  private:
    std::optional<int> wait_pid() {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_pid > 0 || m_eof; });
        if (m_pid <= 0) return std::nullopt;
        return m_pid;
    }

    void read_loop() {
        char buf[8192];
        while (std::fgets(buf, sizeof buf, m_pipe)) {
            std::string line(buf);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            {
                std::lock_guard lock(m_mutex);
                if (line.rfind("PID ", 0) == 0 && m_pid <= 0) m_pid = std::stoi(line.substr(4));
                m_lines.push_back(std::move(line));
            }
            m_cv.notify_all();
        }
        {
            std::lock_guard lock(m_mutex);
            m_eof = true;
        }
        m_cv.notify_all();
    }

    std::FILE* m_pipe = nullptr;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::string> m_lines;
    bool m_eof = false;
    int m_pid = -1;
    std::optional<int> m_exit;
};

} // namespace quvix::test::shell
