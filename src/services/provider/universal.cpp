#include "services/provider/universal.h"

#include <functional>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/registry.h"
#include "clients/shared/common_config/containment.h"
#include "clients/shared/icon_check.h"
#include "clients/shared/provider_shape.h"
#include "core/log/logging.h"
#include "database/dao/custom_icons.h"
#include "database/dao/providers.h"
#include "services/provider/resync.h"
#include "services/provider/switch.h"
#include "services/provider/universal_live.h"

namespace quvix::services::provider {

namespace {

constexpr std::string_view kUniversalLogTarget = "quvix_lib::services::provider";
constexpr std::string_view kBuiltinUniversalId = "quvix-tollgate";

// Serialises load-change-store of the stored map (invariant 4).
std::mutex& universal_map_mutex() {
    static std::mutex m;
    return m;
}

// A copy generated before keeps what the user changed in it: members the user added to its
// settings survive while the members the conversion produces take their new values, and its
// creation time, place in the list and metadata stay.
Result<void> universal_keep_user_changes(database::DatabaseHandle& db, const std::string& app_key,
                                         Provider& generated) {
    auto existing = TRY(database::dao::query_provider_by_id(db, generated.id, app_key));
    if (!existing) return {};
    Json merged = existing->settingsConfig;
    clients::shared::common_config::deep_merge_json(merged, generated.settingsConfig);
    generated.settingsConfig = std::move(merged);
    generated.meta = existing->meta;
    generated.createdAt = existing->createdAt;
    generated.sortIndex = existing->sortIndex;
    return {};
}

} // namespace

Result<void> enforce_builtin_universal_provider(UniversalProvider& provider) {
    const bool builtin_id = provider.id == kBuiltinUniversalId;
    const bool builtin_type = provider.providerType == kQuvixTollgateProviderType;
    if (builtin_id != builtin_type) return AppError::message("Quvix 内置供应商的标识不可修改");
    if (!builtin_id) return {};
    auto identity = TRY(builtin_tollgate_identity());
    provider.name = std::move(identity.name);
    provider.baseUrl = std::move(identity.base_url);
    provider.websiteUrl = std::move(identity.website_url);
    return {};
}

Result<bool> save_universal_provider(const app::AppState& state, UniversalProvider provider) {
    auto& db = *TRY(app::require_database(state));
    TRY_VOID(enforce_builtin_universal_provider(provider));
    TRY_VOID(clients::shared::validate_provider_icon(provider.icon));
    if (provider.websiteUrl) TRY_VOID(clients::shared::check_provider_website_url(*provider.websiteUrl));
    std::lock_guard lock(universal_map_mutex());
    // Read the map first so a stored map that no longer reads is reported, not overwritten.
    TRY(clients::shared::load_universal_providers(db));
    TRY_VOID(
        database::dao::upsert_universal_provider_entry(db, core::codec::universal_provider_codec().write(provider)));
    return true;
}

Result<bool> sync_universal_provider_to_all_apps(const app::AppState& state, std::string_view id) {
    auto& db = *TRY(app::require_database(state));
    auto found = TRY(clients::shared::find_universal_provider(db, id));
    if (!found) return AppError::message(fmt::format("统一供应商 {} 不存在", id));
    const UniversalProvider& universal = *found;
    TRY_VOID(clients::shared::validate_provider_icon(universal.icon));

    std::vector<std::string> failed_apps;
    for (const clients::ClientModule* client : clients::all_client_modules()) {
        const clients::ProviderLive* live_facet = client->provider_live();
        if (!live_facet || !live_facet->policy().takes_universal_providers) continue;
        const AppType app = client->app();
        const std::string app_key(client->key());
        auto generated = live_facet->from_universal(universal);
        if (!generated) {
            // A provider the user turned off for this app goes; its live files stay.
            (void)database::dao::delete_provider_row(db, app_key,
                                                     universal_generated_provider_id(app_key, universal.id));
            continue;
        }
        Provider& p = *generated;
        TRY_VOID(universal_keep_user_changes(db, app_key, p));
        TRY_VOID(database::dao::upsert_provider_row(db, app_key, p, database::dao::ReplaceEndpoints::No));
        refresh_live_if_current_provider(state, app, p.id, failed_apps);
    }

    if (!failed_apps.empty()) {
        std::string joined;
        for (const auto& key : failed_apps) {
            if (!joined.empty()) joined += "、";
            joined += key;
        }
        return AppError::message(fmt::format("统一供应商已保存到数据库，但以下应用的配置文件未能写入，仍是旧内容：{}"
                                             "。请重试同步，或切换一次该应用的供应商。",
                                             joined));
    }
    return true;
}

namespace {

// The copy saved, then `switch_to` makes it current.
Result<void> sync_universal_copy(const app::AppState& state, std::string_view id, AppType app,
                                 const std::function<Result<void>(const std::string&)>& switch_to) {
    auto& db = *TRY(app::require_database(state));
    auto found = TRY(clients::shared::find_universal_provider(db, id));
    if (!found) return AppError::message(fmt::format("统一供应商 {} 不存在", id));
    const auto& client = clients::client_module(app);
    const auto& live_facet = clients::provider_live_of(app);
    if (!live_facet.policy().takes_universal_providers)
        return AppError::message(fmt::format("统一供应商暂不支持应用 {}", app_type_as_str(app)));

    const std::string app_key(client.key());
    auto generated = live_facet.from_universal(*found);
    if (!generated) {
        // Turned off for this client: its copy goes, whatever the deletion answers; the live
        // files and the current provider stay as they are.
        (void)database::dao::delete_provider_row(db, app_key, universal_generated_provider_id(app_key, found->id));
        return {};
    }
    Provider& p = *generated;
    TRY_VOID(universal_keep_user_changes(db, app_key, p));
    TRY_VOID(database::dao::upsert_provider_row(db, app_key, p, database::dao::ReplaceEndpoints::No));
    return switch_to(p.id);
}

} // namespace

Result<void> sync_universal_provider_to_app_locked(const app::AppState& state, std::string_view id, AppType app) {
    return sync_universal_copy(state, id, app, [&](const std::string& generated) -> Result<void> {
        auto& db = *TRY(app::require_database(state));
        auto providers = TRY(database::dao::query_providers_of_app(db, app_type_as_str(app)));
        TRY(switch_provider_in_map(state, app, generated, providers));
        return {};
    });
}

void refresh_live_if_current_provider(const app::AppState& state, AppType app, std::string_view generated_id,
                                      std::vector<std::string>& failed_apps) {
    const std::string app_key(app_type_as_str(app));
    auto log = core::log::log_target(kUniversalLogTarget);
    auto current = clients::shared::get_current_provider_for_app(state, app);
    if (!current) {
        log->warn("读取 {} 当前供应商失败，跳过统一供应商的 live 重投影: {}", app_key, current.error().display());
        failed_apps.push_back(app_key);
        return;
    }
    if (!*current || **current != generated_id) return;
    if (auto done = reapply_app_live_and_mcp(state, app); !done) {
        log->warn("统一供应商同步后重写 {} live 配置失败: {}", app_key, done.error().display());
        failed_apps.push_back(app_key);
    }
}

Result<void> reapply_app_live_and_mcp(const app::AppState& state, AppType app) {
    if (clients::client_module(app).additive()) {
        TRY_VOID(reapply_managed_providers_live(state, app));
        return sync_all_mcp_to_app(state, app);
    }
    const bool wrote = TRY(reapply_current_provider_of_app(state, app));
    if (wrote) TRY_VOID(sync_all_mcp_to_app(state, app));
    return {};
}

Result<bool> remove_universal_provider(const app::AppState& state, std::string_view id) {
    auto& db = *TRY(app::require_database(state));
    std::optional<UniversalProvider> found;
    {
        std::lock_guard lock(universal_map_mutex());
        found = TRY(clients::shared::find_universal_provider(db, id));
        TRY(database::dao::delete_universal_provider_entry(db, id));
    }
    if (found) {
        for (const clients::ClientModule* client : clients::all_client_modules()) {
            const clients::ProviderLive* live_facet = client->provider_live();
            if (!live_facet || !live_facet->policy().takes_universal_providers ||
                !live_facet->universal_enabled(found->apps))
                continue;
            const std::string app_key(client->key());
            (void)database::dao::delete_provider_row(db, app_key, universal_generated_provider_id(app_key, found->id));
        }
    }
    return true;
}

} // namespace quvix::services::provider
