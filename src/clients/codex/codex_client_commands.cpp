#include "clients/codex/codex_client_commands.h"

#include <exception>

#include "app/dispatch.h"
#include "clients/codex/catalog.h"
#include "live/live_engine.h"

namespace quvix::clients::codex {

namespace {

// What the page gets when the blocking task itself ended abnormally instead of returning.
app::CommandOutcome codex_client_task_failed(const std::exception& e) {
    return std::unexpected(Json(std::string("后台线程异常退出: ") + e.what()));
}

} // namespace

void register_codex_client_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"acknowledge_codex_stale_clients", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    try {
                                        app::run_blocking(ctx.app,
                                                          [] { write_codex_client_ack(live::quvix_data_dir()); });
                                    } catch (const std::exception& e) {
                                        return codex_client_task_failed(e);
                                    }
                                    return Json(nullptr);
                                }});
    table.add(app::CommandEntry{"restart_codex_app_server_daemon", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    std::optional<Result<bool>> not_running;
                                    try {
                                        not_running =
                                            app::run_blocking(ctx.app, [] { return restart_managed_codex_daemon(); });
                                    } catch (const std::exception& e) {
                                        return codex_client_task_failed(e);
                                    }
                                    if (!*not_running) return app::fail_with(not_running->error());
                                    return Json(**not_running ? "notRunning" : "restarted");
                                }});
}

} // namespace quvix::clients::codex
