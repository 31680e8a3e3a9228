#include "commands/tools.h"

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/application.h"
#include "app/dispatch.h"
#include "app/events.h"
#include "app/first_failure.h"
#include "clients/client.h"
#include "clients/registry.h"
#include "commands/tool_lifecycle_progress.h"
#include "config/paths.h"
#include "config/test_mode.h"
#include "core/codec/json.h"
#include "network/endpoints.h"
#include "network/shared_client.h"
#include "platform/clipboard.h"
#include "platform/host_platform.h"
#include "platform/opener.h"
#include "records/app_type.h"
#include "services/desktop_clients/desktop_clients.h"
#include "services/launch/launch_cwd.h"
#include "services/launch/provider_terminal.h"
#include "services/launch/windows_provider_plan.h"
#include "services/provider/live_providers.h"
#include "services/tools/cli_environment.h"
#include "services/tools/external_links.h"
#include "services/tools/lifecycle.h"
#include "services/tools/npm_registry.h"
#include "services/tools/terminal_obstacle.h"
#include "services/tools/tool_action.h"
#include "services/tools/tool_catalogue.h"
#include "services/tools/tool_locate.h"
#include "services/tools/tool_uninstall.h"
#include "services/tools/update_plan.h"
#include "services/tools/version_report.h"
#include "services/tools/wsl_tools.h"
#include "services/tools/wsl_uninstall.h"
#include "services/tray/tray_windows.h"

namespace quvix::commands {

namespace {

app::CommandOutcome tools_fail_text(std::string text) { return std::unexpected(Json(std::move(text))); }

// `wslShellByTool`: tool id → {wslShell, wslShellFlag}, both optional texts. Only a tool kept
// inside a WSL distribution uses them; the shape is still held to, so a page sending
// something else hears about it before anything runs.
const core::codec::RecordCodec<services::tools::WslShellPreferenceInput>& wsl_shell_choice_codec() {
    static const core::codec::RecordCodec<services::tools::WslShellPreferenceInput> c = [] {
        core::codec::RecordCodec<services::tools::WslShellPreferenceInput> r("WslShellPreferenceInput");
        // An array form may hold fewer than both values; the missing ones are absent.
        r.optional_defaulted("wslShell", &services::tools::WslShellPreferenceInput::shell)
            .optional_defaulted("wslShellFlag", &services::tools::WslShellPreferenceInput::flag);
        return r;
    }();
    return c;
}

using WslShells = std::map<std::string, services::tools::WslShellPreferenceInput>;

// The shell choices by tool id; none given is an empty map.
Result<WslShells> wsl_shell_choices(const ArgReader& args) {
    auto map = args.get_optional_with("wslShellByTool", [](const Json& v) -> core::codec::ReadResult<WslShells> {
        if (!v.is_object()) return std::unexpected(core::codec::invalid_type(v, "a map"));
        WslShells out;
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto choice = wsl_shell_choice_codec().read(it.value());
            if (!choice) return std::unexpected(std::move(choice).error());
            out[it.key()] = std::move(*choice);
        }
        return out;
    });
    if (!map) return std::unexpected(map.error());
    return map->value_or(WslShells{});
}

services::tools::WslShellPreferenceInput shell_choice_of(const WslShells& shells, const std::string& tool) {
    const auto it = shells.find(tool);
    return it == shells.end() ? services::tools::WslShellPreferenceInput{} : it->second;
}

app::CommandOutcome get_tool_versions_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto tools = args.get_optional<std::vector<std::string>>("tools");
    if (!tools) return app::fail_with(tools.error());
    auto shells = wsl_shell_choices(args);
    if (!shells) return app::fail_with(shells.error());
    const network::HttpClient client = network::get_shared_http_client();
    std::vector<services::tools::ToolVersionInfo> infos;
    try {
        services::tools::VersionReportOptions options;
        options.wsl_shells = std::move(*shells);
        infos =
            app::run_blocking(ctx.app, [&] { return services::tools::collect_tool_versions(*tools, client, options); });
    } catch (const std::exception& e) {
        return tools_fail_text(fmt::format("probe task join error: {}", e.what()));
    }
    Json out = Json::array();
    for (const auto& info : infos) out.push_back(services::tools::tool_version_info_json(info));
    return out;
}

