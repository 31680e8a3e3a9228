/*
 * Publishes the workspace and daily memory operations as task commands in the dispatch table. Each
 * registration pairs a command name and its ordered argument keys with a small lambda; oc_command
 * wraps these in an entry whose handler reads the arguments, calls the lambda and converts its
 * Result into a command outcome. File names are not checked here, that is left to the operations
 * called.
 */
#include "clients/openclaw/workspace_commands.h"

#include <string>
#include <vector>

#include "app/dispatch.h"
#include "clients/openclaw/workspace.h"

namespace quvix::clients::openclaw {

namespace {

// Reads the string arguments, then runs the body; a refused argument never reaches it.
template <class Body> app::CommandEntry oc_command(std::string name, std::vector<std::string> keys, Body body) {
    // Has to be worked out before keys is moved into the handler below, since a moved-from vector
    // may look empty.
    const app::CommandInput input = keys.empty() ? app::CommandInput::Unused : app::CommandInput::Read;
    return app::CommandEntry{std::move(name), app::CommandKind::Task, input,
                             [keys = std::move(keys), body](app::CommandContext& ctx) -> app::CommandOutcome {
                                 std::vector<std::string> values;
                                 // Values are stored in key order, so a[0] in a body is the
                                 // argument of the first key. The first argument that cannot be
                                 // read as a string ends the command with its error.
                                 for (const auto& key : keys) {
                                     auto value = ctx.args().get<std::string>(key);
                                     if (!value) return app::fail_with(value.error());
                                     values.push_back(std::move(*value));
                                 }
                                 return app::to_outcome(body(values));
                             }};
}

} // namespace

void register_openclaw_workspace_commands(app::CommandTable& table) {
    namespace oc = clients::openclaw;
    using Args = const std::vector<std::string>&;
    table.add(oc_command("read_workspace_file", {"filename"}, [](Args a) { return oc::read_workspace_file(a[0]); }));
    // The key order fixes the indexes: filename is a[0] and content is a[1]. Reordering the keys
    // alone would pass the content as the file name.
    table.add(oc_command("write_workspace_file", {"filename", "content"},
                         [](Args a) { return oc::write_workspace_file(a[0], a[1]); }));
    table.add(
        oc_command("open_workspace_directory", {"subdir"}, [](Args a) { return oc::open_workspace_directory(a[0]); }));
    table.add(oc_command("list_daily_memory_files", {}, [](Args) { return oc::list_daily_memory_files(); }));
    table.add(
        oc_command("read_daily_memory_file", {"filename"}, [](Args a) { return oc::read_daily_memory_file(a[0]); }));
    table.add(oc_command("write_daily_memory_file", {"filename", "content"},
                         [](Args a) { return oc::write_daily_memory_file(a[0], a[1]); }));
    table.add(oc_command("delete_daily_memory_file", {"filename"},
                         [](Args a) { return oc::delete_daily_memory_file(a[0]); }));
    table.add(
        oc_command("search_daily_memory_files", {"query"}, [](Args a) { return oc::search_daily_memory_files(a[0]); }));
}

} // namespace quvix::clients::openclaw
