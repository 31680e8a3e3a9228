#include "clients/claude/claude_state_file.h"

#include <optional>

#include "clients/claude/paths.h"
#include "config/atomic_write.h"
#include "config/json_value_file.h"
#include "config/path_probe.h"
#include "config/paths.h"
#include "core/log/live_log.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "format/jsonc_document.h"
#include "platform/known_folders.h"

namespace quvix::clients::claude {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStateServersKey = "mcpServers";
constexpr const char* kStateOnboardingKey = "hasCompletedOnboarding";

AppError state_root_not_object() { return AppError::config("~/.claude.json 根必须是对象"); }

// The file as found: its text (kept to edit in place) and its value. None when missing.
struct StateFileSnapshot {
    std::string text;
    Json value;
};

Result<std::optional<StateFileSnapshot>> state_read(const fs::path& path) {
    if (!config::metadata_readable(path)) return std::optional<StateFileSnapshot>{};
    Json value = TRY(config::read_json_file_value(path));
    std::string text = TRY(config::read_utf8_file(path));
    return std::optional<StateFileSnapshot>(StateFileSnapshot{std::move(text), std::move(value)});
}

// Writes `value` over what the file held: only the members that differ are re-spelled, the
// rest of the text stays byte for byte. A new file is written in the pretty form.
Result<void> state_write(const fs::path& path, const std::optional<StateFileSnapshot>& before, const Json& value) {
    if (!before) return config::write_json_file_pretty(path, value);
    auto document = TRY(format::jsonc::parse_jsonc_document(before->text));
    (void)TRY(format::jsonc::edit_jsonc_document_root(document, value));
    std::string text = TRY(format::jsonc::serialize_jsonc_checked(document));
    return config::write_file_atomic(path, text);
}

// The last component of a Windows or POSIX command path without its last extension; the
// whole text when it is not UTF-8.
std::string state_command_stem(const std::string& command) {
    if (core::text::to_valid_utf8(command) != command) return command;
    std::string_view name = command;
    if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return std::string(name);
}

} // namespace

void wrap_claude_mcp_launcher(Json& spec) {
    auto type = spec.find("type");
    if (type != spec.end() && type->is_string() && type->get_ref<const std::string&>() != "stdio") return;
    auto command = spec.find("command");
    if (command == spec.end() || !command->is_string()) return;
    const std::string text = command->get<std::string>();
    const std::string lowered = core::text::ascii_lower(text);
    if (lowered == "cmd" || lowered == "cmd.exe") return;
    const std::string stem = core::text::ascii_lower(state_command_stem(text));
    static constexpr std::string_view kLaunchers[] = {"npx", "npm", "yarn", "pnpm", "node", "bun", "deno"};
    bool launcher = false;
    for (auto name : kLaunchers) launcher |= stem == name;
    if (!launcher) return;
    // Node launchers are batch files on Windows: Claude Code can only start them through cmd.
    Json args = Json::array({"/c", text});
    if (auto old = spec.find("args"); old != spec.end() && old->is_array())
        for (const Json& arg : *old) args.push_back(arg);
    spec["args"] = std::move(args);
    spec["command"] = "cmd";
}

Result<bool> upsert_claude_mcp_server_in_file(const std::string& id, const Json& spec) {
    if (core::text::is_blank(id)) return AppError::invalid_input("MCP 服务器 ID 不能为空");
    if (!spec.is_object()) return AppError::mcp_validation("MCP 服务器定义必须为 JSON 对象");
    auto non_empty_string = [&](const char* key) {
        auto it = spec.find(key);
        return it != spec.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
    };
    auto type = spec.find("type");
    const bool typed = type != spec.end() && type->is_string();
    const std::string type_text = typed ? type->get<std::string>() : std::string("stdio");
    if (type_text == "sse" || type_text == "http") {
        if (!non_empty_string("url"))
            return AppError::mcp_validation(type_text == "http" ? "http 类型的 MCP 服务器缺少 url 字段"
                                                                : "sse 类型的 MCP 服务器缺少 url 字段");
    } else if (type_text == "stdio") {
        if (!non_empty_string("command")) return AppError::mcp_validation("stdio 类型的 MCP 服务器缺少 command 字段");
    } else {
        return AppError::mcp_validation("MCP 服务器 type 必须是 'stdio'、'http' 或 'sse'（或省略表示 stdio）");
    }
    const fs::path path = resolve_claude_mcp_config_path();
    auto before = TRY(state_read(path));
    Json document = before ? before->value : Json::object();
    if (!document.is_object()) return AppError::config("mcp.json 根必须是对象");
    const Json original = document;
    auto servers = document.find(kStateServersKey);
    if (servers == document.end()) servers = document.emplace(kStateServersKey, Json::object()).first;
    if (servers->is_object()) (*servers)[id] = spec;
    if (before && format::jsonc::jsonc_values_equal(document, original)) return false;
    TRY_VOID(state_write(path, before, document));
    return true;
}

