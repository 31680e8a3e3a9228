// Child processes on Linux. Each child leads its own process group, so a time-out or a
// kill ends everything it started (shells, their background jobs) and not just the
// direct child.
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

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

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
        if (this != &other)
            reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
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
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected(errno);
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
        for (const auto& removed : options.env_remove)
            dropped = dropped || removed == name;
        if (!dropped)
            env.emplace_back(entry);
    }
    for (const auto& [name, value] : options.env_set) {
        bool removed = false;
        for (const auto& r : options.env_remove)
            removed = removed || r == name;
        if (!removed)
            env.push_back(name + "=" + value);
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
    if (program.empty())
        return std::unexpected(ENOENT);
    if (program.find('/') != std::string::npos)
        return program;
    auto path = lookup_env(env, "PATH");
    std::string search = path ? *path : "/usr/local/bin:/usr/bin:/bin";
    int last_error = ENOENT;
    std::size_t start = 0;
    for (;;) {
        auto end = search.find(':', start);
        std::string dir = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (is_executable_file(candidate))
            return candidate;
        if (::access(candidate.c_str(), F_OK) == 0)
            last_error = EACCES;
        if (end == std::string::npos)
            break;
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
    if (!proc)
        return ::kill(-pgid, 0) == 0;
    bool live = false;
    while (auto* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::ifstream stat_file(fmt::format("/proc/{}/stat", entry->d_name));
        std::string line;
        if (!std::getline(stat_file, line))
            continue;
        // pid (comm) state ppid pgrp …; comm may hold spaces and parentheses.
        auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3)
            continue;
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
    if (options.cwd)
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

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
    for (const auto& a : options.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return std::unexpected(rc);
    return pid;
}

// The missing working directory is named rather than blamed on the program, as posix_spawn
// would.
std::optional<AppError> missing_cwd_error(const SpawnOptions& options) {
    if (!options.cwd)
        return std::nullopt;
    struct stat st {};
    if (::stat(options.cwd->c_str(), &st) == 0)
        return std::nullopt;
    return AppError::io_context(fmt::format("failed to start {} in {}", path_display(options.program.native()),
                                            path_display(options.cwd->native())),
                                IoError::from_errno(errno));
}

class LinuxChild final : public ChildProcess {
public:
    LinuxChild(pid_t pid, Fd out, Fd err, Fd in, std::string stdin_data, std::size_t cap)
        : m_pid(pid), m_cap(cap), m_stdin_data(std::move(stdin_data)) {
        m_streams[0].fd = std::move(out);
        m_streams[1].fd = std::move(err);
        m_stdin = std::move(in);
        for (auto* fd : {&m_streams[0].fd, &m_streams[1].fd, &m_stdin})
            if (*fd)
                ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
        if (m_stdin_data.empty())
            m_stdin.reset();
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
        std::optional<Clock::time_point> deadline;
        if (timeout)
            deadline = Clock::now() + *timeout;
        ProcessOutput out;
        std::optional<Clock::time_point> drain_deadline;
        for (;;) {
            bool exited = leader_exited();
            bool pipes_open = m_streams[0].fd || m_streams[1].fd;
            if (exited && !pipes_open)
                break;
            if (drain_deadline && Clock::now() >= *drain_deadline)
                break;
            if (!drain_deadline && deadline && Clock::now() >= *deadline) {
                out.timed_out = true;
                kill_tree(kTimeoutGrace);
                drain_deadline = Clock::now() + kDrainAfterKill;
                continue;
            }
            pump(kPollStepMs);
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
            if (m_reaped)
                return;
            ::kill(-m_pid, SIGTERM);
        }
        auto until = Clock::now() + grace;
        while (Clock::now() < until && group_has_live_members(m_pid))
            std::this_thread::sleep_for(milliseconds(kPollStepMs));
        std::lock_guard lock(m_mutex);
        if (!m_reaped && group_has_live_members(m_pid))
            ::kill(-m_pid, SIGKILL);
    }

private:
    struct Stream {
        Fd fd;
        std::string data;
    };

    bool leader_exited() {
        std::lock_guard lock(m_mutex);
        if (m_reaped)
            return true;
        siginfo_t info{};
        // WNOWAIT: look without reaping, see invariant 1.
        if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return errno == ECHILD;
        return info.si_pid == m_pid;
    }

    std::optional<int> reap() {
        std::lock_guard lock(m_mutex);
        if (m_reaped)
            return m_status;
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(m_pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        m_reaped = true;
        if (r == m_pid)
            m_status = status;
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
        if (ready <= 0)
            return;
        for (int s = 0; s < 2; ++s) {
            if (index_of[s] < 0 || fds[index_of[s]].revents == 0)
                continue;
            read_some(m_streams[s]);
        }
        if (index_of[2] >= 0 && fds[index_of[2]].revents != 0)
            write_some();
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
        if (m_stdin_written == m_stdin_data.size())
            m_stdin.reset();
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
};

} // namespace

Result<std::unique_ptr<ChildProcess>> spawn_process(const SpawnOptions& options) {
    auto env = child_environment(options);
    auto program = resolve_program(options, env);
    if (!program)
        return start_error(options, program.error());
    if (auto error = missing_cwd_error(options))
        return *error;

    Fd dev_null;
    std::optional<Pipe> in_pipe;
    if (options.stdin_data) {
        auto p = make_pipe();
        if (!p)
            return start_error(options, p.error());
        in_pipe = std::move(*p);
    } else {
        Fd opened(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!opened) return start_error(options, errno);
        auto moved = above_standard(std::move(opened));
        if (!moved) return start_error(options, moved.error());
        dev_null = std::move(*moved);
    }
    auto out_pipe = make_pipe();
    if (!out_pipe)
        return start_error(options, out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe)
        return start_error(options, err_pipe.error());

    auto pid = start_child(options, *program, env, in_pipe ? in_pipe->read.get() : dev_null.get(),
                           out_pipe->write.get(), err_pipe->write.get());
    if (!pid)
        return start_error(options, pid.error());

    // Our copies of the child's ends must go, or the pipes never reach end-of-file.
    out_pipe->write.reset();
    err_pipe->write.reset();
    Fd stdin_write;
    if (in_pipe) {
        in_pipe->read.reset();
        stdin_write = std::move(in_pipe->write);
    }
    return std::unique_ptr<ChildProcess>(new LinuxChild(*pid, std::move(out_pipe->read), std::move(err_pipe->read),
                                                        std::move(stdin_write), options.stdin_data.value_or(""),
                                                        options.max_output_bytes));
}

namespace {

class LinuxPipedChild final : public PipedChild {
public:
    LinuxPipedChild(pid_t pid, Fd in, Fd out) : m_pid(pid), m_in(std::move(in)), m_out(std::move(out)) {}

    ~LinuxPipedChild() override {
        kill_tree();
        std::lock_guard lock(m_mutex);
        int status = 0;
        while (!m_reaped && ::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_reaped = true;
    }

    std::int64_t pid() const override { return m_pid; }

    Result<void> write_input(std::string_view bytes) override {
        std::lock_guard lock(m_write_mutex);
        while (!bytes.empty()) {
            if (!m_in)
                return AppError::io_context("write to child process", IoError::from_errno(EPIPE));
            ssize_t n = write_no_sigpipe(m_in.get(), bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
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
        if (!m_out)
            return std::nullopt;
        pollfd fd{m_out.get(), POLLIN, 0};
        int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(wait.count(), 60'000)));
        if (ready <= 0)
            return std::string();
        char buffer[65536];
        ssize_t n;
        do {
            n = ::read(m_out.get(), buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            m_out.reset();
            return std::nullopt;
        }
        return std::string(buffer, static_cast<std::size_t>(n));
    }

    void kill_tree() override {
        std::lock_guard lock(m_mutex);
        if (m_killed || m_reaped)
            return;
        m_killed = true;
        // The unreaped leader keeps the group id from being reused (see invariant 1).
        ::kill(-m_pid, SIGKILL);
    }

private:
    pid_t m_pid;
    std::mutex m_mutex; // m_killed, m_reaped
    std::mutex m_write_mutex;
    std::mutex m_read_mutex;
    Fd m_in;
    Fd m_out;
    bool m_killed = false;
    bool m_reaped = false;
};

} // namespace

Result<std::unique_ptr<PipedChild>> spawn_piped_process(const SpawnOptions& options) {
    auto env = child_environment(options);
    auto program = resolve_program(options, env);
    if (!program)
        return start_error(options, program.error());
    if (auto error = missing_cwd_error(options))
        return *error;
    Fd opened(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!opened)
        return start_error(options, errno);
    auto dev_null = above_standard(std::move(opened));
    if (!dev_null)
        return start_error(options, dev_null.error());
    auto in_pipe = make_pipe();
    if (!in_pipe)
        return start_error(options, in_pipe.error());
    auto out_pipe = make_pipe();
    if (!out_pipe)
        return start_error(options, out_pipe.error());
    auto pid = start_child(options, *program, env, in_pipe->read.get(), out_pipe->write.get(), dev_null->get());
    if (!pid)
        return start_error(options, pid.error());
    in_pipe->read.reset();
    out_pipe->write.reset();
    return std::unique_ptr<PipedChild>(new LinuxPipedChild(*pid, std::move(in_pipe->write), std::move(out_pipe->read)));
}

Result<ProcessOutput> run_process(const SpawnOptions& options) {
    auto child = TRY(spawn_process(options));
    return child->wait(options.timeout);
}

std::string decode_process_output(const std::string& bytes) { return path_display(bytes); }

namespace {

std::string without_exe_suffix(std::string name) {
    if (name.size() > 4 && text::ascii_lower(name.substr(name.size() - 4)) == ".exe")
        name.resize(name.size() - 4);
    return name;
}

} // namespace

Result<void> kill_processes_by_image_name(const std::string& image_name) {
    auto wanted = text::ascii_lower(without_exe_suffix(image_name));
    if (wanted.empty())
        return ok();
    // The kernel keeps only the first 15 bytes of a process name.
    constexpr std::size_t kCommLength = 15;
    std::map<pid_t, std::vector<pid_t>> children;
    std::set<pid_t> matched;
    pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return ok();
    while (auto* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        std::ifstream stat_file(fmt::format("/proc/{}/stat", pid));
        std::string line;
        if (!std::getline(stat_file, line))
            continue;
        auto open = line.find('(');
        auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2)
            continue;
        children[ppid].push_back(pid);
        if (pid == self)
            continue;
        auto comm = text::ascii_lower(without_exe_suffix(line.substr(open + 1, close - open - 1)));
        bool match = comm == wanted || (wanted.size() >= kCommLength && comm == wanted.substr(0, kCommLength));
        std::error_code ec;
        auto exe = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
        if (!ec) {
            auto base = exe.filename().native();
            if (base.ends_with(" (deleted)"))
                base.resize(base.size() - 10);
            match = match || text::ascii_lower(without_exe_suffix(base)) == wanted;
        }
        if (match)
            matched.insert(pid);
    }
    ::closedir(proc);

    // Like taskkill /T: the matched processes and all of their descendants.
    std::vector<pid_t> queue(matched.begin(), matched.end());
    std::set<pid_t> doomed;
    while (!queue.empty()) {
        pid_t pid = queue.back();
        queue.pop_back();
        if (pid == self || !doomed.insert(pid).second)
            continue;
        for (pid_t child : children[pid])
            queue.push_back(child);
    }
    for (pid_t pid : doomed)
        ::kill(pid, SIGKILL);
    return ok();
}

bool is_program_not_found(const AppError& start_error) {
    const auto* io = std::get_if<IoError>(&start_error.cause());
    return io && (io->code == ENOENT);
}

} // namespace quvix::platform
