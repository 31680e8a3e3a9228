#include "services/stream_check_sources.h"

#include <mutex>

#include "app/app_state.h"
#include "database/dao/providers.h"
#include "network/endpoints.h"

namespace quvix::services::stream_check {

namespace {

std::mutex& copilot_api_base_mutex() {
    static std::mutex m;
    return m;
}
std::function<std::string(const Json&)>& copilot_api_base_slot() {
    static std::function<std::string(const Json&)> reader;
    return reader;
}

} // namespace

void set_copilot_api_base_reader(std::function<std::string(const Json& provider_meta)> reader) {
    std::lock_guard lock(copilot_api_base_mutex());
    copilot_api_base_slot() = std::move(reader);
}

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
    std::function<std::string(const Json&)> reader;
    {
        std::lock_guard lock(copilot_api_base_mutex());
        reader = copilot_api_base_slot();
    }
    if (!reader) return network::vendor_endpoints().copilot_api_base;
    return reader(provider.meta);
}

} // namespace quvix::services::stream_check
