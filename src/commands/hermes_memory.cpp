#include "commands/hermes_memory.h"

#include "app/dispatch.h"
#include "clients/hermes/hermes_memory.h"

namespace quvix {

void register_hermes_memory_commands(CommandTable& table) {
    using clients::hermes::MemoryKind;
    table.add(CommandEntry{"get_hermes_memory", CommandKind::InPlace, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto kind = ctx.args().get<MemoryKind>("kind");
                               if (!kind) return fail_with(kind.error());
                               return to_outcome(clients::hermes::read_hermes_memory_file(*kind));
                           }});
    table.add(CommandEntry{"set_hermes_memory", CommandKind::InPlace, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto kind = ctx.args().get<MemoryKind>("kind");
                               if (!kind) return fail_with(kind.error());
                               auto content = ctx.args().get<std::string>("content");
                               if (!content) return fail_with(content.error());
                               return to_outcome(clients::hermes::write_hermes_memory_file(*kind, *content));
                           }});
    table.add(CommandEntry{"get_hermes_memory_limits", CommandKind::InPlace, CommandInput::Read,
                           [](CommandContext&) -> CommandOutcome {
                               auto limits = clients::hermes::read_hermes_memory_limits();
                               if (!limits) return fail_with(limits.error());
                               return clients::hermes::hermes_memory_limits_to_json(*limits);
                           }});
    table.add(CommandEntry{"set_hermes_memory_enabled", CommandKind::InPlace, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto kind = ctx.args().get<MemoryKind>("kind");
                               if (!kind) return fail_with(kind.error());
                               auto enabled = ctx.args().get<bool>("enabled");
                               if (!enabled) return fail_with(enabled.error());
                               auto backup = clients::hermes::set_hermes_memory_flag(*kind, *enabled);
                               if (!backup) return fail_with(backup.error());
                               Json out = Json::object();
                               if (*backup) out["backupPath"] = **backup;
                               return out;
                           }});
}

} // namespace quvix
