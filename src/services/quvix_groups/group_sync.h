#pragma once
// Group sync: the account's groups turned into providers of one client or of every client a
// group can be written into, all served by this device's key of each client; group providers
// of this installation whose group is gone are removed, and a group client's files are pointed
// at the group its device key is in.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "services/quvix_console/session_store.h"

namespace quvix::services::quvix_groups {

// The body of one sync, the arguments already checked.
Result<Json> run_quvix_group_sync(const quvix_console::StoredQuvixSession& session, const app::AppState& state,
                                  const std::vector<std::string>& apps, bool refresh_models);
// sync_quvix_account_groups: `appId` a client key or "all"; the outcome of an identical
// request is served for 30 s (60 s for an error text).
Result<Json> sync_quvix_account_groups(const app::AppState& state, std::string_view app_id, bool refresh_models);

namespace detail {
// The outcomes served again, by request; operation_lock_testing.h forgets them.
struct SyncOutcome {
    std::chrono::steady_clock::time_point at;
    Result<Json> outcome;
};
std::mutex& sync_results_mutex();
std::map<std::string, SyncOutcome>& sync_results();
} // namespace detail

} // namespace quvix::services::quvix_groups
