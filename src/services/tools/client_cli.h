#pragma once
// Running one client tool command on behalf of another part of the program (a daemon
// restart, a model list): on this machine through the installation PATH runs, or inside the
// WSL distribution the tool lives in, by the user's login shell. The arguments are plain
// words that never need quoting; a deadline ends the run with everything it started.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace quvix::services::tools {

struct ClientCliRequest {
    std::string tool_id;
    std::vector<std::string> args;
    std::optional<std::chrono::duration<double>> timeout;
    std::vector<std::pair<std::string, std::string>> env;
    std::filesystem::path cwd;
    // The PATH value of a run on this machine; the process's own when none.
    std::optional<std::string> path_value;
};

// "Command timed out after <whole seconds>s", or "Command timed out" without a deadline.
std::string timeout_message(std::optional<std::chrono::duration<double>> timeout);

// The captured output of the run whatever its exit code (the caller judges it), or why it did
// not run or was ended.
std::expected<platform::ProcessOutput, std::string> run_client_cli_capture(const ClientCliRequest& request);

} // namespace quvix::services::tools
