#include "clients/claude/live_provider.h"

#include <system_error>

#include "clients/claude/claude_apply.h"
#include "clients/claude/editor_save.h"
#include "clients/claude/module.h"
#include "clients/claude/paths.h"
#include "clients/shared/module_support.h"
#include "clients/shared/tray_refusal.h"
#include "config/atomic_write.h"

namespace quvix::clients::claude {

std::vector<std::filesystem::path> claude_live_file_paths() {
    const std::filesystem::path dir = resolve_claude_config_dir();
    return {dir / "settings.json", dir / "claude.json", resolve_claude_mcp_config_path()};
}

Result<Json> read_claude_live_settings() {
    std::filesystem::path path = resolve_claude_settings_path();
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        return AppError::localized("claude.live.missing", "Claude Code 配置文件不存在",
                                   "Claude settings file is missing");
    return config::load_json_value_file(path);
}

Result<std::optional<Json>> read_claude_live_for_import() {
    std::filesystem::path path = resolve_claude_settings_path();
    if (!shared::live_path_present(path))
        return AppError::localized("claude.live.missing", "Claude Code 配置文件不存在",
                                   "Claude settings file is missing");
    Json settings = TRY(config::load_json_value_file(path));
    backfill_claude_default_model_env(settings);
    return std::optional<Json>(std::move(settings));
}

std::optional<ResetFiles> claude_reset_files() {
    return ResetFiles{"claude-official", {resolve_claude_settings_path(), resolve_claude_mcp_config_path()}};
}

bool claude_reads_environment_variable(std::string_view name) { return name.starts_with("ANTHROPIC"); }

Result<void> validate_claude_provider(const Provider& provider) {
    if (!provider.settingsConfig.is_object()) return shared::settings_not_object_error("claude", "Claude");
    return ok();
}

bool claude_tray_refuses(const Provider& provider) {
    if (shared::tray_routed_provider(provider)) return true;
    return provider.meta && provider.meta->apiFormat && !provider.meta->apiFormat->empty() &&
           *provider.meta->apiFormat != "anthropic";
}

Result<bool> save_claude_provider_from_editor(const app::AppState& state, Provider provider,
                                              const format::toml::EditorSave& payload, EditorSaveMode mode) {
    if (mode == EditorSaveMode::Add) return add_claude_provider_from_editor(state, std::move(provider), payload);
    return update_claude_provider_from_editor(state, std::move(provider), payload);
}

Result<void> write_claude_live(const app::AppState& state, const Provider* previous, const Provider& provider,
                               LiveWriteMode mode) {
    std::optional<std::string> pointer =
        mode == LiveWriteMode::Switch ? std::optional<std::string>(provider.id) : std::nullopt;
    std::optional<Provider> previous_copy = previous ? std::optional<Provider>(*previous) : std::nullopt;
    return apply_claude_provider(state, previous_copy, provider, pointer);
}

bool backfill_claude_default_model_env(Json& settings) {
    if (!settings.is_object()) return false;
    auto env = settings.find("env");
    if (env == settings.end() || !env->is_object()) return false;
    // Copies, not pointers: adding members moves the object's storage.
    auto source = [&](const char* key) -> std::optional<Json> {
        auto found = env->find(key);
        if (found == env->end() || !found->is_string()) return std::nullopt;
        return *found;
    };
    const std::optional<Json> small_fast = source("ANTHROPIC_SMALL_FAST_MODEL");
    const std::optional<Json> main_model = source("ANTHROPIC_MODEL");
    struct Fill {
        const char* key;
        const std::optional<Json>& from;
    };
    const Fill fills[] = {{"ANTHROPIC_DEFAULT_HAIKU_MODEL", small_fast ? small_fast : main_model},
                          {"ANTHROPIC_DEFAULT_SONNET_MODEL", main_model},
                          {"ANTHROPIC_DEFAULT_OPUS_MODEL", main_model}};
    bool changed = false;
    for (const auto& fill : fills) {
        if (!fill.from || env->contains(fill.key)) continue;
        (*env)[fill.key] = *fill.from;
        changed = true;
    }
    return changed;
}

} // namespace quvix::clients::claude
