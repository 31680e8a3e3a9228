#include "services/provider/editor_save.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/live_commit.h"
#include "clients/claude/claude_apply.h"
#include "clients/gemini/gemini_apply.h"
#include "clients/grokbuild/grokbuild_apply.h"
#include "services/provider/live_providers.h"
#include "database/dao/providers.h"
#include "live/live_engine.h"
#include "core/log/live_log.h"
#include "live/live_operation.h"
#include "clients/claude/claude_editor.h"
#include "clients/codex/codex_editor.h"
#include "clients/codex/codex_live_write.h"
#include "clients/gemini/gemini_editor.h"
#include "clients/grokbuild/grokbuild_editor.h"
#include "clients/predicates.h"
#include "services/provider/switch.h"
#include "services/provider/validation.h"
#include "settings/current_provider.h"

namespace quvix::services::provider {

namespace dao = database::dao;

namespace {


std::optional<std::string> editor_env_string(const Json& env, const char* key) {
    auto it = env.find(key);
    if (it == env.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Validation, usage-script clean-up and (add mode of Claude, Codex and Gemini) the common
// configuration flag: what every save does to the merged provider before it is stored.
Result<void> editor_save_prepare(AppType app, Provider& provider, bool common_config) {
    TRY_VOID(validate_provider_settings_shape(app, provider));
    strip_redundant_usage_script_credentials(app, provider);
    if (common_config) ensure_provider_meta(provider).commonConfigEnabled = true;
    return ok();
}

} // namespace

bool normalize_claude_model_env(Json& settings) {
    if (!settings.is_object()) return false;
    auto env_it = settings.find("env");
    if (env_it == settings.end() || !env_it->is_object()) return false;
    Json& env = *env_it;
    auto model = editor_env_string(env, "ANTHROPIC_MODEL");
    auto small = editor_env_string(env, "ANTHROPIC_SMALL_FAST_MODEL");
    auto haiku = editor_env_string(env, "ANTHROPIC_DEFAULT_HAIKU_MODEL");
    auto sonnet = editor_env_string(env, "ANTHROPIC_DEFAULT_SONNET_MODEL");
    auto opus = editor_env_string(env, "ANTHROPIC_DEFAULT_OPUS_MODEL");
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

void normalize_claude_provider_models(AppType app, Provider& provider) {
    if (app != AppType::Claude) return;
    Json copy = provider.settingsConfig;
    if (normalize_claude_model_env(copy)) provider.settingsConfig = std::move(copy);
}

Result<bool> restore_provider_after_live_failure(const store::AppState& state, AppType app, const std::string& id,
                                                 const std::optional<Provider>& previous, Result<void> live_result) {
    if (live_result) return true;
    const std::string key(app_type_as_str(app));
    if (live::has_unsettled_live_operation(live::quvix_data_dir(), key)) return live_result.error();
    Result<void> restored = previous ? dao::upsert_provider_row(*state.db, key, *previous, dao::ReplaceEndpoints::No)
                                     : dao::delete_provider_row(*state.db, key, id);
    if (!restored)
        live::live_logger(std::string(kProviderLogTarget))
            ->warn("恢复 {} 供应商 '{}' 失败: {}", key, id, restored.error().display());
    return live_result.error();
}

Result<bool> add_claude_provider_from_editor(const store::AppState& state, Provider provider,
                                             const live::EditorSave& payload) {
    if (!state.db) return store::database_not_open();
    auto guard = TRY(settle_client_config_for_app(state, AppType::Claude));
    normalize_claude_provider_models(AppType::Claude, provider);
    auto merge = TRY(live::claude::merge_claude_editor_settings(nullptr, provider.settingsConfig, payload));
    provider.settingsConfig = merge.settings;
    TRY_VOID(editor_save_prepare(AppType::Claude, provider, true));
    auto previous = TRY(dao::query_provider_by_id(*state.db, provider.id, "claude"));
    auto current = TRY(get_current_provider_for_app(state, AppType::Claude));
    TRY_VOID(dao::upsert_provider_row(*state.db, "claude", provider, dao::ReplaceEndpoints::No));
    // The app's first provider becomes current through the commit of this write; otherwise
    // only the user's own edits of the live file are written.
    auto mode = current ? live::claude::ClaudeLiveMode::EditsOnly : live::claude::ClaudeLiveMode::Switch;
    auto written =
        live::claude::claude_editor_save_live(state, merge, payload.on_conflict, provider, std::nullopt, mode);
    return restore_provider_after_live_failure(state, AppType::Claude, provider.id, previous, std::move(written));
}

Result<bool> save_codex_provider_from_editor(const store::AppState& state, Provider provider,
                                             const live::EditorSave& payload, EditorSaveMode mode) {
    if (!state.db) return store::database_not_open();
    auto guard = TRY(settle_client_config_for_app(state, AppType::Codex));
    auto stored = TRY(dao::query_provider_by_id(*state.db, provider.id, "codex"));

    // What the merge compares the saved text against: the stored provider, the editor's
    // draft, or (a new provider without a draft) the user's own options in the live file.
    live::codex::EditorOrigin origin;
    if (stored) {
        origin = TRY(live::codex::parse_codex_editor_origin(stored->settingsConfig));
    } else if (payload.draft && !payload.draft->is_null()) {
        origin = TRY(live::codex::parse_codex_editor_origin(*payload.draft));
    } else {
        live::codex::CodexEditorEnv env;
        env.db = state.db.get();
        database::SharedDatabase db = state.db;
        env.current_provider = [db] { return store::load_current_provider(*db, AppType::Codex); };
        origin = TRY(live::codex::collect_live_user_model_options(env));
    }
    const bool official = provider.category == quvix::provider::kOfficialCategory;
    const bool account_backed =
        quvix::provider::is_xai_oauth_provider(provider) || quvix::provider::is_github_copilot_provider(provider);
    std::optional<Json> stored_settings = stored ? std::optional<Json>(stored->settingsConfig) : std::nullopt;
    auto merge = TRY(live::codex::merge_codex_editor_save(stored_settings, provider.settingsConfig, payload, origin,
                                                          official, account_backed, payload.on_conflict));
    provider.settingsConfig = merge.settings;
    TRY_VOID(editor_save_prepare(AppType::Codex, provider, mode == EditorSaveMode::Add));

    const bool add = mode == EditorSaveMode::Add;
    const bool write_live =
        TRY(is_current_provider(state, AppType::Codex, add ? std::nullopt : std::optional<std::string>(provider.id)));
    TRY_VOID(dao::upsert_provider_row(*state.db, "codex", provider, dao::ReplaceEndpoints::No));

    live::codex::CodexWriteContext context;
    context.services = live_commit_services(state.db);
    context.engine_dir = live::quvix_data_dir();
    live::codex::CodexWriteMode target = live::codex::CodexEditsOnly{};
    if (write_live) target = live::codex::CodexProviderWrite{stored, provider, add};
    auto written = live::codex::write_codex_provider_live_op(*state.db, context, merge, target);
    return restore_provider_after_live_failure(state, AppType::Codex, provider.id, stored, std::move(written));
}

Result<bool> save_gemini_grokbuild_provider_from_editor(const store::AppState& state, AppType app, Provider provider,
                                                        const live::EditorSave& payload, EditorSaveMode mode) {
    if (!state.db) return store::database_not_open();
    const std::string key(app_type_as_str(app));
    auto guard = TRY(settle_client_config_for_app(state, app));
    auto stored = TRY(dao::query_provider_by_id(*state.db, provider.id, key));
    const bool add = mode == EditorSaveMode::Add;

    std::optional<live::gemini::GeminiEditorMerge> gemini_merge;
    std::optional<live::EditorMerge> grok_merge;
    if (app == AppType::Gemini) {
        gemini_merge = TRY(live::gemini::merge_gemini_editor_settings(
            stored ? &stored->settingsConfig : nullptr, provider.settingsConfig, payload.base, payload.on_conflict));
        provider.settingsConfig = gemini_merge->settings;
    } else {
        std::optional<Json> stored_settings = stored ? std::optional<Json>(stored->settingsConfig) : std::nullopt;
        grok_merge = TRY(live::grokbuild::merge_grokbuild_editor_save(
            stored_settings, provider.settingsConfig, payload, provider.category == "official", payload.on_conflict));
        provider.settingsConfig = grok_merge->settings;
    }
    TRY_VOID(editor_save_prepare(app, provider, add && app == AppType::Gemini));

    const bool write_live =
        TRY(is_current_provider(state, app, add ? std::nullopt : std::optional<std::string>(provider.id)));
    TRY_VOID(dao::upsert_provider_row(*state.db, key, provider, dao::ReplaceEndpoints::No));

    std::optional<Provider> target = write_live ? std::optional<Provider>(provider) : std::nullopt;
    Result<void> written =
        gemini_merge ? live::gemini::gemini_editor_save_live(state, *gemini_merge, target, add)
                     : live::grokbuild::grokbuild_editor_save_live(state, *grok_merge, stored, target, add);
    return restore_provider_after_live_failure(state, app, provider.id, stored, std::move(written));
}

} // namespace quvix::services::provider
