#pragma once
// The one logger factory of the application: standard output plus rotating files
// `tandro.log` in the log folder. Every line names its target (the module path,
// `quvix_lib::config` ...).
//
// Every logger writes through one shared route, so a logger made before start_logging (the
// data directory is read, and logged about, before the log folder is known) writes to the
// file once it exists; the lines logged before then are kept and written into the file
// first, with their own times.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace spdlog {
class logger;
}

namespace quvix::core::log {

inline constexpr std::size_t kLogFileMaxBytes = 20'971'520; // a file is rotated at 20 MiB
inline constexpr std::size_t kLogFilesKept = 4;
inline constexpr std::string_view kLogFileName = "tandro.log";
// Lines kept for the file while it does not exist yet; a process that never starts logging
// (a test program) keeps no more than this.
inline constexpr std::size_t kEarlyLinesKept = 4096;

// Opens the rotating files in `log_dir`, writes the lines logged so far into them, and
// points every logger, earlier ones included, at standard output and the files. Fails when
// the log file cannot be opened; the loggers then keep writing to standard output only.
Result<void> start_logging(const std::filesystem::path& log_dir);

// The logger of one target (made on first use, shared after), at level info, flushed on
// every line of level info and above. The default logger is the target `quvix_lib`.
std::shared_ptr<spdlog::logger> log_target(std::string_view target);

// A line's text as it is written: C0 controls, DEL and C1 controls escaped (`\n`, `\r`,
// `\t`, `\u0000` ...) and bytes that are not UTF-8 as `\xNN`, so text from outside (an id, a
// name, a file's content) can neither start a line of its own nor make the file binary.
// Every logger writes through it.
std::string escape_log_text(std::string_view text);

// Puts every logger back at level info, the level they start at (after the database was
// replaced, as at start-up).
void restore_start_level();

// Flushes and drops every logger (at exit).
void stop_logging();

} // namespace quvix::core::log
