// Child processes on Windows: started suspended, without a console window, inside a job
// object, then resumed. A time-out or kill has taskkill end the child's tree by its id, and
// then ends the job: everything the child starts joins the same job, so that takes what
// taskkill could not reach, and closing our job handle (even when this process dies) ends it
// too (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE). The user's own
// application (outlives_program) is the one child started outside any job of ours.

#include "platform/process.h"
#include "platform/stand_in.h"

#include "platform/windows/win_text.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace quvix::platform {
namespace {

using std::chrono::milliseconds;

AppError start_error(const SpawnOptions& options, IoError cause) {
    return AppError::io_context(fmt::format("failed to start {}", win::from_wide_lossy(options.program.native())),
                                std::move(cause));
}

bool equals_ignore_case(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Quotes one argument so that CommandLineToArgvW / the MSVC runtime read it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
            line += L'"';
        } else {
            line.append(backslashes, L'\\');
            line += *it;
        }
    }
    line += L'"';
}

std::wstring entry_name(std::wstring_view entry) {
    // Entries such as "=C:=C:\dir" start with '=': the name runs to the second '='.
    auto eq = entry.find(L'=', 1);
    return std::wstring(entry.substr(0, eq));
}

std::vector<std::wstring> child_environment(const SpawnOptions& options) {
    std::vector<std::wstring> env;
    auto removed = [&](std::wstring_view name) {
        for (const auto& r : options.env_remove)
            if (equals_ignore_case(win::to_wide(r), name)) return true;
        for (const auto& [n, v] : options.env_set)
            if (equals_ignore_case(win::to_wide(n), name)) return true;
        return false;
    };
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
            std::wstring entry(p);
            if (!removed(entry_name(entry))) env.push_back(std::move(entry));
        }
        ::FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : options.env_set) {
        bool also_removed =
            std::find(options.env_remove.begin(), options.env_remove.end(), name) != options.env_remove.end();
        if (!also_removed) env.push_back(win::to_wide(name) + L"=" + win::to_wide(value));
    }
    // CreateProcess expects the block sorted by name, case-insensitively.
    std::sort(env.begin(), env.end(), [](const std::wstring& a, const std::wstring& b) {
        return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    return env;
}

std::optional<std::wstring> env_lookup(const std::vector<std::wstring>& env, std::wstring_view name) {
    for (const auto& entry : env)
        if (equals_ignore_case(entry_name(entry), name)) return entry.substr(entry.find(L'=', 1) + 1);
    return std::nullopt;
}

std::vector<std::wstring> split(std::wstring_view text, wchar_t sep) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    for (;;) {
        auto end = text.find(sep, start);
        auto part = text.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start);
        if (!part.empty()) parts.emplace_back(part);
        if (end == std::wstring_view::npos) return parts;
        start = end + 1;
    }
}

bool is_file(const std::filesystem::path& p) {
    DWORD attrs = ::GetFileAttributesW(p.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// Looks a bare name up on the child's PATH with the PATHEXT extensions. Unlike
// CreateProcess's own search, the current directory is never searched: a file dropped
// into a project folder must not run in place of a system tool.
std::optional<std::filesystem::path> resolve_program(const SpawnOptions& options,
                                                     const std::vector<std::wstring>& env) {
    const auto& program = options.program;
    auto extensions = split(env_lookup(env, L"PATHEXT").value_or(L".COM;.EXE;.BAT;.CMD"), L';');
    auto with_extensions = [&](const std::filesystem::path& base) -> std::optional<std::filesystem::path> {
        if (base.has_extension() && is_file(base)) return base;
        for (const auto& ext : extensions) {
            auto candidate = base;
            candidate += ext;
            if (is_file(candidate)) return candidate;
        }
        return std::nullopt;
    };
    if (program.has_parent_path()) return with_extensions(program);
    for (const auto& dir : split(env_lookup(env, L"PATH").value_or(L""), L';'))
        if (auto found = with_extensions(std::filesystem::path(dir) / program)) return found;
    return std::nullopt;
}

bool is_batch_file(const std::filesystem::path& p) {
    auto ext = p.extension().native();
    return equals_ignore_case(ext, L".cmd") || equals_ignore_case(ext, L".bat");
}

struct PipeEnds {
    win::Handle ours;
    win::Handle child; // inheritable
};

std::optional<PipeEnds> make_pipe(bool child_reads) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, &sa, 0)) return std::nullopt;
    PipeEnds ends;
    ends.ours = win::Handle(child_reads ? write : read);
    ends.child = win::Handle(child_reads ? read : write);
    ::SetHandleInformation(ends.ours.get(), HANDLE_FLAG_INHERIT, 0);
    return ends;
}

