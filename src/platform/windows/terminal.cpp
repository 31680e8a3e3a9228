#include "platform/terminal.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <windows.h>

#include "platform/fs.h"
#include "platform/process.h"

namespace quvix::platform {

Result<void> launch_command_in_terminal(const std::string& command_line, std::string_view name) {
    std::error_code ec;
    const auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) return AppError::message("写入批处理文件失败: " + ec.message());
    const auto script = dir / fmt::format("quvix_{}_{}.bat", name, GetCurrentProcessId());
    const std::string text = fmt::format("@echo off\r\n"
                                         "echo [quvix] Starting: {}\r\n"
                                         "echo.\r\n"
                                         "{}\r\n"
                                         "echo.\r\n"
                                         "echo [quvix] Command exited. Press any key to close.\r\n"
                                         "pause >nul\r\n"
                                         "del \"%~f0\"\r\n",
                                         name, command_line);
    // The name carries this process's id, so a file already there is a leftover of an
    // earlier process of the same id: it goes first.
    (void)remove_file(script);
    if (auto written = write_new_file(script, text, std::nullopt); !written)
        return AppError::message("写入批处理文件失败: " + written.error().text());
    // `start` opens a new console window and returns at once; the script runs inside it.
    SpawnOptions options;
    options.program = "cmd";
    options.args = {"/C", "start", "", "cmd", "/K", script.string()};
    auto child = spawn_process(options);
    if (!child) return std::unexpected(child.error());
    return {};
}

} // namespace quvix::platform
