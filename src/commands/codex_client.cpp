#include "commands/codex_client.h"

#include <exception>

#include "app/dispatch.h"
#include "codex_client/catalog.h"
#include "live/live_engine.h"

namespace quvix {

void register_codex_client_commands(CommandTable& table) {
    table.add(CommandEntry{
        "acknowledge_codex_stale_clients", CommandKind::Task, false, [](CommandContext& ctx) -> CommandOutcome {
            try {
                run_blocking(ctx.app, [] { codex_client::write_codex_client_ack(live::quvix_data_dir()); });
            } catch (const std::exception& e) {
                return std::unexpected(Json(std::string("background task failed: ") + e.what()));
            }
            return Json(nullptr);
        }});
    table.add(CommandEntry{
        "restart_codex_app_server_daemon", CommandKind::Task, false, [](CommandContext& ctx) -> CommandOutcome {
            std::expected<bool, std::string> restarted;
            try {
                restarted = run_blocking(ctx.app, [] { return codex_client::restart_managed_codex_daemon(); });
            } catch (const std::exception& e) {
                return std::unexpected(Json(std::string("background task failed: ") + e.what()));
            }
            if (!restarted) return std::unexpected(Json(restarted.error()));
            return Json(*restarted);
        }});
}

} // namespace quvix
