#include "app/usage_cache.h"

#include <mutex>

namespace quvix::services::usage {

void UsageCache::store_provider_usage(AppType app, std::string provider_id, UsageQueryResult result) {
    std::unique_lock lock(m_provider_usage_mutex);
    m_provider_usage.insert_or_assign(std::make_pair(app, std::move(provider_id)), std::move(result));
}

std::optional<UsageQueryResult> UsageCache::provider_usage(AppType app, std::string_view provider_id) const {
    std::shared_lock lock(m_provider_usage_mutex);
    auto it = m_provider_usage.find(std::make_pair(app, std::string(provider_id)));
    if (it == m_provider_usage.end()) return std::nullopt;
    return it->second;
}

} // namespace quvix::services::usage
