#include "commands/mcp/claude_mcp.h"

#include "app/dispatch.h"
#include "clients/claude/claude_state_file.h"
#include "clients/claude/claude_user_config.h"

namespace quvix {

void register_claude_mcp_commands(CommandTable& table) {
    table.add(CommandEntry{"read_claude_mcp_config", CommandKind::Task, CommandInput::Unused,
                           [](CommandContext&) -> CommandOutcome {
                               auto text = clients::claude::read_claude_mcp_json();
                               if (!text) return fail_with(text.error());
                               if (!*text) return Json(nullptr);
                               return Json(std::move(**text));
                           }});
    table.add(CommandEntry{"get_claude_mcp_status", CommandKind::Task, CommandInput::Unused,
                           [](CommandContext&) { return to_outcome(clients::claude::read_claude_mcp_status()); }});
    table.add(CommandEntry{"upsert_claude_mcp_server", CommandKind::Task, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto id = ctx.args().get<std::string>("id");
                               if (!id) return fail_with(id.error());
                               auto spec = ctx.args().get<Json>("spec");
                               if (!spec) return fail_with(spec.error());
                               return to_outcome(clients::claude::upsert_claude_mcp_server_in_file(*id, *spec));
                           }});
    table.add(CommandEntry{"delete_claude_mcp_server", CommandKind::Task, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto id = ctx.args().get<std::string>("id");
                               if (!id) return fail_with(id.error());
                               return to_outcome(clients::claude::remove_claude_mcp_server(*id));
                           }});
    table.add(CommandEntry{"validate_mcp_command", CommandKind::Task, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto cmd = ctx.args().get<std::string>("cmd");
                               if (!cmd) return fail_with(cmd.error());
                               return Json(clients::claude::command_exists_on_path(*cmd));
                           }});
}

} // namespace quvix
