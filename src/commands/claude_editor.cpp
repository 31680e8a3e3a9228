#include "commands/claude_editor.h"

#include "clients/live_commit.h"
#include "database/dao/providers.h"
#include "clients/claude/claude_official.h"
#include "settings/current_provider.h"
#include "settings/accessors.h"

namespace quvix::commands {

Result<std::optional<Provider>> load_current_provider_record(const store::AppState& state, AppType app) {
    if (!state.db) return AppError::database("数据库未打开");
    return store::load_current_provider(*state.db, app);
}

live::claude::ClaudeLiveContext claude_live_context_for(const store::AppState& state) {
    auto ctx = live::claude::claude_live_context(live_commit_services(state.db));
    // Every Claude write of a provider swaps Claude Code's sign-in for a bound official card.
    ctx.login = services::provider::claude_official_login_swap(services::provider::claude_official_context());
    return ctx;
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
