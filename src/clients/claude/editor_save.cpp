#include "clients/claude/editor_save.h"

#include "clients/claude/claude_apply.h"
#include "clients/claude/claude_editor.h"
#include "clients/shared/current_provider.h"
#include "clients/shared/provider_rows.h"
#include "clients/shared/provider_shape.h"
#include "database/dao/providers.h"

namespace quvix::clients::claude {

namespace dao = database::dao;
using shared::get_current_provider_for_app;
using shared::is_current_provider;
using shared::prepare_editor_save;
using shared::restore_provider_after_live_failure;
using shared::settle_client_config_for_app;

namespace {

std::optional<std::string> claude_editor_env_string(const Json& env, const char* key) {
    auto it = env.find(key);
    if (it == env.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void claude_editor_normalize_models(Provider& provider) {
    Json copy = provider.settingsConfig;
    if (normalize_claude_model_env(copy)) provider.settingsConfig = std::move(copy);
}

} // namespace

bool normalize_claude_model_env(Json& settings) {
    if (!settings.is_object()) return false;
    auto env_it = settings.find("env");
    if (env_it == settings.end() || !env_it->is_object()) return false;
    Json& env = *env_it;
    auto model = claude_editor_env_string(env, "ANTHROPIC_MODEL");
    auto small = claude_editor_env_string(env, "ANTHROPIC_SMALL_FAST_MODEL");
    auto haiku = claude_editor_env_string(env, "ANTHROPIC_DEFAULT_HAIKU_MODEL");
    auto sonnet = claude_editor_env_string(env, "ANTHROPIC_DEFAULT_SONNET_MODEL");
    auto opus = claude_editor_env_string(env, "ANTHROPIC_DEFAULT_OPUS_MODEL");
    auto first = [](std::initializer_list<const std::optional<std::string>*> options) -> std::optional<std::string> {
        for (const auto* o : options)
            if (*o) return **o;
        return std::nullopt;
    };
    const std::pair<const char*, std::optional<std::string>> derived[] = {
        {"ANTHROPIC_DEFAULT_HAIKU_MODEL", first({&haiku, &small, &model})},
        {"ANTHROPIC_DEFAULT_SONNET_MODEL", first({&sonnet, &model, &small})},
        {"ANTHROPIC_DEFAULT_OPUS_MODEL", first({&opus, &model, &small})},
    };
    bool changed = false;
    for (const auto& [name, value] : derived) {
        if (env.contains(name) || !value) continue;
        env[name] = *value;
        changed = true;
    }
    if (env.erase("ANTHROPIC_SMALL_FAST_MODEL") > 0) changed = true;
    return changed;
}

Result<bool> add_claude_provider_from_editor(const app::AppState& state, Provider provider,
                                             const format::toml::EditorSave& payload) {
    auto& db = *TRY(app::require_database(state));
    auto guard = TRY(settle_client_config_for_app(state, AppType::Claude));
    claude_editor_normalize_models(provider);
    auto merge = TRY(merge_claude_editor_settings(nullptr, provider.settingsConfig, payload));
    provider.settingsConfig = merge.settings;
    TRY_VOID(prepare_editor_save(AppType::Claude, provider, true));
    auto previous = TRY(dao::query_provider_by_id(db, provider.id, "claude"));
    auto current = TRY(get_current_provider_for_app(state, AppType::Claude));
    TRY_VOID(dao::upsert_provider_row(db, "claude", provider, dao::ReplaceEndpoints::No));
    // The app's first provider becomes current through the commit of this write; otherwise
    // only the user's own edits of the live file are written.
    auto mode = current ? ClaudeLiveMode::EditsOnly : ClaudeLiveMode::Switch;
    auto written = claude_editor_save_live(state, merge, payload.on_conflict, provider, std::nullopt, mode);
    return restore_provider_after_live_failure(state, AppType::Claude, provider.id, previous, std::move(written));
}

Result<bool> update_claude_provider_from_editor(const app::AppState& state, Provider provider,
                                                const format::toml::EditorSave& payload) {
    auto& db = *TRY(app::require_database(state));
    auto guard = TRY(settle_client_config_for_app(state, AppType::Claude));
    auto stored = TRY(dao::query_provider_by_id(db, provider.id, "claude"));
    claude_editor_normalize_models(provider);
    auto merge =
        TRY(merge_claude_editor_settings(stored ? &stored->settingsConfig : nullptr, provider.settingsConfig, payload));
    provider.settingsConfig = merge.settings;
    TRY_VOID(shared::validate_provider_settings_shape(AppType::Claude, provider));
    shared::strip_redundant_usage_script_credentials(AppType::Claude, provider);
    const bool current = TRY(is_current_provider(state, AppType::Claude, provider.id));
    TRY_VOID(dao::upsert_provider_row(db, "claude", provider, dao::ReplaceEndpoints::No));
    auto mode = current ? ClaudeLiveMode::Apply : ClaudeLiveMode::EditsOnly;
    auto written = claude_editor_save_live(state, merge, payload.on_conflict, provider, stored, mode);
    return restore_provider_after_live_failure(state, AppType::Claude, provider.id, stored, std::move(written));
}

} // namespace quvix::clients::claude
