// Child processes on Linux. Each child leads its own process group, so a time-out or a
// kill ends everything it started (shells, their background jobs) and not just the
// direct child. A piped child (a server) goes further: it runs under a keeper process that
// also ends what left the group and what outlived its parent, and that ends the tree when
// this process dies (see run_keeper).
//
// Invariants:
// 1. The direct child is reaped only after both output pipes reached end-of-file (or were
//    given up after a kill). Until then its zombie keeps its pid, and with it the process
//    group id, from being reused, so signalling the group can never hit a stranger.
// 2. Once the child is reaped, kill_tree sends nothing.
// 3. Every descriptor we create is close-on-exec, so children spawned concurrently by
//    other threads never inherit our pipes (an inherited write end would keep a reader
//    waiting for end-of-file forever).

#include "platform/process.h"
#include "core/text/ascii.h"
#include "platform/stand_in.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace quvix::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Time a group gets between the polite SIGTERM and SIGKILL after a time-out.
constexpr milliseconds kTimeoutGrace{2000};
// How long output is still read after the group was killed; a process that escaped the
// group (setsid) may hold the pipes open forever.
constexpr milliseconds kDrainAfterKill{500};
constexpr int kPollStepMs = 20;

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

  private:
    int m_fd = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// A parent started with standard descriptors closed (a CI runner without input, a
// daemon) gets 0, 1 or 2 back from pipe() and open(). Such a descriptor is moved up:
// left there, the parent's own writes to stdout/stderr would flow into a child's pipe, and
// the dup2 steps that set up the child's 0, 1 and 2 could overwrite one source with another.
std::expected<Fd, int> above_standard(Fd fd) {
    if (fd.get() > STDERR_FILENO) return fd;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return std::unexpected(errno);
    return Fd(moved);
}

std::expected<Pipe, int> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    Fd read_end(fds[0]), write_end(fds[1]);
    auto r = above_standard(std::move(read_end));
    if (!r) return std::unexpected(r.error());
    auto w = above_standard(std::move(write_end));
    if (!w) return std::unexpected(w.error());
    return Pipe{std::move(*r), std::move(*w)};
}

AppError start_error(const SpawnOptions& options, int err) {
    return AppError::io_context(fmt::format("failed to start {}", path_display(options.program.native())),
                                IoError::from_errno(err));
}

std::optional<std::string> lookup_env(const std::vector<std::string>& env, std::string_view name) {
    for (const auto& entry : env)
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    return std::nullopt;
}

