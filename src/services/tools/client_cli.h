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

#include "clients/tool_facts.h"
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

using CliClock = std::chrono::steady_clock;

// When a run must have ended, with the whole seconds of its time-out: the number the time-out
// texts show.
struct CliDeadline {
    CliClock::time_point at;
    long long seconds = 0;
};

// The deadline `timeout` after `now`.
CliDeadline cli_deadline_after(std::chrono::duration<double> timeout, CliClock::time_point now = CliClock::now());

// "Command timed out after <seconds>s", or "Command timed out" without a deadline.
std::string timeout_message(const std::optional<CliDeadline>& deadline);

// The time from `now` to the deadline; "Command timed out after <seconds>s" once it has passed
// or none is left.
std::expected<std::chrono::duration<double>, std::string>
deadline_remaining(const CliDeadline& deadline, CliClock::time_point now = CliClock::now());

// The seconds a run inside WSL still has, as `timeout` is given them: three decimals, never
// "0.000" while any time is left.
std::string wsl_time_left_text(std::chrono::duration<double> left);

// The captured output of the run whatever its exit code (the caller judges it), or why it did
// not run or was ended.
std::expected<platform::ProcessOutput, std::string> run_client_cli_capture(const ClientCliRequest& request);

// Hands the clients' own code (a sign-in, a usage probe, a model list) the tool the Apps page
// finds, with this process's PATH behind the tool's folder; set-up calls it once, at start.
void install_tool_locator_seam();

// Windows: the one installation of the tool a host command runs (the PATH hit matched among
// the search folders' candidates; without a hit the single distinct candidate); "<id> is not
// installed", "<id> is installed but its default installation is ambiguous", or the lookup's
// error.
std::expected<std::string, std::string> resolve_default_installation(const clients::ToolFacts& tool,
                                                                     std::chrono::milliseconds deadline);

// The command that runs `args` with the tool's Windows installation, its folder first on the
// merged PATH; "Unsupported tool: <id>", "<id> runs in WSL; this action needs it on Windows",
// "Invalid <id> executable path", or the errors of the default installation.
std::expected<platform::SpawnOptions, std::string> build_host_client_cli_command(std::string_view tool_id,
                                                                                 const std::vector<std::string>& args,
                                                                                 std::chrono::duration<double> timeout);

} // namespace quvix::services::tools