// A provider card's terminal: the card's client with that provider, the client's own files
// left alone. The approval flag and the extra arguments are added only when the user asked.
app::CommandOutcome open_provider_terminal_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto app_text = args.get<std::string>("app");
    if (!app_text) return app::fail_with(app_text.error());
    auto provider_id = args.get<std::string>("providerId");
    if (!provider_id) return app::fail_with(provider_id.error());
    auto cwd_text = args.get_optional<std::string>("cwd");
    if (!cwd_text) return app::fail_with(cwd_text.error());
    auto skip = args.get_optional<bool>("skipPermissions");
    if (!skip) return app::fail_with(skip.error());
    auto extra_text = args.get_optional<std::string>("extraArgs");
    if (!extra_text) return app::fail_with(extra_text.error());

    auto app = parse_app_type(*app_text);
    if (!app) return tools_fail_text(error_text(app.error()));
    auto cwd = services::launch::normalize_launch_cwd(*cwd_text);
    if (!cwd) return tools_fail_text(cwd.error());
    auto extra = services::launch::parse_extra_args(*extra_text);
    if (!extra) return tools_fail_text(extra.error());

    const clients::ToolFacts* tool = clients::client_module(*app).tool();
    auto db = app::require_database(ctx);
    if (!db) return tools_fail_text(fmt::format("获取提供商列表失败: {}", error_text(db.error())));
    auto provider = services::provider::stored_provider(**db, *app, *provider_id);
    if (!provider) return tools_fail_text(fmt::format("获取提供商列表失败: {}", error_text(provider.error())));
    if (!*provider) return tools_fail_text(fmt::format("提供商 {} 不存在", *provider_id));
    if (!tool) return tools_fail_text("This client does not support provider terminals");

    services::launch::ProviderTerminalRequest request{*cwd, skip->value_or(false), std::move(*extra), {}};
    std::optional<Json> obstacle;
    request.vet = [&](const clients::ProviderLaunch& launch) -> std::optional<std::string> {
        obstacle = services::tools::provider_terminal_obstacle(*tool, launch, request);
        if (!obstacle) return std::nullopt;
        return obstacle->value("message", std::string());
    };
    std::expected<void, std::string> opened;
    try {
        opened = app::run_blocking(ctx.app, [&]() -> std::expected<void, std::string> {
            // The bound account becomes the tool's sign-in first: a failed switch opens nothing,
            // so the client never runs with another account than the card's.
            if (auto applied = tool->apply_launch_sign_in(ctx.app, **provider); !applied)
                return std::unexpected(applied.error().display());
            auto sign_in_env = tool->launch_sign_in_env(ctx.app, **provider);
            if (!sign_in_env) return std::unexpected(sign_in_env.error().display());
            request.sign_in_env = std::move(*sign_in_env);
            if (platform::host_os() == platform::HostOs::Windows)
                return services::launch::open_provider_terminal_windows(*tool, **provider, request);
            return services::launch::open_provider_terminal_posix(*tool, **provider, request);
        });
    } catch (const std::exception& e) {
        return tools_fail_text(fmt::format("task join failed: {}", e.what()));
    }
    if (!opened) {
        if (obstacle) return std::unexpected(std::move(*obstacle));
        return tools_fail_text(opened.error());
    }
    return Json(nullptr);
}

// Every installation of each requested tool, with its update plan; `probe_tool_installations`
// answers the same.
app::CommandOutcome list_tool_installations_command(app::CommandContext& ctx) {
    auto requested = ctx.args().get<std::vector<std::string>>("tools");
    if (!requested) return app::fail_with(requested.error());
    std::expected<std::vector<services::tools::ToolInstallationReport>, std::string> reports;
    try {
        reports = app::run_blocking(ctx.app, [&] {
            return services::tools::collect_tool_installations(*requested, services::tools::tool_process_path());
        });
    } catch (const std::exception& e) {
        return tools_fail_text(fmt::format("probe task join error: {}", e.what()));
    }
    if (!reports) return tools_fail_text(reports.error());
    Json out = Json::array();
    for (const auto& report : *reports) out.push_back(services::tools::tool_installation_report_json(report));
    return out;
}

// What an uninstall of the tool would do, per installation; nothing is removed or written.
app::CommandOutcome prepare_tool_uninstall_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto tool_id = args.get<std::string>("tool");
    if (!tool_id) return app::fail_with(tool_id.error());
    auto shells = wsl_shell_choices(args);
    if (!shells) return app::fail_with(shells.error());
    const clients::ToolFacts* tool = services::tools::find_tool(*tool_id);
    if (!tool) return tools_fail_text(fmt::format("Unsupported tool action target: {}", *tool_id));
    std::expected<std::vector<services::tools::ToolUninstallPreview>, std::string> preview;
    try {
        preview = app::run_blocking(
            ctx.app, [&]() -> std::expected<std::vector<services::tools::ToolUninstallPreview>, std::string> {
                if (auto distro = services::tools::tool_config_wsl_distro(*tool)) {
                    auto entry =
                        services::tools::preview_wsl_uninstall(*tool, *distro, shell_choice_of(*shells, *tool_id));
                    if (!entry) return std::unexpected(entry.error());
                    return std::vector<services::tools::ToolUninstallPreview>{std::move(*entry)};
                }
                return services::tools::preview_tool_uninstall(*tool, services::tools::tool_process_path());
            });
    } catch (const std::exception& e) {
        return tools_fail_text(fmt::format("uninstall plan task join error: {}", e.what()));
    }
    if (!preview) return tools_fail_text(preview.error());
    Json out = Json::array();
    for (const auto& entry : *preview) out.push_back(services::tools::uninstall_preview_json(entry));
    return out;
}

