#include "commands/session_index.h"

#include <string>

#include "app/dispatch.h"
#include "commands/arg_bounds.h"
#include "services/session/index/content_search.h"
#include "services/session/index/index_build.h"
#include "services/session/index/registry_backend.h"

namespace quvix {

namespace {

namespace idx = services::session::index;

// Runs a body on the blocking pool; a job that dies gives "<action>: <why>".
template <class F> auto index_blocking(Application& app, const char* action, F&& fn)
    -> std::expected<decltype(fn()), std::string> {
    try {
        return run_blocking(app, std::forward<F>(fn));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(action) + e.what());
    }
}

CommandOutcome search_session_content_command(CommandContext& ctx) {
    auto args = ctx.args();
    auto query = args.get_with("query", bounded_text(kMaxQueryTextBytes));
    if (!query) return fail_with(query.error());
    auto providers = args.get_optional<std::vector<std::string>>("providerIds");
    if (!providers) return fail_with(providers.error());
    auto limit = args.get_optional<std::uint64_t>("limit");
    if (!limit) return fail_with(limit.error());
    auto response = index_blocking(ctx.app, "Failed to search session content: ", [&] {
        return idx::run_content_search(*query, *providers, limit->value_or(idx::kDefaultSearchLimit));
    });
    if (!response) return std::unexpected(Json(response.error()));
    return idx::session_search_response_json(*response);
}

CommandOutcome clear_session_index_command(CommandContext& ctx) {
    auto cleared = index_blocking(ctx.app, "Failed to clear session index: ", [] { return idx::clear_session_index(); });
    if (!cleared) return std::unexpected(Json(cleared.error()));
    if (!*cleared) return std::unexpected(Json(cleared->error()));
    return Json(true);
}

// Starts (or folds into) a build and answers the status at once; never fails.
CommandOutcome sync_session_index_command(CommandContext& ctx) {
    static const auto backend = idx::registry_session_index_backend();
    return idx::session_index_status_json(idx::sync_session_index(backend, ctx.app.events()));
}

} // namespace

void register_session_index_commands(CommandTable& table) {
    table.add(
        CommandEntry{"search_session_content", CommandKind::Task, CommandInput::Read, search_session_content_command});
    table.add(CommandEntry{"sync_session_index", CommandKind::Task, CommandInput::Read, sync_session_index_command});
    table.add(
        CommandEntry{"clear_session_index", CommandKind::Task, CommandInput::Unused, clear_session_index_command});
}

} // namespace quvix
