#include "commands/codex_editor.h"

#include "app/application.h"
#include "clients/live_commit.h"
#include "records/app_type.h"
#include "commands/settings.h"
#include "database/dao/providers.h"
#include "live/live_engine.h"
#include "settings/accessors.h"
#include "app/app_state.h"
#include "settings/current_provider.h"

namespace quvix {

live::codex::CodexWriteContext codex_write_context(Application& app) {
    live::codex::CodexWriteContext context;
    auto* state = app.try_state<store::AppState>();
    context.services = live_commit_services(state ? state->db : nullptr);
    context.engine_dir = live::quvix_data_dir();
    return context;
}

live::codex::CodexEditorEnv codex_editor_env(Application& app) {
    live::codex::CodexEditorEnv env;
    auto* state = app.try_state<store::AppState>();
    if (!state || !state->db) return env;
    database::SharedDatabase db = state->db;
    env.db = db.get();
    env.current_provider = [db]() { return store::load_current_provider(*db, AppType::Codex); };
    return env;
}

Result<live::ProviderEditorView> build_codex_editor_view_for_app(Application& app, const Json& settings,
                                                                 const std::optional<std::string>& category,
                                                                 const std::optional<std::string>& provider_id,
                                                                 std::optional<ProviderMeta> meta) {
    live::codex::CodexEditorEnv env = codex_editor_env(app);
    if (!env.db) return AppError::database("数据库未打开");
    if (!meta && provider_id) {
        auto stored = TRY(database::dao::query_provider_by_id(*env.db, *provider_id, "codex"));
        if (stored) meta = stored->meta;
    }
    return live::codex::build_codex_editor_view(env, settings, category, meta);
}

Result<void> reapply_official_codex_provider_for_app(Application& app) {
    auto* state = app.try_state<store::AppState>();
    if (!state || !state->db) return AppError::database("数据库未打开");
    TRY(live::codex::reapply_official_codex_provider(*state->db, codex_write_context(app)));
    return {};
}

void install_codex_reapply_settings_hook() {
    auto hooks = commands::settings_save_hooks();
    hooks.reapply_official_codex_provider = reapply_official_codex_provider_for_app;
    commands::set_settings_save_hooks(std::move(hooks));
}

} // namespace quvix
