#pragma once
// Child processes: started without a console window (Windows) in their own process group
// (Linux), output captured, and the whole group ended on a time-out or on request.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace quvix::platform {

struct SpawnOptions {
    std::filesystem::path program;            // looked up on PATH when it has no directory part
    std::vector<std::string> args;            // not including the program itself
    std::optional<std::filesystem::path> cwd;
    std::map<std::string, std::string> env_set;   // added or replaced in the child's environment
    std::vector<std::string> env_remove;          // removed from the child's environment
    std::optional<std::string> stdin_data;        // written to the child's stdin, then closed
    std::optional<std::chrono::milliseconds> timeout; // whole group is killed when it expires
    std::size_t max_output_bytes = 64 * 1024 * 1024;  // per stream; the rest is discarded
};

struct ProcessOutput {
    std::optional<int> exit_code; // none when ended by a signal or killed
    std::optional<int> signal;    // the terminating signal (POSIX)
    bool timed_out = false;
    std::string stdout_data;
    std::string stderr_data;
    bool success() const { return exit_code && *exit_code == 0 && !timed_out; }
};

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

// True when a start error of run_process/spawn_process means the program does not exist
// (not found on PATH, or no file at the given path).
bool is_program_not_found(const AppError& start_error);

// Decodes a child's output: UTF-8 when valid, else the console (OEM) code page, else the
// ANSI code page; on Linux invalid UTF-8 is replaced with U+FFFD.
std::string decode_process_output(const std::string& bytes);

// Ends every process of an image name with its children (taskkill /IM name /T /F on
// Windows). The exit status is ignored; fails only when the tool cannot be started.
Result<void> kill_processes_by_image_name(const std::string& image_name);

} // namespace quvix::platform
