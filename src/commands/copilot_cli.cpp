#include "commands/copilot_cli.h"

#include "app/dispatch.h"
#include "config/paths.h"
#include "clients/copilot/copilot_account_store.h"

namespace quvix {

void register_copilot_cli_commands(CommandTable& table) {
    table.add(CommandEntry{
        "copilot_cli_signed_in_account", CommandKind::Task, CommandInput::Read, [](CommandContext&) -> CommandOutcome {
            return copilot_config::copilot_cli_signed_in_account_json(config::resolve_app_config_dir());
        }});
}

} // namespace quvix
