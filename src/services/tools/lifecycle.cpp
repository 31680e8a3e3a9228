#include "services/tools/lifecycle.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "clients/shared/windows_tool_lines.h"
#include "config/paths.h"
#include "core/text/shell_quote.h"
#include "core/text/unicode.h"
#include "network/endpoints.h"
#include "network/shared_client.h"
#include "platform/process.h"
#include "services/tools/installer_output.h"
#include "services/tools/node_runtime.h"
#include "services/tools/npm_registry.h"
#include "services/tools/tool_locate.h"
#include "services/tools/tool_verify.h"
#include "services/tools/tool_versions.h"
#include "services/tools/update_plan.h"
#include "services/tools/update_source.h"
#include "services/tools/version_probe.h"
#include "services/tools/windows_lifecycle.h"

namespace quvix::services::tools {

std::string_view tool_lifecycle_stage_name(ToolLifecycleStage stage) {
    switch (stage) {
    case ToolLifecycleStage::Queued:
        return "queued";
    case ToolLifecycleStage::Running:
        return "running";
    case ToolLifecycleStage::Output:
        return "output";
    }
    return "running";
}

void report_lifecycle_progress(const ToolLifecycleReporter& reporter, ToolLifecycleStage stage,
                               std::optional<std::string> line) {
    if (reporter.publish && *reporter.publish)
        (*reporter.publish)(ToolLifecycleProgress{reporter.tools, stage, std::move(line)});
}

namespace {

// The script's exit status, printed by its EXIT trap as the last line: the piped runner has
// no exit code of its own to hand back. Never shown as progress.
constexpr std::string_view kStatusMarker = "__QUVIX_LIFECYCLE_STATUS__=";

} // namespace

std::string streamed_script_prelude() {
    std::string script = "exec 2>&1\ntrap 'echo \"";
    script += kStatusMarker;
    script += "$?\"' EXIT\n";
    return script;
}

std::expected<ScriptRun, std::string> run_streamed_script(const std::string& script, const LifecycleOptions& options,
                                                          const ToolLifecycleReporter& sink) {
    platform::SpawnOptions spawn;
    spawn.program = "/bin/sh";
    spawn.args = {"-c", script};
    spawn.env_set["PATH"] = options.path_value;
    if (!options.npm_registry.empty()) spawn.env_set["NPM_CONFIG_REGISTRY"] = options.npm_registry;
    if (options.proxy && !core::text::is_blank(*options.proxy))
        for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"})
            spawn.env_set[name] = *options.proxy;
    // Nothing asks the user anything: npm's prompts and update notices stay off.
    spawn.env_set["NPM_CONFIG_UPDATE_NOTIFIER"] = "false";
    spawn.env_set["NPM_CONFIG_FUND"] = "false";
    auto child = platform::spawn_piped_process(spawn);
    if (!child) return std::unexpected(fmt::format("启动安装命令失败: {}", error_text(child.error())));
    OutputThrottle throttle(
        [&sink](const std::string& line) { report_lifecycle_progress(sink, ToolLifecycleStage::Output, line); });
    LineSplitter splitter(throttle, std::string(kStatusMarker));
    ScriptRun run;
    const auto deadline = std::chrono::steady_clock::now() + options.deadline;
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) {
            (*child)->kill_tree();
            run.timed_out = true;
            break;
        }
        auto chunk = (*child)->read_output(std::chrono::milliseconds(500));
        if (!chunk) break;
        platform::append_output_tail(run.captured, *chunk, platform::kInstallerOutputTailBytes);
        splitter.feed(*chunk);
    }
    splitter.finish();
    throttle.flush();
    (*child)->kill_tree();
    if (const auto at = run.captured.rfind(kStatusMarker); at != std::string::npos) {
        int value = 0;
        const char* begin = run.captured.data() + at + kStatusMarker.size();
        auto [end, ec] = std::from_chars(begin, run.captured.data() + run.captured.size(), value);
        if (ec == std::errc()) run.status = value;
        run.captured.erase(at);
    }
    return run;
}

