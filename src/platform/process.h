#pragma once
// Child processes: started without a console window (Windows) in their own process group
// (Linux), output captured, and the whole group ended on a time-out or on request.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quvix::platform {

struct SpawnOptions {
    std::filesystem::path program; // looked up on PATH when it has no directory part
    std::vector<std::string> args; // not including the program itself
    // Windows: written at the end of the command line as it stands, after a space and the
    // quoted arguments, for a program that reads its line with rules of its own (the command
    // interpreter's /C line). Elsewhere one more argument.
    std::optional<std::string> verbatim_tail;
    std::optional<std::filesystem::path> cwd;
    std::map<std::string, std::string> env_set;       // added or replaced in the child's environment
    std::vector<std::string> env_remove;              // removed from the child's environment
    std::optional<std::string> stdin_data;            // written to the child's stdin, then closed
    std::optional<std::chrono::milliseconds> timeout; // whole group is killed when it expires
    std::size_t max_output_bytes = 64 * 1024 * 1024;  // per stream; the rest is discarded
    // spawn_piped_process only: standard error joins the output pipe instead of going to the
    // null device, for a child whose messages may come on either stream.
    bool error_to_output = false;
    // spawn_piped_process only: standard error gets a pipe of its own, read with
    // PipedChild::read_error, for a child whose output must stay apart from its messages
    // (the caller must keep reading it, or a chatty child blocks on it). Ignored with
    // error_to_output.
    bool error_to_pipe = false;
    // spawn_piped_process only: standard output goes to the null device as well, for a child
    // nobody reads (an application started and left running), so it can never block on a
    // full pipe; the output pipe then just ends.
    bool output_to_null = false;
    // spawn_piped_process only: standard input is the null device rather than a pipe, for a
    // child that is never sent input (no input pipe: has_input_pipe is false, write_input
    // fails).
    bool input_from_null = false;
    // spawn_piped_process only: at most about this many bytes of each stream are taken from
    // its pipe ahead of the caller's reads; none: no bound. For a caller that decodes the
    // output as it comes, so a large answer is never held whole while the decoder catches up:
    // the child waits on its full pipe meanwhile. (Linux takes from a pipe only when the
    // caller reads.)
    std::optional<std::size_t> read_ahead_limit;
    // spawn_piped_process only: the child and everything it starts run at a low priority and
    // may spend at most this much processor time (Linux: each process of the tree, Windows:
    // the tree together); past it they are ended. For a child that only has to answer a
    // short check, so a busy-looping one cannot take a core for the whole wait.
    std::optional<std::chrono::seconds> cpu_limit;
    // Windows: the child keeps the console window its program would open (no
    // CREATE_NO_WINDOW), for the one command that asks for a plain start.
    bool console_window = false;
    // Windows: a batch file is started as `cmd /d /s /c call <file> <args>`, the way a version
    // probe of a package manager's shim runs it, so the code the script ends with is the run's
    // as a console's `call` gives it. Elsewhere, and for other programs, nothing changes.
    bool batch_call = false;
    // Windows: a batch file's interpreter runs the user's AutoRun commands before the script
    // (no /d), as the console the user opens does; for the installer scripts, whose package
    // managers may rest on what the user set up there. Elsewhere nothing changes.
    bool batch_autorun = false;
    // spawn_piped_process only: the child is the user's application, not a task of ours, and
    // outlives its owner and this program. Windows: it is started outside our kill-on-close
    // job (breaking away from a job this program runs in, where that job allows it); Linux:
    // in a session of its own, without the parent-death signal. Its standard output and error
    // go to the null device, and cpu_limit does not apply. Releasing the PipedChild closes our
    // handles and leaves it running; kill_tree still ends it (Windows: the process itself).
    bool outlives_program = false;
    // run_process/spawn_process: asked over and over while the child runs (every few tens of
    // milliseconds, on the waiting thread); false ends the whole group at once and the run
    // reports `stopped`. How a caller watches progress, a stall or a cancel request.
    std::function<bool()> keep_running;
    // How often keep_running is asked while the child runs; none: every few tens of
    // milliseconds.
    std::optional<std::chrono::milliseconds> watch_interval;
    // run_process/spawn_process: asked at the start of every watch step, before the child's
    // exit is looked at; true ends the whole group and the run reports `stopped`, even when
    // the child ended during the step before. How a cancel request wins over a late exit.
    std::function<bool()> stop_requested;
    // run_process/spawn_process: called with the child's id when a child is given up on (a
    // time-out, a stop, a wait the system refused), after the child itself was ended and
    // before it is waited for, so what it started outside its group is ended by that id
    // while the id cannot yet belong to another process.
    std::function<void(std::int64_t pid)> on_given_up;
};

