#include "clients/hermes/hermes_memory_commands.h"

#include "app/dispatch.h"
#include "clients/hermes/hermes_memory.h"

namespace quvix::clients::hermes {

void register_hermes_memory_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"get_hermes_memory", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto kind = ctx.args().get<MemoryKind>("kind");
                                    if (!kind) return app::fail_with(kind.error());
                                    return app::to_outcome(read_hermes_memory_file(*kind));
                                }});
    table.add(app::CommandEntry{"set_hermes_memory", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto kind = ctx.args().get<MemoryKind>("kind");
                                    if (!kind) return app::fail_with(kind.error());
                                    auto content = ctx.args().get<std::string>("content");
                                    if (!content) return app::fail_with(content.error());
                                    return app::to_outcome(write_hermes_memory_file(*kind, *content));
                                }});
    table.add(app::CommandEntry{"get_hermes_memory_limits", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    auto limits = read_hermes_memory_limits();
                                    if (!limits) return app::fail_with(limits.error());
                                    return hermes_memory_limits_to_json(*limits);
                                }});
    table.add(app::CommandEntry{"set_hermes_memory_enabled", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto kind = ctx.args().get<MemoryKind>("kind");
                                    if (!kind) return app::fail_with(kind.error());
                                    auto enabled = ctx.args().get<bool>("enabled");
                                    if (!enabled) return app::fail_with(enabled.error());
                                    auto backup = set_hermes_memory_flag(*kind, *enabled);
                                    if (!backup) return app::fail_with(backup.error());
                                    return hermes_section_write_result_to_json(*backup);
                                }});
}

} // namespace quvix::clients::hermes