// Has taskkill end the process `pid` with everything it started (/T), by force (/F), without
// a window and with its output discarded, and waits for it; whether it said it did (exit code
// 0). Named by full path so a taskkill.exe elsewhere on PATH is never the one run. taskkill
// ends on its own; the bound only keeps a hung one from holding the caller.
bool taskkill_tree(std::int64_t pid) {
    detail::note_tree_end_by_id(pid);
    wchar_t system_dir[MAX_PATH];
    const UINT len = ::GetSystemDirectoryW(system_dir, MAX_PATH);
    if (len == 0 || len >= MAX_PATH) return false;
    SpawnOptions options;
    options.program = std::filesystem::path(std::wstring(system_dir, len)) / L"taskkill.exe";
    options.args = {"/PID", std::to_string(pid), "/T", "/F"};
    options.output_to_null = true;
    options.input_from_null = true;
    auto child = spawn_piped_process(options);
    if (!child) return false;
    const auto until = std::chrono::steady_clock::now() + milliseconds(30000);
    for (;;) {
        if (const auto exit = (*child)->exit_status()) return exit->code == 0;
        if (std::chrono::steady_clock::now() >= until) {
            (*child)->kill_tree();
            return false;
        }
        ::Sleep(50);
    }
}

class WinChild final : public ChildProcess {
  public:
    WinChild(win::Handle process, win::Handle job, DWORD pid, win::Handle out, win::Handle err, win::Handle in,
             std::string stdin_data, std::size_t cap, const SpawnOptions& options)
        : m_process(std::move(process)), m_job(std::move(job)), m_pid(pid), m_keep_running(options.keep_running),
          m_stop_requested(options.stop_requested), m_on_given_up(options.on_given_up),
          m_watch_step(options.watch_interval ? std::max<long long>(options.watch_interval->count(), 1) : kWatchStepMs),
          m_wait_fault(detail::process_wait_fault(options.program)),
          m_kill_refused(detail::process_kill_refused(options.program)) {
        m_readers[0] = std::thread(&WinChild::read_all, std::move(out), m_captured, 0, cap,
                                   detail::process_read_fault(options.program));
        m_readers[1] = std::thread(&WinChild::read_all, std::move(err), m_captured, 1, cap, std::nullopt);
        if (in) m_writer = std::thread(&WinChild::write_all, std::move(in), std::move(stdin_data));
    }

    ~WinChild() override {
        ::TerminateJobObject(m_job.get(), 1);
        join_all();
    }

    std::int64_t pid() const override { return m_pid; }

    Result<ProcessOutput> wait(std::optional<milliseconds> timeout) override {
        ProcessOutput out;
        const auto start = std::chrono::steady_clock::now();
        if (m_keep_running || m_stop_requested) {
            // Watched, one look per step: the stop request first, then the exit, the deadline
            // and the caller's own watch, then the pause.
            for (;;) {
                if (m_stop_requested && m_stop_requested()) {
                    out.stopped = true;
                    break;
                }
                const DWORD waited = query_exit(0);
                if (waited == WAIT_FAILED) return failed_wait();
                if (waited != WAIT_TIMEOUT) break;
                if (timeout && std::chrono::steady_clock::now() - start >= *timeout) {
                    out.timed_out = true;
                    break;
                }
                if (m_keep_running && !m_keep_running()) {
                    out.stopped = true;
                    break;
                }
                ::Sleep(static_cast<DWORD>(m_watch_step));
            }
            if ((out.timed_out || out.stopped) && !give_up()) return dropped(std::move(out));
        } else {
            DWORD ms = timeout ? static_cast<DWORD>(std::min<long long>(timeout->count(), INFINITE - 1)) : INFINITE;
            const DWORD waited = query_exit(ms);
            if (waited == WAIT_FAILED) return failed_wait();
            if (waited == WAIT_TIMEOUT) {
                out.timed_out = true;
                if (!give_up()) return dropped(std::move(out));
            }
        }
        // Output ends when the last process of the job holding the pipes is gone. A process the
        // child left behind may hold them open long after it exited: the deadline still holds.
        if (timeout && !out.timed_out && !out.stopped) {
            while (m_captured->done.load() < 2) {
                const auto left =
                    *timeout - std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
                if (left.count() <= 0) {
                    out.timed_out = true;
                    const bool ended = end_tree(!m_on_given_up);
                    if (m_on_given_up) m_on_given_up(m_pid);
                    if (!ended) return dropped(std::move(out));
                    break;
                }
                ::Sleep(static_cast<DWORD>(std::min<long long>(left.count(), kDrainStepMs)));
            }
        }
        join_all();
        if (!m_killed) {
            // A run whose output or exit code could not be read is not a finished run.
            for (const DWORD failure : m_captured->failure)
                if (failure != ERROR_SUCCESS)
                    return AppError::io_context("Failed to read command output", win::os_error(failure));
            // The exit code is part of asking whether the child has ended: a refusal is a failed
            // wait, and whatever the job still holds goes with it.
            DWORD code = 0;
            if (!::GetExitCodeProcess(m_process.get(), &code)) {
                const IoError cause = win::last_os_error();
                kill_tree(milliseconds(0));
                return AppError::io_context("Failed to wait for command", cause);
            }
            out.exit_code = static_cast<int>(code);
        }
        out.stdout_data = std::move(m_captured->out);
        out.stderr_data = std::move(m_captured->err);
        return out;
    }

