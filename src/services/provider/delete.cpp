#include "services/provider/delete.h"

#include "common_config/omo_config.h"
#include "database/dao/providers.h"
#include "provider/predicates.h"
#include "services/provider/omp_providers.h"
#include "services/provider/pi_providers.h"
#include "services/provider/switch.h"
#include "services/provider/update.h"
#include "services/provider/validation.h"

namespace quvix::services::provider {

namespace dao = database::dao;

Result<bool> is_provider_current_for_app(const store::AppState& state, AppType app, const std::string& id) {
    auto current = TRY(get_current_provider_for_app(state, app));
    if (current == id) return true;
    auto flagged = TRY(dao::query_current_provider_id(*state.db, app_type_as_str(app)));
    return flagged == id;
}

Result<void> delete_provider_for_app(const store::AppState& state, AppType app, const std::string& id) {
    if (!state.db) return AppError::database("数据库未打开");
    auto client_lock = lock_client_config_for_app(state, app);
    const std::string key(app_type_as_str(app));
    switch (app) {
    case AppType::Claude:
    case AppType::ClaudeDesktop:
    case AppType::Codex:
    case AppType::Gemini:
    case AppType::Grokbuild:
        if (TRY(is_provider_current_for_app(state, app, id))) return AppError::message("无法删除当前正在使用的供应商");
        return dao::delete_provider_row(*state.db, key, id);
    case AppType::Agy:
        return dao::delete_provider_row(*state.db, key, id);
    case AppType::Opencode:
    case AppType::Openclaw:
    case AppType::Hermes:
    case AppType::Mcode: {
        auto stored = TRY(dao::query_provider_by_id(*state.db, id, key));
        if (app == AppType::Opencode && stored && (stored->category == "omo" || stored->category == "omo-slim")) {
            const auto& variant =
                stored->category == "omo-slim" ? common_config::kOmoSlimVariant : common_config::kOmoVariant;
            const bool current = TRY(dao::is_provider_current_in_category(*state.db, key, id, variant.category));
            TRY_VOID(dao::delete_provider_row(*state.db, key, id));
            // What the card wrote into its Oh My OpenCode file goes with it.
            if (current) return common_config::write_omo_config(variant, std::nullopt);
            return ok();
        }
        const bool strict = !(stored && stored->meta && stored->meta->liveConfigManaged == false);
        if (TRY(is_provider_in_live_config(app, id, strict))) {
            // The live entry goes first; a failed row deletion afterwards leaves it removed.
            if (app != AppType::Opencode && app != AppType::Openclaw && app != AppType::Mcode && app != AppType::Hermes)
                return client_not_supported_yet(app);
            TRY_VOID(remove_provider_from_app_live(state, app, id));
        }
        return dao::delete_provider_row(*state.db, key, id);
    }
    case AppType::Copilot: {
        auto stored = TRY(dao::query_provider_by_id(*state.db, id, key));
        if (stored && quvix::provider::is_official_or_without_provider_block(*stored))
            return dao::delete_provider_row(*state.db, key, id);
        return client_not_supported_yet(app);
    }
    case AppType::Pi:
        return delete_pi_provider(state, id);
    case AppType::Omp:
        return delete_omp_provider(state, id);
    case AppType::Dsh:
    case AppType::Kimi:
        return client_not_supported_yet(app);
    }
    return ok();
}

} // namespace quvix::services::provider
