#include "commands/hermes_memory.h"

#include "app/dispatch.h"
#include "clients/hermes/hermes_memory.h"

namespace quvix::commands {

void register_hermes_memory_commands(app::CommandTable& table) {
    using clients::hermes::MemoryKind;
    table.add(app::CommandEntry{"get_hermes_memory", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto kind = ctx.args().get<MemoryKind>("kind");
                                    if (!kind) return app::fail_with(kind.error());
                                    return app::to_outcome(clients::hermes::read_hermes_memory_file(*kind));
                                }});
    table.add(app::CommandEntry{"set_hermes_memory", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto kind = ctx.args().get<MemoryKind>("kind");
                                    if (!kind) return app::fail_with(kind.error());
                                    auto content = ctx.args().get<std::string>("content");
                                    if (!content) return app::fail_with(content.error());
                                    return app::to_outcome(clients::hermes::write_hermes_memory_file(*kind, *content));
                                }});
    table.add(app::CommandEntry{"get_hermes_memory_limits", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    auto limits = clients::hermes::read_hermes_memory_limits();
                                    if (!limits) return app::fail_with(limits.error());
                                    return clients::hermes::hermes_memory_limits_to_json(*limits);
                                }});
    table.add(app::CommandEntry{"set_hermes_memory_enabled", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto kind = ctx.args().get<MemoryKind>("kind");
                                    if (!kind) return app::fail_with(kind.error());
                                    auto enabled = ctx.args().get<bool>("enabled");
                                    if (!enabled) return app::fail_with(enabled.error());
                                    auto backup = clients::hermes::set_hermes_memory_flag(*kind, *enabled);
                                    if (!backup) return app::fail_with(backup.error());
                                    Json out = Json::object();
                                    if (*backup) out["backupPath"] = **backup;
                                    return out;
                                }});
}

} // namespace quvix::commands