    // A wait the system refused leaves the child's state unknown: it is ended with its whole
    // tree and its output so far is dropped, so nothing reads a half run as a finished one.
    Result<ProcessOutput> failed_wait() {
        const IoError cause = win::last_os_error();
        if (give_up())
            join_all();
        else
            drop_readers();
        return AppError::io_context("Failed to wait for command", cause);
    }

    // Windowless processes have no polite close request, so the job ends at once; the
    // grace period only matters on POSIX.
    void kill_tree(milliseconds) override { (void)end_tree(); }

  private:
    // What the two reader threads fill; shared with them, so a reader that can no longer be
    // joined (its child could not be ended) may run on after the wait has returned.
    struct Captured {
        std::string out;
        std::string err;
        std::atomic<int> done{0};
        DWORD failure[2] = {ERROR_SUCCESS, ERROR_SUCCESS};
    };

    // Whether the child has ended, waiting at most `ms`; a test may have the system refuse.
    DWORD query_exit(DWORD ms) {
        if (m_wait_fault) {
            ::SetLastError(static_cast<DWORD>(*m_wait_fault));
            return WAIT_FAILED;
        }
        return ::WaitForSingleObject(m_process.get(), ms);
    }

    // The tree by the child's id first (taskkill walks it from the child while the child
    // runs), the child alone when that fails. The job then ends what taskkill cannot reach: a
    // process whose parent had already exited, such as one a finished child left holding its
    // output. `by_id` false: the caller's own ender takes the id. Whether the child, or its
    // tree, was ended.
    bool end_tree(bool by_id = true) {
        m_killed = true;
        if (m_kill_refused) return false;
        bool ended = by_id && taskkill_tree(m_pid);
        if (!ended) ended = ::TerminateProcess(m_process.get(), 1) != 0;
        if (::TerminateJobObject(m_job.get(), 1)) ended = true;
        return ended;
    }

    // A child given up on: without a caller's ender its tree ends at once (end_tree); with
    // one, the child itself is terminated, the caller ends its tree by id, the child is waited
    // for, and the job then takes whatever is left, so the pipes close. Only a child that was ended is
    // waited for: one the system would not end could keep the caller forever. Whether it was.
    bool give_up() {
        if (!m_on_given_up) {
            const bool ended = end_tree();
            if (ended) ::WaitForSingleObject(m_process.get(), INFINITE);
            return ended;
        }
        m_killed = true;
        const bool ended = !m_kill_refused && ::TerminateProcess(m_process.get(), 1) != 0;
        m_on_given_up(m_pid);
        if (ended) ::WaitForSingleObject(m_process.get(), INFINITE);
        if (!m_kill_refused) ::TerminateJobObject(m_job.get(), 1);
        return ended;
    }

    // The run given up on a child that could not be ended: its readers are let go (they hold
    // the captured output themselves), and nothing it printed is passed on.
    Result<ProcessOutput> dropped(ProcessOutput out) {
        drop_readers();
        return out;
    }

    void drop_readers() {
        std::lock_guard lock(m_join_mutex);
        for (auto& t : m_readers)
            if (t.joinable()) t.detach();
        if (m_writer.joinable()) m_writer.detach();
    }