bool command_exists_on_path(std::string_view command) {
    const std::string trimmed(core::text::trim_white_space(command));
    if (trimmed.empty()) return false;
    if (command.find_first_of("/\\") != std::string_view::npos)
        return config::metadata_readable(core::text::path_from_text(std::string(command)));
    const std::string path_var = platform::env_var_lossy("PATH").value_or("");
    std::vector<std::string> extensions;
    const std::string pathext = platform::env_var_strict("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD");
    for (std::size_t start = 0;;) {
        std::size_t end = pathext.find(';', start);
        // Each piece between the semicolons is an extension as written, blanks included.
        std::string part(std::string_view(pathext).substr(start, end - start));
        // Windows matches ".EXE" to "node.exe" whatever the case; a case-sensitive file system
        // is asked for the extension as written, in lower case and in upper case.
        std::string lower = part, upper = part;
        lower = core::text::ascii_lower(lower);
        upper = core::text::ascii_upper(upper);
        if (lower != part) extensions.push_back(lower);
        if (upper != part && upper != lower) extensions.push_back(upper);
        extensions.push_back(std::move(part));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const char separator = fs::path::preferred_separator == '\\' ? ';' : ':';
    const std::string name(command);
    for (std::size_t start = 0; start <= path_var.size();) {
        std::size_t end = path_var.find(separator, start);
        if (end == std::string::npos) end = path_var.size();
        const fs::path dir(core::text::path_from_text(path_var.substr(start, end - start)));
        start = end + 1;
        std::error_code ec;
        if (fs::is_regular_file(dir / core::text::path_from_text(name), ec)) return true;
        for (const auto& extension : extensions)
            if (fs::is_regular_file(dir / core::text::path_from_text((name + extension)), ec)) return true;
        if (path_var.empty()) break;
    }
    return false;
}

Result<bool> set_claude_onboarding_skipped() {
    const fs::path path = resolve_claude_mcp_config_path();
    auto before = TRY(state_read(path));
    Json document = before ? before->value : Json::object();
    if (!document.is_object()) return state_root_not_object();
    if (auto flag = document.find(kStateOnboardingKey); flag != document.end() && *flag == Json(true)) return false;
    document[kStateOnboardingKey] = true;
    TRY_VOID(state_write(path, before, document));
    return true;
}

Result<bool> clear_claude_onboarding_skipped() {
    const fs::path path = resolve_claude_mcp_config_path();
    auto before = TRY(state_read(path));
    if (!before) return false;
    Json document = before->value;
    if (!document.is_object()) return state_root_not_object();
    if (document.erase(kStateOnboardingKey) == 0) return false;
    TRY_VOID(state_write(path, before, document));
    return true;
}

fs::path get_claude_config_dir(const ClaudeCodeLocation& location) {
    if (location.kind == ClaudeCodeLocation::Kind::ExplicitDir) return location.base;
    return location.base / ".claude";
}

fs::path get_claude_json_path(const ClaudeCodeLocation& location) {
    const fs::path config = get_claude_config_dir(location) / ".config.json";
    std::error_code ec;
    if (fs::is_regular_file(config, ec) && fs::file_size(config, ec) > 0 && !ec) return config;
    return location.base / ".claude.json";
}

fs::path get_claude_credentials_path(const ClaudeCodeLocation& location) {
    return get_claude_config_dir(location) / ".credentials.json";
}

} // namespace quvix::clients::claude
