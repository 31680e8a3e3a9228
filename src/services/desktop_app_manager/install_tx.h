#pragma once
// The install transaction journal (install-transactions/<id>.json) and its recovery at start.
//
// Invariants:
//  1. The record is written before the first move on disk and after every step, so a kill at
//     any point leaves a record that names how far the install got.
//  2. Recovery ends every record before or after the install (or keeps it as needs-manual),
//     never half-way, and it deletes a tree only when the record's paths are provably the
//     manager's own (the install root or a managed install, outside protected places, with the
//     rollback and staging names the manager gives beside it, and no link on the way).
//
// Steps: prepared → old-moved → new-installed → completed; any of the first three →
// rolling-back → rolled-back; recovery may write needs-manual.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "services/desktop_app_manager/manager_error.h"
#include "services/desktop_app_manager/self_update_policy.h"

namespace quvix::services::desktop_app_manager {

class OperationLock;

enum class InstallTransactionKind : std::uint8_t { MacosSwap, WindowsPortable };
enum class InstallTransactionStep : std::uint8_t {
    Prepared,
    OldMoved,
    NewInstalled,
    RollingBack,
    Completed,
    RolledBack,
    NeedsManual
};
std::string_view install_step_name(InstallTransactionStep step);

struct InstallTransaction {
    std::uint32_t schema_version = 1;
    std::string id;
    InstallTransactionKind kind = InstallTransactionKind::WindowsPortable;
    InstallTransactionStep step = InstallTransactionStep::Prepared;
    std::string install_path;
    std::string new_path;
    std::string backup_path;
    bool had_previous = false;
    std::optional<bool> was_running;
    std::optional<SelfUpdatePolicyTransition> self_update_policy;
    std::uint64_t started_unix = 0;
    std::uint64_t updated_unix = 0;
    std::vector<std::string> notes;
    bool operator==(const InstallTransaction&) const = default;
};

Json install_transaction_json(const InstallTransaction& tx);
std::expected<InstallTransaction, std::string> read_install_transaction_json(const Json& v);

std::optional<std::filesystem::path> install_transactions_dir();
std::optional<std::filesystem::path> install_transaction_log_path(std::string_view id);
ManagerResult<void> write_install_transaction(const InstallTransaction& tx);
ManagerResult<InstallTransaction> read_install_transaction(const std::filesystem::path& file);
ManagerResult<void> clear_install_transaction(const InstallTransaction& tx);
ManagerResult<InstallTransaction> begin_install_transaction(InstallTransactionKind kind, std::string install_path,
                                                            std::string new_path, std::string backup_path,
                                                            bool had_previous, std::optional<bool> was_running);
ManagerResult<void> set_install_transaction_step(InstallTransaction& tx, InstallTransactionStep step);
ManagerResult<void> complete_install_transaction(InstallTransaction tx);

// The live install's holder; releasing it while it still holds a record applies the release
// rule (an untouched prepared record is removed, anything else is left for recovery).
class InstallTransactionGuard {
  public:
    InstallTransactionGuard() = default;
    explicit InstallTransactionGuard(InstallTransaction tx) : m_tx(std::move(tx)) {}
    InstallTransactionGuard(const InstallTransactionGuard&) = delete;
    InstallTransactionGuard& operator=(const InstallTransactionGuard&) = delete;
    ~InstallTransactionGuard();
    std::optional<InstallTransaction>& record() { return m_tx; }
    std::optional<InstallTransaction> take() { return std::exchange(m_tx, std::nullopt); }

  private:
    std::optional<InstallTransaction> m_tx;
};
ManagerResult<void> record_install_transaction_policy(InstallTransactionGuard& guard, bool previous_disabled,
                                                      bool requested_disabled);
ManagerResult<void> close_rolled_back_install_transaction(InstallTransactionGuard& guard);
std::vector<std::string> finalize_install_transaction(InstallTransactionGuard& guard);

struct InstallRecoverySummary {
    std::uint64_t scanned = 0, continued = 0, rolled_back = 0, completed = 0, cleared = 0, kept_manual = 0, failed = 0;
    bool operator==(const InstallRecoverySummary&) const = default;
};
// {scanned, rolledBack, completed, failed, manual}
Json recovery_summary_json(const InstallRecoverySummary& summary);

// Which install paths the manager may delete trees under: the install root of its settings
// and its managed installs. Given by the caller so that tests can name their own.
using ManagedPathProbe = std::function<bool(std::string_view install_path)>;
ManagedPathProbe default_managed_path_probe();

InstallRecoverySummary
recover_install_transactions(OperationLock& lock,
                             const ManagedPathProbe& is_manager_path = default_managed_path_probe());

// The rollback place and staging folder the portable install gives an install root.
std::filesystem::path portable_rollback_path(const std::filesystem::path& install_root, std::string_view install_id);
std::filesystem::path portable_staging_path(const std::filesystem::path& install_root, std::string_view install_id);

} // namespace quvix::services::desktop_app_manager