    // A broken pipe is the end of the output; any other failed read is kept as the run's error.
    static void read_all(win::Handle pipe, std::shared_ptr<Captured> captured, int index, std::size_t cap,
                         std::optional<int> fault) {
        std::string& sink = index == 0 ? captured->out : captured->err;
        char buffer[65536];
        DWORD n = 0;
        for (;;) {
            if (fault) ::SetLastError(static_cast<DWORD>(*fault));
            if (fault || !::ReadFile(pipe.get(), buffer, sizeof buffer, &n, nullptr)) {
                const DWORD error = ::GetLastError();
                if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) captured->failure[index] = error;
                break;
            }
            if (n == 0) break;
            std::size_t room = sink.size() < cap ? cap - sink.size() : 0;
            sink.append(buffer, std::min<std::size_t>(room, n));
        }
        ++captured->done;
    }

    static void write_all(win::Handle pipe, std::string data) {
        std::size_t done = 0;
        DWORD n = 0;
        while (done < data.size() &&
               ::WriteFile(pipe.get(), data.data() + done,
                           static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1 << 20)), &n, nullptr))
            done += n;
    }

    void join_all() {
        std::lock_guard lock(m_join_mutex);
        for (auto& t : m_readers)
            if (t.joinable()) t.join();
        if (m_writer.joinable()) m_writer.join();
    }

    win::Handle m_process;
    win::Handle m_job;
    DWORD m_pid;
    std::shared_ptr<Captured> m_captured = std::make_shared<Captured>();
    std::thread m_readers[2];
    std::thread m_writer;
    std::mutex m_join_mutex;
    std::atomic<bool> m_killed{false};
    std::function<bool()> m_keep_running;
    std::function<bool()> m_stop_requested;
    std::function<void(std::int64_t)> m_on_given_up;
    static constexpr long long kWatchStepMs = 20;
    // How often the output left open by a process the child started is looked at again.
    static constexpr long long kDrainStepMs = 50;
    long long m_watch_step;
    // What a test has the system refuse for this child: the wait's query, and ending it.
    std::optional<int> m_wait_fault;
    bool m_kill_refused = false;
};

// A started child: suspended until it is in its job, then resumed. No job: the user's
// application, which outlives us.
struct Launched {
    win::Handle process;
    win::Handle job;
    DWORD pid = 0;
};

