#pragma once
// The last completed usage answer of each provider, kept in memory so the page and the tray
// can show it without asking the vendor again. A newer answer replaces the older one,
// whatever its `success`.

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "records/app_type.h"
#include "records/usage_result.h"

namespace quvix::services::usage {

class UsageCache {
  public:
    void store_provider_usage(AppType app, std::string provider_id, UsageQueryResult result);
    std::optional<UsageQueryResult> provider_usage(AppType app, std::string_view provider_id) const;

  private:
    mutable std::shared_mutex m_provider_usage_mutex;
    std::map<std::pair<AppType, std::string>, UsageQueryResult, std::less<>> m_provider_usage;
};

inline void store_provider_usage_cache(UsageCache& cache, AppType app, std::string provider_id,
                                       UsageQueryResult result) {
    cache.store_provider_usage(app, std::move(provider_id), std::move(result));
}

} // namespace quvix::services::usage
