#include "services/tools/tool_action.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include "config/test_mode.h"
#include "network/endpoints.h"
#include "network/shared_client.h"
#include "services/tools/installer_proxy.h"
#include "services/tools/npm_registry.h"
#include "services/tools/tool_action_locks.h"
#include "services/tools/tool_catalogue.h"
#include "services/tools/tool_locate.h"
#include "services/tools/update_node_requirement.h"
#include "services/tools/version_report.h"
#include "services/tools/wsl_uninstall.h"

namespace quvix::services::tools {

namespace {

WslShellPreferenceInput action_shell_choice(const std::map<std::string, WslShellPreferenceInput>& shells,
                                            const std::string& tool) {
    const auto it = shells.find(tool);
    return it == shells.end() ? WslShellPreferenceInput{} : it->second;
}

// Where an install or update gets its packages and through which proxy, said on the page as
// "registry-ready": the npm registry a network check chose for an install of an npm tool, and
// the installers' proxy, both into `options`. An update the installed Node.js could not run is
// refused. The check's choice, when one was made.
std::expected<std::optional<NpmRegistryChoice>, std::string> prepare_installer(const std::vector<std::string>& tools,
                                                                               ToolLifecycleAction action,
                                                                               LifecycleOptions& options,
                                                                               const ToolLifecycleReporter& sink) {
    const auto endpoints = network::vendor_endpoints();
    std::optional<NpmRegistryChoice> choice;
    // A test run of the program asks no registry past loopback.
    const bool probe = !config::test_no_outside_requests() || (network::is_loopback_url(endpoints.npm_registry) &&
                                                               network::is_loopback_url(endpoints.npm_mirror_registry));
    const bool update = action == ToolLifecycleAction::Update;
    // An update the installed Node.js cannot run would leave a tool that no longer starts.
    if (update) {
        const std::string path_value = options.path_value;
        if (auto refused = check_update_node_requirements(tools, [&path_value](const clients::ToolFacts& tool) {
                return node_version_for_tool(tool, path_value);
            }))
            return std::unexpected(std::move(*refused));
    }
    const bool npm_tool =
        std::ranges::any_of(tools, [](const std::string& id) { return find_tool(id)->npm_package().has_value(); });
    // Only an install that runs npm names a registry: an update's npm goes where the
    // user's own npm settings send it, as the installation was made.
    if (!update && npm_tool) options.npm_registry = endpoints.npm_registry;
    // A tool whose newest release the mirror must carry has it verified there.
    std::optional<std::string> verify_package;
    for (const auto& id : tools)
        if (const auto* tool = find_tool(id); !update && tool->mirror_release_must_match() && tool->npm_package())
            verify_package = std::string(*tool->npm_package());
    if (probe && !update && npm_tool) {
        auto probed = probe_npm_registries(verify_package);
        if (!probed) return std::unexpected(error_text(probed.error()));
        choice = std::move(*probed);
    }
    std::string ready = "环境检测完成";
    if (choice) {
        options.npm_registry = choice->recommended;
        ready = choice->recommended == endpoints.npm_mirror_registry ? "网络检测完成，将使用国内 npm 镜像"
                                                                     : "网络检测完成，将使用 npm 官方源";
    }
    // The installers' proxy: the user's global proxy or the system's, never the page's.
    // The local proxy port is tried for an update of the tool whose own updater
    // downloads past npm (Claude Code): the tool whose update source is checked.
    const bool checked_source = std::ranges::any_of(
        tools, [](const std::string& id) { return find_tool(id)->update_source_check().has_value(); });
    options.proxy = select_installer_proxy(update, checked_source);
    sink.stage(tools.front(), "registry-ready", 18, ready);
    return choice;
}

// The confirmed uninstall of one tool, in its WSL distribution or on this machine.
std::expected<void, std::string> run_tool_uninstall_job(const std::string& tool_id, const ToolUninstallPlan& plan,
                                                        const std::optional<std::string>& distro,
                                                        const std::map<std::string, WslShellPreferenceInput>& shells,
                                                        const LifecycleOptions& options,
                                                        const ToolLifecycleReporter& sink) {
    report_lifecycle_progress(sink, ToolLifecycleStage::Running);
    const clients::ToolFacts& tool = *find_tool(tool_id);
    if (distro)
        return uninstall_wsl_tool(tool, *distro, action_shell_choice(shells, tool_id), plan, sink,
                                  LifecycleOptions{}.deadline);
    return uninstall_tool(tool, plan, sink, options);
}

// The install or update of the selected tools (in WSL or here), whose lines and failure never
// quote the proxy's credentials. `registry_chosen`: the installer's npm registry was chosen for
// this run.
std::expected<void, std::string> run_tool_install_job(const std::vector<std::string>& tools, ToolLifecycleAction action,
                                                      bool registry_chosen, const std::optional<std::string>& distro,
                                                      const std::map<std::string, WslShellPreferenceInput>& shells,
                                                      LifecycleOptions options, const ToolLifecycleReporter& sink) {
    const bool update = action == ToolLifecycleAction::Update;
    // From here on the run's lines may quote the proxy: its credentials never reach the page.
    const auto run_sink = redacting_installer_proxy(sink, options.proxy);
    const auto redacted = [&options](std::expected<void, std::string> result) {
        if (!result)
            return std::expected<void, std::string>(
                std::unexpected(redact_installer_proxy(result.error(), options.proxy)));
        return result;
    };
    if (distro) {
        std::vector<const clients::ToolFacts*> selected;
        for (const auto& id : tools) selected.push_back(find_tool(id));
        const std::optional<std::string> wsl_registry =
            registry_chosen ? std::optional<std::string>(options.npm_registry) : std::nullopt;
        return redacted(install_or_update_wsl_tools(selected, update, *distro, shells, wsl_registry, run_sink,
                                                    options.deadline, options.proxy));
    }
    const network::HttpClient http = network::get_shared_http_client();
    options.http = &http;
    return redacted(install_or_update_tools(tools, action, run_sink, options));
}

} // namespace

bool is_uninstall_request(const ToolActionRequest& request) { return request.action == "uninstall"; }

std::expected<void, std::string> run_tool_action(const ToolActionRequest& request, const ToolLifecycleReporter& sink) {
    const auto refuse = [](std::string text) {
        return std::expected<void, std::string>(std::unexpected(std::move(text)));
    };
    const std::vector<std::string>& tools = request.tools;
    const bool uninstall = is_uninstall_request(request);
    const std::optional<ToolUninstallPlan> plan = uninstall ? request.uninstall_plan : std::nullopt;
    const auto& registry = ToolActionRegistry::instance();
    // One action at a time: a second one waits here, whatever its tools, behind those that
    // came before it, and then finds the tools of the first free again.
    std::unique_lock<app::FifoMutex> slot(registry.install_task_lock(), std::try_to_lock);
    if (!slot.owns_lock()) {
        sink.stage(tools.front(), "queued", 0, "已有安装任务正在执行，当前任务排队中");
        slot.lock();
    }
    sink.stage(tools.front(), "checking-environment", 8, "正在检测系统环境");
    // One environment per action, checked before anything runs.
    const auto distro = check_tool_target_consistency(tools);
    if (!distro) return refuse(distro.error());
    std::optional<ToolLifecycleAction> action;
    if (uninstall) {
        if (!plan) return refuse("Preview the uninstall plan before confirming.");
        if (tools.size() != 1 || plan->tool != tools.front())
            return refuse("The uninstall plan does not match the selected tool.");
    } else {
        auto parsed = parse_tool_lifecycle_action(request.action);
        if (!parsed) return refuse(error_text(parsed.error()));
        action = *parsed;
    }

    LifecycleOptions options;
    options.path_value = tool_process_path();
    std::optional<NpmRegistryChoice> choice;
    if (!uninstall) {
        auto prepared = prepare_installer(tools, *action, options, sink);
        if (!prepared) return refuse(std::move(prepared.error()));
        choice = std::move(*prepared);
    }

    // One holder per tool: a tool still held by a run is refused, never waited for.
    auto held = registry.acquire_tool_action_locks(tools);
    if (!held) return refuse(held.error());
    // The job's own lock: a job still running (its command no longer waiting for it) keeps it,
    // and this request waits for that job, reported as queued.
    std::unique_lock<std::mutex> write(registry.tool_lifecycle_write_lock(), std::try_to_lock);
    if (!write.owns_lock()) {
        report_lifecycle_progress(sink, ToolLifecycleStage::Queued);
        write.lock();
    }

    std::expected<void, std::string> outcome;
    try {
        outcome = plan ? run_tool_uninstall_job(tools.front(), *plan, *distro, request.wsl_shells, options, sink)
                       : run_tool_install_job(tools, *action, choice.has_value(), *distro, request.wsl_shells,
                                              std::move(options), sink);
    } catch (const std::exception& e) {
        // A job that broke off is told like a failed one, while its locks are still held: the
        // next request starts only after the failure has been shown.
        outcome = std::unexpected(std::string("tool lifecycle task join error: ") + e.what());
    }
    // The bar of an install or update the job could not finish ends as failed. A refusal before
    // the job, and any uninstall, are told by the rejection alone.
    if (!outcome && !uninstall) sink.stage(tools.front(), "failed", 99, outcome.error());
    return outcome;
}

} // namespace quvix::services::tools
