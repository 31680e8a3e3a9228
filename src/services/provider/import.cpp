#include "services/provider/import.h"

#include <fmt/format.h>

#include "clients/registry.h"
#include "clients/shared/common_config/extract.h"
#include "clients/shared/common_config/legacy.h"
#include "clients/switch_result.h"
#include "core/log/live_log.h"
#include "database/dao/official_seeds.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "settings/accessors.h"

namespace quvix::services::provider {

namespace {

constexpr std::string_view kImportPlaceholder = "RJDSB_TDPZOWF";

} // namespace

bool value_contains_rjdsb_tdpzowf(const Json& value) {
    // Own stack: imported settings may nest as deep as the user's file does.
    std::vector<const Json*> pending{&value};
    while (!pending.empty()) {
        const Json* current = pending.back();
        pending.pop_back();
        if (current->is_string()) {
            if (current->get_ref<const std::string&>().find(kImportPlaceholder) != std::string::npos) return true;
        } else if (current->is_structured()) {
            for (const Json& child : *current) pending.push_back(&child);
        }
    }
    return false;
}

Result<bool> should_import_live_config(const app::AppState& state, AppType app) {
    if (!clients::provider_live_of(app).imports_live_as_default()) return false;
    auto db = TRY(app::require_database(state));
    // Any row at all, official seeds included: at start-up a client the user has already met
    // here is left as it is.
    return !TRY(database::dao::app_has_providers(*db, app_type_as_str(app)));
}

Result<bool> import_live_config_as_default_provider(const app::AppState& state, AppType app) {
    const auto& client = clients::client_module(app);
    const auto& live_facet = clients::provider_live_of(app);
    // The additive clients keep their providers in their own files and have imports of their
    // own; the Copilot CLI holds one model at a time and is imported here.
    if (!live_facet.imports_live_as_default()) return false;
    auto db = TRY(app::require_database(state));
    const std::string app_key(client.key());
    // The built-in official cards do not count: a client that only has them still gets its
    // own configuration as a card.
    if (TRY(database::dao::app_has_non_official_providers(*db, app_key))) return false;

    auto live = TRY(live_facet.read_live_for_import());
    if (!live) return false;
    if (value_contains_rjdsb_tdpzowf(*live))
        return AppError::message(
            "Legacy local forwarding credentials cannot be imported; configure the website URL and API key.");

    Provider provider;
    provider.id = "default";
    provider.name = "default";
    provider.settingsConfig = std::move(*live);
    live_facet.describe_imported_default(provider);
    TRY_VOID(database::dao::upsert_provider_row(*db, app_key, provider, database::dao::ReplaceEndpoints::No));
    if (!live_facet.policy().marks_imported_default_current) return true;
    TRY_VOID(database::dao::mark_provider_current(*db, app_key, provider.id));
    TRY_VOID(settings::set_current_provider_id(app, provider.id));

    if (auto seed = live_facet.official_seed_after_import())
        if (auto seeded = database::dao::ensure_official_provider_seed(*db, *seed, app); !seeded)
            core::log::live_logger(std::string(clients::kProviderLiveLogTarget))
                ->warn("Failed to ensure {} seed after import: {}", *seed, seeded.error().display());
    return true;
}

Result<bool> import_default_config_command(const app::AppState& state, AppType app) {
    auto db = TRY(app::require_database(state));
    const auto& client = clients::client_module(app);
    const auto& flow = clients::provider_workflow_of(app);
    const std::string app_key(client.key());
    if (flow.steps().import_default)
        if (auto own = TRY(flow.steps().import_default(state))) return *own;
    if (!TRY(import_live_config_as_default_provider(state, app))) return false;

    if (TRY(database::dao::is_common_config_snippet_unset(*db, app_key))) {
        // The snippet is a convenience: an import that cannot derive one still succeeds.
        auto snippet = clients::shared::common_config::extract_common_config_snippet_from_current_provider(state, app);
        if (snippet && !snippet->empty() && *snippet != "{}") {
            (void)database::dao::write_common_config_snippet(*db, app_key, *snippet);
            (void)database::dao::write_common_config_cleared_flag(*db, app_key, false);
        }
    }
    TRY_VOID(clients::shared::common_config::adopt_common_config_for_providers(*db, app));
    return true;
}

} // namespace quvix::services::provider