// Install, update or uninstall (services/tools/tool_action.h runs it), its progress on the
// page's two streams. An uninstall carries the plan the user confirmed.
app::CommandOutcome run_tool_lifecycle_action_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    // In the order the command declares them: the first bad one is the one named.
    auto requested = args.get<std::vector<std::string>>("tools");
    if (!requested) return app::fail_with(requested.error());
    auto action_text = args.get<std::string>("action");
    if (!action_text) return app::fail_with(action_text.error());
    auto shell_read = wsl_shell_choices(args);
    if (!shell_read) return app::fail_with(shell_read.error());
    auto confirmed_plan = args.get_optional("uninstallPlan", services::tools::tool_uninstall_plan_codec());
    if (!confirmed_plan) return app::fail_with(confirmed_plan.error());
    services::tools::ToolActionRequest request{*action_text, services::tools::select_supported_tools(*requested),
                                               std::nullopt, std::move(*shell_read)};
    if (request.tools.empty()) return tools_fail_text("No supported tools selected");
    if (*confirmed_plan) request.uninstall_plan = std::move(**confirmed_plan);
    const std::vector<std::string>& tools = request.tools;

    services::tools::ToolLifecycleReporter sink = make_tool_lifecycle_reporter(ctx.app.events(), tools);
    std::expected<void, std::string> outcome;
    try {
        outcome = app::run_blocking(ctx.app, [&] { return services::tools::run_tool_action(request, sink); });
    } catch (const std::exception& e) {
        outcome = std::unexpected(fmt::format("tool lifecycle task join error: {}", e.what()));
        // The job's own failures end the bar inside it; one that never came back ends it here.
        if (!services::tools::is_uninstall_request(request)) sink.stage(tools.front(), "failed", 99, outcome.error());
    }
    if (!outcome) return tools_fail_text(outcome.error());
    return Json(nullptr);
}

// What the machine offers before a tool is installed, with the two npm registries probed
// while the local probes run. The first of the two to fail answers at once.
app::CommandOutcome get_cli_environment_status_command(app::CommandContext& ctx) {
    using services::tools::CliEnvironmentStatus;
    using services::tools::NpmRegistryChoice;
    const std::string path_value = services::tools::tool_process_path();
    const auto home = config::resolve_home_dir();
    const auto endpoints = network::vendor_endpoints();
    NpmRegistryChoice unprobed;
    unprobed.probes = {{"official", endpoints.npm_registry, false, std::nullopt},
                       {"mirror", endpoints.npm_mirror_registry, false, std::nullopt}};
    unprobed.recommended = endpoints.npm_registry;
    // A test run of the program asks no registry past loopback.
    const bool probe = !config::test_no_outside_requests() || (network::is_loopback_url(endpoints.npm_registry) &&
                                                               network::is_loopback_url(endpoints.npm_mirror_registry));
    auto local = [path_value, home]() -> std::expected<CliEnvironmentStatus, std::string> {
        auto status = services::tools::cli_environment_status(path_value, home, NpmRegistryChoice{});
        // The two desktop clients exist only on Windows: there winget tells about them;
        // elsewhere they have no build to find or install.
        namespace dc = services::desktop_clients;
        status.desktop_apps = core::codec::Codec<std::vector<dc::DesktopAppStatus>>::write(
            platform::host_os() == platform::HostOs::Windows
                ? dc::list_desktop_clients(dc::system_program_runner(), dc::select_desktop_client_installer)
                : dc::absent_desktop_apps());
        return status;
    };
    auto registries = [probe, unprobed]() -> std::expected<NpmRegistryChoice, std::string> {
        if (!probe) return unprobed;
        auto probed = services::tools::probe_npm_registries();
        if (!probed) return std::unexpected(error_text(probed.error()));
        return std::move(*probed);
    };
    auto both = app::both_or_first_failure<CliEnvironmentStatus, NpmRegistryChoice>(
        ctx.app.blocking(), std::move(local), std::move(registries),
        [](const std::string& what) { return fmt::format("CLI environment probe task join error: {}", what); });
    if (!both) return tools_fail_text(both.error());
    auto& [status, choice] = *both;
    status.recommended_registry = choice.recommended;
    status.registries = choice.probes;
    return services::tools::cli_environment_status_json(status);
}

