#include "services/tools/client_cli.h"

#include <cmath>

#include <fmt/format.h>

#include "clients/shared/client_cli.h"
#include "clients/shared/tool_locator_seam.h"
#include "core/text/shell_quote.h"
#include "core/text/unicode.h"
#include "platform/fs.h"
#include "platform/host_platform.h"
#include "platform/wsl.h"
#include "services/launch/merged_path.h"
#include "services/tools/lifecycle.h"
#include "services/tools/tool_catalogue.h"
#include "services/tools/tool_locate.h"
#include "services/tools/wsl_tools.h"

namespace quvix::services::tools {

namespace {

bool is_plain_cli_argument(std::string_view arg) {
    if (arg.empty()) return false;
    for (char c : arg)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    return true;
}

// A name the environment can carry: no "=", no white space of any script, no control character.
bool is_env_name(std::string_view name) {
    if (name.empty() || name.find('=') != std::string_view::npos || core::text::has_control_character(name))
        return false;
    for (char32_t c : core::text::decode_utf8(name))
        if (core::text::is_white_space(c)) return false;
    return true;
}

std::chrono::milliseconds cli_deadline(std::chrono::duration<double> timeout) {
    return std::chrono::ceil<std::chrono::milliseconds>(timeout);
}

// Outside WSL the whole run has the deadline; a run without one still ends with the program.
constexpr std::chrono::hours kCliNoDeadline{24};

// The time left until the run's deadline (the whole day without one): the lookup of the
// tool and the run itself share the one deadline.
std::chrono::duration<double> cli_time_left(const std::optional<CliDeadline>& deadline) {
    if (!deadline) return kCliNoDeadline;
    return std::max(std::chrono::duration<double>(std::chrono::milliseconds(1)),
                    std::chrono::duration<double>(deadline->at - CliClock::now()));
}

std::expected<platform::ProcessOutput, std::string> run_host_cli(const clients::ToolFacts& tool,
                                                                 const ClientCliRequest& request,
                                                                 const std::optional<CliDeadline>& deadline) {
    platform::SpawnOptions options;
    if (platform::host_os() == platform::HostOs::Windows) {
        // The installation the Apps page calls the default one, on the PATH that also holds
        // what was installed since this process started; its lookup's failure is the answer.
        auto built = build_host_client_cli_command(tool.tool_id(), request.args, cli_time_left(deadline));
        if (!built) return std::unexpected(std::move(built.error()));
        options = std::move(*built);
    } else {
        const std::string path_value = request.path_value.value_or(tool_process_path());
        std::optional<std::filesystem::path> program = locate_tool_executable(tool, path_value);
        if (!program) return std::unexpected(fmt::format("{} not installed or not executable", tool.tool_id()));
        if (!program->has_parent_path())
            return std::unexpected(fmt::format("Invalid {} executable path", tool.tool_id()));
        options.program = *program;
        options.args = request.args;
        options.stdin_data = std::string();
        options.env_set["PATH"] = path_with_dir_first(program->parent_path(), path_value);
    }
    options.cwd = request.cwd;
    for (const auto& [name, value] : request.env) options.env_set[name] = value;
    options.timeout = cli_deadline(cli_time_left(deadline));
    // Only a start is told as the tool's failure to run, in the system's words (the prefix
    // already says what could not start); a wait the system refused says so itself.
    auto child = platform::spawn_process(options);
    if (!child) return std::unexpected(fmt::format("Failed to run tool: {}", system_text(child.error())));
    auto run = (*child)->wait(options.timeout);
    if (!run) return std::unexpected(error_text(run.error()));
    if (run->timed_out) return std::unexpected(timeout_message(deadline));
    return std::move(*run);
}

std::expected<platform::ProcessOutput, std::string> run_wsl_cli(const clients::ToolFacts& tool,
                                                                const std::string& distro,
                                                                const ClientCliRequest& request,
                                                                const std::optional<CliDeadline>& deadline) {
    if (!is_valid_wsl_distro_name(distro)) return std::unexpected(fmt::format("[WSL:{}] invalid distro name", distro));
    std::string line(tool.tool_id());
    for (const auto& arg : request.args) line += " " + arg;
    std::string script =
        fmt::format("for flag in -lic -lc -c; do if \"${{SHELL:-sh}}\" \"$flag\" 'command -v {0}' >/dev/null 2>&1; "
                    "then exec \"${{SHELL:-sh}}\" \"$flag\" '{1}'; fi; done; exit 127",
                    tool.tool_id(), line);
    if (deadline) {
        const auto left = deadline_remaining(*deadline);
        if (!left) return std::unexpected(left.error());
        // The distribution's own `timeout` ends the run at the same deadline.
        script =
            fmt::format("command -v timeout >/dev/null 2>&1 || {{ echo 'timeout is required for bounded CLI execution' "
                        ">&2; exit 127; }}; exec timeout --signal=TERM --kill-after=1s {}s sh -c {}",
                        wsl_time_left_text(*left), core::text::posix_single_quote(script));
    }
    const auto cwd = wsl_unc_to_linux_path(core::text::path_to_utf8(request.cwd));
    if (!cwd) return std::unexpected(fmt::format("[WSL:{}] invalid working directory", distro));
    std::vector<std::string> args{"-d", distro, "--cd", *cwd, "--"};
    std::vector<std::string> vars;
    for (const auto& [name, raw] : request.env) {
        if (!is_env_name(name)) return std::unexpected(fmt::format("[WSL:{}] invalid env for {}", distro, name));
        std::string value = raw;
        if (name.ends_with("_CONFIG_DIR")) {
            auto linux_path = wsl_unc_to_linux_path(raw);
            // A folder outside the distribution means nothing in there.
            if (!linux_path) continue;
            value = *linux_path;
        }
        if (core::text::has_control_character(value))
            return std::unexpected(fmt::format("[WSL:{}] invalid env for {}", distro, name));
        vars.push_back(name + "=" + value);
    }
    if (!vars.empty()) {
        args.push_back("env");
        args.insert(args.end(), vars.begin(), vars.end());
    }
    args.insert(args.end(), {"sh", "-c", script});
    // The wait has the same deadline as the distribution's `timeout`.
    const auto wait = deadline ? std::max(std::chrono::milliseconds(1), cli_deadline(deadline->at - CliClock::now()))
                               : std::chrono::milliseconds(kCliNoDeadline);
    auto child = platform::start_wsl(args);
    if (!child)
        return std::unexpected(
            fmt::format("[WSL:{}] failed to run {}: {}", distro, tool.tool_id(), system_text(child.error())));
    auto run = (*child)->wait(wait);
    if (!run) return std::unexpected(error_text(run.error()));
    if (run->timed_out || run->exit_code == 124)
        return std::unexpected(fmt::format("[WSL:{}] {}", distro, timeout_message(deadline)));
    return std::move(*run);
}

} // namespace

std::string wsl_time_left_text(std::chrono::duration<double> left) {
    // Rounded up to the millisecond: `timeout` reads a duration of 0 as no limit at all, so a
    // run started with less than half a millisecond left would otherwise never be ended.
    return fmt::format("{:.3f}", std::ceil(left.count() * 1000.0) / 1000.0);
}

CliDeadline cli_deadline_after(std::chrono::duration<double> timeout, CliClock::time_point now) {
    return {now + std::chrono::duration_cast<CliClock::duration>(timeout),
            static_cast<long long>(std::floor(timeout.count()))};
}

std::string timeout_message(const std::optional<CliDeadline>& deadline) {
    if (!deadline) return "Command timed out";
    return fmt::format("Command timed out after {}s", deadline->seconds);
}

std::expected<std::chrono::duration<double>, std::string> deadline_remaining(const CliDeadline& deadline,
                                                                             CliClock::time_point now) {
    if (deadline.at <= now) return std::unexpected(timeout_message(deadline));
    return deadline.at - now;
}

std::expected<platform::ProcessOutput, std::string> run_client_cli_capture(const ClientCliRequest& request) {
    const clients::ToolFacts* tool = find_tool(request.tool_id);
    if (!tool) return std::unexpected(fmt::format("Unsupported tool: {}", request.tool_id));
    for (const auto& arg : request.args)
        if (!is_plain_cli_argument(arg)) return std::unexpected(std::string("Invalid tool command arguments"));
    // The deadline is set before the tool's place is looked up: the run inside WSL gets what is left.
    std::optional<CliDeadline> deadline;
    if (request.timeout) deadline = cli_deadline_after(*request.timeout);
    if (auto distro = tool_config_wsl_distro(*tool)) return run_wsl_cli(*tool, *distro, request, deadline);
    return run_host_cli(*tool, request, deadline);
}

std::expected<std::string, std::string> resolve_default_installation(const clients::ToolFacts& tool,
                                                                     std::chrono::milliseconds deadline) {
    auto primary = resolve_tool_on_windows_path(tool.tool_id(), deadline);
    if (!primary) return std::unexpected(std::move(primary.error()));
    auto host = with_cached_file_checks(windows_locate_host());
    host.merged_path = launch::merged_windows_path();
    std::vector<std::string> candidates;
    for (const auto& dir : windows_tool_search_dirs(tool.tool_id(), host))
        for (auto& candidate : windows_launcher_candidates(tool.tool_id(), dir, host))
            candidates.push_back(std::move(candidate));
    const auto canonical = [](const std::string& path) -> std::optional<std::string> {
        std::error_code ec;
        const std::filesystem::path p(core::text::path_from_text(path));
        (void)std::filesystem::status(p, ec);
        if (ec || !std::filesystem::exists(p, ec)) return std::nullopt;
        const auto real = platform::final_path_of(p);
        return real ? core::text::path_to_utf8(*real) : path;
    };
    return choose_default_installation(tool.tool_id(), *primary, candidates, canonical);
}

std::expected<platform::SpawnOptions, std::string>
build_host_client_cli_command(std::string_view tool_id, const std::vector<std::string>& args,
                              std::chrono::duration<double> timeout) {
    const clients::ToolFacts* tool = find_tool(tool_id);
    if (!tool) return std::unexpected(fmt::format("Unsupported tool: {}", tool_id));
    const auto deadline = cli_deadline(timeout);
    if (is_tool_in_wsl(tool_id))
        return std::unexpected(fmt::format("{} runs in WSL; this action needs it on Windows", tool_id));
    auto program = resolve_default_installation(*tool, deadline);
    if (!program) return std::unexpected(std::move(program.error()));
    const std::filesystem::path executable(core::text::path_from_text(*program));
    if (!executable.has_parent_path()) return std::unexpected(fmt::format("Invalid {} executable path", tool_id));
    auto command = build_tool_command(
        executable, args,
        fmt::format("{};{}", core::text::path_to_utf8(executable.parent_path()), launch::merged_windows_path()));
    if (!command) return std::unexpected(std::move(command.error()));
    platform::SpawnOptions options = std::move(*command);
    options.stdin_data = std::string();
    // The time-out bounds finding the installation only: how long the tool may then run (a
    // sign-in waits on the user) is the caller's to set.
    return options;
}

void install_tool_locator_seam() {
    // A client's own run of its tool (a daemon restart, a model list) goes where the tool lives.
    clients::shared::install_client_cli_runner([](const std::string& tool_id, const std::vector<std::string>& args,
                                                  std::optional<std::chrono::milliseconds> timeout,
                                                  const std::vector<std::pair<std::string, std::string>>& env,
                                                  const std::filesystem::path& cwd)
                                                   -> Result<clients::shared::CliCapture> {
        ClientCliRequest request{tool_id, args, std::nullopt, env, cwd, std::nullopt};
        if (timeout) request.timeout = std::chrono::duration<double>(*timeout);
        auto run = run_client_cli_capture(request);
        if (!run) return AppError::message(std::move(run.error()));
        return clients::shared::CliCapture{run->exit_code, std::move(run->stdout_data), std::move(run->stderr_data)};
    });
    // A host command is refused as build_host_client_cli_command refuses it.
    clients::shared::install_host_tool_refusal([](std::string_view tool_id) -> std::optional<std::string> {
        const clients::ToolFacts* tool = find_tool(tool_id);
        if (!tool) return fmt::format("Unsupported tool: {}", tool_id);
        if (tool_config_wsl_distro(*tool))
            return fmt::format("{} runs in WSL; this action needs it on Windows", tool_id);
        return std::nullopt;
    });
    clients::shared::install_tool_locator([](std::string_view tool_id) -> std::optional<clients::shared::LocatedTool> {
        const clients::ToolFacts* tool = find_tool(tool_id);
        if (!tool) return std::nullopt;
        const std::string path_value = tool_process_path();
        auto program = locate_tool_executable(*tool, path_value);
        if (!program || !program->has_parent_path()) return std::nullopt;
        return clients::shared::LocatedTool{*program, path_with_dir_first(program->parent_path(), path_value)};
    });
}

} // namespace quvix::services::tools