std::string summarize_script_failure(const ScriptRun& run) {
    if (run.timed_out) return "安装命令超时，已结束";
    // Told as any installer's failure is: its last lines, or the npm hint for a launcher in
    // the way (the user's own file stays).
    platform::ProcessOutput finished;
    finished.exit_code = run.status.value_or(-1);
    finished.stdout_data = run.captured;
    return summarize_command_failure(finished).value_or(
        fmt::format("命令执行失败 (exit code: {})", run.status.value_or(-1)));
}

std::optional<std::vector<std::string>> npm_install_argv(const clients::ToolFacts& tool) {
    const auto package = tool.npm_package();
    if (!package || clients::shared::npm_never_installs(tool)) return std::nullopt;
    std::vector<std::string> argv{"npm", "i", "-g", std::string(*package) + "@latest"};
    for (auto flag : tool.npm_install_flags()) argv.emplace_back(flag);
    return argv;
}

std::optional<std::string> tool_self_update_command(const clients::ToolFacts& tool) {
    const auto sub = tool.self_update_subcommand();
    // The subcommand is a fixed text of the tool's facts, never page input.
    if (!sub) return std::nullopt;
    return fmt::format("{} {}", tool.tool_id(), *sub);
}

bool tool_prefers_own_updater(const clients::ToolFacts& tool, CommandFlavour flavour) {
    return flavour == CommandFlavour::Windows ? tool.prefers_own_updater_on_windows() : tool.prefers_own_updater();
}

std::string chain_fallback_command(std::string_view first, std::string_view fallback, CommandFlavour flavour) {
    if (core::text::is_blank(fallback)) return std::string(first);
    return fmt::format("{} || {}{}", first, flavour == CommandFlavour::Windows ? "call " : "", fallback);
}

std::optional<std::string> vendor_script_url(const clients::ToolFacts& tool) {
    const auto script = tool.vendor_install_script();
    if (!script) return std::nullopt;
    const auto endpoints = network::vendor_endpoints();
    for (const auto& [vendor, origin] : endpoints.install_script_origins) {
        if (vendor != script->vendor || origin.empty()) continue;
        const std::string url = origin + std::string(script->path);
        // The address goes into a shell line: only the characters of a plain https URL.
        if (!url.starts_with("https://")) return std::nullopt;
        for (char c : url) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                               std::string_view("-._~:/%").find(c) != std::string_view::npos;
            if (!plain) return std::nullopt;
        }
        // A run on a test home downloads from loopback only.
        if (config::test_home_override() && !network::is_loopback_url(url)) return std::nullopt;
        return url;
    }
    return std::nullopt;
}

std::optional<std::string> vendor_script_command(const clients::ToolFacts& tool) {
    const auto url = vendor_script_url(tool);
    if (!url) return std::nullopt;
    const std::string shell = tool.vendor_install_script()->run_with_sh ? "sh" : "bash";
    // The download goes to a fresh temporary file that is removed whatever the script does;
    // the script's own status is passed on.
    return fmt::format(
        "bash -c 'tmp=$(mktemp) && curl -fsSL {} -o $tmp && {} $tmp; status=$?; rm -f $tmp; exit $status'", *url,
        shell);
}

namespace {

// A word of the npm line as the tools' install commands are written: bare when the shell
// reads nothing in it, in double quotes when it holds a separator (a comma list), and single-
// quoted should a fact ever hold a character the shell would expand.
std::string posix_npm_word(std::string_view word) {
    const auto bare = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("@/._=:+-").find(c) != std::string_view::npos;
    };
    if (!word.empty() && std::ranges::all_of(word, bare)) return std::string(word);
    if (std::ranges::all_of(word, [&bare](char c) { return bare(c) || c == ','; }))
        return "\"" + std::string(word) + "\"";
    return core::text::shell_single_quote(word);
}

// The npm line of a POSIX shell; none for a tool outside npm.
std::optional<std::string> posix_npm_line(const clients::ToolFacts& tool) {
    const auto argv = npm_install_argv(tool);
    if (!argv) return std::nullopt;
    std::string line;
    for (const auto& arg : *argv) line += (line.empty() ? "" : " ") + posix_npm_word(arg);
    return line;
}

} // namespace

std::string vendor_script_with_npm_fallback(std::string_view script, const clients::ToolFacts& tool) {
    const auto npm = posix_npm_line(tool);
    return npm ? fmt::format("{} || {}", script, *npm) : std::string(script);
}

