#include "clients/claude/claude_apply.h"

#include "clients/claude/claude_official.h"
#include "clients/shared/live_commit_services.h"
#include "database/current_provider.h"

namespace quvix::clients::claude {

ClaudeLiveContext claude_live_context_for(const app::AppState& state) {
    auto ctx = claude_live_context(shared::live_commit_services(state.db));
    // Every Claude write of a provider swaps Claude Code's sign-in for a bound official card.
    ctx.login = claude::claude_official_login_swap(claude::claude_official_context());
    return ctx;
}

Result<Json> claude_editor_view(const app::AppState& state, const Json& settings) {
    auto db = TRY(app::require_database(state));
    auto current = TRY(database::load_current_provider(*db, AppType::Claude));
    auto view = TRY(build_claude_editor_view(claude_live_context_for(state), current ? &*current : nullptr, settings));
    return shared::write_json_editor_view(view);
}

Result<void> claude_editor_save_live(const app::AppState& state, const ClaudeEditorMerge& merge,
                                     format::toml::ConflictPolicy policy, const Provider& saved,
                                     const std::optional<Provider>& stored, ClaudeLiveMode mode) {
    return write_claude_live_for_provider(claude_live_context_for(state), merge.edits, policy,
                                          {&saved, stored ? &*stored : nullptr, mode});
}

Result<void> apply_claude_provider(const app::AppState& state, const std::optional<Provider>& previous,
                                   const Provider& provider, const std::optional<std::string>& provider_id) {
    return apply_claude_provider_live(claude_live_context_for(state), previous ? &*previous : nullptr, provider,
                                      provider_id);
}

} // namespace quvix::clients::claude