// A link the page wants shown in the system browser; anything but http(s) with a host and
// mailto is refused before the opener sees it.
app::CommandOutcome open_external_command(app::CommandContext& ctx) {
    auto url = ctx.args().get<std::string>("url");
    if (!url) return app::fail_with(url.error());
    auto checked = services::tools::validate_external_url(*url);
    if (!checked) return tools_fail_text(checked.error());
    if (auto opened = platform::open_url(*checked); !opened)
        return tools_fail_text(fmt::format("打开链接失败: {}", error_text(opened.error())));
    return Json(nullptr);
}

// The window that called decides its own frame: "dark" or "light" exactly; any other text
// lets it follow the system again.
app::CommandOutcome set_window_theme_command(app::CommandContext& ctx) {
    auto theme = ctx.args().get<std::string>("theme");
    if (!theme) return app::fail_with(theme.error());
    std::optional<bool> dark;
    if (*theme == "dark") dark = true;
    if (*theme == "light") dark = false;
    auto* windows = ctx.app.try_state<services::tray::TrayWindows>();
    if (!windows) return tools_fail_text("no window is open in this run");
    if (auto set = windows->set_window_theme(ctx.window_label, dark); !set)
        return tools_fail_text(error_text(set.error()));
    return Json(nullptr);
}

app::CommandOutcome copy_text_to_clipboard_command(app::CommandContext& ctx) {
    auto text = ctx.args().get<std::string>("text");
    if (!text) return app::fail_with(text.error());
    std::optional<Result<void>> written;
    try {
        written = app::run_blocking(ctx.app, [&] { return platform::write_clipboard_text(*text); });
    } catch (const std::exception& e) {
        return tools_fail_text(fmt::format("剪贴板任务执行失败: {}", e.what()));
    }
    if (!*written) return tools_fail_text(fmt::format("写入系统剪贴板失败: {}", error_text(written->error())));
    return Json(nullptr);
}

// Neither downloads anything: the browser shows the maker's page or the package, and the
// user decides.
app::CommandOutcome check_for_updates_command(app::CommandContext&) {
    if (auto opened = platform::open_url(network::vendor_endpoints().quvix_download_page); !opened)
        return tools_fail_text(fmt::format("打开 Quvix 下载页面失败: {}", error_text(opened.error())));
    return Json(true);
}

app::CommandOutcome open_portable_update_download_command(app::CommandContext& ctx) {
    auto version = ctx.args().get<std::string>("version");
    if (!version) return app::fail_with(version.error());
    const std::string repository = network::vendor_endpoints().quvix_release_repository;
    // The page names one package per version, the one without an architecture suffix.
    const std::string url = services::tools::portable_update_download_url(repository, *version, false)
                                .value_or(repository + "/releases/latest");
    if (auto opened = platform::open_url(url); !opened)
        return tools_fail_text(fmt::format("打开更新页面失败: {}", error_text(opened.error())));
    return Json(true);
}

} // namespace

void register_tool_commands(app::CommandTable& table) {
    table.add({"set_window_theme", app::CommandKind::Task, app::CommandInput::Read, set_window_theme_command});
    table.add(
        {"copy_text_to_clipboard", app::CommandKind::Task, app::CommandInput::Read, copy_text_to_clipboard_command});
    table.add({"check_for_updates", app::CommandKind::Task, app::CommandInput::Read, check_for_updates_command});
    table.add({"open_portable_update_download", app::CommandKind::Task, app::CommandInput::Read,
               open_portable_update_download_command});
    table.add({"get_tool_versions", app::CommandKind::Task, app::CommandInput::Read, get_tool_versions_command});
    table.add({"run_tool_lifecycle_action", app::CommandKind::Task, app::CommandInput::Read,
               run_tool_lifecycle_action_command});
    table.add(
        {"prepare_tool_uninstall", app::CommandKind::Task, app::CommandInput::Read, prepare_tool_uninstall_command});
    table.add(
        {"list_tool_installations", app::CommandKind::Task, app::CommandInput::Read, list_tool_installations_command});
    table.add(
        {"probe_tool_installations", app::CommandKind::Task, app::CommandInput::Read, list_tool_installations_command});
    table.add({"get_cli_environment_status", app::CommandKind::Task, app::CommandInput::Unused,
               get_cli_environment_status_command});
    table.add({"open_external", app::CommandKind::Task, app::CommandInput::Read, open_external_command});
    table.add(
        {"open_provider_terminal", app::CommandKind::Task, app::CommandInput::Read, open_provider_terminal_command});
}

} // namespace quvix::commands
