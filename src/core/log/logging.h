#pragma once
// The one logger of the application: standard output plus rotating files `tandro.log` in
// the log folder. Every line names its target (the module path, `quvix_lib::config` ...).

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/result.h"

namespace spdlog {
class logger;
}

namespace quvix::shell {

inline constexpr std::size_t kLogFileMaxBytes = 20'971'520; // a file is rotated at 20 MiB
inline constexpr std::size_t kLogFilesKept = 4;
inline constexpr std::string_view kLogFileName = "tandro.log";

// Installs the default logger (target `quvix_lib`) writing to standard output and to the
// rotating files in `log_dir`, at level info. Fails when the log file cannot be opened.
Result<void> start_logging(const std::filesystem::path& log_dir);

// The logger of one target, sharing the default logger's outputs. Before start_logging it
// writes to standard output only.
std::shared_ptr<spdlog::logger> log_target(std::string_view target);

// Flushes and drops every logger (at exit).
void stop_logging();

} // namespace quvix::shell