struct ProcessOutput {
    std::optional<int> exit_code; // none when ended by a signal or killed
    std::optional<int> signal;    // the terminating signal (POSIX)
    bool timed_out = false;
    bool stopped = false; // keep_running answered false and the group was ended
    std::string stdout_data;
    std::string stderr_data;
    bool success() const { return exit_code && *exit_code == 0 && !timed_out && !stopped; }
};

// A streamed child's capture, kept to its last `limit` bytes: a child that prints without end
// (an installer in a loop, until its deadline) cannot grow it past that, and the last lines,
// which tell how the run ended, stay. What is cut goes up to the next line break, so the
// capture still starts at the beginning of a line.
inline void append_output_tail(std::string& kept, std::string_view chunk, std::size_t limit) {
    kept.append(chunk);
    if (kept.size() <= limit) return;
    auto cut = kept.size() - limit;
    if (const auto line_end = kept.find('\n', cut); line_end != std::string::npos) cut = line_end + 1;
    kept.erase(0, cut);
}
// What an installer's run keeps of each stream.
inline constexpr std::size_t kInstallerOutputTailBytes = 8 * 1024 * 1024;

// Runs a program to completion and captures its output. Fails (Io/IoContext) only when
// the program cannot be started; a non-zero exit is a successful run with that code.
Result<ProcessOutput> run_process(const SpawnOptions& options);

// A running child whose lifetime the caller controls.
class ChildProcess {
  public:
    virtual ~ChildProcess() = default;
    virtual std::int64_t pid() const = 0;
    // Waits for the child to end (or the timeout); collects its output.
    virtual Result<ProcessOutput> wait(std::optional<std::chrono::milliseconds> timeout) = 0;
    // Ends the child's whole group: a polite request first, force after `grace`.
    virtual void kill_tree(std::chrono::milliseconds grace) = 0;
};

Result<std::unique_ptr<ChildProcess>> spawn_process(const SpawnOptions& options);

