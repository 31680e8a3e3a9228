#include "services/tools/installer_proxy.h"

#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "network/http_client.h"
#include "network/shared_client.h"
#include "network/url.h"
#include "platform/known_folders.h"

namespace quvix::services::tools {

namespace {

// The variables a proxy is looked for in, in this order; the first one set ends the search.
constexpr std::string_view kInstallerProxyVariables[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                                                         "http_proxy",  "ALL_PROXY",   "all_proxy"};

constexpr std::chrono::milliseconds kLocalProxyProbeTimeout{250};

auto installer_proxy_logger() { return core::log::log_target("quvix_lib::commands::misc"); }

bool proxy_text_has_control_character(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

void replace_every_proxy_trace(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The user information as written in the address ("user:pass"), empty when it has none.
std::string_view proxy_user_info_as_written(std::string_view proxy) {
    const auto scheme_end = proxy.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view authority = proxy.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const auto at = authority.rfind('@');
    return at == std::string_view::npos ? std::string_view{} : authority.substr(0, at);
}

} // namespace

std::optional<std::string> normalize_installer_proxy(std::string_view text) {
    const std::string_view trimmed = core::text::trim_white_space(text);
    // The URL reader drops tabs and line breaks inside an address; an address that needs them
    // dropped is not handed to an installer as it stands.
    if (trimmed.empty() || proxy_text_has_control_character(trimmed)) return std::nullopt;
    const auto parsed = network::parse_url(trimmed);
    if (!parsed) return std::nullopt;
    if (parsed->scheme == "http" || parsed->scheme == "https") return std::string(trimmed);
    if (parsed->scheme == "socks5" || parsed->scheme == "socks5h") {
        // "socks5:host:port" reads as a URL too, but has no authority to carry over.
        const auto authority = trimmed.find("://");
        if (authority == std::string_view::npos) return std::nullopt;
        return "http://" + std::string(trimmed.substr(authority + 3));
    }
    return std::nullopt;
}

std::optional<std::string> probe_local_proxy_port(std::uint16_t port, const InstallerProxySources& sources) {
    const bool accepted = sources.port_accepts ? sources.port_accepts(port, kLocalProxyProbeTimeout)
                                               : network::loopback_port_accepts(port, kLocalProxyProbeTimeout);
    if (!accepted) return std::nullopt;
    return fmt::format("http://127.0.0.1:{}", port);
}

std::optional<std::string> select_installer_proxy(bool update, bool claude_selected,
                                                  const InstallerProxySources& sources) {
    std::optional<std::string> taken;
    std::string from;
    taken = sources.global_proxy ? sources.global_proxy() : network::read_global_proxy_url_record();
    if (taken) from = "the global proxy setting";
    if (!taken)
        for (const auto name : kInstallerProxyVariables) {
            taken = sources.env ? sources.env(name) : platform::env_var_strict(name);
            if (taken) {
                // Set, even when empty: a later variable is not looked at.
                from = fmt::format("the variable {}", name);
                break;
            }
        }
    if (!taken && update && claude_selected) {
        taken = probe_local_proxy_port(kLocalInstallerProxyPort, sources);
        if (taken) from = fmt::format("the local port {}", kLocalInstallerProxyPort);
    }
    if (!taken) {
        installer_proxy_logger()->info("[ToolInstall] Installers run without a proxy of their own");
        return std::nullopt;
    }
    auto proxy = normalize_installer_proxy(*taken);
    if (!proxy) {
        // Never the text itself: it may hold a password.
        installer_proxy_logger()->info("[ToolInstall] The proxy from {} is not usable; installers run without one",
                                       from);
        return std::nullopt;
    }
    installer_proxy_logger()->info("[ToolInstall] Installer proxy {} (from {})", network::mask_proxy_url(*proxy), from);
    return proxy;
}

std::string redact_installer_proxy(std::string_view text, const std::optional<std::string>& proxy) {
    std::string out(text);
    if (!proxy) return out;
    const std::string_view user_info = proxy_user_info_as_written(*proxy);
    if (user_info.empty()) return out;
    replace_every_proxy_trace(out, *proxy, network::mask_proxy_url(*proxy));
    replace_every_proxy_trace(out, std::string(user_info) + "@", "***@");
    replace_every_proxy_trace(out, user_info, "***");
    // The password alone, where a tool prints it apart from the address; a very short one
    // would blank out ordinary text and is left to the forms above.
    if (const auto colon = user_info.find(':'); colon != std::string_view::npos && user_info.size() - colon > 4)
        replace_every_proxy_trace(out, user_info.substr(colon + 1), "***");
    return out;
}

ToolLifecycleReporter redacting_installer_proxy(ToolLifecycleReporter inner, std::optional<std::string> proxy) {
    if (!proxy || proxy_user_info_as_written(*proxy).empty()) return inner;
    ToolLifecycleReporter out;
    out.tools = inner.tools;
    out.stage = [inner, proxy](std::string_view tool, std::string_view stage, int percent, const std::string& message) {
        inner.stage(tool, stage, percent, redact_installer_proxy(message, proxy));
    };
    out.publish_to([inner, proxy](const ToolLifecycleProgress& progress) {
        report_lifecycle_progress(
            inner, progress.stage,
            progress.line ? std::optional<std::string>(redact_installer_proxy(*progress.line, proxy)) : std::nullopt);
    });
    return out;
}

} // namespace quvix::services::tools