// Starts the program without a console window inside a job object of its own, with the
// three given handles (inheritable) as its standard input, output and error; with
// `outside_job`, in no job of ours at all.
Result<Launched> launch_in_job(const SpawnOptions& options, const std::filesystem::path& program,
                               const std::vector<std::wstring>& env, HANDLE child_stdin, HANDLE child_stdout,
                               HANDLE child_stderr, bool outside_job = false) {
    std::wstring command_line;
    std::wstring application = program.native();
    if (is_batch_file(program)) {
        if (options.verbatim_tail) return AppError::invalid_input("a batch file takes no command line of its own");
        // cmd.exe re-parses the whole line with its own rules, where quoting cannot
        // neutralise %, ! or ^; arguments carrying them could run other commands.
        for (const auto& arg : options.args)
            if (arg.find_first_of("\"%!^&|<>\r\n") != std::string::npos)
                return AppError::invalid_input(
                    fmt::format("argument not allowed for a batch file: {}", path_display(arg)));
        auto comspec = env_lookup(env, L"ComSpec").value_or(L"C:\\Windows\\System32\\cmd.exe");
        std::wstring inner;
        append_quoted(inner, program.native());
        for (const auto& arg : options.args) {
            inner += L' ';
            append_quoted(inner, win::to_wide(arg));
        }
        application = comspec;
        // /s with the outer quotes: the line between them is run as written, whatever a folder
        // name in it holds ("Tom (Work) & Co").
        command_line = std::wstring(L"cmd.exe ") + (options.batch_autorun ? L"" : L"/d ") + L"/s /c \"" +
                       (options.batch_call ? L"call " : L"") + inner + L"\"";
    } else {
        append_quoted(command_line, program.native());
        for (const auto& arg : options.args) {
            command_line += L' ';
            append_quoted(command_line, win::to_wide(arg));
        }
        if (options.verbatim_tail) {
            command_line += L' ';
            command_line += win::to_wide(*options.verbatim_tail);
        }
    }

    std::wstring env_block;
    for (const auto& e : env) {
        env_block += e;
        env_block += L'\0';
    }
    env_block += L'\0';

    // Only the three std handles are inherited, not every inheritable handle that other
    // threads may be creating at the same moment.
    HANDLE inherit[3] = {child_stdin, child_stdout, child_stderr};
    SIZE_T attr_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_buffer(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buffer.data());
    if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) ||
        !::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr,
                                     nullptr))
        return start_error(options, win::last_os_error());

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = child_stdin;
    si.StartupInfo.hStdOutput = child_stdout;
    si.StartupInfo.hStdError = child_stderr;
    si.lpAttributeList = attrs;

    const DWORD creation_flags =
        (options.console_window ? 0 : CREATE_NO_WINDOW) | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    std::wstring cwd = options.cwd ? options.cwd->native() : std::wstring();
    if (outside_job) {
        // A job this program was started in (a terminal's, a launcher's) would take the
        // application down with it: it breaks away where that job allows, and is started
        // plainly where it does not.
        BOOL in_job = FALSE;
        const bool break_away = ::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job) && in_job;
        PROCESS_INFORMATION pi{};
        BOOL started = FALSE;
        DWORD start_failure = 0;
        for (const bool breaking : {true, false}) {
            if (breaking && !break_away) continue;
            started = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                       creation_flags | (breaking ? CREATE_BREAKAWAY_FROM_JOB : 0), env_block.data(),
                                       options.cwd ? cwd.c_str() : nullptr, &si.StartupInfo, &pi);
            start_failure = started ? 0 : ::GetLastError();
            if (started || !breaking || start_failure != ERROR_ACCESS_DENIED) break;
        }
        ::DeleteProcThreadAttributeList(attrs);
        if (!started) return start_error(options, win::os_error(start_failure));
        win::Handle thread(pi.hThread);
        return Launched{win::Handle(pi.hProcess), win::Handle(), pi.dwProcessId};
    }

    win::Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) return start_error(options, win::last_os_error());
    // The tree must die with its task and with this program: a job that cannot promise that
    // starts nothing.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return start_error(options, win::last_os_error());
    if (options.cpu_limit) {
        // The job's user time counts every process in it; at the limit the system ends them all.
        // Set apart, so that a system refusing these flags keeps the close rule set above.
        limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_JOB_TIME | JOB_OBJECT_LIMIT_PRIORITY_CLASS;
        limits.BasicLimitInformation.PerJobUserTimeLimit.QuadPart =
            static_cast<LONGLONG>(std::max<std::int64_t>(options.cpu_limit->count(), 1)) * 10'000'000;
        limits.BasicLimitInformation.PriorityClass = BELOW_NORMAL_PRIORITY_CLASS;
        (void)::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    PROCESS_INFORMATION pi{};
    BOOL started = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                    creation_flags | CREATE_SUSPENDED, env_block.data(),
                                    options.cwd ? cwd.c_str() : nullptr, &si.StartupInfo, &pi);
    DWORD start_failure = started ? 0 : ::GetLastError();
    ::DeleteProcThreadAttributeList(attrs);
    if (!started) return start_error(options, win::os_error(start_failure));
    win::Handle process(pi.hProcess);
    win::Handle thread(pi.hThread);
    // Into the job before it runs a single instruction, so nothing it starts escapes.
    if (!::AssignProcessToJobObject(job.get(), process.get())) {
        auto cause = win::last_os_error();
        ::TerminateProcess(process.get(), 1);
        return start_error(options, std::move(cause));
    }
    ::ResumeThread(thread.get());

    return Launched{std::move(process), std::move(job), pi.dwProcessId};
}

