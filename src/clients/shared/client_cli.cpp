#include "clients/shared/client_cli.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "clients/shared/tool_locator_seam.h"
#include "platform/process.h"
#include "records/app_type.h"

namespace quvix::clients::shared {

namespace {

// Arguments never need quoting, so no argument can smuggle a second command or option
// spelling through a shell or a command line.
bool argument_allowed(const std::string& arg) {
    if (arg.empty()) return false;
    return std::all_of(arg.begin(), arg.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

std::mutex& client_cli_runner_mutex() {
    static std::mutex m;
    return m;
}
ClientCliRunnerFn& client_cli_runner_slot() {
    static ClientCliRunnerFn fn;
    return fn;
}

} // namespace

void install_client_cli_runner(ClientCliRunnerFn fn) {
    std::lock_guard lock(client_cli_runner_mutex());
    client_cli_runner_slot() = std::move(fn);
}

Result<CliCapture> run_client_cli_capture(const std::string& tool_id, const std::vector<std::string>& args,
                                          std::optional<std::chrono::milliseconds> timeout,
                                          const std::vector<std::pair<std::string, std::string>>& env,
                                          const std::filesystem::path& cwd) {
    if (!is_app_tool_id(tool_id)) return AppError::message("Unsupported tool: " + tool_id);
    if (!std::all_of(args.begin(), args.end(), argument_allowed))
        return AppError::message("Invalid tool command arguments");
    ClientCliRunnerFn runner;
    {
        std::lock_guard lock(client_cli_runner_mutex());
        runner = client_cli_runner_slot();
    }
    if (runner) return runner(tool_id, args, timeout, env, cwd);
    platform::SpawnOptions options;
    options.args = args;
    options.cwd = cwd;
    options.stdin_data = std::string();
    options.timeout = timeout;
    run_located_tool(options, tool_id);
    for (const auto& [name, value] : env) options.env_set[name] = value;
    auto child = platform::spawn_process(options);
    if (!child) return AppError::message("Failed to run tool: " + system_text(child.error()));
    auto output = (*child)->wait(options.timeout);
    if (!output) return std::unexpected(std::move(output).error());
    if (output->timed_out)
        return AppError::message(
            fmt::format("Command timed out after {}s",
                        timeout ? std::chrono::duration_cast<std::chrono::seconds>(*timeout).count() : 0));
    return CliCapture{output->exit_code, std::move(output->stdout_data), std::move(output->stderr_data)};
}

std::string decode_console_output(const std::string& bytes) { return platform::decode_process_output(bytes); }

} // namespace quvix::clients::shared
