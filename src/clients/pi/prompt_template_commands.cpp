/*
 * Exposes listing, upserting and deleting of Pi's prompt templates as commands. The handlers read
 * arguments in order, stop at the first one that fails, and convert the operation's result with
 * `to_outcome`. They hold no state between calls, and slugs and revisions are passed on without
 * being checked here.
 */
#include "clients/pi/prompt_template_commands.h"

#include "app/dispatch.h"
#include "clients/pi/prompt_templates.h"

namespace quvix::clients::pi {

namespace {

// Short file work under the template lock: it runs in the command's own task.
app::CommandOutcome pi_templates_upsert(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto slug = args.get<std::string>("slug");
    if (!slug) return app::fail_with(slug.error());
    // Two layers: the outer result fails when the argument cannot be read, and the inner optional
    // is empty when none was given. `*original` below removes only the outer layer.
    auto original = args.get_optional<std::string>("originalSlug");
    if (!original) return app::fail_with(original.error());
    auto expected = args.get<std::string>("expectedRevision");
    if (!expected) return app::fail_with(expected.error());
    auto content = args.get<std::string>("content");
    if (!content) return app::fail_with(content.error());
    return app::to_outcome(upsert_pi_prompt_template(*slug, *original, *expected, *content));
}

app::CommandOutcome pi_templates_delete(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto slug = args.get<std::string>("slug");
    if (!slug) return app::fail_with(slug.error());
    auto expected = args.get<std::string>("expectedRevision");
    if (!expected) return app::fail_with(expected.error());
    return app::to_outcome(delete_pi_prompt_template(*slug, *expected));
}

} // namespace

void register_pi_prompt_template_commands(app::CommandTable& table) {
    // Listing takes no arguments, so its input is marked unused and the lambda ignores the
    // context.
    table.add(app::CommandEntry{"list_pi_prompt_templates", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext&) { return app::to_outcome(list_pi_prompt_templates()); }});
    table.add(app::CommandEntry{"upsert_pi_prompt_template", app::CommandKind::Task, app::CommandInput::Read,
                                pi_templates_upsert});
    table.add(app::CommandEntry{"delete_pi_prompt_template", app::CommandKind::Task, app::CommandInput::Read,
                                pi_templates_delete});
}

} // namespace quvix::clients::pi
