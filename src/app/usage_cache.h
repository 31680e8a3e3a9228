#pragma once
// The last answer of every usage and quota query, kept in memory for the life of the
// process so that the tray can show quota lines without asking again. Four independent
// maps: the subscription quota of each client, the quota of each Codex OAuth account and
// of each Claude account, and the usage-script result of each provider. The queries store
// here (and announce the change themselves); the tray reads and removes; an import or a
// sync download clears everything. Nothing is written to disk.
//
// Each map has its own readers-writer lock and its own broken flag. A failure that escapes
// while a map's write lock is held breaks that map for good: stores into it are dropped,
// reads find nothing, removal and clearing leave it alone. The other maps go on working.
// No operation holds two locks; a reader's function runs under the map's read lock.

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records/app_type.h"
#include "records/usage_result.h"

namespace quvix::app {

template <class Key, class Value, class Hash = std::hash<Key>> class UsageCacheMap {
  public:
    void store(Key key, Value value) {
        mutate([&](auto& map) { map.insert_or_assign(std::move(key), std::move(value)); });
    }

    // `read(value)` under the read lock; none when the key is absent or the map broken.
    template <class F>
    auto read(const Key& key, F&& read) const -> std::optional<std::invoke_result_t<F, const Value&>> {
        std::shared_lock lock(m_mutex);
        if (m_broken) return std::nullopt;
        auto it = m_map.find(key);
        if (it == m_map.end()) return std::nullopt;
        return std::forward<F>(read)(it->second);
    }

    // Looks under the read lock and takes the write lock only when there is something to
    // remove; a value stored between the two steps is removed too.
    void remove(const Key& key) {
        {
            std::shared_lock lock(m_mutex);
            if (m_broken || !m_map.contains(key)) return;
        }
        mutate([&](auto& map) { map.erase(key); });
    }

    void clear() {
        mutate([](auto& map) { map.clear(); });
    }

    // Runs `change` on the map under the write lock. A failure escaping it breaks the map.
    template <class F> void mutate(F&& change) {
        std::unique_lock lock(m_mutex);
        if (m_broken) return;
        try {
            std::forward<F>(change)(m_map);
        } catch (...) {
            m_broken = true;
        }
    }

  private:
    mutable std::shared_mutex m_mutex;
    bool m_broken = false;
    std::unordered_map<Key, Value, Hash> m_map;
};

struct ProviderUsageKeyHash {
    std::size_t operator()(const std::pair<AppType, std::string>& key) const noexcept {
        return std::hash<std::string>{}(key.second) * 31 + static_cast<std::size_t>(key.first);
    }
};

class UsageCache {
  public:
    using SubscriptionMap = UsageCacheMap<AppType, SubscriptionQuota>;
    using QuotaMap = UsageCacheMap<std::string, SubscriptionQuota>;
    using ProviderKey = std::pair<AppType, std::string>;
    using ProviderUsageMap = UsageCacheMap<ProviderKey, UsageQueryResult, ProviderUsageKeyHash>;

    void store_subscription_quota(AppType app, SubscriptionQuota quota) {
        m_subscription_quotas.store(app, std::move(quota));
    }
    void store_codex_account_quota(std::string account_id, SubscriptionQuota quota) {
        m_codex_account_quotas.store(std::move(account_id), std::move(quota));
    }
    void store_claude_account_quota(std::string account_id, SubscriptionQuota quota) {
        m_claude_account_quotas.store(std::move(account_id), std::move(quota));
    }
    void store_provider_usage(AppType app, std::string provider_id, UsageQueryResult result) {
        m_provider_usage.store({app, std::move(provider_id)}, std::move(result));
    }

    // A copy of the cached answer; none when there is none (or the map is broken).
    std::optional<UsageQueryResult> provider_usage(AppType app, std::string_view provider_id) const {
        return m_provider_usage.read({app, std::string(provider_id)}, [](const UsageQueryResult& r) { return r; });
    }

    template <class F> auto read_subscription_quota(AppType app, F&& f) const {
        return m_subscription_quotas.read(app, std::forward<F>(f));
    }
    template <class F> auto read_codex_account_quota(std::string_view account_id, F&& f) const {
        return m_codex_account_quotas.read(std::string(account_id), std::forward<F>(f));
    }
    template <class F> auto read_claude_account_quota(std::string_view account_id, F&& f) const {
        return m_claude_account_quotas.read(std::string(account_id), std::forward<F>(f));
    }

    void remove_provider_usage(AppType app, std::string_view provider_id) {
        m_provider_usage.remove({app, std::string(provider_id)});
    }
    void remove_subscription_quota(AppType app) { m_subscription_quotas.remove(app); }

    // Each map on its own, in this order; an entry stored into a map already cleared stays.
    void clear() {
        m_subscription_quotas.clear();
        m_provider_usage.clear();
        m_codex_account_quotas.clear();
        m_claude_account_quotas.clear();
    }

  private:
    // Tests reach the map itself, to break one.
    friend struct UsageCacheTestAccess;

    SubscriptionMap m_subscription_quotas;
    QuotaMap m_codex_account_quotas;
    QuotaMap m_claude_account_quotas;
    ProviderUsageMap m_provider_usage;
};

inline void store_subscription_quota_cache(UsageCache& cache, AppType app, SubscriptionQuota quota) {
    cache.store_subscription_quota(app, std::move(quota));
}
inline void store_codex_account_quota_cache(UsageCache& cache, std::string account_id, SubscriptionQuota quota) {
    cache.store_codex_account_quota(std::move(account_id), std::move(quota));
}
inline void store_claude_account_quota_cache(UsageCache& cache, std::string account_id, SubscriptionQuota quota) {
    cache.store_claude_account_quota(std::move(account_id), std::move(quota));
}
inline void store_provider_usage_cache(UsageCache& cache, AppType app, std::string provider_id,
                                       UsageQueryResult result) {
    cache.store_provider_usage(app, std::move(provider_id), std::move(result));
}
inline void clear_usage_cache(UsageCache& cache) { cache.clear(); }

} // namespace quvix::app
