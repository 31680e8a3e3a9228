#include "services/provider/switch.h"
#include "services/mcp/mcp_service.h"

#include <mutex>

#include <fmt/format.h>

#include "clients/registry.h"
#include "clients/shared/provider_switch_seam.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"
#include "live/live_engine.h"
#include "services/provider/resync.h"
#include "services/provider/usage/script_log_text.h"
#include "settings/accessors.h"

namespace quvix::services::provider {

namespace {

std::shared_ptr<spdlog::logger> switch_log() {
    return core::log::live_logger(std::string(clients::kProviderLogTarget));
}

const Provider* switch_find(const ProviderList& providers, std::string_view id) {
    for (const auto& [key, provider] : providers)
        if (key == id) return &provider;
    return nullptr;
}

void switch_log_outcome(std::string_view app_key, const std::string& id, const Result<clients::SwitchResult>& result) {
    if (result) {
        if (result->warnings.empty())
            switch_log()->info("[SWITCH] {} 切到 {} 完成", app_key, id);
        else
            switch_log()->warn("[SWITCH] {} 切到 {} 完成，有警告: {}", app_key, id,
                               live::debug_path_list(result->warnings));
    } else if (clients::is_switch_refusal(result.error())) {
        switch_log()->info("[SWITCH] {} 拒绝切到 {}: {}", app_key, id, result.error().display());
    } else {
        switch_log()->error("[SWITCH] {} 切到 {} 失败: {}", app_key, id,
                            usage::compact_error_text_for_log(result.error().display()));
    }
}

void switch_resync_mcp(const app::AppState& state, AppType app) {
    auto synced = sync_all_mcp_to_app(state, app);
    if (!synced)
        switch_log()->warn("切换供应商后重投影 {} MCP 失败（将在下次同步时自愈）: {}", app_type_as_str(app),
                           synced.error().display());
}

std::optional<Provider> switch_previous_provider(const app::AppState& state, AppType app, const ProviderList& providers,
                                                 Result<void>& error) {
    auto previous_id = clients::shared::get_current_provider_for_app(state, app);
    if (!previous_id) {
        error = std::unexpected(previous_id.error());
        return std::nullopt;
    }
    if (!*previous_id) return std::nullopt;
    const Provider* previous = switch_find(providers, **previous_id);
    if (!previous) return std::nullopt;
    return *previous;
}

// The undo of an additive live write whose `liveConfigManaged` could not be saved; none when the
// client's writers record the row themselves.
std::optional<Result<void>> switch_undo_live_write(const app::AppState& state, const clients::ClientModule& client,
                                                   const std::string& id) {
    const auto& flow = clients::provider_workflow_of(client.app());
    const auto& live_facet = clients::provider_live_of(client.app());
    if (!flow.policy().undoes_unrecorded_live_write) return std::nullopt;
    return live_facet.remove_live(state, id);
}

Result<clients::SwitchResult> switch_live_apply_path(const app::AppState& state, const clients::ClientModule& client,
                                                     const std::string& id, const Provider& provider) {
    clients::SwitchResult result;
    const AppType app = client.app();
    const std::string app_key(client.key());
    const auto& flow = clients::provider_workflow_of(app);
    if (flow.policy().marks_current_before_apply) {
        TRY_VOID(settings::set_current_provider_id(app, id));
        auto db = TRY(app::require_database(state));
        TRY_VOID(database::dao::mark_provider_current(*db, app_key, id));
    }
    TRY_VOID(apply_provider_to_live(state, app, provider));
    flow.after_switch_write(provider, result);
    if (client.additive() && !(provider.meta && provider.meta->liveConfigManaged == true)) {
        Provider copy = provider;
        clients::ensure_provider_meta(copy).liveConfigManaged = true;
        auto db = TRY(app::require_database(state));
        auto saved = database::dao::upsert_provider_row(*db, app_key, copy, database::dao::ReplaceEndpoints::No);
        if (!saved) {
            auto undone = switch_undo_live_write(state, client, id);
            if (undone && !*undone)
                return AppError::message(
                    fmt::format("Failed to persist live_config_managed for '{}' after writing live "
                                "config: {}; additionally failed to roll back live config: {}",
                                id, saved.error().display(), undone->error().display()));
            return AppError::message(fmt::format("Failed to persist live_config_managed for '{}' after writing live "
                                                 "config; live changes were rolled back: {}",
                                                 id, saved.error().display()));
        }
    }
    switch_resync_mcp(state, app);
    return result;
}

std::mutex& switch_hooks_mutex() {
    static std::mutex m;
    return m;
}
// The MCP service brings the app's MCP file in line with the managed list.
Result<void> switch_sync_mcp_to_app(const app::AppState& state, AppType app) {
    auto* db = TRY(app::require_database(state));
    return mcp::sync_all_mcp_to_app(*db, app);
}

SwitchHooks& switch_hooks_slot() {
    static SwitchHooks hooks{switch_sync_mcp_to_app};
    return hooks;
}

} // namespace

// ---- records ---------------------------------------------------------------------------------

void set_switch_hooks(SwitchHooks hooks) {
    std::lock_guard lock(switch_hooks_mutex());
    switch_hooks_slot() = std::move(hooks);
}

Result<void> sync_all_mcp_to_app(const app::AppState& state, AppType app) {
    // The hook is the MCP service's synchronisation unless a test set another or none; with
    // none there is nothing to bring in line. A copy, so a concurrent set_switch_hooks cannot
    // replace the function while it runs.
    std::function<Result<void>(const app::AppState&, AppType)> sync;
    {
        std::lock_guard lock(switch_hooks_mutex());
        sync = switch_hooks_slot().sync_all_mcp_to_app;
    }
    if (!sync) return {};
    return sync(state, app);
}

void install_provider_switch_seam() { clients::shared::install_provider_switch(switch_provider_for_app); }

// ---- locks ------------------------------------------------------------------------------------

std::optional<live::mode::ClientConfigGuard> lock_client_config_for_app(const app::AppState& state, AppType app) {
    const auto& client = clients::client_module(app);
    if (!client.holds_client_config_lock()) return std::nullopt;
    return app::lock_client_config(state, client.key());
}

// ---- writing one provider live -------------------------------------------------------------------

Result<void> write_switch_app_provider_live(const app::AppState& state, AppType app, const Provider* previous,
                                            const Provider& provider, LiveWriteMode mode) {
    return clients::provider_live_of(app).write_live(state, previous, provider, mode);
}

Result<void> apply_provider_to_live(const app::AppState& state, AppType app, const Provider& provider) {
    return clients::provider_live_of(app).apply_live(state, provider);
}

Result<void> apply_provider_live_with_previous(const app::AppState& state, AppType app, const Provider& provider,
                                               const Provider* previous) {
    return clients::provider_live_of(app).apply_live_with_previous(state, provider, previous);
}

Result<void> remove_provider_from_app_live(const app::AppState& state, AppType app, const std::string& id) {
    return clients::provider_live_of(app).remove_live(state, id);
}

// ---- the switch ---------------------------------------------------------------------------------

Result<clients::SwitchResult> switch_provider_in_map(const app::AppState& state, AppType app, const std::string& id,
                                                     const ProviderList& providers) {
    if (!switch_find(providers, id)) return clients::provider_not_found_error(id);
    return switch_provider_core(state, app, id, providers);
}

Result<clients::SwitchResult> switch_provider_core(const app::AppState& state, AppType app, const std::string& id,
                                                   const ProviderList& providers) {
    const Provider* found = switch_find(providers, id);
    if (!found) return clients::provider_not_found_error(id);
    const Provider& provider = *found;
    const auto& client = clients::client_module(app);
    const auto& flow = clients::provider_workflow_of(app);
    const std::string app_key(client.key());

    if (client.additive()) {
        switch_log()->info("[SWITCH] {} 写入 {}（累加式应用）", app_key, id);
    } else {
        auto previous_id = clients::shared::get_current_provider_for_app(state, app);
        std::string shown = previous_id && *previous_id ? **previous_id : std::string("（无）");
        switch_log()->info("[SWITCH] {} 直连：{} → {}，写客户端配置", app_key, shown, id);
    }

    clients::SwitchResult result;
    switch (flow.switch_path()) {
    case clients::SwitchPath::LiveOperationFromPrevious: {
        Result<void> previous_error;
        auto previous = switch_previous_provider(state, app, providers, previous_error);
        if (!previous_error) return std::unexpected(previous_error.error());
        TRY_VOID(write_switch_app_provider_live(state, app, previous ? &*previous : nullptr, provider,
                                                LiveWriteMode::Switch));
        if (flow.policy().resyncs_mcp_after_live_switch) switch_resync_mcp(state, app);
        flow.after_switch_write(provider, result);
        return result;
    }
    case clients::SwitchPath::LiveOperation:
        TRY_VOID(write_switch_app_provider_live(state, app, nullptr, provider, LiveWriteMode::Switch));
        return result;
    case clients::SwitchPath::LiveApply:
        if (const clients::OwnCategoryCards* category = clients::own_category_of(flow, provider))
            return category->switch_card(state, provider);
        return switch_live_apply_path(state, client, id, provider);
    }
    return result;
}

Result<clients::SwitchResult> switch_provider_for_app(const app::AppState& state, AppType app, const std::string& id) {
    const auto& client = clients::client_module(app);
    const auto& flow = clients::provider_workflow_of(app);
    const clients::ProviderService* own = flow.own_service();
    const std::string app_key(client.key());
    auto run = [&]() -> Result<clients::SwitchResult> {
        auto client_lock = lock_client_config_for_app(state, app);
        if (own && own->switch_provider) return own->switch_provider(state, id);
        auto db = TRY(app::require_database(state));
        auto providers = TRY(database::dao::query_providers_of_app(*db, app_key));
        const Provider* provider = switch_find(providers, id);
        if (!provider) return clients::provider_not_found_error(id);
        if (own && own->category_of(*provider)) return switch_provider_core(state, app, id, providers);
        std::optional<live::mode::ClientConfigGuard> settled;
        if (!client_lock) settled = TRY(clients::shared::settle_client_config_for_app(state, app));
        auto result = switch_provider_in_map(state, app, id, providers);
        settled.reset();
        return result;
    };
    auto result = run();
    switch_log_outcome(app_key, id, result);
    return result;
}

} // namespace quvix::services::provider
