#include "commands/omo.h"

#include "app/dispatch.h"
#include "clients/opencode/omo_service.h"

namespace quvix {

namespace {

// The bodies are short file and database work: they run in the command's own task.
CommandOutcome omo_current_id(CommandContext& ctx, const clients::opencode::OmoVariant& variant) {
    auto db = require_database(ctx);
    if (!db) return fail_with(db.error());
    return to_outcome(clients::opencode::current_omo_provider_id(**db, variant));
}

CommandOutcome omo_disable(CommandContext& ctx, const clients::opencode::OmoVariant& variant) {
    auto db = require_database(ctx);
    if (!db) return fail_with(db.error());
    return to_outcome(clients::opencode::disable_current_omo(**db, variant));
}

} // namespace

void register_omo_commands(CommandTable& table) {
    using clients::opencode::kOmoSlimVariant;
    using clients::opencode::kOmoVariant;
    table.add(CommandEntry{"read_omo_local_file", CommandKind::Task, CommandInput::Unused, [](CommandContext&) {
                               return to_outcome(clients::opencode::read_omo_local_file_data(kOmoVariant));
                           }});
    table.add(CommandEntry{"read_omo_slim_local_file", CommandKind::Task, CommandInput::Unused, [](CommandContext&) {
                               return to_outcome(clients::opencode::read_omo_local_file_data(kOmoSlimVariant));
                           }});
    table.add(CommandEntry{"get_current_omo_provider_id", CommandKind::Task, CommandInput::Read,
                           [](CommandContext& ctx) { return omo_current_id(ctx, kOmoVariant); }});
    table.add(CommandEntry{"get_current_omo_slim_provider_id", CommandKind::Task, CommandInput::Read,
                           [](CommandContext& ctx) { return omo_current_id(ctx, kOmoSlimVariant); }});
    table.add(CommandEntry{"disable_current_omo", CommandKind::Task, CommandInput::Read,
                           [](CommandContext& ctx) { return omo_disable(ctx, kOmoVariant); }});
    table.add(CommandEntry{"disable_current_omo_slim", CommandKind::Task, CommandInput::Read,
                           [](CommandContext& ctx) { return omo_disable(ctx, kOmoSlimVariant); }});
}

} // namespace quvix
