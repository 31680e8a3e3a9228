#include "services/mcp_connectivity/connection_spec.h"

#include <cstdlib>
#include <system_error>

#include "core/text/ascii.h"

namespace quvix::services::mcp_connectivity {
namespace {

AppError unreadable_spec(std::string_view key) {
    return AppError::message(fmt::format("invalid MCP server spec: `{}` has the wrong type", key));
}

Result<std::optional<std::string>> optional_text(const Json& spec, const char* key) {
    auto it = spec.find(key);
    if (it == spec.end()) return std::optional<std::string>();
    if (!it->is_string()) return unreadable_spec(key);
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::vector<std::pair<std::string, std::string>>> text_map(const Json& spec, const char* key) {
    std::vector<std::pair<std::string, std::string>> out;
    auto it = spec.find(key);
    if (it == spec.end()) return out;
    if (!it->is_object()) return unreadable_spec(key);
    for (const auto& [name, value] : it->items()) {
        if (!value.is_string()) return unreadable_spec(key);
        out.emplace_back(name, value.get<std::string>());
    }
    return out;
}

bool has_extension(const std::string& command) {
    auto name = std::filesystem::path(command).filename().string();
    auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0;
}

bool is_bare_name(const std::string& command) {
    return command.find('/') == std::string::npos && command.find('\\') == std::string::npos &&
           command.find(':') == std::string::npos;
}

} // namespace

Result<ConnectionSpec> read_connection_spec(const Json& spec) {
    if (!spec.is_object()) return AppError::message("invalid MCP server spec: not an object");
    ConnectionSpec out;
    out.type = TRY(optional_text(spec, "type"));
    out.command = TRY(optional_text(spec, "command"));
    out.cwd = TRY(optional_text(spec, "cwd"));
    out.url = TRY(optional_text(spec, "url"));
    if (auto it = spec.find("args"); it != spec.end()) {
        if (!it->is_array()) return unreadable_spec("args");
        for (const auto& arg : *it) {
            if (!arg.is_string()) return unreadable_spec("args");
            out.args.push_back(arg.get<std::string>());
        }
    }
    for (auto& [name, value] : TRY(text_map(spec, "env")))
        out.env[name] = std::move(value);
    out.headers = TRY(text_map(spec, "headers"));
    return out;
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
        if (text::ascii_lower(key) == "path") search = value;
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
            if (is_file(candidate)) return candidate;
        }
    return command;
}

std::string resolve_stdio_command(const std::string& command, const std::map<std::string, std::string>& env) {
#ifdef _WIN32
    constexpr char kSeparator = ';';
#else
    constexpr char kSeparator = ':';
#endif
    const char* path = std::getenv("PATH");
    return resolve_stdio_command(command, env, path ? std::optional<std::string>(path) : std::nullopt, kSeparator,
                                 [](const std::filesystem::path& candidate) {
                                     std::error_code ec;
                                     return std::filesystem::is_regular_file(candidate, ec);
                                 });
}

} // namespace quvix::services::mcp_connectivity
