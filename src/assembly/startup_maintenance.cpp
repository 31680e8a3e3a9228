#include "assembly/startup_maintenance.h"

#include <spdlog/spdlog.h>

#include <mutex>

#include "app/application.h"
#include "assembly/background_loops.h"
#include "clients/registry.h"
#include "clients/shared/common_config/extract.h"
#include "clients/shared/common_config/legacy.h"
#include "core/log/logging.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "live/live_engine.h"
#include "live/live_state.h"
#include "records/app_type.h"
#include "services/provider/import.h"
#include "services/provider/live_settings.h"
#include "services/provider/switch.h"
#include "services/sync_mutex.h"
#include "services/tray/tray_model.h"
#include "services/tray/tray_runtime.h"

namespace quvix::assembly {

namespace dao = database::dao;
namespace svc = services::provider;

namespace {

bool maintenance_attached(const Json& entry) {
    if (!entry.is_object()) return false;
    auto mode = entry.find("mode");
    if (mode != entry.end() && mode->is_string() && mode->get_ref<const std::string&>() == "proxy") return true;
    auto attached = entry.find("attached");
    return attached != entry.end() && attached->is_boolean() && attached->get<bool>();
}

Result<void> maintenance_restore_app(const app::AppState& state, AppType app, const Json& entry,
                                     const std::optional<Json>& live_value) {
    const std::string key(app_type_as_str(app));
    std::string provider_id;
    if (auto route = entry.is_object() ? entry.find("proxy_route") : entry.end();
        entry.is_object() && route != entry.end() && route->is_string()) {
        provider_id = route->get<std::string>();
    } else {
        auto current = clients::shared::common_config::current_provider_id_for_app(*state.db, app);
        if (!current || current->empty()) return {};
        provider_id = *current;
    }

    auto loaded = TRY(dao::query_provider_by_id(*state.db, provider_id, key));
    if (!loaded) return {};
    Provider provider = std::move(*loaded);

    const clients::ProviderLive& live = clients::provider_live_of(app);
    if (live.leave_local_endpoint(provider))
        TRY_VOID(dao::upsert_provider_row(*state.db, key, provider, dao::ReplaceEndpoints::No));

    if (!svc::value_contains_rjdsb_tdpzowf(provider.settingsConfig)) {
        TRY_VOID(svc::switch_provider_for_app(state, app, provider_id));
        return {};
    }
    if (!live.policy().scrubs_local_endpoint)
        return AppError::message(
            key + ": legacy local endpoint has no recoverable website credentials; configure a Quvix group");
    auto guard = svc::lock_client_config_for_app(state, app);
    TRY_VOID(live.scrub_local_endpoint(live_value ? *live_value : provider.settingsConfig));
    return {};
}

} // namespace

void migrate_common_config_snippets(const app::AppState& state) {
    if (!state.db) return;
    auto log = core::log::log_target("quvix_lib");
    // The pass runs after the program says it is ready, so a sync download or a restore can
    // come while it runs; without the lock it would go on over the replaced data and mark it
    // migrated though it read part of it before the replacement.
    std::lock_guard sync(services::sync_mutex());
    for (AppType app : all_app_types()) {
        const std::string_view key = app_type_as_str(app);
        auto unset = dao::is_common_config_snippet_unset(*state.db, key);
        if (!unset || !*unset) continue;
        // Clients that are not installed fail here, and say nothing.
        auto live = svc::read_live_settings(app);
        if (!live) continue;
        auto snippet = clients::shared::common_config::extract_common_config_snippet_for_app(app, *live);
        if (!snippet) {
            log->warn("✗ Failed to extract config snippet for {}: {}", key, snippet.error().display());
            continue;
        }
        if (snippet->empty() || *snippet == "{}") {
            log->debug("○ Live config for {} has no extractable common fields", key);
            continue;
        }
        if (auto saved = dao::write_common_config_snippet(*state.db, key, *snippet); !saved) {
            log->warn("✗ Failed to save config snippet for {}: {}", key, saved.error().display());
            continue;
        }
        (void)dao::write_common_config_cleared_flag(*state.db, key, false);
        log->info("✓ Auto-extracted common config snippet for {}", key);
    }

    if (auto migrated = dao::is_common_config_legacy_migrated(*state.db); migrated && *migrated) return;
    // The clients with a snippet are the ones whose older providers may still carry its content.
    for (const clients::ClientModule* client : clients::all_client_modules()) {
        const clients::ProviderLive* live_facet = client->provider_live();
        if (!live_facet || live_facet->common_config_format() == clients::SnippetFormat::None) continue;
        const AppType app = client->app();
        if (auto carried = clients::shared::common_config::migrate_legacy_common_config_usage(*state.db, app); !carried)
            log->warn("✗ Failed to migrate legacy common-config usage for {}: {}", app_type_as_str(app),
                      carried.error().display());
    }
    // Written even after a failure above: a provider that cannot be carried over now would fail
    // the same way at every start.
    if (auto marked = dao::mark_common_config_legacy_migrated(*state.db, true); !marked)
        log->warn("✗ Failed to persist legacy common-config migration flag: {}", marked.error().display());
}

Result<void> restore_direct_connections(const app::AppState& state) {
    TRY(app::require_database(state));
    const auto dir = live::quvix_data_dir();
    for (AppType app : all_app_types()) {
        const std::string key(app_type_as_str(app));
        const auto journal = TRY(live::load_live_state(dir));
        Json entry = Json::object();
        if (auto found = journal.apps.find(key); found != journal.apps.end()) entry = found->second.extras;

        // A client whose files cannot be read is judged by its markers alone.
        std::optional<Json> live_value;
        if (auto live = svc::read_live_settings(app)) live_value = std::move(*live);
        const bool placeholder = live_value && svc::value_contains_rjdsb_tdpzowf(*live_value);
        if (maintenance_attached(entry) || placeholder) {
            TRY_VOID(maintenance_restore_app(state, app, entry, live_value));
        }
        TRY_VOID(services::tray::remove_legacy_tray_state(app));
    }
    return {};
}

void run_startup_maintenance_task(app::Application& app, BackgroundLoops& loops) {
    auto log = core::log::log_target("quvix_lib");
    auto* state = app.try_state<app::AppState>();
    if (!state || !state->db) return;

    const auto steps = clients::clients_with(&clients::ClientModule::startup_steps);
    // First, the clients' own repairs (the scrub of credentials leaked into Gemini's common
    // configuration).
    for (const clients::ClientModule* module : steps) module->startup_steps()->first_repairs(*state);
    migrate_common_config_snippets(*state);
    if (auto restored = restore_direct_connections(*state); !restored)
        log->error("恢复网站直连配置失败: {}", restored.error().display());

    // Then the clients' repairs that follow those connections (the old Antigravity launcher).
    for (const clients::ClientModule* module : steps) module->startup_steps()->later_repairs(*state);

    services::tray::refresh_tray_menu(app);
    loops.start(state->db);
}

} // namespace quvix::assembly
