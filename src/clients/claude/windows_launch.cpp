#include "clients/claude/windows_launch.h"

#include <fmt/format.h>

#include "clients/claude/claude_projection.h"
#include "core/error.h"
#include "core/text/unicode.h"
#include "platform/private_file.h"

namespace quvix::clients::claude {

namespace {

std::string file_safe_id(std::string_view provider_id) {
    constexpr std::size_t kMaxIdChars = 48;
    std::string out;
    std::size_t taken = 0;
    for (char32_t c : core::text::decode_utf8(provider_id)) {
        if (taken++ == kMaxIdChars) break;
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        out += kept ? static_cast<char>(c) : '_';
    }
    return out;
}

} // namespace

std::expected<TerminalLaunchPlan, std::string> build_claude_launch(const shared::LaunchEnv& env,
                                                                   std::string_view provider_id,
                                                                   std::string_view provider_name,
                                                                   const ToolFacts::TempFileNamer& temp_name) {
    Json env_doc = Json::object();
    // A later entry of a name already there replaces its value where it stands.
    for (const auto& [name, value] : env)
        if (value) env_doc[name] = *value;
    Json doc = Json::object();
    doc["env"] = env_doc;
    doc["modelPicker"] = build_claude_model_picker(env_doc, provider_name);
    std::string text;
    try {
        text = doc.dump(2);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("序列化配置失败: {}", e.what()));
    }
    const std::filesystem::path path = temp_name("claude_" + file_safe_id(provider_id), "json");
    // Created new, never over an entry already at that name: whatever lies there is not this
    // launch's, and replacing it (or writing through a link) would lose someone else's file.
    if (auto written = platform::write_new_owner_only_file(path, text); !written)
        return std::unexpected(fmt::format("写入配置文件失败: {}", app_error_io(path, written.error()).display()));
    std::string name;
    for (char c : core::text::path_to_text(path.filename())) {
        name.push_back(c);
        if (c == '%') name.push_back('%');
    }
    TerminalLaunchPlan plan;
    // `call`: an npm installation's claude is a batch file, and without it the launcher never
    // comes back to remove this file.
    plan.command = fmt::format(R"(call claude --settings "%~dp0{}")", name);
    plan.cleanup = {path};
    plan.config_path = path;
    plan.banner = "Using provider-specific claude config:";
    plan.program = "claude";
    return plan;
}

} // namespace quvix::clients::claude
