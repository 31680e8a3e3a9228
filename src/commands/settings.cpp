#include "commands/settings.h"

#include "app/dispatch.h"
#include "services/settings_save.h"
#include "settings/accessors.h"
#include "settings/store.h"

namespace quvix {

void register_settings_commands(CommandTable& table) {
    table.add(
        CommandEntry{"get_settings", CommandKind::Task, CommandInput::Unused, [](CommandContext&) -> CommandOutcome {
                         return settings::app_settings_to_json(settings::read_settings_without_secrets());
                     }});
    table.add(
        CommandEntry{"save_settings", CommandKind::Task, CommandInput::Read, [](CommandContext& ctx) -> CommandOutcome {
                         auto argument = ctx.args().get_with("settings", [](const Json& v) {
                             return settings::deserialize_app_settings_from_value(v);
                         });
                         if (!argument) return fail_with(argument.error());
                         return to_outcome(services::save_settings(ctx.app, *argument));
                     }});
    // The route selector reads the chosen Quvix entry point from the settings cache.
    table.add(CommandEntry{"get_quvix_endpoint", CommandKind::InPlace, CommandInput::Read,
                           [](CommandContext&) -> CommandOutcome {
                               return core::codec::Codec<settings::QuvixEndpoint>::write(
                                   settings::read_settings_snapshot().quvix_endpoint);
                           }});
}

} // namespace quvix