std::vector<std::string> child_environment(const SpawnOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto name = entry.substr(0, entry.find('='));
        bool dropped = options.env_set.contains(std::string(name));
        for (const auto& removed : options.env_remove) dropped = dropped || removed == name;
        if (!dropped) env.emplace_back(entry);
    }
    for (const auto& [name, value] : options.env_set) {
        bool removed = false;
        for (const auto& r : options.env_remove) removed = removed || r == name;
        if (!removed) env.push_back(name + "=" + value);
    }
    return env;
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A bare program name is searched on the PATH the child will see (the parent's unless
// the caller changed it). A name with a slash is used as given.
std::expected<std::string, int> resolve_program(const SpawnOptions& options, const std::vector<std::string>& env) {
    const std::string& program = options.program.native();
    if (program.empty()) return std::unexpected(ENOENT);
    if (program.find('/') != std::string::npos) return program;
    auto path = lookup_env(env, "PATH");
    std::string search = path ? *path : "/usr/local/bin:/usr/bin:/bin";
    int last_error = ENOENT;
    std::size_t start = 0;
    for (;;) {
        auto end = search.find(':', start);
        std::string dir = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (is_executable_file(candidate)) return candidate;
        if (::access(candidate.c_str(), F_OK) == 0) last_error = EACCES;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::unexpected(last_error);
}

// Writes to a pipe whose reader may be gone without letting SIGPIPE end this process.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    ssize_t n = ::write(fd, data, size);
    int err = errno;
    if (n < 0 && err == EPIPE && !was_pending) {
        timespec zero{0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    errno = err;
    return n;
}

// Whether any member of the group is still running (zombies do not count: they are done
// and only wait for their parent).
bool group_has_live_members(pid_t pgid) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return ::kill(-pgid, 0) == 0;
    bool live = false;
    while (auto* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream stat_file(fmt::format("/proc/{}/stat", entry->d_name));
        std::string line;
        if (!std::getline(stat_file, line)) continue;
        // pid (comm) state ppid pgrp …; comm may hold spaces and parentheses.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
        if (pgrp == pgid && state != 'Z' && state != 'X') {
            live = true;
            break;
        }
    }
    ::closedir(proc);
    return live;
}

// Starts the program in a process group of its own with the three given descriptors as
// its standard input, output and error.
std::expected<pid_t, int> start_child(const SpawnOptions& options, const std::string& program,
                                      std::vector<std::string>& env, int in_fd, int out_fd, int err_fd) {
    // Every source below is above 2 and close-on-exec, so each dup2 is a real copy (which
    // clears close-on-exec) and none overwrites a later one's source: the child gets exactly
    // these three and nothing else of ours.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t no_signals, all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &no_signals);
    posix_spawnattr_setsigdefault(&attr, &all_signals);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(options.program.c_str()));
    for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
    if (options.verbatim_tail) argv.push_back(const_cast<char*>(options.verbatim_tail->c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(rc);
    return pid;
}

// The missing working directory is named rather than blamed on the program, as posix_spawn
// would.
std::optional<AppError> missing_cwd_error(const SpawnOptions& options) {
    if (!options.cwd) return std::nullopt;
    struct stat st {};
    if (::stat(options.cwd->c_str(), &st) == 0) return std::nullopt;
    return AppError::io_context(fmt::format("failed to start {} in {}", path_display(options.program.native()),
                                            path_display(options.cwd->native())),
                                IoError::from_errno(errno));
}

class LinuxChild final : public ChildProcess {
  public:
    LinuxChild(pid_t pid, Fd out, Fd err, Fd in, std::string stdin_data, std::size_t cap,
               std::function<bool()> keep_running, std::optional<milliseconds> watch_interval,
               std::function<bool()> stop_requested, std::function<void(std::int64_t)> on_given_up)
        : m_pid(pid), m_cap(cap), m_stdin_data(std::move(stdin_data)), m_keep_running(std::move(keep_running)),
          m_stop_requested(std::move(stop_requested)), m_on_given_up(std::move(on_given_up)),
          m_watch_step(watch_interval ? static_cast<int>(std::clamp<long long>(watch_interval->count(), 1, 60'000))
                                      : kPollStepMs) {
        m_streams[0].fd = std::move(out);
        m_streams[1].fd = std::move(err);
        m_stdin = std::move(in);
        for (auto* fd : {&m_streams[0].fd, &m_streams[1].fd, &m_stdin})
            if (*fd) ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
        if (m_stdin_data.empty()) m_stdin.reset();
    }

    ~LinuxChild() override {
        // A child abandoned without wait() must not run on unsupervised or linger as a zombie.
        std::lock_guard lock(m_mutex);
        if (!m_reaped) {
            ::kill(-m_pid, SIGKILL);
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    std::int64_t pid() const override { return m_pid; }

    Result<ProcessOutput> wait(std::optional<milliseconds> timeout) override {
        if (m_wait_fault) {
            // A child whose end cannot be asked after is ended with its group and its output
            // so far dropped: nothing reads a half run as a finished one.
            kill_tree(milliseconds(0));
            (void)reap();
            return AppError::io_context("Failed to wait for command", IoError::from_errno(*m_wait_fault));
        }
        std::optional<Clock::time_point> deadline;
        if (timeout) deadline = Clock::now() + *timeout;
        ProcessOutput out;
        std::optional<Clock::time_point> drain_deadline;
        bool exit_seen = false;
        for (;;) {
            if (!drain_deadline && !exit_seen && m_stop_requested && m_stop_requested()) {
                out.stopped = true;
                give_up();
                drain_deadline = Clock::now() + kDrainAfterKill;
                continue;
            }
            bool exited = leader_exited();
            exit_seen = exit_seen || exited;
            bool pipes_open = m_streams[0].fd || m_streams[1].fd;
            if (exited && !pipes_open) break;
            if (drain_deadline && Clock::now() >= *drain_deadline) break;
            if (!drain_deadline && deadline && Clock::now() >= *deadline) {
                out.timed_out = true;
                give_up();
                drain_deadline = Clock::now() + kDrainAfterKill;
                continue;
            }
            if (!drain_deadline && !exited && m_keep_running && !m_keep_running()) {
                out.stopped = true;
                give_up();
                drain_deadline = Clock::now() + kDrainAfterKill;
                continue;
            }
            pump(m_keep_running || m_stop_requested ? m_watch_step : kPollStepMs);
        }
        m_stdin.reset();
        m_streams[0].fd.reset();
        m_streams[1].fd.reset();
        auto status = reap();
        if (!status) {
            // Someone else reaped it (a waitpid(-1) elsewhere): the outcome is unknown,
            // which must not read as success.
        } else if (WIFEXITED(*status))
            out.exit_code = WEXITSTATUS(*status);
        else if (WIFSIGNALED(*status))
            out.signal = WTERMSIG(*status);
        out.stdout_data = std::move(m_streams[0].data);
        out.stderr_data = std::move(m_streams[1].data);
        return out;
    }

    void kill_tree(milliseconds grace) override {
        {
            std::lock_guard lock(m_mutex);
            if (m_reaped) return;
            ::kill(-m_pid, SIGTERM);
        }
        auto until = Clock::now() + grace;
        while (Clock::now() < until && group_has_live_members(m_pid))
            std::this_thread::sleep_for(milliseconds(kPollStepMs));
        std::lock_guard lock(m_mutex);
        if (!m_reaped && group_has_live_members(m_pid)) ::kill(-m_pid, SIGKILL);
    }

    // The system error a test has every wait for this child fail with.
    std::optional<int> m_wait_fault;

  private:
    struct Stream {
        Fd fd;
        std::string data;
    };

    bool leader_exited() {
        std::lock_guard lock(m_mutex);
        if (m_reaped) return true;
        siginfo_t info{};
        // WNOWAIT: look without reaping, see invariant 1.
        if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
        return info.si_pid == m_pid;
    }

    std::optional<int> reap() {
        std::lock_guard lock(m_mutex);
        if (m_reaped) return m_status;
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(m_pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        m_reaped = true;
        if (r == m_pid) m_status = status;
        return m_status;
    }

    // One round of moving data: stdin out, stdout/stderr in, waiting at most `timeout_ms`.
    void pump(int timeout_ms) {
        pollfd fds[3];
        int count = 0;
        int index_of[3] = {-1, -1, -1};
        for (int s = 0; s < 2; ++s)
            if (m_streams[s].fd) {
                index_of[s] = count;
                fds[count++] = {m_streams[s].fd.get(), POLLIN, 0};
            }
        if (m_stdin) {
            index_of[2] = count;
            fds[count++] = {m_stdin.get(), POLLOUT, 0};
        }
        if (count == 0) {
            std::this_thread::sleep_for(milliseconds(timeout_ms));
            return;
        }
        int ready = ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
        if (ready <= 0) return;
        for (int s = 0; s < 2; ++s) {
            if (index_of[s] < 0 || fds[index_of[s]].revents == 0) continue;
            read_some(m_streams[s]);
        }
        if (index_of[2] >= 0 && fds[index_of[2]].revents != 0) write_some();
    }

    void read_some(Stream& stream) {
        char buffer[65536];
        ssize_t n = ::read(stream.fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            std::size_t room = stream.data.size() < m_cap ? m_cap - stream.data.size() : 0;
            stream.data.append(buffer, std::min(room, static_cast<std::size_t>(n)));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            stream.fd.reset();
        }
    }

    void write_some() {
        auto remaining = m_stdin_data.size() - m_stdin_written;
        ssize_t n = write_no_sigpipe(m_stdin.get(), m_stdin_data.data() + m_stdin_written, remaining);
        if (n > 0)
            m_stdin_written += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            m_stdin.reset(); // the child closed its stdin: the rest is not wanted
        if (m_stdin_written == m_stdin_data.size()) m_stdin.reset();
    }

    pid_t m_pid;
    std::size_t m_cap;
    Stream m_streams[2];
    Fd m_stdin;
    std::string m_stdin_data;
    std::size_t m_stdin_written = 0;
    std::mutex m_mutex; // guards m_reaped/m_status against kill_tree from another thread
    bool m_reaped = false;
    std::optional<int> m_status; // none when the status could not be collected
    std::function<bool()> m_keep_running;
    std::function<bool()> m_stop_requested;
    std::function<void(std::int64_t)> m_on_given_up;

    void give_up() {
        kill_tree(kTimeoutGrace);
        if (m_on_given_up) m_on_given_up(m_pid);
    }
    int m_watch_step;
};

} // namespace

Result<std::unique_ptr<ChildProcess>> spawn_process(const SpawnOptions& options) {
    auto env = child_environment(options);
    auto program = resolve_program(options, env);
    if (!program) return start_error(options, program.error());
    if (auto error = missing_cwd_error(options)) return *error;

    Fd dev_null;
    std::optional<Pipe> in_pipe;
    if (options.stdin_data) {
        auto p = make_pipe();
        if (!p) return start_error(options, p.error());
        in_pipe = std::move(*p);
    } else {
        Fd opened(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!opened) return start_error(options, errno);
        auto moved = above_standard(std::move(opened));
        if (!moved) return start_error(options, moved.error());
        dev_null = std::move(*moved);
    }
    auto out_pipe = make_pipe();
    if (!out_pipe) return start_error(options, out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe) return start_error(options, err_pipe.error());

    auto pid = start_child(options, *program, env, in_pipe ? in_pipe->read.get() : dev_null.get(),
                           out_pipe->write.get(), err_pipe->write.get());
    if (!pid) return start_error(options, pid.error());

    // Our copies of the child's ends must go, or the pipes never reach end-of-file.
    out_pipe->write.reset();
    err_pipe->write.reset();
    Fd stdin_write;
    if (in_pipe) {
        in_pipe->read.reset();
        stdin_write = std::move(in_pipe->write);
    }
    auto child =
        std::make_unique<LinuxChild>(*pid, std::move(out_pipe->read), std::move(err_pipe->read), std::move(stdin_write),
                                     options.stdin_data.value_or(""), options.max_output_bytes, options.keep_running,
                                     options.watch_interval, options.stop_requested, options.on_given_up);
    child->m_wait_fault = detail::process_wait_fault(options.program);
    return std::unique_ptr<ChildProcess>(std::move(child));
}

namespace {

// A piped child (an MCP server under a connectivity check) may start helpers of its own,
// and some leave its process group (setsid) or outlive it. Each one therefore runs under a
// keeper: a forked copy of this process that never execs, is the subreaper of everything
// below it, and ends that whole tree when its control pipe closes. The pipe closes when the
// owner releases the child and also when this process dies in any way (SIGKILL included),
// so no server of ours outlives the program. The server itself gets PR_SET_PDEATHSIG
// against its keeper, which is single-threaded, so the signal means what it says.
//
// The user's application (outlives_program) runs under a keeper too, so it can still be
// ended on request while we hold it, but in a session of its own and without the signal: a
// byte on the control pipe means "end the tree", its bare end means "let go", and the keeper
// then exits and leaves the tree to the system.
//
// Between fork and exec only async-signal-safe calls are made: everything the keeper and
// the server need is prepared before the fork.

struct KeeperPlan {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* cwd = nullptr; // none: the parent's
    int in_fd = -1, out_fd = -1, err_fd = -1;
    int null_fd = -1;      // the keeper's own standard streams
    int control_fd = -1;   // read end; end-of-file means "end the tree" (see outlives)
    int status_fd = -1;    // write end; gets the server's pid or the start errno
    long cpu_seconds = 0;  // > 0: the server's processor-time limit (inherited by its tree)
    bool outlives = false; // the user's application: not ended when the owner lets go
};

// A limited server runs at this nice value (or a higher one it already has).
constexpr int kLimitedServerNice = 10;

struct KeeperStatus {
    int error = 0;
    pid_t server = 0;
};

void keeper_write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Closes every descriptor from 3 up except the sorted `keep` ones: a keeper must not hold
// the pipes of other children (their readers would never see end-of-file) nor the control
// pipes of other keepers (those would never be told to end).
void keeper_close_all_but(int* keep, int count) {
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && keep[j - 1] > keep[j]; --j) std::swap(keep[j - 1], keep[j]);
    unsigned from = 3;
    for (int i = 0; i <= count; ++i) {
        unsigned to = i < count ? static_cast<unsigned>(keep[i]) : ~0U;
        if (i < count && keep[i] < 3) continue;
        if (to > from) {
            unsigned last = i < count ? to - 1 : ~0U;
            if (::syscall(SYS_close_range, from, last, 0) != 0) {
                // Kernels before 5.9: one by one, as far as descriptors usually go.
                unsigned stop = last == ~0U ? 65536U : last;
                for (unsigned fd = from; fd <= stop; ++fd) ::close(static_cast<int>(fd));
            }
        }
        if (i < count) from = to + 1;
    }
}

// Parses an unsigned decimal; -1 when the text is not one.
long keeper_number(const char* text) {
    long value = 0;
    if (*text < '0' || *text > '9') return -1;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') return -1;
        value = value * 10 + (*text - '0');
    }
    return value;
}

// SIGKILLs every process whose parent is this keeper. A killed process's own children come
// to the keeper (it is their subreaper) and are found on the next round.
void keeper_kill_children(pid_t self) {
    int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return;
    alignas(8) char entries[8192];
    for (;;) {
        long n = ::syscall(SYS_getdents64, proc, entries, sizeof entries);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            struct Dirent64 {
                std::uint64_t ino;
                std::int64_t off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            auto* entry = reinterpret_cast<Dirent64*>(entries + at);
            at += entry->reclen;
            long pid = keeper_number(entry->name);
            if (pid <= 0 || pid == self) continue;
            char path[64] = "/proc/";
            std::size_t len = 6;
            for (const char* c = entry->name; *c && len < 40; ++c) path[len++] = *c;
            const char tail[] = "/stat";
            for (std::size_t k = 0; k < sizeof tail; ++k) path[len++] = tail[k];
            int stat_fd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (stat_fd < 0) continue;
            char buffer[1024];
            ssize_t got = ::read(stat_fd, buffer, sizeof buffer - 1);
            ::close(stat_fd);
            if (got <= 0) continue;
            buffer[got] = '\0';
            // pid (comm) state ppid …; comm may hold spaces and parentheses.
            char* close_paren = nullptr;
            for (char* c = buffer; *c; ++c)
                if (*c == ')') close_paren = c;
            if (!close_paren || close_paren[1] != ' ' || close_paren[2] == '\0' || close_paren[3] != ' ') continue;
            long ppid = 0;
            for (char* c = close_paren + 4; *c >= '0' && *c <= '9'; ++c) ppid = ppid * 10 + (*c - '0');
            if (ppid == self) ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
    ::close(proc);
}

[[noreturn]] void keeper_end_tree(pid_t self) {
    for (;;) {
        keeper_kill_children(self);
        pid_t reaped = ::waitpid(-1, nullptr, 0);
        if (reaped < 0 && errno == ECHILD) break;
    }
    ::_exit(0);
}

[[noreturn]] void run_server(const KeeperPlan& plan, pid_t keeper, int exec_error_fd) {
    if (plan.outlives) {
        // Out of our session too, so a hang-up of the terminal this program runs in does not
        // reach the user's application.
        ::setsid();
    } else {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The keeper may have died between the fork and the prctl.
        if (::getppid() != keeper) ::_exit(127);
        ::setpgid(0, 0);
    }
    ::dup2(plan.in_fd, STDIN_FILENO);
    ::dup2(plan.out_fd, STDOUT_FILENO);
    ::dup2(plan.err_fd, STDERR_FILENO);
    int keep[] = {exec_error_fd};
    keeper_close_all_but(keep, 1);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (plan.cpu_seconds > 0) {
        // Set here, not in the keeper, which must outlive the tree it ends. Each process of
        // the tree inherits the limit: SIGXCPU at the soft one, SIGKILL a second later for one
        // that catches it. No core file: one would land in the server's working folder.
        const rlimit cpu{static_cast<rlim_t>(plan.cpu_seconds), static_cast<rlim_t>(plan.cpu_seconds + 1)};
        ::setrlimit(RLIMIT_CPU, &cpu);
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        errno = 0;
        const int nice_now = ::getpriority(PRIO_PROCESS, 0);
        if (errno != 0 || nice_now < kLimitedServerNice) ::setpriority(PRIO_PROCESS, 0, kLimitedServerNice);
    }
    int err = 0;
    if (plan.cwd && ::chdir(plan.cwd) != 0) err = errno;
    if (err == 0) {
        ::execve(plan.program, plan.argv, plan.envp);
        err = errno;
    }
    keeper_write_all(exec_error_fd, &err, sizeof err);
    ::_exit(127);
}

[[noreturn]] void run_keeper(const KeeperPlan& plan) {
    const pid_t self = ::getpid();
    int keep[] = {plan.in_fd, plan.out_fd, plan.err_fd, plan.null_fd, plan.control_fd, plan.status_fd};
    keeper_close_all_but(keep, 6);
    // Nor the program's own terminal or a launcher's pipe, which would stay open after us
    // (nor the server's output pipe, which would then never end).
    for (int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(plan.null_fd, standard);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Its children are reaped by waitpid, whatever this process set up for SIGCHLD.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &plain, nullptr);
    KeeperStatus status;
    int exec_error[2];
    if (::pipe2(exec_error, O_CLOEXEC) != 0) {
        status.error = errno;
        keeper_write_all(plan.status_fd, &status, sizeof status);
        ::_exit(0);
    }
    pid_t server = ::fork();
    if (server == 0) run_server(plan, self, exec_error[1]);
    ::close(exec_error[1]);
    if (plan.in_fd != plan.null_fd) ::close(plan.in_fd);
    ::close(plan.out_fd);
    if (plan.err_fd != plan.out_fd) ::close(plan.err_fd);
    ::close(plan.null_fd);
    if (server < 0) {
        status.error = errno;
    } else {
        int err = 0;
        ssize_t got;
        do {
            got = ::read(exec_error[0], &err, sizeof err);
        } while (got < 0 && errno == EINTR);
        if (got == static_cast<ssize_t>(sizeof err))
            status.error = err;
        else
            status.server = server;
    }
    ::close(exec_error[0]);
    keeper_write_all(plan.status_fd, &status, sizeof status);
    if (status.error != 0) {
        ::close(plan.status_fd);
        keeper_end_tree(self);
    }
    // The status pipe stays open until the server's own end is reported on it (its wait
    // status), so the owner can tell how it ended; checked often while it runs.
    int status_fd = plan.status_fd;
    for (;;) {
        pollfd control{plan.control_fd, POLLIN, 0};
        int ready = ::poll(&control, 1, status_fd >= 0 ? 50 : 1000);
        // Readable means end-of-file, the owner let go or died; only for the user's
        // application is anything written, the request to end it after all.
        if (ready > 0) {
            if (!plan.outlives) keeper_end_tree(self);
            char end_request = 0;
            ssize_t got;
            do {
                got = ::read(plan.control_fd, &end_request, 1);
            } while (got < 0 && errno == EINTR);
            if (got == 1) keeper_end_tree(self);
            ::_exit(0);
        }
        // Whatever of the tree ended on its own is reaped meanwhile.
        int wstatus = 0;
        for (pid_t reaped; (reaped = ::waitpid(-1, &wstatus, WNOHANG)) > 0;) {
            if (reaped == server && status_fd >= 0) {
                keeper_write_all(status_fd, &wstatus, sizeof wstatus);
                ::close(status_fd);
                status_fd = -1;
            }
        }
    }
}

class LinuxPipedChild final : public PipedChild {
  public:
    LinuxPipedChild(pid_t keeper, pid_t server, bool outlives, Fd control, Fd in, Fd out, Fd err, Fd status)
        : m_keeper(keeper), m_server(server), m_outlives(outlives), m_control(std::move(control)),
          m_has_input(static_cast<bool>(in)), m_has_output(static_cast<bool>(out)), m_in(std::move(in)),
          m_out(std::move(out)), m_err(std::move(err)), m_status(std::move(status)) {}

    ~LinuxPipedChild() override {
        if (m_outlives) {
            // The bare end of the control pipe: the keeper lets go of the user's application.
            std::lock_guard lock(m_mutex);
            m_control.reset();
        } else {
            kill_tree();
        }
        // The keeper exits only once every process of the tree is gone and reaped.
        int status = 0;
        while (::waitpid(m_keeper, &status, 0) < 0 && errno == EINTR) {
        }
    }

    std::int64_t pid() const override { return m_server; }
    bool has_output_pipe() const override { return m_has_output; }
    bool has_input_pipe() const override { return m_has_input; }

    Result<void> write_input(std::string_view bytes) override {
        std::lock_guard lock(m_write_mutex);
        while (!bytes.empty()) {
            if (!m_in) return AppError::io_context("write to child process", IoError::from_errno(EPIPE));
            ssize_t n = write_no_sigpipe(m_in.get(), bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                int err = errno;
                m_in.reset();
                return AppError::io_context("write to child process", IoError::from_errno(err));
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    std::optional<std::string> read_output(milliseconds wait) override {
        std::lock_guard lock(m_read_mutex);
        return read_pipe(m_out, wait);
    }

    std::optional<std::string> read_error(milliseconds wait) override {
        std::lock_guard lock(m_error_mutex);
        return read_pipe(m_err, wait);
    }

    Result<std::optional<std::string>> try_read_output(milliseconds wait) override {
        std::lock_guard lock(m_read_mutex);
        int failure = 0;
        auto got = read_pipe(m_out, wait, &failure);
        if (failure != 0) return AppError::io_context("read the output of child process", IoError::from_errno(failure));
        return got;
    }

    Result<std::optional<std::string>> try_read_error(milliseconds wait) override {
        std::lock_guard lock(m_error_mutex);
        int failure = 0;
        auto got = read_pipe(m_err, wait, &failure);
        if (failure != 0)
            return AppError::io_context("read the error output of child process", IoError::from_errno(failure));
        return got;
    }

    void kill_tree() override {
        std::lock_guard lock(m_mutex);
        // Closing the control pipe tells the keeper to end the whole tree; the keeper of the
        // user's application is asked in so many words first.
        if (m_outlives && m_control) {
            const char end_request = 1;
            (void)write_no_sigpipe(m_control.get(), &end_request, 1);
        }
        m_control.reset();
    }

    std::optional<Exit> exit_status() override {
        auto status = try_exit_status();
        // A status that cannot be asked for any more is an end without a code: a waiter would
        // otherwise wait for an exit it can never see.
        if (!status) return Exit{};
        return *status;
    }

    Result<std::optional<Exit>> try_exit_status() override {
        std::lock_guard lock(m_status_mutex);
        if (m_exit) return m_exit;
        if (!m_status) return std::optional<Exit>(Exit{});
        pollfd fd{m_status.get(), POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&fd, 1, 0);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) return AppError::io_context("wait for child process", IoError::from_errno(errno));
        if (ready == 0) return std::optional<Exit>();
        int wstatus = 0;
        ssize_t got;
        do {
            got = ::read(m_status.get(), &wstatus, sizeof wstatus);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            const int err = errno;
            m_status.reset();
            m_exit = Exit{};
            return AppError::io_context("wait for child process", IoError::from_errno(err));
        }
        // The keeper reports the server's wait status; end-of-file without one means the
        // tree was ended (or the keeper died) before the server ended by itself.
        Exit exit;
        if (got == static_cast<ssize_t>(sizeof wstatus) && WIFEXITED(wstatus)) exit.code = WEXITSTATUS(wstatus);
        m_status.reset();
        m_exit = exit;
        return m_exit;
    }

    void close_input() override {
        std::lock_guard lock(m_write_mutex);
        m_in.reset();
    }

  private:
    // `failure`, when given, receives the error of a read that failed (the pipe is then ended
    // as well).
    static std::optional<std::string> read_pipe(Fd& pipe, milliseconds wait, int* failure = nullptr) {
        if (!pipe) return std::nullopt;
        pollfd fd{pipe.get(), POLLIN, 0};
        int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(wait.count(), 60'000)));
        if (ready <= 0) return std::string();
        char buffer[65536];
        ssize_t n;
        do {
            n = ::read(pipe.get(), buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            if (n < 0 && failure) *failure = errno;
            pipe.reset();
            return std::nullopt;
        }
        return std::string(buffer, static_cast<std::size_t>(n));
    }

    pid_t m_keeper;
    pid_t m_server;
    bool m_outlives;
    std::mutex m_mutex; // m_control
    std::mutex m_write_mutex;
    std::mutex m_read_mutex;
    std::mutex m_error_mutex;
    std::mutex m_status_mutex;
    Fd m_control;
    bool m_has_input;
    bool m_has_output;
    Fd m_in;
    Fd m_out;
    Fd m_err; // only with error_to_pipe
    Fd m_status;
    std::optional<Exit> m_exit;
};

} // namespace

Result<std::unique_ptr<PipedChild>> spawn_piped_process(const SpawnOptions& options) {
    auto env = child_environment(options);
    auto program = resolve_program(options, env);
    if (!program) return start_error(options, program.error());
    if (auto error = missing_cwd_error(options)) return *error;
    // Read and written: it may stand in for standard input too.
    Fd opened(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!opened) return start_error(options, errno);
    auto dev_null = above_standard(std::move(opened));
    if (!dev_null) return start_error(options, dev_null.error());
    auto in_pipe = make_pipe();
    if (!in_pipe) return start_error(options, in_pipe.error());
    auto out_pipe = make_pipe();
    if (!out_pipe) return start_error(options, out_pipe.error());
    const bool own_error_pipe = options.error_to_pipe && !options.error_to_output && !options.outlives_program;
    std::optional<Pipe> err_pipe;
    if (own_error_pipe) {
        auto made = make_pipe();
        if (!made) return start_error(options, made.error());
        err_pipe = std::move(*made);
    }
    auto control = make_pipe();
    if (!control) return start_error(options, control.error());
    auto status_pipe = make_pipe();
    if (!status_pipe) return start_error(options, status_pipe.error());

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(options.program.c_str()));
    for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
    if (options.verbatim_tail) argv.push_back(const_cast<char*>(options.verbatim_tail->c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    KeeperPlan plan;
    plan.program = program->c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.cwd = options.cwd ? options.cwd->c_str() : nullptr;
    plan.in_fd = options.input_from_null ? dev_null->get() : in_pipe->read.get();
    // Nobody reads the user's application once we let go of it.
    const bool outlives = options.outlives_program;
    plan.out_fd = options.output_to_null || outlives ? dev_null->get() : out_pipe->write.get();
    plan.err_fd = outlives                  ? dev_null->get()
                  : options.error_to_output ? plan.out_fd
                  : err_pipe                ? err_pipe->write.get()
                                            : dev_null->get();
    plan.null_fd = dev_null->get();
    plan.control_fd = control->read.get();
    plan.status_fd = status_pipe->write.get();
    plan.outlives = outlives;
    if (options.cpu_limit && !outlives)
        plan.cpu_seconds = std::max<long>(static_cast<long>(options.cpu_limit->count()), 1);

    pid_t keeper = ::fork();
    if (keeper < 0) return start_error(options, errno);
    if (keeper == 0) run_keeper(plan);

    // Our copies of the keeper's ends must go, or the pipes never reach end-of-file.
    in_pipe->read.reset();
    out_pipe->write.reset();
    if (err_pipe) err_pipe->write.reset();
    dev_null->reset();
    control->read.reset();
    status_pipe->write.reset();
    KeeperStatus status;
    ssize_t got;
    do {
        got = ::read(status_pipe->read.get(), &status, sizeof status);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof status) || status.error != 0 || status.server <= 0) {
        int err = got == static_cast<ssize_t>(sizeof status) && status.error != 0 ? status.error : ECHILD;
        control->write.reset();
        int wstatus = 0;
        while (::waitpid(keeper, &wstatus, 0) < 0 && errno == EINTR) {
        }
        return start_error(options, err);
    }
    return std::unique_ptr<PipedChild>(
        new LinuxPipedChild(keeper, status.server, outlives, std::move(control->write),
                            options.input_from_null ? Fd() : std::move(in_pipe->write), std::move(out_pipe->read),
                            err_pipe ? std::move(err_pipe->read) : Fd(), std::move(status_pipe->read)));
}

Result<ProcessOutput> run_process(const SpawnOptions& options) {
    auto child = TRY(spawn_process(options));
    return child->wait(options.timeout);
}

// The standard conversion: an encoded surrogate is ill-formed UTF-8 and reads as one U+FFFD per
// byte, as any other decoder of the child's output would show it.
std::string decode_process_output(const std::string& bytes) { return utf8_lossy(bytes); }

namespace {

std::string without_exe_suffix(std::string name) {
    if (name.size() > 4 && core::text::ascii_lower(name.substr(name.size() - 4)) == ".exe")
        name.resize(name.size() - 4);
    return name;
}

} // namespace

// The child's group ended with ChildProcess::kill_tree; nothing is left to reach by its id.
void end_process_tree_by_id(std::int64_t pid) { (void)pid; }

Result<void> kill_processes_by_image_name(const std::string& image_name) {
    auto wanted = core::text::ascii_lower(without_exe_suffix(image_name));
    if (wanted.empty()) return ok();
    // The kernel keeps only the first 15 bytes of a process name.
    constexpr std::size_t kCommLength = 15;
    std::map<pid_t, std::vector<pid_t>> children;
    std::set<pid_t> matched;
    pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc) return ok();
    while (auto* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        std::ifstream stat_file(fmt::format("/proc/{}/stat", pid));
        std::string line;
        if (!std::getline(stat_file, line)) continue;
        auto open = line.find('(');
        auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        children[ppid].push_back(pid);
        if (pid == self) continue;
        auto comm = core::text::ascii_lower(without_exe_suffix(line.substr(open + 1, close - open - 1)));
        bool match = comm == wanted || (wanted.size() >= kCommLength && comm == wanted.substr(0, kCommLength));
        std::error_code ec;
        auto exe = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
        if (!ec) {
            auto base = exe.filename().native();
            if (base.ends_with(" (deleted)")) base.resize(base.size() - 10);
            match = match || core::text::ascii_lower(without_exe_suffix(base)) == wanted;
        }
        if (match) matched.insert(pid);
    }
    ::closedir(proc);

    // Like taskkill /T: the matched processes and all of their descendants.
    std::vector<pid_t> queue(matched.begin(), matched.end());
    std::set<pid_t> doomed;
    while (!queue.empty()) {
        pid_t pid = queue.back();
        queue.pop_back();
        if (pid == self || !doomed.insert(pid).second) continue;
        for (pid_t child : children[pid]) queue.push_back(child);
    }
    for (pid_t pid : doomed) ::kill(pid, SIGKILL);
    return ok();
}

bool is_program_not_found(const AppError& start_error) {
    const auto* io = std::get_if<IoError>(&start_error.cause());
    return io && (io->code == ENOENT);
}

} // namespace quvix::platform
