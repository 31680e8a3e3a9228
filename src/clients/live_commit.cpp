#include "clients/live_commit.h"

#include "clients/registry.h"
#include "clients/shared/live_commit_services.h"
#include "clients/shared/mcp_row_change.h"
#include "clients/shared/quvix_endpoint_rows.h"
#include "config/paths.h"
#include "records/app_type.h"

namespace quvix::clients {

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
    if (key == shared::kQuvixEndpointTarget) return quvix_endpoint_files();
    auto app = parse_app_type(key);
    if (!app) return {};
    return clients::provider_live_of(*app).live_files();
}

void recover_live_writes_at_startup(database::SharedDatabase db) {
    live::set_known_live_files(live_files_of_target);
    live::recover_live_operations(shared::live_commit_services(std::move(db)), live::quvix_data_dir(),
                                  live_managed_files());
}

} // namespace quvix::clients
