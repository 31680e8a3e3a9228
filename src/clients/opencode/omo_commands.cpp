#include "clients/opencode/omo_commands.h"

#include "app/dispatch.h"
#include "clients/opencode/omo_service.h"

namespace quvix::clients::opencode {

namespace {

// The bodies are short file and database work: they run in the command's own task.
app::CommandOutcome omo_current_id(app::CommandContext& ctx, const OmoVariant& variant) {
    auto db = app::require_database(ctx);
    if (!db) return app::fail_with(db.error());
    return app::to_outcome(current_omo_provider_id(**db, variant));
}

app::CommandOutcome omo_disable(app::CommandContext& ctx, const OmoVariant& variant) {
    auto db = app::require_database(ctx);
    if (!db) return app::fail_with(db.error());
    return app::to_outcome(disable_current_omo(**db, variant));
}

} // namespace

void register_omo_commands(app::CommandTable& table) {
    table.add(
        app::CommandEntry{"read_omo_local_file", app::CommandKind::Task, app::CommandInput::Unused,
                          [](app::CommandContext&) { return app::to_outcome(read_omo_local_file_data(kOmoVariant)); }});
    table.add(app::CommandEntry{
        "read_omo_slim_local_file", app::CommandKind::Task, app::CommandInput::Unused,
        [](app::CommandContext&) { return app::to_outcome(read_omo_local_file_data(kOmoSlimVariant)); }});
    table.add(app::CommandEntry{"get_current_omo_provider_id", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) { return omo_current_id(ctx, kOmoVariant); }});
    table.add(app::CommandEntry{"get_current_omo_slim_provider_id", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) { return omo_current_id(ctx, kOmoSlimVariant); }});
    table.add(app::CommandEntry{"disable_current_omo", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) { return omo_disable(ctx, kOmoVariant); }});
    table.add(app::CommandEntry{"disable_current_omo_slim", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) { return omo_disable(ctx, kOmoSlimVariant); }});
}

} // namespace quvix::clients::opencode