// A child the caller talks to through its standard input and output (a server speaking a
// line protocol). Its standard error goes to the null device unless asked otherwise, so a
// chatty child never blocks on a pipe nobody reads. Releasing the object ends the child's whole tree
// (unless it was started with `outlives_program`).
class PipedChild {
  public:
    virtual ~PipedChild() = default;
    virtual std::int64_t pid() const = 0;
    // Whether the child was started with a pipe on its standard output, and on its standard
    // input: a caller that speaks a protocol over them checks both before the first message.
    virtual bool has_output_pipe() const = 0;
    virtual bool has_input_pipe() const = 0;
    // Blocks until every byte is written; fails once the child has closed its input.
    virtual Result<void> write_input(std::string_view bytes) = 0;
    // Waits at most `wait` for output: the bytes that came, "" when none came in time, none
    // once the output has ended (the child closed it or exited).
    virtual std::optional<std::string> read_output(std::chrono::milliseconds wait) = 0;
    // The same for standard error when it was given its own pipe (`error_to_pipe`); none at
    // once otherwise.
    virtual std::optional<std::string> read_error(std::chrono::milliseconds wait) {
        (void)wait;
        return std::nullopt;
    }
    // A chunk of standard output, or of standard error.
    struct Chunk {
        std::string bytes;
        bool is_error = false;
        // No bytes: the stream `is_error` names has ended and everything it gave was handed over.
        bool ended = false;
    };
    // Waits at most `wait` for output on either stream and gives the chunk that arrived first,
    // so a line a child writes to standard error before one on standard output is handed over
    // before it: empty bytes when nothing came in time, an `ended` chunk once for each stream
    // when it ends, none once both streams have ended.
    // (Windows knows the order in which its two pipe readers took their chunks; elsewhere
    // standard output is looked at first.)
    virtual std::optional<Chunk> read_either(std::chrono::milliseconds wait);
    // Ends the child and everything it started at once; later calls do nothing.
    virtual void kill_tree() = 0;
    // Does not block: none while the child runs; once it has ended, its exit code (none
    // inside when it was ended by a signal, killed, or its status could not be read).
    struct Exit {
        std::optional<int> code;
    };
    virtual std::optional<Exit> exit_status() = 0;
    // As `exit_status`, but a status that could not be read is the error, not an end.
    virtual Result<std::optional<Exit>> try_exit_status() { return exit_status(); }
    // As `read_error`, but a read of standard error that failed is the error, not its end.
    virtual Result<std::optional<std::string>> try_read_error(std::chrono::milliseconds wait) {
        return read_error(wait);
    }
    // The same for standard output: a read that failed is the error, not the output's end.
    virtual Result<std::optional<std::string>> try_read_output(std::chrono::milliseconds wait) {
        return read_output(wait);
    }
    // Closes the child's standard input; later writes fail.
    virtual void close_input() = 0;

  protected:
    // Whether `read_either` has told the end of standard output, and of standard error.
    bool m_output_end_told = false;
    bool m_error_end_told = false;
};

// Reads both streams of a piped child until they end, or until `until` has passed (true then),
// handing each chunk over in the order the chunks arrived, and telling each stream's end as it
// comes (`on_end`, when given).
bool read_both_streams(PipedChild& child, std::chrono::steady_clock::time_point until,
                       const std::function<void(std::string_view chunk, bool is_error)>& on_chunk,
                       const std::function<void(bool is_error)>& on_end = {});

// Once both streams have ended, the child's exit as it follows within moments: none when `until`
// passes first, the error when its status cannot be read (no exit code to judge the run by).
Result<std::optional<PipedChild::Exit>> wait_streamed_exit(PipedChild& child,
                                                           std::chrono::steady_clock::time_point until);

// Starts `options.program` with pipes on its standard input and output; `stdin_data`,
// `timeout` and `max_output_bytes` do not apply. Fails (Io/IoContext) when it cannot start.
Result<std::unique_ptr<PipedChild>> spawn_piped_process(const SpawnOptions& options);

// True when a start error of run_process/spawn_process means the program does not exist
// (not found on PATH, or no file at the given path).
bool is_program_not_found(const AppError& start_error);

// Decodes a child's output: UTF-8 when valid, else the console (OEM) code page, else the
// ANSI code page; on Linux invalid UTF-8 is replaced with U+FFFD.
std::string decode_process_output(const std::string& bytes);

// Ends every process of an image name with its children (taskkill /IM name /T /F on
// Windows). The exit status is ignored; fails only when the tool cannot be started.
Result<void> kill_processes_by_image_name(const std::string& image_name);

// Ends the process `pid` and every process it started (taskkill /PID pid /T /F on Windows,
// without a window, its output discarded, waited for). The caller still holds the process, so
// the id cannot have passed to another. Errors and the exit status are ignored. On Linux it
// does nothing: a child's process group already ended with ChildProcess::kill_tree, and the
// id of a reaped child may be another process's by now.
void end_process_tree_by_id(std::int64_t pid);

} // namespace quvix::platform
