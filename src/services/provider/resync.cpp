#include "services/provider/resync.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "clients/registry.h"
#include "core/log/live_log.h"
#include "database/dao/mcp_servers.h"
#include "database/dao/providers.h"
#include "database/dao/skills.h"
#include "services/mcp/mcp_service.h"
#include "services/provider/switch.h"
#include "services/skill/placement.h"

namespace quvix::services::provider {

namespace {

constexpr std::string_view kResyncLogTarget = "quvix_lib::services::provider::live";

std::shared_ptr<spdlog::logger> resync_log() { return core::log::live_logger(std::string(kResyncLogTarget)); }

Result<void> resync_all_mcp(const app::AppState& state) {
    auto& db = *TRY(app::require_database(state));
    return mcp::sync_all_mcp_to_all_apps(db);
}

Result<void> resync_skills_of(const app::AppState& state, AppType app) {
    auto& db = *TRY(app::require_database(state));
    return skill::resync_app_skills_locked(db, app);
}

// A client whose folder is gone was removed by the user, or was never here: bringing the
// stored state back writes nothing for it, as the MCP servers are left alone then. Its skills
// folder is skipped too when it lies in that folder, since placing a skill would re-create the
// folder and the next re-application would write the client's files after all.
bool skills_folder_inside(const clients::ClientModule& client) {
    auto skills = client.skills()->skills_dir();
    auto dir = client.config_dir();
    if (!skills || !dir) return false;
    const auto relative = skills->lexically_normal().lexically_relative(dir->lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

void note_absent_client(const clients::ClientModule& client, std::string_view what) {
    resync_log()->info("{} 的配置目录不存在，不写入{}", client.log_name(), what);
}

Result<void> resync_provider_step(const app::AppState& state, const clients::ClientModule& client) {
    const auto& flow = clients::provider_workflow_of(client.app());
    switch (flow.resync_step()) {
    case clients::ResyncStep::EveryManagedProvider:
        return reapply_managed_providers_live(state, client.app());
    case clients::ResyncStep::CurrentProvider:
        TRY(reapply_current_provider_of_app(state, client.app()));
        return {};
    case clients::ResyncStep::OwnServices:
        break;
    }
    return {};
}

} // namespace

Result<void> rebuild_client_profiles_from_database(database::DatabaseHandle& db) {
    for (const clients::ClientModule* client : clients::all_client_modules())
        if (const clients::ProviderWorkflow* flow = client->provider_workflow();
            flow && flow->policy().fills_profiles_before_listing)
            TRY_VOID(flow->fill_profiles(db));
    return {};
}

Result<void> fill_client_profiles(const app::AppState& state, AppType app) {
    auto& db = *TRY(app::require_database(state));
    return clients::provider_workflow_of(app).fill_profiles(db);
}

Result<void> reapply_managed_providers_live(const app::AppState& state, AppType app) {
    auto db = TRY(app::require_database(state));
    const auto& client = clients::client_module(app);
    auto providers = TRY(database::dao::query_providers_of_app(*db, client.key()));
    std::size_t synced = 0;
    for (const auto& [id, provider] : providers) {
        if (provider.meta && provider.meta->liveConfigManaged == std::optional<bool>(false)) continue;
        if (auto written = apply_provider_to_live(state, app, provider); !written) {
            resync_log()->warn("Failed to sync {} provider '{}' to live: {}", client.log_name(), id,
                               written.error().display());
            continue;
        }
        ++synced;
    }
    resync_log()->info("Synced {} {} providers to live config", synced, client.log_name());
    return {};
}

Result<bool> reapply_current_provider_of_app(const app::AppState& state, AppType app) {
    auto& db = *TRY(app::require_database(state));
    // Held to the end: no switch may land between reading the current provider and writing it.
    auto guard = TRY(clients::shared::settle_client_config_for_app(state, app));
    auto current = TRY(clients::shared::get_current_provider_for_app(state, app));
    if (!current) return false;
    auto providers = TRY(database::dao::query_providers_of_app(db, app_type_as_str(app)));
    for (const auto& [id, provider] : providers) {
        if (id != *current) continue;
        TRY_VOID(apply_provider_live_with_previous(state, app, provider, nullptr));
        return true;
    }
    return false;
}

Result<void> resync_current_providers_live(const app::AppState& state) {
    std::vector<std::string> failures;

    for (const clients::ClientModule* client : clients::all_client_modules()) {
        const clients::ProviderWorkflow* flow = client->provider_workflow();
        if (!flow || !flow->policy().fills_profiles_before_listing) continue;
        if (auto filled = fill_client_profiles(state, client->app()); !filled)
            failures.push_back(fmt::format("provider/{}: {}", client->key(), filled.error().display()));
    }

    for (const clients::ClientModule* client : clients::all_client_modules()) {
        const clients::ProviderWorkflow* flow = client->provider_workflow();
        if (!flow || flow->resync_step() == clients::ResyncStep::OwnServices) continue;
        if (!client->config_present()) {
            note_absent_client(*client, "供应商");
            continue;
        }
        if (auto done = resync_provider_step(state, *client); !done) {
            const std::string text = done.error().display();
            resync_log()->warn("同步 Provider 到 {} 失败: {}", client->log_name(), text);
            failures.push_back(fmt::format("provider/{}: {}", client->key(), text));
        }
    }

    if (auto mcp = resync_all_mcp(state); !mcp) failures.push_back(fmt::format("mcp: {}", mcp.error().display()));

    for (const clients::ClientModule* client : clients::all_client_modules()) {
        if (!client->config_present() && skills_folder_inside(*client)) {
            note_absent_client(*client, "Skill");
            continue;
        }
        if (auto placed = resync_skills_of(state, client->app()); !placed) {
            const std::string text = placed.error().display();
            resync_log()->warn("同步 Skill 到 {} 失败: {}", client->log_name(), text);
            failures.push_back(fmt::format("skill/{}: {}", client->key(), text));
        }
    }

    if (failures.empty()) return {};
    return AppError::message(fmt::format("部分 live 配置同步失败: {}", fmt::join(failures, "; ")));
}

} // namespace quvix::services::provider
