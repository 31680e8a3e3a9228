#include "commands/codex_sessions.h"

#include <exception>

#include "app/dispatch.h"
#include "app/live_commit.h"
#include "app_type.h"
#include "codex_config/codex_config.h"
#include "database/dao/providers.h"
#include "live/live_engine.h"
#include "services/codex_sessions.h"
#include "settings/accessors.h"
#include "store/app_state.h"

namespace quvix {

namespace {

// A live write that settles an earlier unfinished provider switch must record that provider
// as current, as every other live writer does.
live::LiveCommitServices commit_services(const store::AppState& state) { return live_commit_services(state.db); }

// Runs `fn` on the blocking pool; an exception escaping it is the task's failure and its
// text is the answer.
template <class F>
CommandOutcome blocking_outcome(CommandContext& ctx, F&& fn) {
    try {
        return to_outcome(run_blocking(ctx.app, std::forward<F>(fn)));
    } catch (const std::exception& e) {
        return std::unexpected(Json(std::string("background task failed: ") + e.what()));
    }
}

} // namespace

void register_codex_session_commands(CommandTable& table) {
    table.add(CommandEntry{"get_codex_session_compression", CommandKind::Task, false,
                           [](CommandContext&) -> CommandOutcome {
                               return to_outcome(services::read_codex_session_compression());
                           }});
    table.add(CommandEntry{"codex_forces_multi_agent_v2", CommandKind::Task, false,
                           [](CommandContext&) -> CommandOutcome {
                               auto text = codex_config::read_codex_config_toml_text();
                               if (!text) return fail_with(text.error());
                               return Json(codex_config::is_codex_feature_enabled(*text, "multi_agent_v2"));
                           }});
    table.add(CommandEntry{"set_codex_session_compression", CommandKind::Task, true,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto& state = ctx.app.state<store::AppState>("quvix_lib::store::AppState");
                               auto enabled = ctx.args().get<bool>("enabled");
                               if (!enabled) return fail_with(enabled.error());
                               auto services = commit_services(state);
                               return blocking_outcome(ctx, [&] {
                                   return services::apply_codex_session_compression(
                                       services, live::quvix_data_dir(), *enabled);
                               });
                           }});
    table.add(CommandEntry{"get_codex_sessions_disk_usage", CommandKind::Task, false,
                           [](CommandContext& ctx) -> CommandOutcome {
                               return blocking_outcome(
                                   ctx, [] { return Result<std::uint64_t>(services::codex_sessions_disk_usage()); });
                           }});
    table.add(CommandEntry{"has_codex_unify_history_backup", CommandKind::Task, false,
                           [](CommandContext&) -> CommandOutcome {
                               return Json(codex_config::codex_unify_backup_exists());
                           }});
}

} // namespace quvix
