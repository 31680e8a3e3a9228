#include "clients/shared/windows_tool_lines.h"

#include <fmt/format.h>

#include "config/paths.h"
#include "core/text/ascii.h"
#include "core/text/shell_quote.h"
#include "network/endpoints.h"
#include "network/shared_client.h"
#include "platform/windows_shell.h"

namespace quvix::clients::shared {

namespace {

constexpr std::string_view kCmdLineSpecials = " &(),;<>^|";

bool needs_cmd_quotes(std::string_view text) { return text.find_first_of(kCmdLineSpecials) != std::string_view::npos; }

} // namespace

std::string quote_cmd_argument(std::string_view text) { return core::text::cmd_double_quote(text); }

bool fits_cmd_line(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

std::optional<std::string> quote_cmd_program(std::string_view path) {
    if (path.empty() || !fits_cmd_line(path)) return std::nullopt;
    std::string escaped;
    for (char c : path) {
        if (c == '%')
            escaped += "%%%%";
        else
            escaped += c;
    }
    return needs_cmd_quotes(path) ? quote_cmd_argument(escaped) : escaped;
}

std::string quote_powershell_literal(std::string_view text) { return core::text::powershell_single_quote(text); }

std::optional<std::string> vendor_installer_url(std::string_view vendor, std::string_view path) {
    for (const auto& [name, origin] : network::vendor_endpoints().install_script_origins) {
        if (name != vendor || origin.empty()) continue;
        const std::string url = origin + std::string(path);
        // The address goes into a PowerShell line: only the characters of a plain https URL.
        if (!url.starts_with("https://")) return std::nullopt;
        for (char c : url) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                               std::string_view("-._~:/%").find(c) != std::string_view::npos;
            if (!plain) return std::nullopt;
        }
        if (config::test_home_override() && !network::is_loopback_url(url)) return std::nullopt;
        return url;
    }
    return std::nullopt;
}

std::string powershell_encoded_line(std::string_view script, bool non_interactive) {
    return fmt::format("powershell -NoProfile {}-ExecutionPolicy Bypass -EncodedCommand {}",
                       non_interactive ? "-NonInteractive " : "", platform::encode_powershell_command(script));
}

std::optional<std::string> windows_installer_line(const ToolFacts& tool, std::string_view prelude) {
    const auto installer = tool.windows_installer();
    if (!installer) return std::nullopt;
    const auto url = vendor_installer_url(installer->vendor, installer->path);
    if (!url) return std::nullopt;
    return powershell_encoded_line(fmt::format("{}irm {} | iex", prelude, *url), installer->non_interactive);
}

bool npm_never_installs(const ToolFacts& tool) {
    const auto& installer = tool.windows_installer();
    return installer && installer->owns_every_copy;
}

std::optional<std::string> tool_npm_install_command(const ToolFacts& tool) {
    const auto package = tool.npm_package();
    if (!package || npm_never_installs(tool)) return std::nullopt;
    std::string line = fmt::format("npm i -g {}@latest", *package);
    for (const auto flag : tool.npm_install_flags())
        line += " " + (needs_cmd_quotes(flag) ? quote_cmd_argument(flag) : std::string(flag));
    return line;
}

std::optional<std::string> installed_tool_update_command(const ToolFacts& tool, std::string_view path) {
    const auto sub = tool.self_update_subcommand();
    if (!sub) return std::nullopt;
    auto quoted = quote_cmd_program(path);
    if (!quoted) return std::nullopt;
    return fmt::format("{} {}", *quoted, *sub);
}

std::string text_parent(std::string_view path) {
    const auto at = path.find_last_of("/\\");
    if (at == std::string_view::npos) return {};
    return std::string(path.substr(0, at));
}

std::string last_component_lower(std::string_view path) {
    const auto at = path.find_last_of("/\\");
    std::string out(at == std::string_view::npos ? path : path.substr(at + 1));
    out = core::text::ascii_lower(out);
    return out;
}

} // namespace quvix::clients::shared
