#include "services/provider/delete.h"

#include "clients/opencode/omo_config.h"
#include "database/dao/providers.h"
#include "clients/kimi/provider_settings.h"
#include "clients/predicates.h"
#include "clients/kimi/kimi_lock.h"
#include "clients/copilot/copilot_provider.h"
#include "clients/dsh/dsh_rows.h"
#include "clients/omp/omp_providers.h"
#include "clients/pi/pi_providers.h"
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
    case AppType::Kimi: {
        Json live = TRY(kimi_config::read_kimi_live_config());
        if (auto entry = live.find(id); entry != live.end() && kimi_config::is_kimi_oauth_provider_config(*entry))
            return AppError::invalid_input("Manage Kimi official accounts in the Authorization Center");
        // The entry leaves `config.toml` and the row goes with it; a failed row deletion puts
        // the file back. The signed-in account's own credentials belong to the Kimi sign-in,
        // which is not in this build, so nothing else is cleaned up here.
        return remove_kimi_provider_locked(id, state);
    }
    case AppType::Copilot:
        return delete_copilot_provider_and_entry(state, id);
    case AppType::Dsh:
        return remove_dsh_provider_live(state, id);
    case AppType::Pi:
        return delete_pi_provider(state, id);
    case AppType::Omp:
        return delete_omp_provider(state, id);
    }
    return ok();
}

} // namespace quvix::services::provider
