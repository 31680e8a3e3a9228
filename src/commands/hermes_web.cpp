#include "commands/hermes_web.h"

#include <fmt/format.h>

#include "app/dispatch.h"
#include "clients/shared/windows_tool_lines.h"
#include "core/text/unicode.h"
#include "network/http_client.h"
#include "platform/known_folders.h"
#include "platform/opener.h"
#include "services/launch/provider_terminal.h"
#include "services/launch/terminal_launcher.h"
#include "services/tools/tool_catalogue.h"
#include "services/tools/wsl_tools.h"

namespace quvix::commands {

namespace {

constexpr std::uint16_t kHermesWebDefaultPort = 9119;

app::CommandOutcome hermes_web_open(app::CommandContext& ctx) {
    auto path = ctx.args().get_optional<std::string>("path");
    if (!path) return app::fail_with(path.error());
    // A value that is not valid Unicode counts as unset.
    const auto port = hermes_web_port(platform::env_var_strict("HERMES_WEB_PORT"));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    // The probe goes straight to the loopback port, never through a proxy, and gives up fast:
    // a Hermes that is not running must not keep the page waiting.
    network::ClientOptions options;
    options.proxy_mode = network::ProxyMode::Direct;
    options.redirects = network::RedirectPolicy::Never;
    options.total_timeout = std::chrono::milliseconds(1200);
    options.connect_timeout = std::chrono::milliseconds(1200);
    auto client = network::HttpClient::build(options);
    if (!client) return std::unexpected(Json("failed to build probe client: " + client.error().display()));
    network::HttpRequest probe;
    probe.url = base + "/api/status";
    probe.body_mode = network::BodyMode::HeadersOnly;
    // Any answer, whatever its status, means the web interface is up.
    if (!client->send(probe)) return std::unexpected(Json("hermes_web_offline"));

    auto opened = platform::open_url(hermes_web_target(base, *path));
    if (!opened) return std::unexpected(Json("failed to open Hermes Web UI: " + opened.error().display()));
    return Json(nullptr);
}

app::CommandOutcome hermes_web_launch_dashboard(app::CommandContext& ctx) {
    try {
        auto launched = app::run_blocking(ctx.app, []() -> std::expected<void, std::string> {
            return launch_hermes_dashboard_on(platform::host_os());
        });
        if (!launched) return std::unexpected(Json(launched.error()));
        return Json(nullptr);
    } catch (const std::exception& e) {
        return std::unexpected(Json(std::string("launch task join error: ") + e.what()));
    }
}

} // namespace

namespace {

// The WSL distribution Hermes is kept in, none for this machine's own Hermes; a name no command
// line can carry is refused.
std::expected<std::optional<std::string>, std::string> hermes_dashboard_distro() {
    const auto* tool = services::tools::find_tool("hermes");
    auto distro = tool ? services::tools::tool_config_wsl_distro(*tool) : std::nullopt;
    if (distro && !services::tools::is_valid_wsl_distro_name(*distro))
        return std::unexpected(fmt::format("Invalid WSL distro name: {}", *distro));
    return distro;
}

} // namespace

std::expected<std::string, std::string> hermes_dashboard_command() {
    auto distro = hermes_dashboard_distro();
    if (!distro) return std::unexpected(distro.error());
    if (!*distro) return std::string("hermes dashboard");
    return "wsl.exe -d " + **distro + " -- sh -c " +
           clients::shared::quote_cmd_argument(
               services::tools::build_shell_fallback_script("hermes dashboard", "-lic"));
}

std::expected<void, std::string> launch_hermes_dashboard_on(platform::HostOs os) {
    if (os == platform::HostOs::Windows) {
        auto command = hermes_dashboard_command();
        if (!command) return std::unexpected(command.error());
        return services::launch::run_command_in_terminal(*command, "hermes_dashboard");
    }
    auto distro = hermes_dashboard_distro();
    if (!distro) return std::unexpected(distro.error());
    std::vector<std::string> words{"hermes", "dashboard"};
    if (*distro)
        words = {"wsl.exe",
                 "-d",
                 **distro,
                 "--",
                 "sh",
                 "-c",
                 services::tools::build_shell_fallback_script("hermes dashboard", "-lic")};
    return services::launch::launch_command_in_terminal(words, "hermes_dashboard", std::nullopt);
}

std::uint16_t hermes_web_port(const std::optional<std::string>& variable) {
    if (!variable) return kHermesWebDefaultPort;
    std::string_view text = core::text::trim_white_space(*variable);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return kHermesWebDefaultPort;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return kHermesWebDefaultPort;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return kHermesWebDefaultPort; // leading zeros are fine, overflow is not
    }
    return static_cast<std::uint16_t>(value);
}

std::string hermes_web_target(const std::string& base, const std::optional<std::string>& path) {
    if (!path || path->empty()) return base + "/";
    if (path->starts_with('/')) return base + *path;
    return base + "/" + *path;
}

void register_hermes_web_commands(app::CommandTable& table) {
    table.add(
        app::CommandEntry{"open_hermes_web_ui", app::CommandKind::Task, app::CommandInput::Read, hermes_web_open});
    table.add(app::CommandEntry{"launch_hermes_dashboard", app::CommandKind::Task, app::CommandInput::Unused,
                                hermes_web_launch_dashboard});
}

} // namespace quvix::commands