std::expected<ToolCommandLine, std::string> tool_command_line(const clients::ToolFacts& tool, bool update) {
    const std::optional<std::string> npm = posix_npm_line(tool);
    const auto script = vendor_script_command(tool);
    const bool script_then_npm = script && tool.vendor_install_script()->npm_fallback;
    ToolCommandLine out;
    if (!update) {
        if (script) {
            out.line = script_then_npm ? vendor_script_with_npm_fallback(*script, tool) : *script;
        } else if (npm) {
            out.line = *npm;
            out.needs_npm = true;
        }
    } else {
        std::optional<std::string> own;
        if (tool_prefers_own_updater(tool, CommandFlavour::Posix) || !npm) own = tool_self_update_command(tool);
        // A tool installed by its vendor's script alone is reinstalled by it.
        std::optional<std::string> fallback = script && !script_then_npm ? script : npm;
        if (own && script && fallback == script && !tool.vendor_install_script()->update_fallback) fallback.reset();
        out.needs_npm = !own && fallback && fallback == npm;
        if (own)
            out.line = chain_fallback_command(*own, fallback.value_or(""), CommandFlavour::Posix);
        else if (fallback)
            out.line = *fallback;
    }
    if (out.line.empty()) return std::unexpected(fmt::format("Unsupported tool action target: {}", tool.tool_id()));
    return out;
}

std::expected<std::string, std::string>
build_posix_lifecycle_script(const std::vector<const clients::ToolFacts*>& tools, bool update) {
    std::string script = streamed_script_prelude();
    for (const auto* tool : tools) {
        auto line = tool_command_line(*tool, update);
        if (!line) return std::unexpected(line.error());
        // Each tool's output under its name, as the Windows batch and a run inside WSL head it.
        script += "echo " +
                  core::text::shell_single_quote(fmt::format("========== {} ==========", tool->tool_display_name())) +
                  "\n";
        script += line->line + " || exit $?\n";
    }
    return script;
}

namespace {

// An npm update and the newest version its registry offered before the run.
struct NpmUpdateTarget {
    const clients::ToolFacts* tool = nullptr;
    std::string registry;
    std::string latest;
};

std::string installed_version_text(const clients::ToolFacts& tool, const LifecycleOptions& options) {
    const auto probe = probe_tool_version(tool, options.path_value, options.version_deadline);
    if (const auto* found = std::get_if<VersionFound>(&probe)) return found->version;
    return "未知";
}

// The registry npm installs from: the run's own, else the one npm's settings name (the
// user's .npmrc), else npm's default.
std::string npm_install_registry(const LifecycleOptions& options) {
    std::string registry = options.npm_registry;
    if (registry.empty())
        if (auto npm = find_program_on_path("npm", options.path_value)) {
            platform::SpawnOptions o;
            o.program = *npm;
            o.args = {"config", "get", "registry"};
            o.env_set["PATH"] = options.path_value;
            o.stdin_data = std::string();
            o.timeout = options.version_deadline;
            if (auto run = platform::run_process(o); run && run->success()) {
                const std::string said(core::text::trim_white_space(run->stdout_data));
                if (said.starts_with("https://") || said.starts_with("http://")) registry = said;
            }
        }
    if (registry.empty()) registry = network::vendor_endpoints().npm_registry;
    while (registry.size() > 1 && registry.back() == '/') registry.pop_back();
    return registry;
}

// Before an npm update: the registry npm will ask must answer with the package's newest
// version. npm reinstalls from its cache when it cannot reach it and still exits 0, so an
// update without this check could report success while nothing was updated.
std::expected<std::vector<NpmUpdateTarget>, std::string>
check_npm_update_registries(const std::vector<const clients::ToolFacts*>& tools, const LifecycleOptions& options) {
    std::vector<NpmUpdateTarget> targets;
    if (!options.http) return targets;
    std::optional<network::HttpClient> through_proxy;
    if (options.proxy && !core::text::is_blank(*options.proxy))
        if (auto built = network::build_http_client_with_proxy(*options.proxy)) through_proxy = std::move(*built);
    const network::HttpClient& client = through_proxy ? *through_proxy : *options.http;
    std::optional<std::string> registry;
    for (const auto* tool : tools) {
        const auto package = tool->npm_package();
        const auto line = tool_command_line(*tool, true);
        if (!package || !line || !line->needs_npm) continue;
        if (!registry) registry = npm_install_registry(options);
        // A run on a test home asks nothing past loopback.
        if (config::test_home_override() && !network::is_loopback_url(*registry)) continue;
        auto latest = probe_npm_package_latest(client, *registry, *package);
        if (!latest)
            return std::unexpected(fmt::format("无法连接 npm 源 {}：没有更新 {}，已安装的版本仍是 {}", *registry,
                                               tool->tool_display_name(), installed_version_text(*tool, options)));
        targets.push_back({tool, *registry, latest->version});
    }
    return targets;
}

} // namespace

