#include "commands/mcp.h"

#include <set>

#include "app/channel.h"
#include "app/dispatch.h"
#include "database/dao/mcp_servers.h"
#include "services/mcp_connectivity/probe.h"

namespace quvix {
namespace {

namespace probes = services::mcp_connectivity;

Result<PageChannel> channel_argument(CommandContext& ctx, std::string_view key) {
    auto args = ctx.args();
    auto id = args.get_with(key, [](const Json& v) -> codec::ReadResult<std::string> {
        if (!v.is_string() || !is_channel_id(v.get_ref<const std::string&>()))
            return std::unexpected(codec::ReadError("invalid channel id"));
        return v.get<std::string>();
    });
    if (!id) return std::unexpected(id.error());
    return page_channel(ctx.app.events(), std::string(ctx.window_label), *id);
}

CommandOutcome start_mcp_connectivity_checks_command(CommandContext& ctx) {
    auto args = ctx.args();
    auto ids = args.get<std::vector<std::string>>("serverIds");
    if (!ids) return fail_with(ids.error());
    auto channel = channel_argument(ctx, "onResult");
    if (!channel) return fail_with(channel.error());
    auto db = require_database(ctx);
    if (!db) return fail_with(db.error());
    auto servers = run_blocking(ctx.app, [db = *db] { return database::dao::query_all_mcp_servers(*db); });
    if (!servers) return fail_with(servers.error());
    std::set<std::string, std::less<>> wanted(ids->begin(), ids->end());
    std::vector<probes::ProbeTarget> targets;
    for (auto& [id, server] : *servers)
        if (wanted.contains(id)) targets.push_back({id, std::move(server.server)});
    return Json(probes::start_mcp_connectivity_batch(std::move(targets), std::move(*channel)));
}

CommandOutcome cancel_mcp_connectivity_checks_command(CommandContext& ctx) {
    auto batch_id = ctx.args().get<std::string>("batchId");
    if (!batch_id) return fail_with(batch_id.error());
    probes::cancel_mcp_connectivity_batch(*batch_id);
    return Json(nullptr);
}

} // namespace

void register_mcp_commands(CommandTable& table) {
    table.add(CommandEntry{"start_mcp_connectivity_checks", CommandKind::Task, true, start_mcp_connectivity_checks_command});
    table.add(
        CommandEntry{"cancel_mcp_connectivity_checks", CommandKind::InPlace, true, cancel_mcp_connectivity_checks_command});
}

} // namespace quvix
