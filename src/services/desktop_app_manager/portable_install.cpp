/*
 * Installs a staged portable build through the engine while a step callback writes an install
 * transaction and marks the operation lock, so that a failure can be judged by how far the files
 * had moved. The transaction opens before the old files move and is closed on rollback or
 * finalized after success. Provenance is recorded last, from what is found on disk.
 */
#include "services/desktop_app_manager/portable_install.h"

#include "services/desktop_app_manager/install_tx.h"
#include "services/desktop_app_manager/operation_lock.h"
#include "services/desktop_app_manager/provenance.h"
#include "services/desktop_app_manager/win_flows.h"

namespace quvix::services::desktop_app_manager {

ManagerResult<JournaledPortableInstall>
install_portable_journaled(WindowsEngine& engine, const std::filesystem::path& staged,
                           const std::filesystem::path& install_root, std::optional<SelfUpdatePolicyTransition> policy,
                           OperationLock* lock, const std::string& token, bool was_running,
                           const std::optional<std::string>& replaced_path, const std::function<void()>& on_completed) {
    // Declared outside the callback because its record must survive from one step to the next; it
    // is filled at BeforeMoveOld.
    InstallTransactionGuard guard;
    auto journal_portable_install_step = [&](const PortableInstallEvent& event) -> std::expected<void, std::string> {
        auto step = [&](InstallTransactionStep s) -> std::expected<void, std::string> {
            auto& tx = guard.record();
            // No transaction has been opened yet, so there is no step to store and the engine may
            // go on.
            if (!tx) return {};
            if (auto r = set_install_transaction_step(*tx, s); !r) return std::unexpected(r.error().display());
            return {};
        };
        switch (event.step) {
        case PortableInstallStep::BeforeMoveOld: {
            auto tx =
                begin_install_transaction(InstallTransactionKind::WindowsPortable, event.install_root,
                                          event.staged_path, event.rollback_place, event.had_previous, std::nullopt);
            if (!tx) return std::unexpected(tx.error().display());
            // Stored in the guard first, since recording the policy works on the guard's
            // transaction.
            guard.record() = std::move(*tx);
            if (policy)
                if (auto r =
                        record_install_transaction_policy(guard, policy->previous_disabled, policy->requested_disabled);
                    !r)
                    return std::unexpected(r.error().display());
            return {};
        }
        case PortableInstallStep::AfterMoveOld:
            // The mutation begins with the first real move: the old files when had_previous is
            // true, otherwise the new ones at AfterMoveNew. Marking before the step is stored
            // means a failed write still counts as mutated.
            if (lock && event.had_previous)
                log_refused_operation_evidence(lock->mark_operation_mutation_started(token));
            return step(InstallTransactionStep::OldMoved);
        case PortableInstallStep::OnMoveNew:
            return {};
        case PortableInstallStep::AfterMoveNew:
            if (lock && !event.had_previous)
                log_refused_operation_evidence(lock->mark_operation_mutation_started(token));
            return step(InstallTransactionStep::NewInstalled);
        case PortableInstallStep::RollbackIntent:
            return step(InstallTransactionStep::RollingBack);
        case PortableInstallStep::RollbackEvidence:
            // The lock learns of the rollback after the transaction has closed; if closing fails,
            // the outcome stays outcome-unknown.
            if (auto r = close_rolled_back_install_transaction(guard); !r) return std::unexpected(r.error().display());
            if (lock) log_refused_operation_evidence(lock->mark_operation_rolled_back(token));
            return {};
        }
        return {};
    };
    auto installed =
        engine.install_portable_codex_from_msix(staged, install_root, was_running, journal_portable_install_step);
    if (!installed) return std::unexpected(ManagerError::engine(installed.error()));
    // The finalize result travels in the returned record instead of turning a finished install
    // into an error, and on_completed runs either way.
    JournaledPortableInstall out{std::move(*installed), std::nullopt, finalize_install_transaction(guard),
                                 std::nullopt};
    if (on_completed) on_completed();
    out.installed = engine.inspect_codex_install_dir(install_root);
    // If inspection finds no install, the call still succeeds, with installed empty and no
    // provenance recorded.
    if (out.installed)
        out.recorded = record_windows_provenance(engine, replaced_path, *out.installed, "manager-installed-portable");
    return out;
}

} // namespace quvix::services::desktop_app_manager
