#include "clients/opencode/opencode_model_commands.h"

#include "app/dispatch.h"
#include "clients/opencode/model_list.h"

namespace quvix::clients::opencode {

void register_opencode_model_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"get_opencode_models", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto models = app::run_blocking(ctx.app, [] { return load_opencode_models(); });
                                    if (!models) return app::fail_with(models.error());
                                    return opencode_model_refs_to_json(*models);
                                }});
}

} // namespace quvix::clients::opencode
