/*
 * Connects three command names to the prompt-file operations. Each handler reads its arguments in
 * turn, returns the error of the first one that cannot be read, and otherwise hands the
 * operation's result to `to_outcome`. The handlers keep no state and take no lock, because the
 * operations they call do the locking and the revision check.
 */
#include "clients/pi/pi_prompt_file_commands.h"

#include <string>
#include <utility>

#include "app/dispatch.h"
#include "clients/pi/pi_prompt_files.h"
#include "records/pi_prompt_file.h"

namespace quvix::clients::pi {

namespace {

app::CommandOutcome get_pi_prompt_file_command(app::CommandContext& ctx) {
    auto kind = ctx.args().get<PiPromptFileKind>("kind");
    if (!kind) return app::fail_with(kind.error());
    return app::to_outcome(get_pi_prompt_file(*kind));
}

app::CommandOutcome replace_pi_prompt_file_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto kind = args.get<PiPromptFileKind>("kind");
    if (!kind) return app::fail_with(kind.error());
    // Required even when the file does not exist: the caller then sends "missing", the revision a
    // read of an absent file returns.
    auto revision = args.get<std::string>("expectedRevision");
    if (!revision) return app::fail_with(revision.error());
    auto content = args.get<std::string>("content");
    if (!content) return app::fail_with(content.error());
    return app::to_outcome(replace_pi_prompt_file(*kind, *revision, *content));
}

app::CommandOutcome delete_pi_prompt_file_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto kind = args.get<PiPromptFileKind>("kind");
    if (!kind) return app::fail_with(kind.error());
    auto revision = args.get<std::string>("expectedRevision");
    if (!revision) return app::fail_with(revision.error());
    return app::to_outcome(delete_pi_prompt_file(*kind, *revision));
}

} // namespace

void register_pi_prompt_file_commands(app::CommandTable& table) {
    const std::pair<const char*, app::CommandBody> commands[] = {
        {"get_pi_prompt_file", get_pi_prompt_file_command},
        {"replace_pi_prompt_file", replace_pi_prompt_file_command},
        {"delete_pi_prompt_file", delete_pi_prompt_file_command},
    };
    // The three entries differ only in name and body, so kind and input mode are set once here.
    for (const auto& [name, body] : commands)
        table.add(app::CommandEntry{name, app::CommandKind::Task, app::CommandInput::Read, body});
}

} // namespace quvix::clients::pi
