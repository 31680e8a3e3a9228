/*
 * Applies one change of a managed server to the files of the chained clients and to its database
 * row. The three public functions turn the server's flags into a list of steps, one per client
 * concerned, plus one row change. run_mcp_chain then takes the locks, loads the stored servers if
 * a step compares with them, plans the files of all steps and runs the undoable operation, whose
 * commit step changes the row. That order matters: the plans rest on what is read under the locks.
 */
#include "services/mcp/mcp_chain.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "clients/client.h"
#include "clients/client_orders.h"
#include "clients/mcp_chain_part.h"
#include "clients/registry.h"
#include "clients/shared/mcp_row_change.h"
#include "database/dao/mcp_servers.h"
#include "live/live_engine.h"
#include "live/undoable_operation.h"

namespace quvix::services::mcp {

namespace {

using clients::McpChainChange;
using clients::shared::McpRowChange;

// The module is not owned. `change.stored` is filled in by run_mcp_chain and points to a list
// local to it, so a step must not be kept beyond that call.
struct ChainStep {
    const clients::ClientModule* module;
    McpChainChange change;
};

bool chain_flag(const McpServer& server, AppType app) { return mcp_apps_is_enabled(server.apps, app); }

Result<std::optional<McpServer>> run_mcp_chain(database::DatabaseHandle& db, std::vector<ChainStep> steps,
                                               const McpRowChange& row, const std::string& op) {
    // The row change is encoded once, and both paths, with and without files, apply this same JSON
    // through apply_mcp_row_change.
    const Json extras = clients::shared::mcp_row_change_extras(row);
    if (steps.empty()) return clients::shared::apply_mcp_row_change(db, extras);

    // Always in the write order, whatever order the steps are in: two chained writes never
    // wait on each other in a circle.
    std::vector<clients::McpFileLock::Guard> guards;
    for (const clients::ClientModule* module : clients::modules_in(clients::ClientOrder::McpChainWrite)) {
        const bool applies =
            std::any_of(steps.begin(), steps.end(), [&](const ChainStep& step) { return step.module == module; });
        // A client may have no lock, and its step then runs without one. The guards live until the
        // function returns, so the locks cover reading, planning, file replacement and the row
        // change. If one cannot be acquired, the early return releases those already taken.
        auto* lock = applies ? module->mcp()->mcp_chain_lock() : nullptr;
        if (lock) guards.push_back(TRY(lock->acquire()));
    }

    // Queried at most once, and only if an enabling step needs it. The steps keep pointers to this
    // list, so it must stay in place until planning is over.
    std::optional<database::dao::McpServerList> stored;
    for (auto& step : steps) {
        if (!step.module->mcp()->compares_with_stored_servers() || step.change.mode != McpWriteMode::Enable) continue;
        if (!stored) stored = TRY(database::dao::query_all_mcp_servers(db));
        step.change.stored = &*stored;
    }

    std::vector<live::UndoableFileGroup> groups;
    // Objects that the plans need kept alive while their files are written; they are released when
    // this function returns, after the operation has finished.
    std::vector<std::shared_ptr<void>> held;
    for (const auto& step : steps) {
        auto part = TRY(step.module->mcp()->plan_mcp_chain_change(step.change));
        for (auto& group : part.groups) groups.push_back(std::move(group));
        for (auto& item : part.held) held.push_back(std::move(item));
    }

    std::optional<McpServer> committed;
    // Takes the row change from the target it is given, not from the local `extras`. An error
    // returned here makes the operation put the replaced files back.
    live::CommitStep commit = [&db, &committed](const live::PendingTarget& target) -> Result<void> {
        committed = TRY(clients::shared::apply_mcp_row_change(db, target.extras));
        return ok();
    };
    live::PendingTarget target;
    target.extras = extras;
    TRY_VOID(live::run_undoable_live_operation(live::quvix_data_dir(), std::string(clients::shared::kMcpChainTarget),
                                               op, groups, target, commit));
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
                                       const std::optional<McpServer>& stored, bool own_entry_decision) {
    // With a server stored for clients A and B and now flagged for B and C, A gets the switch-off
    // step and B and C get Enable. A client flagged neither before nor now gets no step.
    std::vector<ChainStep> steps;
    for (const clients::ClientModule* module : clients::modules_in(clients::ClientOrder::McpChainWrite)) {
        const clients::McpTarget& mcp = *module->mcp();
        const AppType app = module->app();
        const bool now = chain_flag(server, app);
        const bool before = stored && chain_flag(*stored, app);
        if (mcp.checks_own_entries()) {
            // The entry is switched off with the definition it keeps, and only while it still
            // holds the one written before.
            if (!own_entry_decision) continue;
            McpChainChange change =
                chain_change(server.id, now ? McpWriteMode::Enable : McpWriteMode::Disable, server.server);
            // The entry is compared with the stored definition, because that is what an earlier
            // write left in the file. A server not stored yet has no earlier definition, so its
            // new one is used.
            change.expected_spec = stored ? stored->server : server.server;
            steps.push_back({module, std::move(change)});
            continue;
        }
        if (!now && !before) continue;
        // A client whose format can hold a switched-off entry keeps it disabled; for the others,
        // switching off means taking the entry out. No definition is passed in either case.
        const McpWriteMode off = mcp.keeps_switched_off_entries() ? McpWriteMode::Disable : McpWriteMode::Remove;
        steps.push_back({module, chain_change(server.id, now ? McpWriteMode::Enable : off,
                                              now ? std::optional<Json>(server.server) : std::nullopt)});
    }

    McpRowChange row;
    row.kind = McpRowChange::Kind::Upsert;
    row.server = server;
    TRY_VOID(run_mcp_chain(db, std::move(steps), row, "mcp-upsert"));
    return ok();
}

Result<void> chained_delete_mcp_server(database::DatabaseHandle& db, const McpServer& stored,
                                       const std::optional<McpServer>& kept_row) {
    std::vector<ChainStep> steps;
    // The delete order can differ from the write order, but run_mcp_chain still takes the locks in
    // the write order.
    for (const clients::ClientModule* module : clients::modules_in(clients::ClientOrder::McpChainDelete)) {
        const clients::McpTarget& mcp = *module->mcp();
        const bool flagged = chain_flag(stored, module->app());
        // Side files of the program's own outlive the entry: they go on every delete.
        if (!flagged && !mcp.keeps_side_files_per_server()) continue;
        McpChainChange change = chain_change(stored.id, McpWriteMode::Remove, std::nullopt);
        if (mcp.checks_own_entries()) change.expected_spec = stored.server;
        // An unflagged client gets this far only for its side files, so its step leaves the entry
        // alone. A flagged one loses the entry as well.
        change.side_files_only = !flagged;
        steps.push_back({module, std::move(change)});
    }

    McpRowChange row;
    // With a kept row the files still lose the server, while the database stores the given record
    // instead of dropping the row.
    row.kind = kept_row ? McpRowChange::Kind::Upsert : McpRowChange::Kind::Delete;
    row.id = stored.id;
    if (kept_row) row.server = *kept_row;
    TRY_VOID(run_mcp_chain(db, std::move(steps), row, "mcp-delete"));
    return ok();
}

Result<std::optional<McpServer>> chained_set_mcp_server_flag(database::DatabaseHandle& db, const McpServer& stored,
                                                             AppType app, bool enabled) {
    std::vector<ChainStep> steps;
    const clients::ClientModule& module = clients::client_module(app);
    // A client without an MCP target or outside the chained group adds no step, so the flag is
    // saved directly with no lock and no file touched.
    if (const clients::McpTarget* mcp = module.mcp(); mcp && mcp->mcp_file_group() == clients::McpFileGroup::Chained) {
        const McpWriteMode off = mcp->keeps_switched_off_entries() ? McpWriteMode::Disable : McpWriteMode::Remove;
        const bool own = mcp->checks_own_entries();
        // Enabling needs the definition to write it. Disabling passes it just for clients that
        // check their own entries, which also get it as the expected one below; for the rest it
        // stays empty.
        std::optional<Json> spec = enabled || own ? std::optional<Json>(stored.server) : std::nullopt;
        McpChainChange change = chain_change(stored.id, enabled ? McpWriteMode::Enable : off, std::move(spec));
        if (own) change.expected_spec = stored.server;
        steps.push_back({&module, std::move(change)});
    }
    McpRowChange row;
    row.kind = McpRowChange::Kind::SetFlag;
    row.id = stored.id;
    row.app = app;
    row.enabled = enabled;
    return run_mcp_chain(db, std::move(steps), row, "mcp-flag");
}

} // namespace quvix::services::mcp
