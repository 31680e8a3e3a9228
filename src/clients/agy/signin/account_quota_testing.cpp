#include "clients/agy/signin/account_quota_testing.h"

#include "clients/agy/signin/account_quota.h"

namespace quvix::clients::agy::signin {

void set_agy_cli_version_for_testing(std::optional<std::string> version) {
    auto& cache = detail::agy_cli_version_cache();
    std::lock_guard lock(cache.mutex);
    cache.version = std::move(version);
}

} // namespace quvix::clients::agy::signin
