/*
 * Binds four command names to OpenCode's configuration: reading and setting the default model,
 * listing the live provider ids, and importing the live providers. The handlers hold no state of
 * their own; each calls one function of the client module and turns its result into a command
 * outcome, with failures passed through as errors. The import differs from the rest in that it
 * needs the application state and is registered as a Task, while the other three run InPlace.
 */
#include "clients/opencode/opencode_live_commands.h"

#include <string>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "clients/opencode/default_model.h"
#include "clients/opencode/opencode_import.h"
#include "clients/shared/blocking_command.h"

namespace quvix::clients::opencode {

namespace {

app::CommandOutcome import_opencode_providers_from_live(app::CommandContext& ctx) {
    // The pointer is checked before the import callback is built, since the callback dereferences
    // it without a check of its own.
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return std::unexpected(Json("应用状态不可用"));
    return shared::provider_import_outcome(ctx, [&] { return import_opencode_live_providers(*state); });
}

} // namespace

void register_opencode_live_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"get_opencode_default_model", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    auto model = read_opencode_default_model();
                                    if (!model) return app::fail_with(model.error());
                                    // Two levels are unwrapped here: a failed read is an error,
                                    // while a successful read without a default model answers
                                    // null.
                                    return *model ? Json(**model) : Json(nullptr);
                                }});
    table.add(app::CommandEntry{"set_opencode_default_model", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    // A missing or unreadable argument ends the command before the
                                    // configuration is touched.
                                    auto model = ctx.args().get<std::string>("model");
                                    if (!model) return app::fail_with(model.error());
                                    return app::to_outcome(write_opencode_default_model(*model));
                                }});
    table.add(app::CommandEntry{"get_opencode_live_provider_ids", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    auto ids = list_opencode_live_provider_ids();
                                    if (!ids) return app::fail_with(ids.error());
                                    return Json(*ids);
                                }});
    table.add(app::CommandEntry{"import_opencode_providers_from_live", app::CommandKind::Task, app::CommandInput::Read,
                                import_opencode_providers_from_live});
}

} // namespace quvix::clients::opencode
