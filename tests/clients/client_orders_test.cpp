// The orders the services visit clients in are written once (clients/client_orders.cpp); each
// must hold exactly the clients the facets select, so that no service skips a client or
// visits one that cannot take what it brings. The per-client records follow the facets too.

#include "clients/client_orders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "clients/registry.h"

namespace quvix::clients {
namespace {

std::string order_text(std::span<const AppType> apps) {
    std::string out;
    for (AppType app : apps) out += (out.empty() ? "" : ", ") + std::string(app_type_as_str(app));
    return out;
}

TEST(ClientOrders, EachOrderHoldsExactlyTheClientsItsFacetsSelect) {
    for (ClientOrder order : kAllClientOrders) {
        const auto written = client_order(order);
        SCOPED_TRACE(order_text(written));
        const std::set<AppType> listed(written.begin(), written.end());
        EXPECT_EQ(listed.size(), written.size()) << "a client twice";
        const auto selected =
            apps_of(clients_where([order](const ClientModule& m) { return client_order_selects(order, m); }));
        EXPECT_EQ(listed, std::set<AppType>(selected.begin(), selected.end()));
        const auto visited = apps_of(modules_in(order));
        EXPECT_TRUE(std::equal(visited.begin(), visited.end(), written.begin(), written.end()));
    }
    // The fixed set of the older shared MCP layout can only name clients written directly.
    for (AppType app : client_order(ClientOrder::McpOtherSide)) {
        const McpTarget* mcp = client_module(app).mcp();
        ASSERT_NE(mcp, nullptr) << app_type_as_str(app);
        EXPECT_EQ(mcp->mcp_file_group(), McpFileGroup::Direct) << app_type_as_str(app);
    }
}

// A client's flag in McpApps and SkillApps exists exactly where its facets take what the flag
// switches, and its session provider id is its key: a newcomer that adds one without the
// other is caught here.
TEST(ClientOrders, PerClientRecordsAgreeWithTheFacets) {
    for (const ClientModule* module : all_client_modules()) {
        const AppType app = module->app();
        SCOPED_TRACE(std::string(module->key()));
        McpApps mcp_flags;
        mcp_apps_set_enabled(mcp_flags, app, true);
        EXPECT_EQ(mcp_apps_is_enabled(mcp_flags, app), module->mcp() != nullptr);

        ASSERT_NE(module->skills(), nullptr);
        const SkillDirKind kind = module->skills()->skill_dir_kind();
        SkillApps skill_flags;
        mcp_apps_set_enabled(skill_flags, app, true);
        EXPECT_EQ(mcp_apps_is_enabled(skill_flags, app), kind != SkillDirKind::None && kind != SkillDirKind::Unflagged);

        if (const SessionStore* sessions = module->sessions()) {
            EXPECT_EQ(sessions->session_provider_id(), module->key());
        }
    }
}

} // namespace
} // namespace quvix::clients
