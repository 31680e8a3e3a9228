#pragma once
// The crash handler: every fatal error of every thread (an uncaught exception, a fatal
// signal, an explicit fatal_error) writes one self-contained report to `crash.log` in the
// crash-log base directory, echoes it to standard error, and then lets the handler that
// was installed before run (which ends the process).
//
// The formatting and the file handling are plain functions of their inputs so they can be
// tested without crashing anything.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "core/fatal.h"

namespace quvix::services {

// A crash log of this size or more is rotated before the next report is written.
inline constexpr std::uintmax_t kCrashLogRotateBytes = 5'242'880;
// The backtrace switch: set to "1" at install unless the user set it; when not "0" the
// default fatal-error message on standard error carries the call stack too.
inline constexpr std::string_view kBacktraceSwitch = "QUVIX_BACKTRACE";
inline constexpr std::string_view kCrashLogName = "crash.log";

struct CrashLocation {
    std::string file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

// The fatal-error information the handler receives.
struct CrashInfo {
    std::string message;
    CrashLocation location;
    std::string backtrace; // one frame per line
};

// The facts of the "System Information" block.
struct SystemInfo {
    std::string os;                         // "linux"
    std::string family;                     // "unix"
    std::string arch;                       // "x86_64"
    std::string version;                    // the application version
    std::optional<std::string> working_dir; // none: "unknown"
    std::string thread_name;                // "main", "unnamed" or the thread's name
    std::uint64_t thread_number = 0;
};

// "%Y-%m-%d %H:%M:%S.mmm" in local time; when the local time cannot be formatted, the
// "unix:<seconds>.<mmm>" form of format_unix_timestamp.
std::string format_crash_timestamp(std::chrono::system_clock::time_point now);
// "unix:<seconds>.<mmm>", or "unknown" for a time before 1970.
std::string format_unix_timestamp(std::chrono::system_clock::time_point now);

// The five lines of the system block (no trailing line feed).
std::string format_system_info(const SystemInfo& info);

// The whole report text. `system_info` is the block from format_system_info, or none when
// gathering it failed ("Failed to get system info").
std::string format_crash_report(std::string_view timestamp, const std::optional<std::string>& system_info,
                                const CrashInfo& info);

// Rotation of `crash.log` in `base_dir` when it has reached the threshold:
// crash.log.1 -> crash.log.2 (replacing it), crash.log -> crash.log.1. The first delete or
// rename that fails ends the rotation.
void rotate_crash_log(const std::filesystem::path& base_dir);

// Under the process-wide crash-log lock: rotates, then appends `report` to crash.log in one
// write. Returns whether the file could be opened.
bool append_crash_report(const std::filesystem::path& base_dir, std::string_view report);

// The handler proper: builds the report for the calling thread, appends it to the crash
// log of default_log_dir() and echoes it to standard error. The caller ends the process.
void write_crash_report(const CrashInfo& info);

// Sets the backtrace switch and installs the handler for uncaught exceptions and fatal
// signals, in front of the handlers installed before. Call first thing in the process,
// on the main thread.
void install_crash_handler();

// The log folder: default_log_dir() joined with `logs` (not created here).
std::filesystem::path get_log_dir();

// The per-process number of the calling thread ("ThreadId(n)"); the main thread is 1 when
// install_crash_handler ran on it first.
std::uint64_t current_thread_number();

} // namespace quvix::services