namespace {

WindowsRunOptions windows_run_options(const LifecycleOptions& options) {
    WindowsRunOptions windows;
    windows.path_value = options.path_value;
    windows.find_installs = [path_value = options.path_value](const clients::ToolFacts& tool) {
        return find_tool_installations(tool, path_value);
    };
    if (!options.npm_registry.empty()) windows.npm_registry = options.npm_registry;
    windows.deadline = options.deadline;
    windows.version_deadline = options.version_deadline;
    windows.http = options.http;
    windows.proxy = options.proxy;
    return windows;
}

// An update goes the way the installation PATH runs was made: one neither npm nor the tool's
// installer made is left to the user. The first such tool's refusal, refusing the whole script.
std::optional<std::string> unmanaged_update_refusal(const std::vector<const clients::ToolFacts*>& tools,
                                                    const LifecycleOptions& options) {
    for (const auto* tool : tools) {
        const auto plan = tool_update_plan(*tool, find_tool_installations(*tool, options.path_value), false);
        if (auto refused = unmanaged_update_error(*tool, plan)) return refused;
    }
    return std::nullopt;
}

// What the script needs before it runs: npm, which the distribution's installer provides with
// Node.js where one may run. The options the script runs with (Node.js's folder first on PATH
// when it was installed now). A vendor script's own tools (curl) are the script's to miss: a
// line with npm after the script still installs, and one without says what it lacked.
std::expected<LifecycleOptions, std::string> ready_runtime(const std::vector<const clients::ToolFacts*>& tools,
                                                           bool update, const LifecycleOptions& options,
                                                           const ToolLifecycleReporter& sink) {
    bool needs_npm = false;
    for (const auto* tool : tools)
        if (auto line = tool_command_line(*tool, update)) needs_npm = needs_npm || line->needs_npm;
    LifecycleOptions run_options = options;
    // npm alone is not enough: on a node too old for the tools, or with an npm that does not
    // answer, the tools it installs would not start. A runtime that is there installs nothing.
    if (needs_npm) {
        // The bar says so before the system installer starts, which may take minutes.
        const std::optional<std::string> registry =
            options.npm_registry.empty() ? std::nullopt : std::optional<std::string>(options.npm_registry);
        auto runtime = ensure_node_runtime(
            options.path_value, config::resolve_home_dir(), registry,
            [&] {
                sink.stage(tools.front()->tool_id(), "installing-node", 32,
                           fmt::format("未检测到 Node.js {}+，正在使用系统安装器安装 Node.js LTS", kMinimumNodeMajor));
            },
            options.host);
        if (!runtime) return std::unexpected(runtime.error());
        if (runtime->node_dir) run_options.path_value = path_with_dir_first(*runtime->node_dir, options.path_value);
    }
    return run_options;
}

// Each update's download source answers; a run on a test home asks nothing past loopback.
std::expected<void, std::string> check_update_sources(const std::vector<const clients::ToolFacts*>& tools,
                                                      const LifecycleOptions& options,
                                                      const ToolLifecycleReporter& sink) {
    const UpdateNetworkRoute route{options.npm_registry, options.http, options.proxy, std::nullopt};
    const auto checking = [&] {
        sink.stage(tools.front()->tool_id(), "checking-network", 50, "Checking Claude Code update network");
    };
    for (const auto* tool : tools) {
        const auto line = tool_command_line(*tool, true);
        if (!line) continue;
        if (auto reached = check_claude_update_network(*tool, line->line, route, checking); !reached)
            return std::unexpected(reached.error());
    }
    return {};
}

// What npm installed must be what the registry offered, not a copy from its cache.
std::expected<void, std::string> confirm_npm_installed_latest(const std::vector<NpmUpdateTarget>& targets,
                                                              const LifecycleOptions& run_options) {
    for (const auto& target : targets) {
        const std::string installed = installed_version_text(*target.tool, run_options);
        if (installed != target.latest)
            return std::unexpected(fmt::format("npm 没有从 {} 安装 {} 的最新版本 {}：现在安装的是 {}", target.registry,
                                               target.tool->tool_display_name(), target.latest, installed));
    }
    return {};
}

} // namespace

