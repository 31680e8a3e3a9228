#include "services/mcp/mcp_chain.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "clients/client.h"
#include "clients/registry.h"
#include "clients/shared/mcp_row_change.h"
#include "database/dao/mcp_servers.h"
#include "live/live_engine.h"
#include "live/undoable_operation.h"

namespace quvix::services::mcp {

namespace {

using mcp_json::McpChainChange;
using mcp_json::McpRowChange;
using mcp_json::McpWriteMode;

struct ChainStep {
    AppType app;
    McpChainChange change;
};

constexpr AppType kChainLockOrder[] = {AppType::Mcode, AppType::Pi,  AppType::Agy,
                                       AppType::Kimi,  AppType::Omp, AppType::Copilot};

bool chain_flag(const McpServer& server, AppType app) { return mcp_apps_is_enabled(server.apps, app); }

Result<std::optional<McpServer>> run_mcp_chain(database::DatabaseHandle& db, std::vector<ChainStep> steps,
                                               const McpRowChange& row, const std::string& op) {
    const Json extras = mcp_json::mcp_row_change_extras(row);
    if (steps.empty()) return mcp_json::apply_mcp_row_change(db, extras);

    std::vector<mcp_json::McpFileLock::Guard> guards;
    for (AppType app : kChainLockOrder) {
        const bool applies =
            std::any_of(steps.begin(), steps.end(), [&](const ChainStep& step) { return step.app == app; });
        auto* lock = applies ? clients::client_module(app).mcp_chain_lock() : nullptr;
        if (lock) guards.push_back(TRY(lock->acquire()));
    }

    // Pi refuses a name that only differs from another server it has by "-" against "_".
    std::optional<database::dao::McpServerList> stored;
    for (auto& step : steps) {
        if (step.app != AppType::Pi || step.change.mode != McpWriteMode::Enable) continue;
        if (!stored) stored = TRY(database::dao::query_all_mcp_servers(db));
        step.change.stored = &*stored;
    }

    std::vector<live::UndoableFileGroup> groups;
    std::vector<std::shared_ptr<void>> held;
    for (const auto& step : steps) {
        auto part = TRY(clients::client_module(step.app).plan_mcp_chain_change(step.change));
        for (auto& group : part.groups) groups.push_back(std::move(group));
        for (auto& item : part.held) held.push_back(std::move(item));
    }

    std::optional<McpServer> committed;
    live::CommitStep commit = [&db, &committed](const live::PendingTarget& target) -> Result<void> {
        committed = TRY(mcp_json::apply_mcp_row_change(db, target.extras));
        return ok();
    };
    live::PendingTarget target;
    target.extras = extras;
    TRY_VOID(live::run_undoable_live_operation(live::quvix_data_dir(), std::string(mcp_json::kMcpChainTarget), op,
                                               groups, target, commit));
    return committed;
}

McpChainChange chain_change(const std::string& id, McpWriteMode mode, std::optional<Json> spec) {
    McpChainChange change;
    change.id = id;
    change.mode = mode;
    change.spec = std::move(spec);
    return change;
}

} // namespace

Result<void> chained_upsert_mcp_server(database::DatabaseHandle& db, const McpServer& server,
                                       const std::optional<McpServer>& stored, bool omp_decision) {
    auto before = [&](AppType app) { return stored && chain_flag(*stored, app); };
    std::vector<ChainStep> steps;
    auto add = [&](AppType app, bool remove_when_off) {
        const bool now = chain_flag(server, app);
        if (!now && !before(app)) return;
        const McpWriteMode off = remove_when_off ? McpWriteMode::Remove : McpWriteMode::Disable;
        steps.push_back({app, chain_change(server.id, now ? McpWriteMode::Enable : off,
                                           now ? std::optional<Json>(server.server) : std::nullopt)});
    };
    add(AppType::Mcode, true);
    add(AppType::Pi, false);
    add(AppType::Agy, false);
    add(AppType::Kimi, true);
    add(AppType::Dsh, true);
    if (omp_decision) {
        McpChainChange change = chain_change(
            server.id, chain_flag(server, AppType::Omp) ? McpWriteMode::Enable : McpWriteMode::Disable, server.server);
        change.expected_spec = stored ? stored->server : server.server;
        steps.push_back({AppType::Omp, std::move(change)});
    }
    add(AppType::Copilot, false);

    McpRowChange row;
    row.kind = McpRowChange::Kind::Upsert;
    row.server = server;
    TRY_VOID(run_mcp_chain(db, std::move(steps), row, "mcp-upsert"));
    return ok();
}

Result<void> chained_delete_mcp_server(database::DatabaseHandle& db, const McpServer& stored) {
    std::vector<ChainStep> steps;
    for (AppType app : {AppType::Mcode, AppType::Pi, AppType::Agy, AppType::Omp, AppType::Kimi, AppType::Dsh}) {
        if (!chain_flag(stored, app)) continue;
        McpChainChange change = chain_change(stored.id, McpWriteMode::Remove, std::nullopt);
        if (app == AppType::Omp) change.expected_spec = stored.server;
        steps.push_back({app, std::move(change)});
    }
    // The Copilot CLI's saved options outlive the server's entry: they go on every delete.
    McpChainChange copilot = chain_change(stored.id, McpWriteMode::Remove, std::nullopt);
    copilot.side_files_only = !chain_flag(stored, AppType::Copilot);
    steps.push_back({AppType::Copilot, std::move(copilot)});

    McpRowChange row;
    row.kind = McpRowChange::Kind::Delete;
    row.id = stored.id;
    TRY_VOID(run_mcp_chain(db, std::move(steps), row, "mcp-delete"));
    return ok();
}

Result<std::optional<McpServer>> chained_set_mcp_server_flag(database::DatabaseHandle& db, const McpServer& stored,
                                                             AppType app, bool enabled) {
    std::vector<ChainStep> steps;
    if (clients::client_module(app).mcp_file_group() == clients::McpFileGroup::Chained) {
        const bool keeps_off_entry = app == AppType::Pi || app == AppType::Agy || app == AppType::Copilot;
        McpWriteMode mode = enabled ? McpWriteMode::Enable
                                    : (keeps_off_entry || app == AppType::Omp ? McpWriteMode::Disable : McpWriteMode::Remove);
        std::optional<Json> spec = enabled || app == AppType::Omp ? std::optional<Json>(stored.server) : std::nullopt;
        McpChainChange change = chain_change(stored.id, mode, std::move(spec));
        if (app == AppType::Omp) change.expected_spec = stored.server;
        steps.push_back({app, std::move(change)});
    }
    McpRowChange row;
    row.kind = McpRowChange::Kind::SetFlag;
    row.id = stored.id;
    row.app = app;
    row.enabled = enabled;
    return run_mcp_chain(db, std::move(steps), row, "mcp-flag");
}

} // namespace quvix::services::mcp
