#include "services/mcp_connectivity/connection_spec.h"

#include <cstdlib>
#include <system_error>

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "platform/host_platform.h"

namespace quvix::services::mcp_connectivity {
namespace {

bool has_extension(const std::string& command) {
    auto name = core::text::path_to_utf8(core::text::path_from_text(command).filename());
    auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0;
}

bool is_bare_name(const std::string& command) {
    return command.find('/') == std::string::npos && command.find('\\') == std::string::npos &&
           command.find(':') == std::string::npos;
}

} // namespace

Result<ConnectionSpec> read_probe_spec(const Json& spec) {
    auto read = core::codec::read_connection_spec(spec);
    if (!read) return AppError::message("invalid MCP server spec: " + read.error().message);
    return std::move(*read);
}

Result<ProbeTransport> probe_transport(const ConnectionSpec& spec) {
    std::string name = spec.type ? *spec.type : (spec.url && !spec.command ? "http" : "stdio");
    if (name == "stdio") return ProbeTransport::Stdio;
    if (name == "http") return ProbeTransport::Http;
    if (name == "sse") return ProbeTransport::Sse;
    return AppError::message("Unsupported MCP transport");
}

std::string resolve_stdio_command(const std::string& command, const std::map<std::string, std::string>& env,
                                  const std::optional<std::string>& app_path, char list_separator,
                                  const std::function<bool(const std::filesystem::path&)>& is_file) {
    if (has_extension(command)) return command;
    std::optional<std::string> search;
    for (const auto& [key, value] : env)
        if (core::text::ascii_lower(key) == "path") search = value;
    if (!search) search = app_path;
    std::vector<std::string> dirs;
    if (is_bare_name(command)) {
        std::string_view rest = search ? std::string_view(*search) : std::string_view();
        while (!rest.empty()) {
            auto cut = rest.find(list_separator);
            auto dir = rest.substr(0, cut);
            if (!dir.empty()) dirs.emplace_back(dir);
            if (cut == std::string_view::npos) break;
            rest.remove_prefix(cut + 1);
        }
    } else {
        dirs.emplace_back();
    }
    for (const auto& dir : dirs)
        for (const char* ext : {"exe", "cmd", "bat", "com"}) {
            std::string candidate = dir.empty() ? command : dir + "/" + command;
            candidate += '.';
            candidate += ext;
            if (is_file(core::text::path_from_text(candidate))) return candidate;
        }
    return command;
}

std::string resolve_stdio_command(const std::string& command, const std::map<std::string, std::string>& env) {
    const char* path = std::getenv("PATH");
    return resolve_stdio_command(command, env, path ? std::optional<std::string>(path) : std::nullopt,
                                 platform::path_list_separator(), [](const std::filesystem::path& candidate) {
                                     std::error_code ec;
                                     return std::filesystem::is_regular_file(candidate, ec);
                                 });
}

} // namespace quvix::services::mcp_connectivity
