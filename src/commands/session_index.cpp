#include "commands/session_index.h"

#include <string>

#include "app/dispatch.h"
#include "commands/arg_bounds.h"
#include "services/session/index/content_search.h"
#include "services/session/index/index_build.h"
#include "services/session/index/registry_backend.h"

namespace quvix::commands {

namespace {

namespace idx = services::session::index;

// Runs a body on the blocking pool; a job that dies gives "<action>: <why>".
template <class F>
auto index_blocking(app::Application& app, const char* action, F&& fn) -> std::expected<decltype(fn()), std::string> {
    return app::run_blocking_or(app, std::forward<F>(fn),
                                [action](const std::string& what) -> std::expected<decltype(fn()), std::string> {
                                    return std::unexpected(std::string(action) + what);
                                });
}

app::CommandOutcome search_session_content_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto query = args.get_with("query", bounded_text(kMaxQueryTextBytes));
    if (!query) return app::fail_with(query.error());
    auto providers = args.get_optional<std::vector<std::string>>("providerIds");
    if (!providers) return app::fail_with(providers.error());
    auto limit = args.get_optional<std::uint64_t>("limit");
    if (!limit) return app::fail_with(limit.error());
    auto response = index_blocking(ctx.app, "Failed to search session content: ", [&] {
        return idx::run_content_search(*query, *providers, limit->value_or(idx::kDefaultSearchLimit));
    });
    if (!response) return std::unexpected(Json(response.error()));
    return idx::session_search_response_json(*response);
}

app::CommandOutcome clear_session_index_command(app::CommandContext& ctx) {
    auto cleared =
        index_blocking(ctx.app, "Failed to clear session index: ", [] { return idx::clear_session_index(); });
    if (!cleared) return std::unexpected(Json(cleared.error()));
    if (!*cleared) return std::unexpected(Json(cleared->error()));
    return Json(true);
}

// Starts (or folds into) a build and answers the status at once; never fails.
app::CommandOutcome sync_session_index_command(app::CommandContext& ctx) {
    static const auto backend = idx::registry_session_index_backend();
    return idx::session_index_status_json(idx::sync_session_index(backend, ctx.app.events()));
}

} // namespace

void register_session_index_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"search_session_content", app::CommandKind::Task, app::CommandInput::Read,
                                search_session_content_command});
    table.add(app::CommandEntry{"sync_session_index", app::CommandKind::Task, app::CommandInput::Read,
                                sync_session_index_command});
    table.add(app::CommandEntry{"clear_session_index", app::CommandKind::Task, app::CommandInput::Unused,
                                clear_session_index_command});
}

} // namespace quvix::commands
