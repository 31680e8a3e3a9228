#include "clients/opencode/startup.h"

#include <spdlog/spdlog.h>

#include "clients/opencode/omo_config.h"
#include "clients/opencode/omo_service.h"
#include "core/log/logging.h"
#include "database/dao/providers.h"

namespace quvix::clients::opencode {

void import_omo_files_at_start(const app::AppState& state) {
    if (!state.db) return;
    auto log = core::log::log_target("quvix_lib");
    for (const auto* variant : {&kOmoVariant, &kOmoSlimVariant}) {
        bool has_category = false;
        if (auto providers = database::dao::query_providers_of_app(*state.db, "opencode"))
            for (const auto& [id, provider] : *providers)
                if (provider.category == variant->category) has_category = true;
        if (has_category) continue;
        auto imported = import_omo_config_from_local(*state.db, *variant);
        if (imported)
            log->info("✓ Imported {} config from local as provider '{}'", variant->display_name, imported->id);
        else if (imported.error().kind() == AppError::Kind::OmoConfigNotFound)
            log->debug("○ No {} config to import", variant->display_name);
        else
            log->warn("✗ Failed to import {} config from local: {}", variant->display_name, imported.error().display());
    }
}

} // namespace quvix::clients::opencode
