/*
 * Registers the command that loads OpenCode's model list as a Task and answers it as JSON, handing
 * the loading itself to the shared blocking helper.
 */
#include "clients/opencode/opencode_model_commands.h"

#include "app/dispatch.h"
#include "clients/opencode/model_list.h"
#include "clients/shared/blocking_command.h"

namespace quvix::clients::opencode {

void register_opencode_model_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"get_opencode_models", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto job = shared::blocking_or_join_failure(
                                        ctx.app, "OpenCode model discovery task failed: ", [] {
                                            return load_opencode_models();
                                        });
                                    // The outer result tells whether the job itself ran and the
                                    // inner one whether loading the models succeeded. The outer
                                    // must be tested first, because the inner exists only when it
                                    // holds a value.
                                    if (!job) return std::unexpected(std::move(job).error());
                                    if (!*job) return app::fail_with(job->error());
                                    return opencode_model_refs_to_json(**job);
                                }});
}

} // namespace quvix::clients::opencode
