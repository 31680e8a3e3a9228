#include "clients/live_commit.h"

#include "app/app_state.h"
#include "clients/quvix_endpoint_rows.h"
#include "clients/registry.h"
#include "clients/shared/mcp_row_change.h"
#include "config/paths.h"
#include "database/dao/providers.h"
#include "records/app_type.h"
#include "settings/accessors.h"

namespace quvix::clients {

live::LiveCommitServices live_commit_services(database::SharedDatabase db) {
    live::LiveCommitServices services;
    services.set_current_provider = [db](const std::string& app_key, const std::string& provider_id) -> Result<void> {
        auto app = TRY(parse_app_type(app_key));
        TRY_VOID(settings::set_current_provider_id(app, provider_id));
        if (!db) return app::database_not_open();
        return database::dao::mark_provider_current(*db, app_type_as_str(app), provider_id);
    };
    // A chained MCP write and an endpoint switch carry their database step in the record.
    services.commit_extras = [db](const std::string& key, const Json& extras) -> Result<void> {
        if (key == kQuvixEndpointTarget && is_quvix_endpoint_extras(extras)) {
            if (!db) return app::database_not_open();
            return commit_quvix_endpoint_extras(*db, extras);
        }
        if (key != clients::shared::kMcpChainTarget || !extras.contains("mcpChange")) return ok();
        if (!db) return app::database_not_open();
        TRY_VOID(clients::shared::apply_mcp_row_change(*db, extras));
        return ok();
    };
    return services;
}

std::vector<std::string> live_managed_files() {
    std::vector<std::string> files;
    for (const auto* module : clients::all_client_modules())
        if (const auto* facet = module->provider_live())
            for (const auto& path : facet->live_files()) files.push_back(config::path_to_text(path));
    for (const auto& path : mcp_chain_files()) files.push_back(config::path_to_text(path));
    return files;
}

std::vector<std::filesystem::path> mcp_chain_files() {
    std::vector<std::filesystem::path> files;
    for (const auto* module : clients::all_client_modules()) {
        const clients::McpTarget* mcp = module->mcp();
        if (!mcp || mcp->mcp_file_group() != clients::McpFileGroup::Chained) continue;
        if (auto paths = mcp->mcp_files())
            for (auto& path : *paths) files.push_back(std::move(path));
    }
    return files;
}

std::vector<std::filesystem::path> quvix_endpoint_files() {
    std::vector<std::filesystem::path> files;
    for (const auto* module : clients::all_client_modules())
        if (module->quvix_endpoint_target())
            if (const auto* facet = module->provider_live())
                for (auto& path : facet->live_files()) files.push_back(std::move(path));
    return files;
}

std::vector<std::filesystem::path> live_files_of_target(const std::string& key) {
    if (key == clients::shared::kMcpChainTarget) return mcp_chain_files();
    if (key == kQuvixEndpointTarget) return quvix_endpoint_files();
    auto app = parse_app_type(key);
    if (!app) return {};
    return clients::provider_live_of(*app).live_files();
}

void recover_live_writes_at_startup(database::SharedDatabase db) {
    live::set_known_live_files(live_files_of_target);
    live::recover_live_operations(live_commit_services(std::move(db)), live::quvix_data_dir(), live_managed_files());
}

} // namespace quvix::clients