// CreateProcess reports a missing working folder as "directory name invalid" against the
// program; name the folder instead.
std::optional<AppError> missing_cwd_error(const SpawnOptions& options) {
    if (!options.cwd) return std::nullopt;
    DWORD attrs = ::GetFileAttributesW(options.cwd->c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return AppError::io_context(fmt::format("failed to start {} in {}", win::from_wide_lossy(options.program.native()),
                                            win::from_wide_lossy(options.cwd->native())),
                                attrs == INVALID_FILE_ATTRIBUTES ? win::last_os_error()
                                                                 : win::os_error(ERROR_DIRECTORY));
}

class WinPipedChild final : public PipedChild {
  public:
    WinPipedChild(Launched launched, win::Handle in, win::Handle out, win::Handle err,
                  std::optional<std::size_t> read_ahead, std::optional<int> read_fault)
        : m_process(std::move(launched.process)), m_job(std::move(launched.job)), m_pid(launched.pid),
          m_has_input(static_cast<bool>(in)), m_has_output(static_cast<bool>(out)), m_read_ahead(read_ahead),
          m_in(std::move(in)) {
        m_reader = std::thread(&WinPipedChild::read_loop, this, std::move(out), std::ref(m_output), read_fault);
        if (err)
            m_error_reader =
                std::thread(&WinPipedChild::read_loop, this, std::move(err), std::ref(m_error), std::nullopt);
        else
            m_error.ended = true;
    }

    ~WinPipedChild() override {
        // The user's application (no job) is left running: only our handles close.
        if (m_job) kill_tree();
        {
            std::lock_guard lock(m_write_mutex);
            m_in.reset();
        }
        // A reader held back by unread chunks stops: nobody will read them now.
        for (Stream* stream : {&m_output, &m_error}) {
            std::lock_guard lock(stream->mutex);
            stream->closing = true;
            stream->cv.notify_all();
        }
        // The output pipe breaks once the last process of the job holding it is gone (at once
        // for the user's application, which never had it).
        if (m_reader.joinable()) m_reader.join();
        if (m_error_reader.joinable()) m_error_reader.join();
    }

    std::int64_t pid() const override { return m_pid; }
    bool has_output_pipe() const override { return m_has_output; }
    bool has_input_pipe() const override { return m_has_input; }

    Result<void> write_input(std::string_view bytes) override {
        std::lock_guard lock(m_write_mutex);
        while (!bytes.empty()) {
            DWORD n = 0;
            if (!m_in || !::WriteFile(m_in.get(), bytes.data(),
                                      static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20)), &n, nullptr))
                return AppError::io_context("write to child process",
                                            m_in ? win::last_os_error() : win::os_error(ERROR_BROKEN_PIPE));
            bytes.remove_prefix(n);
        }
        return {};
    }

    std::optional<std::string> read_output(milliseconds wait) override { return take(m_output, wait); }

    std::optional<std::string> read_error(milliseconds wait) override { return take(m_error, wait); }

    std::optional<Chunk> read_either(milliseconds wait) override {
        std::unique_lock any(m_either_mutex);
        std::optional<Chunk> got;
        bool ended = false;
        // The chunk the readers took first, whichever stream it is on.
        const auto pick = [&] {
            std::scoped_lock both(m_output.mutex, m_error.mutex);
            const bool has_out = !m_output.chunks.empty();
            const bool has_err = !m_error.chunks.empty();
            if (has_out || has_err) {
                const bool from_error = has_err && (!has_out || m_error.arrivals.front() < m_output.arrivals.front());
                Stream& stream = from_error ? m_error : m_output;
                got = Chunk{std::move(stream.chunks.front()), from_error};
                taken(stream, got->bytes.size());
                return true;
            }
            // A stream's end once it has given its last chunk, told once each.
            if (m_output.ended && !m_output_end_told) {
                m_output_end_told = true;
                got = Chunk{{}, false, true};
                return true;
            }
            if (m_error.ended && !m_error_end_told) {
                m_error_end_told = true;
                got = Chunk{{}, true, true};
                return true;
            }
            ended = m_output.ended && m_error.ended;
            return ended;
        };
        m_either_cv.wait_for(any, wait, pick);
        if (got) return got;
        if (ended) return std::nullopt;
        return Chunk{};
    }

    Result<std::optional<std::string>> try_read_output(milliseconds wait) override {
        return try_take(m_output, wait, "read the output of child process");
    }

    Result<std::optional<std::string>> try_read_error(milliseconds wait) override {
        return try_take(m_error, wait, "read the error output of child process");
    }

    void kill_tree() override {
        if (m_killed.exchange(true)) return;
        if (m_job)
            ::TerminateJobObject(m_job.get(), 1);
        else
            ::TerminateProcess(m_process.get(), 1);
    }

    std::optional<Exit> exit_status() override {
        const DWORD waited = ::WaitForSingleObject(m_process.get(), 0);
        // A status that cannot be asked for any more is an end without a code: a waiter would
        // otherwise wait for an exit it can never see.
        if (waited == WAIT_FAILED) return Exit{};
        if (waited != WAIT_OBJECT_0) return std::nullopt;
        return exit_of_ended();
    }

    Result<std::optional<Exit>> try_exit_status() override {
        const DWORD waited = ::WaitForSingleObject(m_process.get(), 0);
        if (waited == WAIT_FAILED) return AppError::io_context("wait for child process", win::last_os_error());
        if (waited != WAIT_OBJECT_0) return std::optional<Exit>();
        return std::optional<Exit>(exit_of_ended());
    }

    Exit exit_of_ended() {
        Exit exit;
        DWORD code = 0;
        // A child ended through its job reports the job's code; it did not end by itself.
        if (!m_killed.load() && ::GetExitCodeProcess(m_process.get(), &code)) exit.code = static_cast<int>(code);
        return exit;
    }

    void close_input() override {
        std::lock_guard lock(m_write_mutex);
        m_in.reset();
    }

  private:
    // The chunks one reader thread took from a pipe, until its end, each with its place in the
    // order the two readers took theirs.
    struct Stream {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::string> chunks;
        std::deque<std::uint64_t> arrivals;
        bool ended = false;
        DWORD failure = 0;      // the error of a read that failed, not the pipe's end
        std::size_t queued = 0; // bytes in `chunks`
        bool closing = false;   // the child is being released: its reader stops waiting
    };

    // The front chunk (of `size` bytes) has been handed over; the lock is held. A reader
    // waiting for room goes on.
    static void taken(Stream& stream, std::size_t size) {
        stream.chunks.pop_front();
        stream.arrivals.pop_front();
        stream.queued -= size;
        stream.cv.notify_all();
    }

    // A chunk, nothing at the end, or the read's failure once the stream ended on one.
    static Result<std::optional<std::string>> try_take(Stream& stream, milliseconds wait, std::string_view what) {
        auto got = take(stream, wait);
        if (got) return got;
        std::lock_guard lock(stream.mutex);
        if (stream.failure != 0) return AppError::io_context(std::string(what), win::os_error(stream.failure));
        return std::optional<std::string>();
    }

    static std::optional<std::string> take(Stream& stream, milliseconds wait) {
        std::unique_lock lock(stream.mutex);
        stream.cv.wait_for(lock, wait, [&] { return !stream.chunks.empty() || stream.ended; });
        if (!stream.chunks.empty()) {
            std::string chunk = std::move(stream.chunks.front());
            taken(stream, chunk.size());
            return chunk;
        }
        if (stream.ended) return std::nullopt;
        return std::string();
    }

    // `fault`: a test's failure of every read, with that error.
    void read_loop(win::Handle pipe, Stream& stream, std::optional<int> fault) {
        char buffer[65536];
        DWORD n = 0;
        BOOL read = FALSE;
        if (fault) ::SetLastError(static_cast<DWORD>(*fault));
        while (!fault && (read = ::ReadFile(pipe.get(), buffer, sizeof buffer, &n, nullptr)) && n > 0) {
            {
                std::lock_guard lock(stream.mutex);
                stream.chunks.emplace_back(buffer, n);
                stream.arrivals.push_back(m_next_arrival++);
                stream.queued += n;
                stream.cv.notify_all();
            }
            wake_either();
            if (m_read_ahead) {
                std::unique_lock lock(stream.mutex);
                stream.cv.wait(lock, [&] { return stream.queued < *m_read_ahead || stream.closing; });
                if (stream.closing) break;
            }
        }
        // A broken pipe is how an anonymous pipe ends once every writer has gone.
        const DWORD failure = read ? 0 : ::GetLastError();
        {
            std::lock_guard lock(stream.mutex);
            if (failure != ERROR_BROKEN_PIPE && failure != ERROR_HANDLE_EOF) stream.failure = failure;
            stream.ended = true;
            stream.cv.notify_all();
        }
        wake_either();
    }

    // Wakes a read_either waiting for either stream. Taking its lock first means a waiter that
    // has just found nothing is already waiting when the notice comes.
    void wake_either() {
        { std::lock_guard any(m_either_mutex); }
        m_either_cv.notify_all();
    }

    win::Handle m_process;
    win::Handle m_job;
    DWORD m_pid;
    bool m_has_input;
    bool m_has_output;
    std::optional<std::size_t> m_read_ahead;
    std::mutex m_write_mutex;
    win::Handle m_in;
    Stream m_output;
    Stream m_error; // ended from the start without a pipe of its own
    std::atomic<std::uint64_t> m_next_arrival{0};
    std::mutex m_either_mutex;
    std::condition_variable m_either_cv;
    std::atomic<bool> m_killed{false};
    std::thread m_reader;
    std::thread m_error_reader;
};

} // namespace

