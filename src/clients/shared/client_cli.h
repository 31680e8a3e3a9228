#pragma once
// Running a client's command-line tool on behalf of another feature and capturing what it
// printed. The tool services run it where the tool lives (this machine, or the WSL
// distribution its configuration folder is in); set-up installs their run here at start.
// Without it the tool runs natively, found where the tool locator seam finds it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quvix::clients::shared {

struct CliCapture {
    std::optional<int> exit_code; // none when the tool was ended by a signal
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Fails with a text: "Unsupported tool: {id}", "Invalid tool command arguments" (an empty
// argument or one with a character outside ASCII letters, digits, ".", "_", "-"),
// "Command timed out after {s}s", "Failed to run tool: {cause}" when it cannot start, or the
// wait's own text when the system refuses to say whether it ended. A run that ends with a
// non-zero status is not a failure; the caller judges the output.
Result<CliCapture> run_client_cli_capture(const std::string& tool_id, const std::vector<std::string>& args,
                                          std::optional<std::chrono::milliseconds> timeout,
                                          const std::vector<std::pair<std::string, std::string>>& env,
                                          const std::filesystem::path& cwd);

// The run as the tool services make it, given the checked request; none installed: the
// native run above.
using ClientCliRunnerFn = std::function<Result<CliCapture>(
    const std::string& tool_id, const std::vector<std::string>& args, std::optional<std::chrono::milliseconds> timeout,
    const std::vector<std::pair<std::string, std::string>>& env, const std::filesystem::path& cwd)>;
void install_client_cli_runner(ClientCliRunnerFn fn);

// The text of bytes a child printed: UTF-8 when valid, else the console code pages, else
// lossy UTF-8.
std::string decode_console_output(const std::string& bytes);

} // namespace quvix::clients::shared
