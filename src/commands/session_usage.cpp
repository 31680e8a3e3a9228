#include "commands/session_usage.h"

#include <exception>
#include <mutex>
#include <string>

#include "app/dispatch.h"
#include "core/log/phase_log.h"
#include "services/usage/session_rebuild.h"
#include "services/usage/session_sync.h"

namespace quvix::commands {

void register_session_usage_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"sync_session_usage", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto db = app::require_database(ctx);
                                    if (!db) return app::fail_with(db.error());
                                    // A run already under way (the periodic one) finishes first; the
                                    // call waits for it before it takes a blocking thread, and lets
                                    // go as soon as its own run has ended.
                                    try {
                                        const auto asked = core::log::PhaseLog::Clock::now();
                                        std::unique_lock lock(services::usage::session_usage_sync_lock());
                                        const auto locked = core::log::PhaseLog::Clock::now();
                                        auto result = app::run_blocking(ctx.app, [&] {
                                            // The run's log line also says how long the call
                                            // waited for a run under way and for a thread.
                                            core::log::PhaseLog phases;
                                            const core::log::PhaseLogBinding bound(&phases);
                                            phases.add("sync lock wait", locked - asked);
                                            phases.add("blocking pool wait",
                                                       core::log::PhaseLog::Clock::now() - locked);
                                            return services::usage::sync_all_session_usage(**db);
                                        });
                                        lock.unlock();
                                        return database::session_sync_result_to_json(result);
                                    } catch (const std::exception& e) {
                                        // The lock guard has let go; the next run starts afresh.
                                        return std::unexpected(Json(std::string("会话用量同步任务失败: ") + e.what()));
                                    }
                                }});
    table.add(app::CommandEntry{
        "rebuild_codex_usage", app::CommandKind::Task, app::CommandInput::Read,
        [](app::CommandContext& ctx) -> app::CommandOutcome {
            auto db = app::require_database(ctx);
            if (!db) return app::fail_with(db.error());
            try {
                // As a sync: the run under way first, then a blocking thread.
                std::unique_lock lock(services::usage::session_usage_sync_lock());
                auto result = app::run_blocking(ctx.app, [&] { return services::usage::rebuild_session_usage(**db); });
                lock.unlock();
                if (!result) return app::fail_with(result.error());
                return database::session_sync_result_to_json(*result);
            } catch (const std::exception& e) {
                return std::unexpected(Json(std::string("Codex 用量重建任务失败: ") + e.what()));
            }
        }});
    table.add(app::CommandEntry{"get_session_usage_last_sync", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    const std::int64_t ms = services::usage::last_session_sync_ms();
                                    return ms > 0 ? Json(ms) : Json(nullptr);
                                }});
}

} // namespace quvix::commands
