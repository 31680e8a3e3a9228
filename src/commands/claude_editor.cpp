#include "commands/claude_editor.h"

#include "app/live_commit.h"
#include "database/dao/providers.h"
#include "settings/accessors.h"

namespace quvix::commands {

Result<std::optional<Provider>> load_current_provider_record(const store::AppState& state, AppType app) {
    if (!state.db) return AppError::database("数据库未打开");
    database::DatabaseHandle& db = *state.db;
    settings::CurrentProviderQueries queries;
    queries.provider_exists = [&db](std::string_view id, std::string_view app_key) -> Result<bool> {
        auto provider = TRY(database::dao::query_provider_by_id(db, id, app_key));
        return provider.has_value();
    };
    queries.current_provider_id = [&db](std::string_view app_key) {
        return database::dao::query_current_provider_id(db, app_key);
    };
    auto id = TRY(settings::get_current_provider_for_app(queries, app));
    if (!id) return std::optional<Provider>{};
    return database::dao::query_provider_by_id(db, *id, app_type_as_str(app));
}

live::claude::ClaudeLiveContext claude_live_context_for(const store::AppState& state) {
    return live::claude::claude_live_context(live_commit_services(state.db));
}

Result<Json> claude_editor_view(const store::AppState& state, const Json& settings) {
    auto current = TRY(load_current_provider_record(state, AppType::Claude));
    auto view = TRY(live::claude::build_claude_editor_view(claude_live_context_for(state),
                                                           current ? &*current : nullptr, settings));
    return live::write_json_editor_view(view);
}

Result<void> claude_editor_save_live(const store::AppState& state, const live::claude::ClaudeEditorMerge& merge,
                                     live::ConflictPolicy policy, const Provider& saved,
                                     const std::optional<Provider>& stored, live::claude::ClaudeLiveMode mode) {
    return live::claude::write_claude_live_for_provider(claude_live_context_for(state), merge.edits, policy,
                                                        {&saved, stored ? &*stored : nullptr, mode});
}

Result<void> apply_claude_provider(const store::AppState& state, const std::optional<Provider>& previous,
                                   const Provider& provider, const std::optional<std::string>& provider_id) {
    return live::claude::apply_claude_provider_live(claude_live_context_for(state), previous ? &*previous : nullptr,
                                                    provider, provider_id);
}

} // namespace quvix::commands