Result<std::unique_ptr<PipedChild>> spawn_piped_process(const SpawnOptions& options) {
    auto env = child_environment(options);
    auto program = resolve_program(options, env);
    if (!program) return start_error(options, win::os_error(ERROR_FILE_NOT_FOUND));
    if (auto error = missing_cwd_error(options)) return *error;
    auto in = make_pipe(true);
    auto out = make_pipe(false);
    const bool outlives = options.outlives_program;
    const bool own_error_pipe = options.error_to_pipe && !options.error_to_output && !outlives;
    std::optional<PipeEnds> err;
    if (own_error_pipe) err = make_pipe(false);
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    win::Handle nul(
        ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    if (!in || !out || !nul || (own_error_pipe && !err)) return start_error(options, win::last_os_error());
    win::Handle nul_in;
    if (options.input_from_null) {
        nul_in = win::Handle(
            ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
        if (!nul_in) return start_error(options, win::last_os_error());
    }
    // Nobody reads the user's application once we let go of it.
    HANDLE child_out = options.output_to_null || outlives ? nul.get() : out->child.get();
    HANDLE child_err = outlives                  ? nul.get()
                       : options.error_to_output ? child_out
                       : own_error_pipe          ? err->child.get()
                                                 : nul.get();
    HANDLE child_in = options.input_from_null ? nul_in.get() : in->child.get();
    auto launched = TRY(launch_in_job(options, *program, env, child_in, child_out, child_err, outlives));
    in->child.reset();
    out->child.reset();
    win::Handle err_ours;
    if (err) {
        err->child.reset();
        err_ours = std::move(err->ours);
    }
    return std::unique_ptr<PipedChild>(new WinPipedChild(
        std::move(launched), options.input_from_null ? win::Handle() : std::move(in->ours), std::move(out->ours),
        std::move(err_ours), options.read_ahead_limit, detail::process_read_fault(options.program)));
}

Result<std::unique_ptr<ChildProcess>> spawn_process(const SpawnOptions& options) {
    auto env = child_environment(options);
    auto program = resolve_program(options, env);
    if (!program) return start_error(options, win::os_error(ERROR_FILE_NOT_FOUND));
    if (auto error = missing_cwd_error(options)) return *error;

    auto out = make_pipe(false);
    auto err = make_pipe(false);
    std::optional<PipeEnds> in;
    win::Handle nul;
    if (options.stdin_data) {
        in = make_pipe(true);
    } else {
        SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
        nul = win::Handle(
            ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    }
    if (!out || !err || (options.stdin_data && !in) || (!options.stdin_data && !nul))
        return start_error(options, win::last_os_error());
    HANDLE child_stdin = in ? in->child.get() : nul.get();

    auto launched = TRY(launch_in_job(options, *program, env, child_stdin, out->child.get(), err->child.get()));
    // Our copies of the child's ends must go, or the pipes never report end-of-file.
    out->child.reset();
    err->child.reset();
    win::Handle stdin_ours;
    if (in) {
        in->child.reset();
        stdin_ours = std::move(in->ours);
    }
    return std::unique_ptr<ChildProcess>(new WinChild(
        std::move(launched.process), std::move(launched.job), launched.pid, std::move(out->ours), std::move(err->ours),
        std::move(stdin_ours), options.stdin_data.value_or(""), options.max_output_bytes, options));
}

Result<ProcessOutput> run_process(const SpawnOptions& options) {
    auto child = TRY(spawn_process(options));
    return child->wait(options.timeout);
}

// Default flags: a byte the code page has no character for becomes its default character,
// so a console line in the OEM code page always reads as text rather than falling through.
std::optional<std::string> win::decode_with_code_page(const std::string& bytes, UINT code_page) {
    if (code_page == 0 || bytes.size() >= (std::size_t(1) << 31)) return std::nullopt;
    const int size = static_cast<int>(bytes.size());
    int n = ::MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    n = ::MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), n);
    if (n <= 0) return std::nullopt;
    wide.resize(static_cast<std::size_t>(n));
    return win::from_wide_lossy(wide);
}

std::string decode_process_output(const std::string& bytes) {
    if (utf8_is_valid(bytes)) return bytes;
    const UINT oem = ::GetOEMCP();
    if (auto text = win::decode_with_code_page(bytes, oem)) return *std::move(text);
    const UINT ansi = ::GetACP();
    if (ansi != oem)
        if (auto text = win::decode_with_code_page(bytes, ansi)) return *std::move(text);
    return utf8_lossy(bytes);
}

Result<void> kill_processes_by_image_name(const std::string& image_name) {
    // Named by full path so a taskkill.exe elsewhere on PATH is never the one run.
    wchar_t system_dir[MAX_PATH];
    UINT len = ::GetSystemDirectoryW(system_dir, MAX_PATH);
    SpawnOptions options;
    options.program = std::filesystem::path(std::wstring(system_dir, len)) / L"taskkill.exe";
    options.args = {"/IM", image_name, "/T", "/F"};
    // Started plainly, as closing the Codex desktop application has always started it.
    options.console_window = true;
    options.timeout = milliseconds(30000);
    auto result = run_process(options);
    if (!result) return std::unexpected(result.error());
    return ok(); // not finding any such process is not a failure
}

void end_process_tree_by_id(std::int64_t pid) { (void)taskkill_tree(pid); }

bool is_program_not_found(const AppError& start_error) {
    const auto* io = std::get_if<IoError>(&start_error.cause());
    return io &&
           (io->code == static_cast<int>(ERROR_FILE_NOT_FOUND) || io->code == static_cast<int>(ERROR_PATH_NOT_FOUND));
}

} // namespace quvix::platform
