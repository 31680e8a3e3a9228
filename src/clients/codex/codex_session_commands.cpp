#include "clients/codex/codex_session_commands.h"

#include <exception>

#include <spdlog/spdlog.h>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "clients/codex/codex_config.h"
#include "clients/codex/codex_sessions.h"
#include "clients/codex/history/unified_restore.h"
#include "clients/shared/live_commit_services.h"
#include "core/log/logging.h"
#include "database/dao/providers.h"
#include "live/live_engine.h"
#include "records/app_type.h"
#include "settings/accessors.h"

namespace quvix::clients::codex {

namespace {

// A live write that settles an earlier unfinished provider switch must record that provider
// as current, as every other live writer does.
live::LiveCommitServices commit_services(const app::AppState& state) {
    return clients::shared::live_commit_services(state.db);
}

// Runs `fn` on the blocking pool; an exception escaping it is the task's failure and its
// text is the answer.
template <class F> app::CommandOutcome blocking_outcome(app::CommandContext& ctx, F&& fn) {
    return app::run_blocking_command(ctx.app, "background task failed: ", [&] { return app::to_outcome(fn()); });
}

} // namespace

void register_codex_session_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{
        "get_codex_session_compression", app::CommandKind::Task, app::CommandInput::Unused,
        [](app::CommandContext&) -> app::CommandOutcome { return app::to_outcome(read_codex_session_compression()); }});
    table.add(app::CommandEntry{"codex_forces_multi_agent_v2", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    auto text = read_codex_config_toml_text();
                                    if (!text) return app::fail_with(text.error());
                                    return Json(is_codex_feature_enabled(*text, "multi_agent_v2"));
                                }});
    table.add(app::CommandEntry{"set_codex_session_compression", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto& state = ctx.app.state<app::AppState>();
                                    auto enabled = ctx.args().get<bool>("enabled");
                                    if (!enabled) return app::fail_with(enabled.error());
                                    auto services = commit_services(state);
                                    return blocking_outcome(ctx, [&] {
                                        return apply_codex_session_compression(services, live::quvix_data_dir(),
                                                                               *enabled);
                                    });
                                }});
    table.add(app::CommandEntry{"get_codex_sessions_disk_usage", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    return blocking_outcome(
                                        ctx, [] { return Result<std::uint64_t>(codex_sessions_disk_usage()); });
                                }});
    table.add(app::CommandEntry{"has_codex_unify_history_backup", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    return Json(history::codex_unify_history_backup_exists());
                                }});
    table.add(app::CommandEntry{"restore_codex_unified_history", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    return blocking_outcome(ctx, []() -> Result<Json> {
                                        auto result = TRY(history::run_codex_unified_history_restore());
                                        auto log = core::log::log_target("quvix_lib::commands::settings");
                                        if (result.skipped_reason)
                                            log->debug("○ Codex official history restore skipped: {}",
                                                       *result.skipped_reason);
                                        else
                                            log->info("✓ Codex official history restored from backups: jsonl_files={}, "
                                                      "state_rows={}",
                                                      result.restored_jsonl_files, result.restored_state_rows);
                                        return history::codex_history_restore_result_to_json(result);
                                    });
                                }});
}

} // namespace quvix::clients::codex
