#include "clients/codex/history/unified_restore.h"

#include <set>

#include "clients/codex/codex_config.h"
#include "clients/codex/history/backup_set.h"
#include "clients/codex/history/migrations.h"
#include "clients/codex/history/session_rewrite.h"
#include "clients/codex/history/state_db.h"
#include "settings/accessors.h"

namespace quvix::clients::codex::history {

namespace fs = std::filesystem;

Json codex_history_restore_result_to_json(const CodexHistoryRestoreResult& result) {
    using R = CodexHistoryRestoreResult;
    static const core::codec::RecordCodec<R> codec = [] {
        core::codec::RecordCodec<R> c("CodexUnifiedHistoryRestoreResult");
        c.required("restoredJsonlFiles", &R::restored_jsonl_files)
            .required("restoredStateRows", &R::restored_state_rows)
            .optional("skippedReason", &R::skipped_reason, core::codec::Omit::IfNone);
        return c;
    }();
    return codec.write(result);
}

fs::path codex_unify_backup_root() { return codex::codex_unify_backup_root(); }

bool codex_unify_history_backup_exists() { return codex::codex_unify_backup_exists(); }

Result<CodexHistoryRestoreResult> run_codex_unified_history_restore() {
    auto lock = lock_codex_history();
    if (settings::is_unify_codex_session_history_enabled())
        return CodexHistoryRestoreResult{0, 0, std::string("unify_toggle_on")};
    auto text = codex::read_codex_config_toml_text();
    const std::string config_text = text ? std::move(*text) : std::string();
    return restore_codex_history_from_unify_backups(codex::get_codex_config_dir(), codex_unify_backup_root(),
                                                    new_history_backup_dir(kUnifyRestoreBackupSetName), config_text);
}

Result<CodexHistoryRestoreResult> restore_codex_history_from_unify_backups(const fs::path& codex_home,
                                                                           const fs::path& unify_root,
                                                                           const fs::path& restore_set_dir,
                                                                           std::string_view config_toml_text) {
    const std::string home_text = normalize_codex_dir_text(codex_home);
    std::set<std::string> session_ids;
    std::set<std::string> thread_ids;
    std::error_code ec;
    fs::directory_iterator it(unify_root, ec);
    if (!ec) {
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code type_ec;
            if (!it->is_directory(type_ec) || type_ec) continue;
            if (!history_backup_matches_codex_dir(it->path(), home_text)) continue;
            collect_backup_session_ids(it->path(), session_ids);
            collect_backup_thread_ids(it->path(), thread_ids);
        }
    }
    if (session_ids.empty() && thread_ids.empty())
        return CodexHistoryRestoreResult{0, 0, std::string("no_backup_ledger")};

    CodexHistoryRestoreResult result;
    result.restored_jsonl_files = TRY(restore_codex_session_files(codex_home, session_ids, restore_set_dir));
    result.restored_state_rows =
        TRY(restore_codex_state_db_threads(codex_home, config_toml_text, thread_ids, restore_set_dir));
    if (result.restored_jsonl_files == 0 && result.restored_state_rows == 0)
        result.skipped_reason = "nothing_to_restore";
    return result;
}

} // namespace quvix::clients::codex::history
