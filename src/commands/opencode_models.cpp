#include "commands/opencode_models.h"

#include "app/dispatch.h"
#include "clients/opencode/model_list.h"

namespace quvix {

void register_opencode_model_commands(CommandTable& table) {
    table.add(CommandEntry{
        "get_opencode_models", CommandKind::Task, CommandInput::Unused, [](CommandContext& ctx) -> CommandOutcome {
            auto models = run_blocking(ctx.app, [] { return clients::opencode::load_opencode_models(); });
            if (!models) return fail_with(models.error());
            return clients::opencode::opencode_model_refs_to_json(*models);
        }});
}

} // namespace quvix
