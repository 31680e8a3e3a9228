/*
 * Keeps a JSON record of an install swap on disk, so that an interrupted swap can be finished or
 * undone later. A swap starts by writing the record, saves it again at each step change, and ends
 * by deleting it. Recovery holds the Install operation guard while it goes through the records:
 * decide picks an action from the saved step and from which of the three paths exist,
 * foreign_paths_reason can turn that action into a manual case, and run_action carries it out.
 * When an action fails, the loop goes on with the next record.
 */
#include "services/desktop_app_manager/install_tx.h"

#include <array>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "config/atomic_write.h"
#include "config/json_value_file.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/fs.h"
#include "services/desktop_app_manager/install_location.h"
#include "services/desktop_app_manager/manager_paths.h"
#include "services/desktop_app_manager/manager_settings.h"
#include "services/desktop_app_manager/manager_store.h"
#include "services/desktop_app_manager/operation_lock.h"
#include "services/desktop_app_manager/provenance.h"

namespace quvix::services::desktop_app_manager {
namespace {

constexpr std::string_view kInstallTxLog = "codex_manager_core::app::install_tx";
// This name and the rollback prefix below are used twice: the portable_*_path functions build
// paths from them, and foreign_paths_reason accepts only paths that carry them. If they change,
// pending records written with the old names end up as manual cases.
constexpr std::string_view kStagingFolder = ".didev-uda-zarovid-staging";
constexpr std::string_view kRollbackPrefix = "Codex.rollback-";
auto tx_log() { return core::log::log_target(kInstallTxLog); }

// Indexed by the step's integer value, so the order must follow InstallTransactionStep. The same
// texts are written to the records and read back through step_codec, so renaming one makes
// existing records with the old text unreadable.
constexpr std::array<std::string_view, 7> kStepNames = {"prepared",  "old-moved",   "new-installed", "rolling-back",
                                                        "completed", "rolled-back", "needs-manual"};
// Indexed by the kind's integer value, for writing records and logging. Reading goes through
// kind_codec, which spells the names out again, so the two lists have to stay the same.
constexpr std::array<std::string_view, 2> kKindNames = {"macos-swap", "windows-portable"};

// Follows links, so a link whose target is gone counts as missing. A status error counts as
// missing too, which means recovery sees "not there" for a path it cannot look at.
bool path_exists_following(const std::string& path) {
    std::error_code ec;
    auto st = std::filesystem::status(core::text::path_from_text(path), ec);
    return !ec && st.type() != std::filesystem::file_type::not_found;
}

// Removes a tree the recovery has proven to be its own; failures are ignored.
void remove_owned_path(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p(core::text::path_from_text(path));
    // Asks about the entry itself rather than its target, as the symlink test below needs; the
    // following lookup of path_exists_following would report the target's type instead.
    auto st = platform::entry_status(p, ec);
    if (ec || st.type() == std::filesystem::file_type::not_found) return;
    if (st.type() == std::filesystem::file_type::symlink) return; // never through a link
    // A junction inside the tree is removed itself, never entered (the standard library follows
    // them on Windows).
    ec = platform::remove_tree_not_following_links(p);
}

ManagerError tx_error(std::string text) { return ManagerError::internal(std::move(text)); }

// The id names the record's own file in the folder, which recovery rewrites and removes: a
// record naming another file (a separator, a drive, "." or "..") would let it write or delete
// outside the folder, so such a record is not read.
bool is_record_file_id(std::string_view id) {
    // The explicit length 4 keeps the NUL in the set of refused characters; built from the literal
    // alone, the view would end after the colon. So "a/b", "C:x" and ".." are refused, while a
    // plain "ab-12" passes.
    return !id.empty() && id != "." && id != ".." &&
           id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// What recovery can do with one record. ClearLog, FinishRollback and KeepManual leave the install,
// backup and staged trees alone; the other three rename or remove trees and therefore pass through
// foreign_paths_reason first.
enum class InstallRecoveryAction : std::uint8_t {
    ClearLog,
    ContinueInstall,
    Rollback,
    FinishRollback,
    Complete,
    KeepManual
};
// The reason is filled only for KeepManual, where it goes into the record's notes and the error
// log; the other actions carry an empty one.
struct RecoveryDecision {
    InstallRecoveryAction action;
    std::string reason;
};

// Used for the log line only. The array is indexed by the enum's value, so a new action needs its
// name at the same position.
std::string_view action_name(InstallRecoveryAction action) {
    static constexpr std::string_view names[] = {"ClearLog",       "ContinueInstall", "Rollback",
                                                 "FinishRollback", "Complete",        "KeepManual"};
    return names[static_cast<int>(action)];
}

RecoveryDecision keep(std::string reason) { return {InstallRecoveryAction::KeepManual, std::move(reason)}; }

// Chooses the action from the saved step and from whether the install (i), backup (b) and staged
// new tree (n) exist; it touches nothing itself. Example: old-moved with i=false, b=true, n=true
// gives ContinueInstall, as the new tree only has to be renamed into place; with n=false it gives
// Rollback, as only the old version is left.
RecoveryDecision decide(const InstallTransaction& tx, bool i, bool b, bool n) {
    using S = InstallTransactionStep;
    using A = InstallRecoveryAction;
    // With no earlier version there is no backup to put back, so only the install path matters: if
    // it exists, Rollback removes it, otherwise only the policy and the record are left to settle.
    if (tx.step == S::RollingBack && !tx.had_previous) return {i ? A::Rollback : A::FinishRollback, {}};
    // Only a prepared fresh install is judged by its own rows; an old-moved one goes by the
    // general table whatever it had before, and a staged tree with nothing else is left to the
    // user rather than guessed about.
    if (tx.step == S::Prepared && !tx.had_previous) {
        // The staged tree was renamed into place but the step had not been saved yet: the install
        // is there and the staged tree is gone, so it counts as completed.
        if (i && !b && !n) return {A::Complete, {}};
        // The new tree is still staged and nothing reached the install path, so dropping the
        // record is enough. ClearLog does not remove the staged tree.
        if (!i && !b && n) return {A::ClearLog, {}};
        return keep("fresh-install prepared state is ambiguous");
    }
    switch (tx.step) {
    case S::Prepared:
        // An install still in its place while the step is prepared is taken as the old version not
        // having been moved, so the record is dropped and nothing is put back.
        if (i) return {A::ClearLog, {}};
        if (b) return {n ? A::ContinueInstall : A::Rollback, {}};
        return keep(n ? "prepared log but install missing, backup missing; staged new retained"
                      : "prepared log but install/backup/new all missing");
    case S::OldMoved:
        // The old version had been moved aside, so whatever now stands at the install path is
        // taken as the new one, even though the new-installed step was never saved.
        if (i) return {A::Complete, {}};
        if (b) return {n ? A::ContinueInstall : A::Rollback, {}};
        return keep(n ? "old moved aside but backup missing; staged new retained"
                      : "install, backup, and staged new all missing after old-moved");
    // The staged tree is not consulted here, as it should already have become the install. With
    // the install missing, the backup is the only version to return to.
    case S::NewInstalled:
        if (i) return {A::Complete, {}};
        if (b) return {A::Rollback, {}};
        return keep("new was installed but install path missing and no backup");
    case S::RollingBack:
        // The backup is tested before the install, the reverse of the steps above. While the
        // backup exists the old version has not been renamed back, so a tree at the install path
        // is still the one to be undone; once the backup is gone, the install is the restored old
        // version.
        if (b) return {A::Rollback, {}};
        if (i) return {A::FinishRollback, {}};
        return keep("rollback was started but install and backup are both missing");
    default:
        // Reached for needs-manual in recovery, since completed and rolled-back records are
        // handled before decide is called. A record marked manual therefore stays manual on later
        // runs, whatever the disk looks like.
        return keep("previous recovery already marked needs-manual");
    }
}

// The safe form of recovery's deletions: the record names paths the manager itself gives.
std::optional<std::string> foreign_paths_reason(const InstallTransaction& tx, const ManagedPathProbe& is_manager_path) {
    const std::filesystem::path install(core::text::path_from_text(tx.install_path));
    if (!install.is_absolute() || is_protected_location(install) || !path_free_of_links(install) ||
        !is_manager_path(tx.install_path))
        return "install path is not the manager's install root or a managed install";
    const auto parent = install.parent_path();
    const std::filesystem::path backup(core::text::path_from_text(tx.backup_path));
    if (backup.parent_path() != parent || !core::text::path_to_utf8(backup.filename()).starts_with(kRollbackPrefix) ||
        !path_free_of_links(backup))
        return "backup path is not the manager's rollback place beside the install";
    const std::filesystem::path staged(core::text::path_from_text(tx.new_path));
    // A staged path outside the install's parent gives a relative path that is empty or begins
    // with "..", so the test of the first component already refuses it.
    auto relative = staged.lexically_relative(parent);
    auto it = relative.begin();
    if (relative.empty() || it == relative.end() || *it != core::text::path_from_text(kStagingFolder) ||
        ++it == relative.end() || !core::text::path_to_utf8(*it).starts_with("portable-") ||
        !path_free_of_links(staged))
        return "staged path is not the manager's staging folder beside the install";
    // The comparison above is lexical and keeps inner dots: portable-1/../../other starts with the
    // right two components yet leads out of the staging folder. Hence every component is looked
    // at.
    for (const auto& part : relative)
        if (part == "..") return "staged path is not the manager's staging folder beside the install";
    return std::nullopt;
}

// ContinueInstall counts as deleting because it removes the backup once the new tree is in place.
bool action_deletes(InstallRecoveryAction action) {
    return action == InstallRecoveryAction::Rollback || action == InstallRecoveryAction::Complete ||
           action == InstallRecoveryAction::ContinueInstall;
}

// Puts back the self-update setting from before the install. A record without a policy transition
// succeeds without changing anything; apply_requested_policy below treats that case the same way.
ManagerResult<void> set_previous_policy(const InstallTransaction& tx) {
    if (!tx.self_update_policy) return {};
    return apply_codex_self_update_policy(tx.self_update_policy->previous_disabled);
}

ManagerResult<void> apply_requested_policy(const InstallTransaction& tx) {
    if (!tx.self_update_policy) return {};
    return apply_codex_self_update_policy(tx.self_update_policy->requested_disabled);
}

// Returns the error of a failed step from the enclosing function. The do/while form makes it one
// statement, so it can stand under an if without braces, as the Rollback case does.
#define TRY_MANAGER(expr)                                                                                              \
    do {                                                                                                               \
        if (auto r_ = (expr); !r_) return std::unexpected(r_.error());                                                 \
    } while (0)

// Carries out the decision and stops at the first reported error, with the record still on disk in
// its last saved step, so that the next recovery decides again from there. Failed removals are not
// reported by remove_owned_path and do not stop it.
ManagerResult<void> run_action(InstallTransaction& tx, const RecoveryDecision& decision) {
    using A = InstallRecoveryAction;
    std::error_code ec;
    switch (decision.action) {
    case A::ClearLog:
        // The policy goes first: if setting it fails, the record remains and the next run tries
        // again. Clearing first would lose the previous value.
        TRY_MANAGER(set_previous_policy(tx));
        return clear_install_transaction(tx);
    case A::ContinueInstall:
        // The system's own code and words on failure: the standard library's rename on Windows
        // reports every failure but a refused access as "Input/output error".
        ec =
            platform::rename_path(core::text::path_from_text(tx.new_path), core::text::path_from_text(tx.install_path));
        if (ec)
            return std::unexpected(tx_error("recovery continue rename failed: " + IoError::from_error_code(ec).text()));
        // Saved before the backup is removed. If the run is cut off between the two, the next one
        // finds new-installed with an install present and takes the Complete path, which removes
        // the backup.
        TRY_MANAGER(set_install_transaction_step(tx, InstallTransactionStep::NewInstalled));
        remove_owned_path(tx.backup_path);
        return complete_install_transaction(tx);
    case A::Rollback:
        // Rolling-back has to be on disk before the trees change. Suppose the step stayed at
        // new-installed and the run was cut off after the backup was renamed back: the next
        // recovery would see an install, choose Complete and apply the policy meant for the new
        // version to the old one.
        if (tx.step != InstallTransactionStep::RollingBack)
            TRY_MANAGER(set_install_transaction_step(tx, InstallTransactionStep::RollingBack));
        TRY_MANAGER(set_previous_policy(tx));
        // The install path has to be free before the backup can be renamed onto it. Without a
        // previous version this removal is the whole rollback.
        remove_owned_path(tx.install_path);
        if (tx.had_previous) {
            ec = platform::rename_path(core::text::path_from_text(tx.backup_path),
                                       core::text::path_from_text(tx.install_path));
            if (ec)
                return std::unexpected(
                    tx_error("recovery rollback rename failed: " + IoError::from_error_code(ec).text()));
        }
        TRY_MANAGER(set_install_transaction_step(tx, InstallTransactionStep::RolledBack));
        return clear_install_transaction(tx);
    case A::FinishRollback:
        TRY_MANAGER(set_previous_policy(tx));
        TRY_MANAGER(set_install_transaction_step(tx, InstallTransactionStep::RolledBack));
        return clear_install_transaction(tx);
    case A::Complete:
        // Both leftovers go before the record does, because the record is what names them. A
        // failed removal does not hold up completion.
        remove_owned_path(tx.backup_path);
        remove_owned_path(tx.new_path);
        return complete_install_transaction(tx);
    case A::KeepManual:
        // Only the record changes here; all trees stay for the user to sort out. Success is
        // returned so that the caller counts the record as kept manual and not as failed.
        tx.step = InstallTransactionStep::NeedsManual;
        tx.updated_unix = unix_now_seconds();
        tx.notes.push_back(decision.reason);
        TRY_MANAGER(write_install_transaction(tx));
        tx_log()->error("install transaction needs manual recovery id={} reason={} install={} backup={} new={}", tx.id,
                        decision.reason, tx.install_path, tx.backup_path, tx.new_path);
        return {};
    }
    return {};
}

} // namespace

std::string_view install_step_name(InstallTransactionStep step) { return kStepNames[static_cast<int>(step)]; }

namespace {

const core::codec::EnumCodec<InstallTransactionKind>& kind_codec() {
    static const core::codec::EnumCodec<InstallTransactionKind> c(
        {{InstallTransactionKind::MacosSwap, "macos-swap", {}},
         {InstallTransactionKind::WindowsPortable, "windows-portable", {}}});
    return c;
}

const core::codec::EnumCodec<InstallTransactionStep>& step_codec() {
    // Built from kStepNames, so reading and writing share one list and the position in it gives
    // the enum value.
    static const core::codec::EnumCodec<InstallTransactionStep> c = [] {
        std::vector<core::codec::EnumName<InstallTransactionStep>> names;
        for (std::size_t i = 0; i < kStepNames.size(); ++i)
            names.push_back({static_cast<InstallTransactionStep>(i), kStepNames[i], {}});
        return core::codec::EnumCodec<InstallTransactionStep>(std::move(names));
    }();
    return c;
}

// The thirteen values in their order, as an object or as an array (missing trailing values
// take their defaults; the required ones are errors); only `wasRunning` and
// `selfUpdatePolicy` may be null.
const core::codec::RecordCodec<InstallTransaction>& install_tx_codec() {
    // Kind and step use custom fields because they are stored as names: the reader passes the enum
    // codec's error through, and the writer looks the text up by enum value. Member order here is
    // the array order, so a new member belongs at the end, with a default, if older array records
    // are to stay readable.
    static const core::codec::RecordCodec<InstallTransaction> codec = [] {
        using R = InstallTransaction;
        using core::codec::Presence;
        core::codec::RecordCodec<R> c("InstallTransaction");
        c.defaulted("schemaVersion", &R::schema_version, std::uint32_t{1})
            .required("id", &R::id)
            .custom(
                "kind", Presence::Required,
                [](R& r, const Json& v) -> std::optional<core::codec::ReadError> {
                    auto read = kind_codec().read(v);
                    if (!read) return std::move(read).error();
                    r.kind = *read;
                    return std::nullopt;
                },
                [](const R& r) -> std::optional<Json> { return Json(kKindNames[static_cast<int>(r.kind)]); })
            .custom(
                "step", Presence::Required,
                [](R& r, const Json& v) -> std::optional<core::codec::ReadError> {
                    auto read = step_codec().read(v);
                    if (!read) return std::move(read).error();
                    r.step = *read;
                    return std::nullopt;
                },
                [](const R& r) -> std::optional<Json> { return Json(install_step_name(r.step)); })
            .required("installPath", &R::install_path)
            .required("newPath", &R::new_path)
            .required("backupPath", &R::backup_path)
            .required("hadPrevious", &R::had_previous)
            .optional_defaulted("wasRunning", &R::was_running)
            .optional_defaulted("selfUpdatePolicy", &R::self_update_policy)
            .required("startedUnix", &R::started_unix)
            .required("updatedUnix", &R::updated_unix)
            .defaulted("notes", &R::notes);
        return c;
    }();
    return codec;
}

} // namespace

Json install_transaction_json(const InstallTransaction& tx) { return install_tx_codec().write(tx); }

std::expected<InstallTransaction, std::string> read_install_transaction_json(const Json& v) {
    auto read = install_tx_codec().read(v);
    if (!read) return std::unexpected(read.error().message);
    return std::move(*read);
}

std::optional<std::filesystem::path> install_transactions_dir() {
    auto dir = manager_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "install-transactions";
}

// The id goes into the file name unchanged, "ab-12" becoming ab-12.json. For a record from disk
// read_install_transaction has checked it, and begin_install_transaction generates a new one.
std::optional<std::filesystem::path> install_transaction_log_path(std::string_view id) {
    auto dir = install_transactions_dir();
    if (!dir) return std::nullopt;
    return *dir / core::text::path_from_text((std::string(id) + ".json"));
}

ManagerResult<void> write_install_transaction(const InstallTransaction& tx) {
    auto path = install_transaction_log_path(tx.id);
    if (!path) return std::unexpected(tx_error("无法定位 install-transactions 数据目录"));
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(tx_error("创建事务日志目录失败: " + IoError::from_error_code(ec).text()));
    // A path that is not UTF-8 cannot be written as JSON. The message carries the JSON
    // writer's own words, not the wrapper's "JSON 序列化失败" on top of them.
    auto bytes = config::to_pretty_json_unsorted(install_transaction_json(tx));
    if (!bytes) return std::unexpected(tx_error("序列化事务日志失败: " + json_writer_text(bytes.error())));
    auto written = atomic_write_with_backup(*path, *bytes);
    if (!written) return std::unexpected(tx_error("写入事务日志失败: " + written.error().display()));
    return {};
}

ManagerResult<InstallTransaction> read_install_transaction(const std::filesystem::path& file) {
    auto text = config::read_file_bounded(file, kMaxManagerFileBytes);
    if (!text) return std::unexpected(tx_error("读取事务日志失败: " + system_text(text.error())));
    // Read from the text, so that a key written twice refuses the record like a wrong type does.
    // A key the record does not know is skipped whatever it holds (a newer manager's number
    // beyond a double, a text with a lone surrogate escape): only the keys read are judged.
    auto tx = core::codec::read_from_text_skipping_any_value<InstallTransaction>(
        *text, [](const Json& v) { return install_tx_codec().read(v); });
    if (!tx) return std::unexpected(tx_error("解析事务日志失败: " + tx.error().text()));
    // Checked here, before any caller can use the record, since writing and clearing both build
    // their path from this id.
    if (!is_record_file_id(tx->id))
        return std::unexpected(tx_error("解析事务日志失败: id is not a file name inside install-transactions: " +
                                        core::text::to_valid_utf8(tx->id)));
    return std::move(*tx);
}

ManagerResult<void> clear_install_transaction(const InstallTransaction& tx) {
    auto path = install_transaction_log_path(tx.id);
    if (!path) return std::unexpected(tx_error("无法定位 install-transactions 数据目录"));
    // The record's file alone: a folder standing under its name is not ours to take away (the
    // library's remove would delete an empty one), and is refused with the system's reason.
    if (auto removed = platform::remove_file(*path); !removed)
        return std::unexpected(tx_error(
            fmt::format("删除事务日志失败（{}）: {}", core::text::path_to_utf8(*path), system_text(removed.error()))));
    return {};
}

// Returns a transaction only once its record is on disk; on an error the caller has nothing for
// recovery to work from and should not start moving trees. The step is not set here, so it is the
// default of InstallTransaction.
ManagerResult<InstallTransaction> begin_install_transaction(InstallTransactionKind kind, std::string install_path,
                                                            std::string new_path, std::string backup_path,
                                                            bool had_previous, std::optional<bool> was_running) {
    InstallTransaction tx;
    tx.id = manager_new_uuid();
    tx.kind = kind;
    tx.install_path = std::move(install_path);
    tx.new_path = std::move(new_path);
    tx.backup_path = std::move(backup_path);
    tx.had_previous = had_previous;
    tx.was_running = was_running;
    tx.started_unix = tx.updated_unix = unix_now_seconds();
    TRY_MANAGER(write_install_transaction(tx));
    tx_log()->info("install transaction prepared id={} kind={} install={}", tx.id, kKindNames[static_cast<int>(kind)],
                   tx.install_path);
    return tx;
}

// Changes the step in memory before writing, so after a failed write the caller's object is ahead
// of the file. Recovery goes by the file.
ManagerResult<void> set_install_transaction_step(InstallTransaction& tx, InstallTransactionStep step) {
    tx.step = step;
    tx.updated_unix = unix_now_seconds();
    TRY_MANAGER(write_install_transaction(tx));
    tx_log()->info("install transaction step id={} step={}", tx.id, install_step_name(step));
    return {};
}

// Writes completed, then applies the policy, then deletes the record. If the policy fails, the
// completed record stays, and recovery applies the requested policy again without looking at the
// trees.
ManagerResult<void> complete_install_transaction(InstallTransaction tx) {
    tx.step = InstallTransactionStep::Completed;
    tx.updated_unix = unix_now_seconds();
    TRY_MANAGER(write_install_transaction(tx));
    TRY_MANAGER(apply_requested_policy(tx));
    return clear_install_transaction(tx);
}

// Stores both values, so that recovery can go either way: the previous one for a rollback, the
// requested one for a completed install. Once a policy is recorded, the guard's destructor no
// longer discards a prepared record. Without a record in the guard this does nothing.
ManagerResult<void> record_install_transaction_policy(InstallTransactionGuard& guard, bool previous_disabled,
                                                      bool requested_disabled) {
    auto& tx = guard.record();
    if (!tx) return {};
    tx->self_update_policy = SelfUpdatePolicyTransition{previous_disabled, requested_disabled};
    tx->updated_unix = unix_now_seconds();
    return write_install_transaction(*tx);
}

// For a caller that has already put the old version back, as no tree is touched here. The step is
// saved before the policy is restored, so after a failure in between recovery finds rolled-back
// and restores the previous policy itself.
ManagerResult<void> close_rolled_back_install_transaction(InstallTransactionGuard& guard) {
    auto tx = guard.take();
    if (!tx) return {};
    TRY_MANAGER(set_install_transaction_step(*tx, InstallTransactionStep::RolledBack));
    TRY_MANAGER(set_previous_policy(*tx));
    return clear_install_transaction(*tx);
}

// Reports problems as warnings rather than as an error, because the application is already
// installed. At most two come back: a failed write followed by a failed policy. After a failed
// write alone the policy is still applied, but the file keeps its earlier step for recovery to
// judge.
std::vector<std::string> finalize_install_transaction(InstallTransactionGuard& guard) {
    std::vector<std::string> warnings;
    auto tx = guard.take();
    if (!tx) return warnings;
    tx->step = InstallTransactionStep::Completed;
    tx->updated_unix = unix_now_seconds();
    auto written = write_install_transaction(*tx);
    if (!written) {
        warnings.push_back(fmt::format("应用已安装，但安装事务的完成状态暂未写入（{}）；管理器下次启动会按磁盘状态恢复",
                                       written.error().display()));
        tx_log()->warn("live install transaction finalization warning id={} error={}", tx->id,
                       written.error().display());
    }
    if (tx->self_update_policy) {
        if (auto applied = apply_codex_self_update_policy(tx->self_update_policy->requested_disabled); !applied) {
            warnings.push_back(fmt::format("应用已安装，但所选自动更新策略暂未完成（{}）；管理器下次启动会重试",
                                           applied.error().display()));
            tx_log()->warn("live install policy finalization warning id={} error={}", tx->id,
                           applied.error().display());
            // Leaves the record in place on purpose: it holds the requested policy that the next
            // recovery has to apply.
            return warnings;
        }
    }
    if (written) {
        if (auto cleared = clear_install_transaction(*tx); !cleared) {
            warnings.push_back(fmt::format("应用已安装，但安装事务日志暂未清理（{}）；管理器下次启动会自动清理",
                                           cleared.error().display()));
            tx_log()->warn("live install transaction cleanup warning id={} error={}", tx->id,
                           cleared.error().display());
        }
    }
    return warnings;
}

// Drops the record only when the swap never got going: still prepared, no policy recorded, and not
// half swapped. Anything else stays for recovery. Example: a fresh install with a staged tree and
// no install yet counts as half swapped, so the record is kept, and recovery later clears it
// through the prepared fresh-install rule.
InstallTransactionGuard::~InstallTransactionGuard() {
    if (!m_tx) return;
    const auto& tx = *m_tx;
    const bool half_swapped = !path_exists_following(tx.install_path) &&
                              (path_exists_following(tx.backup_path) || path_exists_following(tx.new_path));
    if (tx.step == InstallTransactionStep::Prepared && !tx.self_update_policy && !half_swapped) {
        (void)clear_install_transaction(tx);
        return;
    }
    tx_log()->warn("install transaction left pending for recovery id={} step={} half_swapped={}", tx.id,
                   install_step_name(tx.step), half_swapped);
}

// The counts for continued and cleared are not part of this JSON; they appear only in the summary
// log line. kept_manual is written as "manual".
Json recovery_summary_json(const InstallRecoverySummary& s) {
    static const core::codec::RecordCodec<InstallRecoverySummary> codec = [] {
        using R = InstallRecoverySummary;
        core::codec::RecordCodec<R> c("InstallRecoverySummary");
        c.required("scanned", &R::scanned)
            .required("rolledBack", &R::rolled_back)
            .required("completed", &R::completed)
            .required("failed", &R::failed)
            .required("manual", &R::kept_manual);
        return c;
    }();
    return codec.write(s);
}

// Settings and provenance are read again at each call, so the answer follows the current state.
// The settings comparison is an exact text match; a path spelled differently has to be found by
// is_managed_path.
ManagedPathProbe default_managed_path_probe() {
    return [](std::string_view install_path) {
        if (read_manager_settings().install_root == install_path) return true;
        return is_managed_path(load_provenance_store(), install_path);
    };
}

// Gives D:\Apps\Codex.rollback-42 for the root D:\Apps\Codex and id 42. A root without a parent
// path serves as the parent itself.
std::filesystem::path portable_rollback_path(const std::filesystem::path& install_root, std::string_view install_id) {
    auto parent = install_root.has_parent_path() ? install_root.parent_path() : install_root;
    return parent / core::text::path_from_text((std::string(kRollbackPrefix) + std::string(install_id)));
}

std::filesystem::path portable_staging_path(const std::filesystem::path& install_root, std::string_view install_id) {
    auto parent = install_root.has_parent_path() ? install_root.parent_path() : install_root;
    return parent / core::text::path_from_text(std::string(kStagingFolder)) /
           core::text::path_from_text(("portable-" + std::string(install_id)));
}

// Works through the pending records and returns counts. The guard is held until the function
// returns, so no other holder can swap trees meanwhile; if it cannot be had, the summary is all
// zeros and the records wait for a later call.
InstallRecoverySummary recover_install_transactions(OperationLock& lock, const ManagedPathProbe& is_manager_path) {
    InstallRecoverySummary summary;
    auto guard = lock.acquire_operation_guard(OperationKind::Install);
    if (!guard) {
        tx_log()->warn("install transaction recovery deferred (operation busy) error={}", guard.error().display());
        return summary;
    }
    auto dir = install_transactions_dir();
    if (!dir) return summary;
    std::error_code ec;
    std::filesystem::directory_iterator it(*dir, ec);
    if (ec) return summary;
    // The names are collected before any record is handled, because handling one rewrites or
    // deletes files in the folder being listed.
    std::vector<std::filesystem::path> files;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& path = it->path();
        if (path.extension() == ".json") files.push_back(path);
    }
    for (const auto& file : files) {
        ++summary.scanned;
        auto fail = [&](const ManagerError& error) {
            ++summary.failed;
            tx_log()->error("install transaction recovery failed path={} error={}", core::text::path_to_utf8(file),
                            error.display());
        };
        auto tx = read_install_transaction(file);
        if (!tx) {
            fail(tx.error());
            continue;
        }
        // The trees of these records are settled; only the policy and the deletion of the record
        // may be outstanding. Both outcomes count as cleared, not as completed or rolled back.
        if (tx->step == InstallTransactionStep::Completed || tx->step == InstallTransactionStep::RolledBack) {
            auto policy =
                tx->step == InstallTransactionStep::Completed ? apply_requested_policy(*tx) : set_previous_policy(*tx);
            if (!policy) {
                fail(policy.error());
                continue;
            }
            if (auto cleared = clear_install_transaction(*tx); !cleared) {
                fail(cleared.error());
                continue;
            }
            ++summary.cleared;
            continue;
        }
        const bool i = path_exists_following(tx->install_path), b = path_exists_following(tx->backup_path),
                   n = path_exists_following(tx->new_path);
        auto decision = decide(*tx, i, b, n);
        // A record whose paths do not fit is not skipped but switched to KeepManual, which saves
        // the reason in it.
        if (action_deletes(decision.action))
            if (auto reason = foreign_paths_reason(*tx, is_manager_path)) decision = keep(*reason);
        tx_log()->info("install transaction recover id={} step={} action={} install={} backup={} new={}", tx->id,
                       install_step_name(tx->step),
                       decision.action == InstallRecoveryAction::KeepManual
                           ? fmt::format("KeepManual {{ reason: \"{}\" }}", decision.reason)
                           : std::string(action_name(decision.action)),
                       i, b, n);
        if (auto done = run_action(*tx, decision); !done) {
            fail(done.error());
            continue;
        }
        // Counted only after the action succeeded, so a scanned record lands in exactly one
        // counter. With one unreadable record, one completed, and one old-moved that has only its
        // backup, the result is scanned 3, failed 1, cleared 1, rolled_back 1.
        switch (decision.action) {
        case InstallRecoveryAction::ClearLog:
            ++summary.cleared;
            break;
        case InstallRecoveryAction::ContinueInstall:
            ++summary.continued;
            break;
        case InstallRecoveryAction::Rollback:
        case InstallRecoveryAction::FinishRollback:
            ++summary.rolled_back;
            break;
        case InstallRecoveryAction::Complete:
            ++summary.completed;
            break;
        case InstallRecoveryAction::KeepManual:
            ++summary.kept_manual;
            break;
        }
    }
    if (summary.scanned > 0)
        tx_log()->info("install transaction recovery summary scanned={} continued={} rolled_back={} completed={} "
                       "cleared={} kept_manual={} failed={}",
                       summary.scanned, summary.continued, summary.rolled_back, summary.completed, summary.cleared,
                       summary.kept_manual, summary.failed);
    return summary;
}

} // namespace quvix::services::desktop_app_manager
