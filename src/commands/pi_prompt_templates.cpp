#include "commands/pi_prompt_templates.h"

#include "app/dispatch.h"
#include "clients/pi/prompt_templates.h"

namespace quvix {

namespace {

// Short file work under the template lock: it runs in the command's own task.
CommandOutcome pi_templates_upsert(CommandContext& ctx) {
    auto args = ctx.args();
    auto slug = args.get<std::string>("slug");
    if (!slug) return fail_with(slug.error());
    auto original = args.get_optional<std::string>("originalSlug");
    if (!original) return fail_with(original.error());
    auto expected = args.get<std::string>("expectedRevision");
    if (!expected) return fail_with(expected.error());
    auto content = args.get<std::string>("content");
    if (!content) return fail_with(content.error());
    return to_outcome(clients::pi::upsert_pi_prompt_template(*slug, *original, *expected, *content));
}

CommandOutcome pi_templates_delete(CommandContext& ctx) {
    auto args = ctx.args();
    auto slug = args.get<std::string>("slug");
    if (!slug) return fail_with(slug.error());
    auto expected = args.get<std::string>("expectedRevision");
    if (!expected) return fail_with(expected.error());
    return to_outcome(clients::pi::delete_pi_prompt_template(*slug, *expected));
}

} // namespace

void register_pi_prompt_template_commands(CommandTable& table) {
    table.add(CommandEntry{"list_pi_prompt_templates", CommandKind::Task, CommandInput::Unused,
                           [](CommandContext&) { return to_outcome(clients::pi::list_pi_prompt_templates()); }});
    table.add(CommandEntry{"upsert_pi_prompt_template", CommandKind::Task, CommandInput::Read, pi_templates_upsert});
    table.add(CommandEntry{"delete_pi_prompt_template", CommandKind::Task, CommandInput::Read, pi_templates_delete});
}

} // namespace quvix