std::expected<void, std::string> install_or_update_tools(const std::vector<std::string>& tool_ids,
                                                         ToolLifecycleAction action, const ToolLifecycleReporter& sink,
                                                         const LifecycleOptions& options) {
    std::vector<const clients::ToolFacts*> tools;
    for (const auto& id : tool_ids)
        if (const auto* tool = find_tool(id)) tools.push_back(tool);
    if (tools.empty()) return std::unexpected(std::string("No supported tools selected"));
    const std::string_view first = tools.front()->tool_id();
    const std::string name(tools.front()->tool_display_name());

    report_lifecycle_progress(sink, ToolLifecycleStage::Running);
    if (options.host == platform::HostOs::Windows)
        return install_or_update_tools_windows(tools, action == ToolLifecycleAction::Update, sink,
                                               windows_run_options(options));
    sink.stage(first, "preparing-runtime", 28, fmt::format("正在准备 {} 所需的系统环境", name));
    // Known before the runtime is readied, told when the script is built: an update that will
    // be refused runs nothing, so it needs no Node.js installed for it.
    const auto refused =
        action == ToolLifecycleAction::Update ? unmanaged_update_refusal(tools, options) : std::nullopt;
    auto ready = refused ? std::expected<LifecycleOptions, std::string>(options)
                         : ready_runtime(tools, action == ToolLifecycleAction::Update, options, sink);
    if (!ready) return std::unexpected(ready.error());
    const LifecycleOptions& run_options = *ready;
    sink.stage(first, "runtime-ready", 46, "Node.js 和 npm 已就绪");
    if (refused) return std::unexpected(*refused);
    // A tool with no way in refuses the whole script: nothing of the request is installed.
    auto script = build_posix_lifecycle_script(tools, action == ToolLifecycleAction::Update);
    if (!script) return std::unexpected(script.error());
    // Before anything is installed: the source the update downloads from must answer.
    if (action == ToolLifecycleAction::Update && options.http)
        if (auto reached = check_update_sources(tools, options, sink); !reached) return reached;
    std::vector<NpmUpdateTarget> npm_targets;
    if (action == ToolLifecycleAction::Update) {
        auto checked = check_npm_update_registries(tools, run_options);
        if (!checked) return std::unexpected(checked.error());
        npm_targets = std::move(*checked);
    }
    sink.stage(first, "installing-tool", 58, fmt::format("正在安装 {}", name));
    auto run = run_streamed_script(*script, run_options, sink);
    if (!run) return std::unexpected(run.error());
    if (run->timed_out || run->status != 0) return std::unexpected(summarize_script_failure(*run));
    if (action == ToolLifecycleAction::Update)
        for (const auto* tool : tools) {
            auto promoted = promote_claude_native_launcher(*tool, run_options.path_value, options.version_deadline);
            if (!promoted) return std::unexpected(promoted.error());
            if (*promoted)
                sink.stage(first, "installing-tool", 72, fmt::format("Claude 已切换到 {}，正在继续验证", **promoted));
        }
    // npm puts launchers in its global bin folder, already on the user's PATH: no shell
    // start-up file is edited.
    sink.stage(first, "configuring-path", 82, "正在配置终端命令路径");
    sink.stage(first, "verifying", 92, fmt::format("正在验证 {} --version", first));
    if (auto verified =
            verify_installed_tools(tools, std::nullopt, {}, {run_options.path_value, options.version_deadline});
        !verified)
        return verified;
    if (auto latest = confirm_npm_installed_latest(npm_targets, run_options); !latest) return latest;
    sink.stage(first, "completed", 100, fmt::format("{} 已安装并可在终端中使用", name));
    return {};
}

} // namespace quvix::services::tools
