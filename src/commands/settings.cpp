#include "commands/settings.h"

#include "app/dispatch.h"
#include "services/settings_save.h"
#include "settings/accessors.h"
#include "settings/store.h"

namespace quvix::commands {

void register_settings_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"get_settings", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    return settings::app_settings_to_json(settings::read_settings_without_secrets());
                                }});
    table.add(app::CommandEntry{"save_settings", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto argument = ctx.args().get_with("settings", [](const Json& v) {
                                        return settings::deserialize_app_settings_from_value(v);
                                    });
                                    if (!argument) return app::fail_with(argument.error());
                                    return app::to_outcome(services::save_settings(ctx.app, *argument));
                                }});
    // The route selector reads the chosen Quvix entry point from the settings cache.
    table.add(app::CommandEntry{"get_quvix_endpoint", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    return core::codec::Codec<settings::QuvixEndpoint>::write(
                                        settings::read_settings_snapshot().quvix_endpoint);
                                }});
}

} // namespace quvix::commands
