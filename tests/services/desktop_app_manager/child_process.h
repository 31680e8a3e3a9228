#pragma once
// Starts the manager's helper program (or another program) as a second process, with a pipe
// to its standard input and one from its standard output.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace quvix::test {

inline std::filesystem::path desktop_manager_child_path() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quvix_desktop_manager_child";
}

class ChildProcess {
  public:
    explicit ChildProcess(std::vector<std::string> argv) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
        if (m_stdin >= 0) ::close(m_stdin);
        if (m_stdout >= 0) ::close(m_stdout);
    }
    bool started() const { return m_pid > 0; }
    // Blocks until the child writes a line (or closes its output).
    std::string read_line() {
        std::string line;
        char c;
        while (::read(m_stdout, &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }
    void close_stdin() {
        if (m_stdin >= 0) ::close(m_stdin);
        m_stdin = -1;
    }
    void kill_hard() { ::kill(m_pid, SIGKILL); }
    // The wait status.
    int wait() {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_reaped = true;
        return status;
    }

  private:
    pid_t m_pid = -1;
    int m_stdin = -1, m_stdout = -1;
    bool m_reaped = false;
};

} // namespace quvix::test
