#include "assembly/startup_imports.h"

#include <spdlog/spdlog.h>

#include "clients/registry.h"
#include "core/log/logging.h"
#include "database/dao/official_seeds.h"
#include "database/dao/prompts.h"
#include "database/dao/providers.h"
#include "records/app_type.h"
#include "services/mcp/mcp_import.h"
#include "services/prompt/prompt_import.h"
#include "services/provider/import.h"
#include "settings/store.h"

namespace quvix::assembly {

namespace svc = services::provider;

bool first_run_notice_pending(const app::AppState& state) {
    if (settings::read_settings_snapshot().first_run_notice_confirmed.value_or(false) || !state.db) return false;
    // A check that fails counts as no provider: no notice rests on an error.
    auto empty = database::dao::providers_table_is_empty(*state.db);
    return empty && !*empty;
}

void import_default_providers_at_startup(const app::AppState& state) {
    auto log = core::log::log_target("quvix_lib");
    for (AppType app : all_app_types()) {
        // The additive clients have their own imports below; the Copilot CLI is not one of
        // them here (its file holds one model at a time).
        if (!clients::provider_live_of(app).imports_live_as_default()) continue;
        const std::string_view key = app_type_as_str(app);
        auto candidate = svc::should_import_live_config(state, app);
        if (!candidate || !*candidate) {
            log->debug("○ {} already has providers; live import skipped", key);
            continue;
        }
        auto imported = svc::import_live_config_as_default_provider(state, app);
        if (!imported)
            log->debug("○ No live config to import for {}: {}", key, imported.error().display());
        else if (*imported)
            log->info("✓ Imported live config for {} as default provider", key);
        else
            log->debug("○ {} already has providers; live import skipped", key);
    }
}

void sync_additive_providers_at_startup(const app::AppState& state) {
    auto log = core::log::log_target("quvix_lib");
    for (const clients::ClientModule* module : clients::clients_with(&clients::ClientModule::startup_steps)) {
        const auto step = module->startup_steps()->own_providers_import();
        if (!step) continue;
        auto count = step->run(state);
        if (!count)
            log->warn("✗ Failed to import {} providers: {}", step->client, count.error().display());
        else if (*count > 0)
            log->info("✓ Synced {} {} provider(s) from {} config", *count, step->client, step->source);
        else
            log->debug("○ No {} provider changes from {} config", step->client, step->source);
    }
}

void import_omo_configs_at_startup(const app::AppState& state) {
    if (!state.db) return;
    for (const clients::ClientModule* module : clients::clients_with(&clients::ClientModule::startup_steps))
        module->startup_steps()->import_category_files(state);
}

namespace {

bool imports_prompt_on_first_start(const clients::ClientModule& module) {
    return module.prompt() && module.prompt()->imported_on_first_start();
}

} // namespace

void import_prompts_at_startup(const app::AppState& state) {
    if (!state.db) return;
    auto log = core::log::log_target("quvix_lib");
    auto empty = database::dao::is_prompts_table_empty(*state.db);
    if (!empty || !*empty) return;
    log->info("Prompts table empty, importing from live configurations...");
    for (const clients::ClientModule* module : clients::clients_where(imports_prompt_on_first_start)) {
        const AppType app = module->app();
        const std::string_view key = module->key();
        auto count = services::prompt::import_prompt_on_first_launch(state, app);
        if (!count)
            log->warn("✗ Failed to import prompt for {}: {}", key, count.error().display());
        else if (*count > 0)
            log->info("✓ Imported {} prompt(s) for {}", *count, key);
        else
            log->debug("○ No prompt file found for {}", key);
    }
}

void import_mcp_servers_at_startup(const app::AppState& state) {
    if (state.db) services::mcp::import_mcp_at_startup(*state.db);
}

void seed_official_providers_at_startup(const app::AppState& state) {
    if (!state.db) return;
    auto log = core::log::log_target("quvix_lib");
    auto seeded = database::dao::seed_official_providers(*state.db);
    if (!seeded)
        log->warn("✗ Failed to seed official providers: {}", seeded.error().display());
    else if (*seeded > 0)
        log->info("✓ Seeded {} official provider(s)", *seeded);
}

} // namespace quvix::assembly
