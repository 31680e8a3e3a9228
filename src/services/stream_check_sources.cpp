#include "services/stream_check_sources.h"

#include "app/app_state.h"
#include "database/dao/providers.h"
#include "services/signin/copilot/copilot_hooks.h"

namespace quvix::services::stream_check {

Result<std::optional<ProviderView>> DatabaseStreamCheckSources::find_provider(AppType app, std::string_view id) {
    if (!m_db) return app::database_not_open();
    auto providers = TRY(database::dao::query_providers_of_app(*m_db, app_type_as_str(app)));
    for (auto& [provider_id, provider] : providers) {
        if (provider_id != id) continue;
        ProviderView view;
        view.id = provider_id;
        view.category = provider.category.value_or("");
        view.settings_config = std::move(provider.settingsConfig);
        if (provider.meta) view.meta = provider.meta->to_json();
        return std::optional<ProviderView>(std::move(view));
    }
    return std::optional<ProviderView>();
}

std::string DatabaseStreamCheckSources::copilot_api_endpoint(const ProviderView& provider) {
    return signin::copilot::copilot_api_base_for_stream_check(provider.meta);
}

} // namespace quvix::services::stream_check
