#include "platform/opener.h"

#include <chrono>

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "platform/process.h"

namespace quvix::platform::detail {

namespace {

// xdg-open hands the path to the desktop's handler and returns; the time-out only guards
// against a handler that blocks it.
Result<void> xdg_open(const std::filesystem::path& path) {
    SpawnOptions options;
    options.program = "xdg-open";
    options.args = {core::text::path_to_utf8(path)};
    options.timeout = std::chrono::seconds(10);
    auto output = TRY(run_process(options));
    if (output.success()) return ok();
    std::string detail = decode_process_output(output.stderr_data);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    if (output.timed_out) return AppError::message("xdg-open did not answer in time");
    return AppError::message(fmt::format("xdg-open exited with code {}{}{}", output.exit_code.value_or(-1),
                                         detail.empty() ? "" : ": ", detail));
}

} // namespace

Result<void> os_open_path(const std::filesystem::path& path) { return xdg_open(path); }

Result<void> os_reveal_path(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return xdg_open(path);
    return xdg_open(path.has_parent_path() ? path.parent_path() : path);
}

} // namespace quvix::platform::detail
