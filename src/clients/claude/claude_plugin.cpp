#include "clients/claude/claude_plugin.h"

#include <system_error>

#include "config/atomic_write.h"
#include "config/path_probe.h"
#include "config/paths.h"
#include "platform/known_folders.h"
#include "settings/accessors.h"

namespace quvix::clients::claude {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPluginKey = "primaryApiKey";

// The document as Claude Code's plug-in reads it; none when the text is not JSON (treated as
// holding no key: clearing and testing leave it, writing refuses it).
std::optional<Json> plugin_parse(const std::string& text, std::string* why = nullptr) {
    try {
        return Json::parse(text);
    } catch (const std::exception& e) {
        if (why) *why = e.what();
        return std::nullopt;
    }
}

Result<void> plugin_write(const fs::path& path, const Json& document) {
    std::string text;
    try {
        text = document.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return AppError::json_serialize(JsonError{e.what()});
    }
    text.push_back('\n');
    return config::write_file_atomic(path, text);
}

} // namespace

Result<fs::path> get_claude_plugin_dir() {
    if (auto configured = settings::get_claude_config_dir_override()) return *configured;
    // The profile folder itself: a guess at the current directory would put the key elsewhere.
    auto home = config::test_home_override();
    if (!home) home = platform::profile_dir();
    if (!home) return AppError::config("无法获取用户主目录");
    return *home / ".claude";
}

Result<fs::path> get_claude_plugin_config_path() { return TRY(get_claude_plugin_dir()) / "config.json"; }

Result<std::optional<std::string>> read_claude_plugin_config_text() {
    const fs::path path = TRY(get_claude_plugin_config_path());
    if (!config::metadata_readable(path)) return std::optional<std::string>{};
    return std::optional<std::string>(TRY(config::read_utf8_file(path)));
}

Result<bool> write_claude_plugin_api_key() {
    const fs::path dir = TRY(get_claude_plugin_dir());
    const fs::path path = dir / "config.json";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) return AppError::io(core::text::path_to_text(dir), IoError::from_error_code(ec));
    }
    auto text = TRY(read_claude_plugin_config_text());
    Json document = Json::object();
    if (text) {
        // A file that is not JSON is the user's to repair; writing over it would lose it.
        std::string why;
        auto parsed = plugin_parse(*text, &why);
        if (!parsed) return AppError::message("解析 config.json 失败: " + why);
        document = std::move(*parsed);
    }
    if (!document.is_object()) return false;
    if (auto key = document.find(kPluginKey); key != document.end() && *key == Json(kClaudePluginApiKeyValue))
        return false;
    document[kPluginKey] = kClaudePluginApiKeyValue;
    TRY_VOID(plugin_write(path, document));
    return true;
}

Result<bool> clear_claude_plugin_api_key() {
    const fs::path path = TRY(get_claude_plugin_config_path());
    if (!config::metadata_readable(path)) return false;
    auto text = TRY(read_claude_plugin_config_text());
    if (!text) return false;
    auto document = plugin_parse(*text);
    if (!document || !document->is_object()) return false;
    // Only the placeholder this program writes goes; a key of the user's own stays.
    auto key = document->find(kPluginKey);
    if (key == document->end() || *key != Json(kClaudePluginApiKeyValue)) return false;
    document->erase(key);
    TRY_VOID(plugin_write(path, *document));
    return true;
}

Result<bool> is_claude_plugin_api_key_applied() {
    auto text = TRY(read_claude_plugin_config_text());
    if (!text) return false;
    auto document = plugin_parse(*text);
    if (!document || !document->is_object()) return false;
    auto key = document->find(kPluginKey);
    return key != document->end() && *key == Json(kClaudePluginApiKeyValue);
}

Result<FolderStatus> get_claude_plugin_config_status() {
    const fs::path path = TRY(get_claude_plugin_config_path());
    return FolderStatus{config::metadata_readable(path), core::text::path_to_text(path)};
}

} // namespace quvix::clients::claude
