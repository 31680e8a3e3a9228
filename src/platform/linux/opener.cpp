#include "platform/opener.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/text/ascii.h"
#include "core/text/file_url.h"
#include "core/text/unicode.h"
#include "platform/known_folders.h"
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

// The session bus the desktop gives this program: its address, or the user's bus socket
// under the runtime folder. None otherwise: dbus-send would start a bus daemon of its own
// for the call (one that outlives it) where a display is set.
std::optional<std::string> session_bus_address() {
    if (auto address = env_var_strict("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) return address;
    auto runtime = env_var_os("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty()) return std::nullopt;
    const std::filesystem::path bus = *runtime / "bus";
    // An address value holds these bytes as they are; any other would need escaping.
    const std::string& text = bus.native();
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return core::text::is_ascii_letter_or_digit(c) || c == '-' || c == '_' || c == '/' || c == '.';
    });
    std::error_code ec;
    if (!plain || !std::filesystem::is_socket(bus, ec)) return std::nullopt;
    return "unix:path=" + text;
}

// The desktop's file manager service shows the item selected in the folder that holds it
// (a folder too). Only its answer counts: without a session bus or a file manager that
// offers the service, the call fails and the caller opens the folder instead.
bool show_item_in_file_manager(const std::filesystem::path& path) {
    auto bus = session_bus_address();
    if (!bus) return false;
    SpawnOptions options;
    options.env_set["DBUS_SESSION_BUS_ADDRESS"] = *bus;
    options.program = "dbus-send";
    options.args = {"--session",
                    "--print-reply",
                    "--reply-timeout=10000",
                    "--dest=org.freedesktop.FileManager1",
                    "--type=method_call",
                    "/org/freedesktop/FileManager1",
                    "org.freedesktop.FileManager1.ShowItems",
                    "array:string:" + core::text::file_url_of_posix_path(path.native()),
                    "string:"};
    options.timeout = std::chrono::seconds(15);
    auto output = run_process(options);
    return output && output->success();
}

} // namespace

Result<void> os_open_path(const std::filesystem::path& path) { return xdg_open(path); }

Result<void> os_reveal_path(const std::filesystem::path& path) {
    if (show_item_in_file_manager(path)) return ok();
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return xdg_open(path);
    return xdg_open(path.has_parent_path() ? path.parent_path() : path);
}

} // namespace quvix::platform::detail
