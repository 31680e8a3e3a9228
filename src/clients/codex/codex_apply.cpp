#include "clients/codex/codex_apply.h"

#include "app/app_state.h"
#include "app/application.h"
#include "clients/shared/live_commit_services.h"
#include "database/current_provider.h"
#include "database/dao/providers.h"
#include "live/live_engine.h"
#include "records/app_type.h"

namespace quvix::clients::codex {

CodexWriteContext codex_write_context(app::Application& app) {
    CodexWriteContext context;
    auto* state = app.try_state<app::AppState>();
    context.services = shared::live_commit_services(state ? state->db : nullptr);
    if (state) context.sign_in = state->codex_oauth;
    context.engine_dir = live::quvix_data_dir();
    return context;
}

CodexEditorEnv codex_editor_env(app::Application& app) {
    CodexEditorEnv env;
    auto* state = app.try_state<app::AppState>();
    if (!state || !state->db) return env;
    database::SharedDatabase db = state->db;
    env.db = db.get();
    env.current_provider = [db]() { return database::load_current_provider(*db, AppType::Codex); };
    return env;
}

Result<format::toml::ProviderEditorView> build_codex_editor_view_for_app(app::Application& app, const Json& settings,
                                                                         const std::optional<std::string>& category,
                                                                         const std::optional<std::string>& provider_id,
                                                                         std::optional<ProviderMeta> meta) {
    CodexEditorEnv env = codex_editor_env(app);
    if (!env.db) return app::database_not_open();
    if (!meta && provider_id) {
        auto stored = TRY(database::dao::query_provider_by_id(*env.db, *provider_id, "codex"));
        if (stored) meta = stored->meta;
    }
    return build_codex_editor_view(env, settings, category, meta);
}

Result<void> reapply_official_codex_provider_for_app(app::Application& app) {
    auto* state = app.try_state<app::AppState>();
    if (!state) return app::database_not_open();
    auto db = TRY(app::require_database(*state));
    TRY(reapply_official_codex_provider(*db, codex_write_context(app)));
    return {};
}

} // namespace quvix::clients::codex
