#include "clients/claude/claude_config_commands.h"

#include "app/dispatch.h"
#include "clients/claude/paths.h"
#include "clients/folder_status.h"
#include "config/paths.h"

namespace quvix::clients::claude {

void register_claude_config_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"get_claude_config_status", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    return core::codec::Codec<FolderStatus>::write(claude_settings_status());
                                }});
    table.add(app::CommandEntry{"get_claude_code_config_path", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    return Json(config::path_to_text(resolve_claude_settings_path()));
                                }});
}

} // namespace quvix::clients::claude
