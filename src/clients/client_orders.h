#pragma once
// The orders in which the services visit the clients where the order is the system's own and
// not the declaration order of AppType: written here once, each beside the facet answer that
// selects its clients. The services take the modules from modules_in(); the orders test
// holds every order to exactly the clients its answer selects.

#include <cstdint>
#include <span>
#include <vector>

#include "records/app_type.h"

namespace quvix::clients {

class ClientModule;

enum class ClientOrder : std::uint8_t {
    // The MCP import of every client ("import from apps"): every client with an MCP file.
    McpImport,
    // The chained MCP write of an upsert or a switch-on, and the order its file locks are
    // taken in: the Chained MCP clients.
    McpChainWrite,
    // The chained MCP write of a delete: the Chained MCP clients.
    McpChainDelete,
    // The clients whose flags "sync the other side" of an MCP save sets: the Direct clients
    // the older shared MCP layout held.
    McpOtherSide,
    // The skill services' visits of the clients that keep skills of their own (update,
    // import of unmanaged skills, uninstall, storage migration): Native skill folders.
    NativeSkills,
    // The entries an update examines before anything is replaced: Native and
    // NativeByPresence skill folders.
    GuardedSkills,
    // The session manager's scans start and merge in this order: every session store.
    SessionRegistry,
    // The session-usage sync: every usage importer.
    UsageSync,
    // The clients an MCP import link may name: a fixed set of the link format.
    McpLinkApps,
    // The clients a prompt import link may name: a fixed set of the link format, among the
    // clients with a prompt file.
    PromptLinkApps,
    // The clients whose provider links must carry a model: a fixed set of the link format.
    ModelRequiredLinkApps,
    // The client tool catalogue: every list of tools (selections, versions, installations)
    // follows it; every client with a command-line tool.
    ToolCatalogue,
    // The clients a key of the maker's groups can be deployed to, in the order a group's
    // compatible clients are listed: every Quvix key target.
    QuvixKeyApps,
    // The clients a group sync of "all" visits, in its order: every Quvix group target.
    QuvixGroupApps,
    // The clients the older multi-app config file keeps MCP and prompt sections for, each
    // under the client's key: a fixed set of that stored format.
    LegacyConfigSections,
    // The app sections that file is created with on a first start: a fixed set of that
    // stored format.
    LegacyConfigApps,
    // The clients that file keeps a common configuration snippet for: a fixed set of that
    // stored format.
    LegacyConfigSnippets,
    // The clients without a group target whose stored group providers still list their models
    // under `models`, which the model sync replaces: a fixed set of the group format.
    QuvixGroupModelsMember,
    // The sign-in states start-up registers, in the order it builds their managers: every
    // client with sign-in states of its own.
    SignInStates,
    // The clients that hold several providers side by side and so take a group as a record of
    // their own, under the fixed entry "quvix-<client>": a fixed set of the group format.
    QuvixGroupOwnRecords,
};

inline constexpr ClientOrder kAllClientOrders[] = {
    ClientOrder::McpImport,
    ClientOrder::McpChainWrite,
    ClientOrder::McpChainDelete,
    ClientOrder::McpOtherSide,
    ClientOrder::NativeSkills,
    ClientOrder::GuardedSkills,
    ClientOrder::SessionRegistry,
    ClientOrder::UsageSync,
    ClientOrder::McpLinkApps,
    ClientOrder::PromptLinkApps,
    ClientOrder::ModelRequiredLinkApps,
    ClientOrder::ToolCatalogue,
    ClientOrder::QuvixKeyApps,
    ClientOrder::QuvixGroupApps,
    ClientOrder::LegacyConfigSections,
    ClientOrder::LegacyConfigApps,
    ClientOrder::LegacyConfigSnippets,
    ClientOrder::QuvixGroupModelsMember,
    ClientOrder::SignInStates,
    ClientOrder::QuvixGroupOwnRecords,
};

// The order as written.
std::span<const AppType> client_order(ClientOrder order);
// Whether the facets of `module` put it among the clients of `order`.
bool client_order_selects(ClientOrder order, const ClientModule& module);
// The modules the facets select, in the written order; a selected module the order does not
// name (a client added without a place there) follows in declaration order, so that no
// service misses it. The fixed sets (McpOtherSide, the link sets, the older config file's)
// take no newcomer.
std::vector<const ClientModule*> modules_in(ClientOrder order);

} // namespace quvix::clients
