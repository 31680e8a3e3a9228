#include "services/provider/live_settings.h"

#include <system_error>

#include <fmt/format.h>

#include "clients/agy/agy_config.h"
#include "clients/hermes/paths.h"
#include "clients/openclaw/paths.h"
#include "clients/opencode/paths.h"
#include "clients/codex/codex_config.h"
#include "clients/codex/model_catalog.h"
#include "config/atomic_write.h"
#include "clients/claude/paths.h"
#include "clients/copilot/copilot_live.h"
#include "clients/dsh/dsh_providers.h"
#include "clients/gemini/gemini_env.h"
#include "clients/gemini/paths.h"
#include "clients/grokbuild/config_file.h"
#include "clients/hermes/hermes_providers.h"
#include "clients/kimi/provider_settings.h"
#include "format/jsonc_document.h"
#include "format/toml/toml_document.h"
#include "clients/mcode/mcode_config.h"

namespace quvix::services::provider {

namespace {

namespace fs = std::filesystem;

// "Present" as the live readers mean it: the file's metadata can be read. Access denied
// counts as missing, like absence.
bool live_read_present(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

AppError live_read_missing(std::string_view key, std::string_view zh, std::string_view en) {
    return AppError::localized(key, zh, en);
}

Result<Json> live_read_claude() {
    fs::path path = config::resolve_claude_settings_path();
    if (!live_read_present(path))
        return live_read_missing("claude.live.missing", "Claude Code 配置文件不存在",
                                 "Claude settings file is missing");
    return config::load_json_value_file(path);
}

Result<Json> live_read_codex() {
    Json value = TRY(codex_config::read_codex_live_config());
    // The catalog only adds to the value: a catalog that cannot be read is left out.
    auto catalog = read_codex_model_catalog();
    if (catalog && *catalog && value.is_object()) value["modelCatalog"] = std::move(**catalog);
    return value;
}

Result<Json> live_read_gemini() {
    if (!live_read_present(gemini_config::get_gemini_env_path()))
        return live_read_missing("gemini.env.missing", "Gemini .env 文件不存在", "Gemini .env file not found");
    auto pairs = TRY(gemini_config::read_gemini_env_file());
    Json converted = gemini_config::gemini_env_to_settings_json(pairs);
    Json env = Json::object();
    if (converted.is_object())
        if (auto found = converted.find("env"); found != converted.end()) env = *found;
    Json config = Json::object();
    fs::path settings_path = gemini_config::get_gemini_settings_path();
    std::error_code ec;
    if (fs::exists(settings_path, ec)) config = TRY(config::load_json_value_file(settings_path));
    Json out = Json::object();
    out["env"] = std::move(env);
    out["config"] = std::move(config);
    return out;
}

Result<Json> live_read_opencode() {
    fs::path path = TRY(client_paths::get_opencode_config_path());
    std::error_code ec;
    bool exists = fs::exists(path, ec);
    if (ec) return app_error_io(path.string(), IoError::from_error_code(ec));
    if (!exists)
        return live_read_missing("opencode.config.missing", "OpenCode 配置文件不存在",
                                 "OpenCode configuration file not found");
    return read_opencode_config_value(path);
}

Result<Json> live_read_openclaw() {
    fs::path path = client_paths::get_openclaw_config_path();
    if (!live_read_present(path))
        return live_read_missing("openclaw.config.missing", "OpenClaw 配置文件不存在",
                                 "OpenClaw configuration file not found");
    std::string text = TRY(config::read_utf8_file(path));
    auto value = live::jsonc::read_json5_value(text);
    if (!value) return AppError::config("Failed to parse OpenClaw config as JSON5: " + value.error());
    return std::move(*value);
}

Result<Json> live_read_hermes() {
    if (!live_read_present(client_paths::get_hermes_config_yaml_path()))
        return live_read_missing("hermes.config.missing", "Hermes 配置文件不存在",
                                 "Hermes configuration file not found");
    Json document = TRY(hermes_config::read_hermes_config_yaml());
    return hermes_config::convert_hermes_yaml_to_json(document);
}

} // namespace

Result<std::optional<Json>> read_codex_model_catalog() { return codex_config::read_codex_live_model_catalog(); }

Result<Json> read_live_settings(AppType app) {
    switch (app) {
    case AppType::Claude:
        return live_read_claude();
    case AppType::ClaudeDesktop:
        return AppError::localized(
            "claude_desktop.live.read_unsupported",
            "Claude Desktop 3P 配置不支持作为通用 live 配置导入，请使用“从 Claude 导入兼容供应商”。",
            "Claude Desktop 3P configuration cannot be imported as a generic live config. Use 'Import compatible "
            "providers from Claude' instead.");
    case AppType::Codex:
        return live_read_codex();
    case AppType::Gemini:
        return live_read_gemini();
    case AppType::Grokbuild:
        return grokbuild_config::read_grok_build_live_config();
    case AppType::Opencode:
        return live_read_opencode();
    case AppType::Openclaw:
        return live_read_openclaw();
    case AppType::Hermes:
        return live_read_hermes();
    case AppType::Pi:
        return AppError::invalid_input("Pi providers are read from Pi's native models file");
    case AppType::Omp:
        return AppError::invalid_input("Oh My Pi providers are read from Oh My Pi's native models file");
    case AppType::Mcode:
        return mcode_config::read_mcode_live_config();
    case AppType::Kimi:
        return kimi_config::read_kimi_live_config();
    case AppType::Dsh:
        return dsh_config::read_dsh_live_providers();
    case AppType::Agy:
        return agy_config::read_agy_live_config();
    case AppType::Copilot:
        return copilot_config::read_copilot_live_config();
    }
    return AppError::invalid_input("unknown app");
}

} // namespace quvix::services::provider
