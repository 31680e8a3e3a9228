#include "clients/claude/claude_mcp_commands.h"

#include "app/dispatch.h"
#include "clients/claude/claude_state_file.h"
#include "clients/claude/claude_user_config.h"

namespace quvix::clients::claude {

void register_claude_mcp_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"read_claude_mcp_config", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    auto text = read_claude_mcp_json();
                                    if (!text) return app::fail_with(text.error());
                                    if (!*text) return Json(nullptr);
                                    return Json(std::move(**text));
                                }});
    table.add(app::CommandEntry{"get_claude_mcp_status", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext&) { return app::to_outcome(read_claude_mcp_status()); }});
    table.add(app::CommandEntry{"upsert_claude_mcp_server", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto id = ctx.args().get<std::string>("id");
                                    if (!id) return app::fail_with(id.error());
                                    auto spec = ctx.args().get<Json>("spec");
                                    if (!spec) return app::fail_with(spec.error());
                                    return app::to_outcome(upsert_claude_mcp_server_in_file(*id, *spec));
                                }});
    table.add(app::CommandEntry{"delete_claude_mcp_server", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto id = ctx.args().get<std::string>("id");
                                    if (!id) return app::fail_with(id.error());
                                    return app::to_outcome(remove_claude_mcp_server(*id));
                                }});
    table.add(app::CommandEntry{"validate_mcp_command", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto cmd = ctx.args().get<std::string>("cmd");
                                    if (!cmd) return app::fail_with(cmd.error());
                                    return Json(command_exists_on_path(*cmd));
                                }});
}

} // namespace quvix::clients::claude
