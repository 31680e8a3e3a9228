#pragma once
// MSIX policy transactions: a self-update policy change carried by an MSIX deployment is
// journaled before the deployment (msix-policy-transactions/<id>.json) and settled after it;
// a file a crash left behind is settled at the next start, so the policy is never left
// half-changed and the next deployment is not refused forever.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/desktop_app_manager/manager_error.h"
#include "services/desktop_app_manager/self_update_policy.h"

namespace quvix::services::desktop_app_manager {

class WindowsEngine;

struct MsixPolicyTransaction {
    std::uint32_t schema_version = 1;
    std::string id;
    std::string target_package_full_name;
    SelfUpdatePolicyTransition transition;
    std::uint64_t started_unix = 0;
};

class MsixPolicyTransactionGuard {
  public:
    explicit MsixPolicyTransactionGuard(MsixPolicyTransaction tx) : m_tx(std::move(tx)) {}
    MsixPolicyTransactionGuard(MsixPolicyTransactionGuard&& other) noexcept : m_tx(std::exchange(other.m_tx, {})) {}
    MsixPolicyTransactionGuard(const MsixPolicyTransactionGuard&) = delete;
    MsixPolicyTransactionGuard& operator=(const MsixPolicyTransactionGuard&) = delete;
    MsixPolicyTransactionGuard& operator=(MsixPolicyTransactionGuard&&) = delete;
    ~MsixPolicyTransactionGuard();
    std::optional<MsixPolicyTransaction> take() { return std::exchange(m_tx, std::nullopt); }

  private:
    std::optional<MsixPolicyTransaction> m_tx;
};

std::optional<std::filesystem::path> msix_policy_transaction_dir();
// `<id>.json` in that folder; none without a data folder.
std::optional<std::filesystem::path> msix_policy_transaction_path(std::string_view id);
ManagerResult<MsixPolicyTransactionGuard>
begin_msix_policy_transaction(std::string_view target_full_name, bool previous_disabled, bool requested_disabled);
std::vector<std::string> commit_msix_policy_transaction(MsixPolicyTransactionGuard& guard);
std::vector<std::string> roll_back_msix_policy_transaction(MsixPolicyTransactionGuard& guard);

struct MsixPolicyRecoverySummary {
    std::uint64_t scanned = 0, committed = 0, rolled_back = 0, failed = 0;
};
// At start: each pending file is settled. The requested policy stays only when the engine
// proves the target package is the registered one; otherwise (no engine, no answer, another
// package) the previous policy is put back. A record that holds no transaction is kept beside
// it as "<name>.invalid", so it no longer refuses the next begin.
MsixPolicyRecoverySummary recover_msix_policy_transactions(WindowsEngine* engine);

} // namespace quvix::services::desktop_app_manager
