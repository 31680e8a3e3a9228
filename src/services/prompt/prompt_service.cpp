/*
 * Lists, saves, deletes and enables prompts while keeping each client's prompt file in step with
 * the stored rows. The public functions at the end pick a path by the client's file mode. In the
 * revisioned mode the file decides which prompt is enabled, and the client's lock is held from the
 * first read to the last write. In the transactional mode one process-wide mutex covers the
 * operation, and the file and rows are saved together with a rollback. The plain mode stores rows
 * and writes the file in separate steps. Text found in a file is rescued into the rows before
 * enabling another prompt replaces it.
 */
#include "services/prompt/prompt_service.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/registry.h"
#include "clients/shared/prompt_file_guard.h"
#include "config/atomic_write.h"
#include "config/path_probe.h"
#include "core/log/logging.h"
#include "core/text/random.h"
#include "core/text/unicode.h"
#include "core/text/uuid.h"
#include "live/client_file_rollback.h"
#include "services/sync_mutex.h"

namespace quvix::services::prompt {

namespace fs = std::filesystem;
namespace dao = database::dao;
using clients::ClientModule;
using clients::PromptFileMode;

namespace {

// Allocated once and never freed, so the mutex stays usable by a task that is still running while
// the program's static objects are destroyed.
std::mutex& prompt_transactional_mutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
// Set when a holder of the mutex above is left by an exception, and not reset: from then on each
// attempt to take the lock fails until the program restarts.
std::atomic<bool> g_prompt_transactional_poisoned{false};

std::shared_ptr<spdlog::logger> prompt_log() { return core::log::log_target(kPromptLogTarget); }

AppError prompt_not_found(std::string_view id) { return AppError::invalid_input(fmt::format("提示词 {} 不存在", id)); }
AppError prompt_delete_enabled() { return AppError::invalid_input("无法删除已启用的提示词"); }

Result<std::string> prompt_random_uuid() { return core::text::secret_uuid_v4(); }

// The pointers lead into the caller's list, so the list must not grow while they are in use.
std::vector<Prompt*> prompt_enabled(PromptList& prompts) {
    std::vector<Prompt*> out;
    for (auto& [id, p] : prompts)
        if (p.enabled) out.push_back(&p);
    return out;
}

// The enabled prompt a live text belongs to. With one enabled prompt it is that one: the file
// holds what was last written from it, and the user's edits there are its edits. Saving can
// leave several enabled; the file then holds the last one saved, which is not necessarily the
// first, so the text belongs only to an enabled prompt that holds it already. None: the text
// is no enabled prompt's.
Prompt* prompt_backfill_target(std::vector<Prompt*>& enabled, std::string_view live) {
    if (enabled.size() == 1) return enabled.front();
    // With A holding "x" and B holding "y" enabled, a file with "y" belongs to B, and a file with
    // "z" to neither. With nothing enabled the loop has no pass and the result is also null.
    for (Prompt* p : enabled)
        if (p->content == live) return p;
    return nullptr;
}

// The prompt file's text before it is replaced; refuses a file that must not be overwritten
// (a directory, a link out of its folder, bytes that are not UTF-8 text and so cannot be
// rescued).
Result<std::optional<std::string>> prompt_live_text_before_write(const fs::path& path) {
    return clients::shared::read_prompt_file_text(path, kPromptFileLabel);
}

Result<void> prompt_write_file(const fs::path& path, std::string_view text) {
    // Checked again right before the write, because database work may lie between the first look
    // at the file and this point.
    TRY_VOID(clients::shared::check_prompt_file_target(path, kPromptFileLabel));
    return config::write_file_with_parent_dirs(path, text);
}

// ---- Pi (the file decides) --------------------------------------------------------------------

Result<PromptList> prompt_list_revisioned(database::DatabaseHandle& db, const ClientModule& module) {
    // The lock comes before the rows are read, so rows and file are compared while no other holder
    // of the lock can change either.
    auto file = TRY(clients::prompt_target_of(module).lock_prompt_file());
    PromptList prompts = TRY(dao::query_prompts_of_app(db, module.key()));
    const clients::PromptFileSnapshot snap = TRY(file->read());
    const auto live = find_prompt_id_by_content(prompts, snap.content);
    // The flags are set only in the list that is returned; no row is stored. If two prompts hold
    // the file's text, the first one alone is shown as enabled, and without a file none is.
    for (auto& [id, p] : prompts) p.enabled = live && id == *live;
    return prompts;
}

// Saves the row first and the file second, and puts the row back if the file step fails. Saving as
// enabled rewrites the file, saving the live prompt as disabled removes it, and saving any other
// prompt as disabled changes the row alone.
Result<void> prompt_upsert_revisioned(database::DatabaseHandle& db, const ClientModule& module, const std::string& id,
                                      const Prompt& prompt) {
    if (prompt.id != id) return AppError::invalid_input("Pi prompt id does not match the requested id");
    auto file = TRY(clients::prompt_target_of(module).lock_prompt_file());
    const clients::PromptFileSnapshot snap = TRY(file->read());
    // The file's prompt and the row replaced are looked up by themselves: a save does not read
    // every prompt of the app.
    std::optional<std::string> live;
    if (snap.content) live = TRY(dao::query_prompt_id_by_content(db, module.key(), *snap.content));
    const bool is_live = live && *live == id;
    // Saving is not a way to enable a prompt here. An enabled prompt may be saved only while the
    // file still holds its stored text; if the file was edited elsewhere, writing would lose that
    // edit.
    if (prompt.enabled && !is_live)
        return AppError::conflict("Pi AGENTS.md changed outside Tandro; reload before editing it");
    // Kept for the way back: it holds the row as it was, or nothing when the id is new.
    const std::optional<Prompt> previous = TRY(dao::query_prompt_of_app(db, module.key(), id));
    Prompt row = prompt;
    // The stored flag stays off whatever the caller sent, since the enabled prompt is worked out
    // from the file on each listing.
    row.enabled = false;

    TRY_VOID(dao::upsert_prompt_row(db, module.key(), row));
    // Starts as a success, which is the final result when the file needs no change. The write and
    // the removal both get the revision from the snapshot that `is_live` was judged on.
    Result<void> file_step{};
    if (prompt.enabled)
        file_step = file->write(snap.revision, prompt.content);
    else if (is_live)
        file_step = file->remove(snap.revision);
    if (file_step) return {};
    // A row that existed gets its old values back; a new one is deleted again.
    Result<void> restored =
        previous ? dao::upsert_prompt_row(db, module.key(), *previous) : dao::delete_prompt_row(db, module.key(), id);
    if (restored) return file_step;
    // Reached only when the file step and the way back have both failed; the message carries both
    // causes, as the row then keeps the new values while the file step did not succeed.
    return AppError::message(fmt::format("Pi prompt update failed ({}); database rollback also failed: {}",
                                         file_step.error().display(), restored.error().display()));
}

Result<void> prompt_delete_revisioned(database::DatabaseHandle& db, const ClientModule& module, const std::string& id) {
    auto file = TRY(clients::prompt_target_of(module).lock_prompt_file());
    const PromptList prompts = TRY(dao::query_prompts_of_app(db, module.key()));
    const clients::PromptFileSnapshot snap = TRY(file->read());
    // Without a match the optional is empty and equals no id, so the delete goes ahead. Of two
    // prompts with the live text only the first is protected; the other can be deleted.
    if (find_prompt_id_by_content(prompts, snap.content) == id) return prompt_delete_enabled();
    return dao::delete_prompt_row(db, module.key(), id);
}

Result<void> prompt_enable_revisioned(database::DatabaseHandle& db, const ClientModule& module, const std::string& id) {
    auto file = TRY(clients::prompt_target_of(module).lock_prompt_file());
    const PromptList prompts = TRY(dao::query_prompts_of_app(db, module.key()));
    const Prompt* chosen = find_prompt(prompts, id);
    // Looked up before the file is read or a backup made, so an unknown id changes nothing.
    if (!chosen) return prompt_not_found(id);
    const clients::PromptFileSnapshot snap = TRY(file->read());
    // Text that is missing, blank or already stored byte for byte needs no rescue. Anything else
    // becomes a backup row before the write, so a failed write leaves at most an extra backup and
    // not a lost text.
    if (snap.content && !core::text::is_blank(*snap.content) && !find_prompt_id_by_content(prompts, snap.content)) {
        const std::int64_t now = TRY(now_unix_seconds());
        TRY_VOID(dao::upsert_prompt_row(db, module.key(),
                                        make_backup_prompt(unique_backup_prompt_id(prompts, now), *snap.content, now)));
    }
    // This write is the whole act of enabling: no flag is stored, and the next listing finds the
    // prompt by its text.
    return file->write(snap.revision, chosen->content);
}

// ---- the other clients --------------------------------------------------------------------------

// The list's refresh: the user's edits of the file become the enabled prompt's content.
Result<void> prompt_refresh_enabled_from_live(database::DatabaseHandle& db, const ClientModule& module,
                                              PromptList& prompts) {
    auto enabled = prompt_enabled(prompts);
    if (enabled.empty()) return {};
    auto live = read_current_prompt_file(module.app());
    // A file that cannot be read is logged and the refresh ends as a success, so the list still
    // opens with the saved contents.
    if (!live) {
        prompt_log()->warn("Failed to refresh {} prompt from live file; keeping saved prompts: {}", module.key(),
                           live.error().display());
        return {};
    }
    // A missing or blank file does not empty the enabled prompt; its stored text is kept.
    if (!*live || core::text::is_blank(**live)) return {};
    Prompt* target = prompt_backfill_target(enabled, **live);
    if (!target || target->content == **live) return {};
    // The caller's list is changed in place and the row stored from it, so the list returned and
    // the database agree.
    target->content = **live;
    target->updated_at = TRY(now_unix_seconds());
    return dao::upsert_prompt_row(db, module.key(), *target);
}

Result<PromptList> prompt_list_stored(database::DatabaseHandle& db, const ClientModule& module) {
    // The lock is only tried for. While another task holds it, the stored rows are returned
    // without the refresh and the listing does not wait; otherwise it is held until the refreshed
    // row is stored.
    std::unique_lock sync(services::sync_mutex(), std::try_to_lock);
    if (!sync.owns_lock()) return dao::query_prompts_of_app(db, module.key());
    PromptList prompts = TRY(dao::query_prompts_of_app(db, module.key()));
    TRY_VOID(prompt_refresh_enabled_from_live(db, module, prompts));
    return prompts;
}

// Whether saving prompt `id` disabled empties the prompt file: it is the app's only enabled
// prompt. Asked of its row and of the others' flags alone, not of the whole list.
Result<bool> prompt_clears_file(database::DatabaseHandle& db, const ClientModule& module, const std::string& id) {
    // Must be asked before the new row is stored: afterwards the row would already read as
    // disabled and the answer would be false each time.
    const std::optional<Prompt> stored = TRY(dao::query_prompt_of_app(db, module.key(), id));
    if (!stored || !stored->enabled) return false;
    return !TRY(dao::other_prompt_enabled(db, module.key(), id));
}

// Decides under the lock whether the file changes at all, then stores either the row alone or the
// row and the file together.
Result<void> prompt_upsert_transactional(database::DatabaseHandle& db, const ClientModule& module,
                                         const std::string& id, const Prompt& prompt) {
    const fs::path path = TRY(clients::prompt_target_of(module).prompt_file_path());
    auto lock = TRY(lock_transactional_prompts());
    TRY_VOID(clients::prompt_target_of(module).validate_prompt_content(prompt.content));
    // No value means that the file is left alone, while an empty view means that it is emptied.
    // Disabling the only enabled prompt gives the empty view; disabling one of two gives no value.
    // A file that does not exist is not created just to be empty.
    std::optional<std::string_view> text;
    if (prompt.enabled)
        text = prompt.content;
    else if (TRY(prompt_clears_file(db, module, id)) && config::metadata_readable(path))
        text = std::string_view();
    if (!text) return dao::upsert_prompt_row(db, module.key(), prompt);
    return save_prompts_with_file(db, module.app(), path, *text, PromptList{{prompt.id, prompt}});
}

Result<void> prompt_upsert_plain(database::DatabaseHandle& db, const ClientModule& module, const std::string& id,
                                 const Prompt& prompt) {
    TRY_VOID(clients::prompt_target_of(module).validate_prompt_content(prompt.content));
    // Worked out before the upsert below, which overwrites the stored flag it depends on.
    const bool clears_file = !prompt.enabled && TRY(prompt_clears_file(db, module, id));
    std::optional<fs::path> path;
    if (prompt.enabled || clears_file) {
        // Checked before the row is stored, so a file that must not be overwritten changes nothing.
        path = TRY(clients::prompt_target_of(module).prompt_file_path());
        (void)TRY(prompt_live_text_before_write(*path));
    }
    // The row goes first. If the file write after it fails, that error is returned with the row
    // already stored.
    TRY_VOID(dao::upsert_prompt_row(db, module.key(), prompt));
    if (prompt.enabled) return prompt_write_file(*path, prompt.content);
    // The path was set above for exactly the two cases that use it here, so it can be
    // dereferenced. A missing file stays missing.
    if (clears_file && config::metadata_readable(*path)) return prompt_write_file(*path, "");
    return {};
}

Result<void> prompt_delete_stored(const app::AppState& state, database::DatabaseHandle& db, const ClientModule& module,
                                  const std::string& id) {
    // Lists through the public function and not from the raw rows, so edits in the file are taken
    // into the enabled prompt first. The transactional caller already holds its mutex here, and
    // the listing must therefore not take that mutex: it is not recursive and the thread would
    // block on itself.
    const PromptList prompts = TRY(list_prompts_for_app(state, module.app()));
    if (const Prompt* p = find_prompt(prompts, id); p && p->enabled) return prompt_delete_enabled();
    return dao::delete_prompt_row(db, module.key(), id);
}

// Rescues the file's text into a row, then writes the chosen prompt to the file, and stores the
// flags last. An unknown id is refused only after the rescue, but before the file is written or a
// flag changed.
Result<void> prompt_enable_plain(database::DatabaseHandle& db, const ClientModule& module, const std::string& id) {
    const fs::path path = TRY(clients::prompt_target_of(module).prompt_file_path());
    // The live text is rescued first; a file that cannot be read as text is not overwritten.
    const std::optional<std::string> live = TRY(prompt_live_text_before_write(path));
    if (live && !core::text::is_blank(*live)) {
        PromptList prompts = TRY(dao::query_prompts_of_app(db, module.key()));
        auto enabled = prompt_enabled(prompts);
        // Text that belongs to an enabled prompt becomes its new content; only text that belongs
        // to none and is not known apart from outer white space gets a backup.
        if (Prompt* target = prompt_backfill_target(enabled, *live)) {
            target->content = *live;
            target->updated_at = TRY(now_unix_seconds());
            prompt_log()->info("回填 live 提示词内容到已启用项: {}", target->id);
            TRY_VOID(dao::upsert_prompt_row(db, module.key(), *target));
        } else if (!prompt_content_known_trimmed(prompts, *live)) {
            // Unique within the app: two rescues in one second must not replace each other. A
            // clock before 1970 still rescues the text, as "backup-0".
            const std::int64_t now = now_unix_seconds().value_or(0);
            Prompt backup = make_backup_prompt(unique_backup_prompt_id(prompts, now), *live, now);
            prompt_log()->info("回填 live 提示词内容，创建备份: {}", backup.id);
            TRY_VOID(dao::upsert_prompt_row(db, module.key(), backup));
        }
    }
    // Read again, because the rescue may have changed or added rows. If the prompt being enabled
    // is the one just updated from the file, the fresh read keeps the user's edits from being
    // overwritten with its older content.
    PromptList prompts = TRY(dao::query_prompts_of_app(db, module.key()));
    for (auto& [pid, p] : prompts) p.enabled = false;
    Prompt* chosen = find_prompt(prompts, id);
    if (!chosen) return prompt_not_found(id);
    chosen->enabled = true;
    TRY_VOID(prompt_write_file(path, chosen->content));
    // All flags in one transaction, so a failure never leaves two prompts enabled.
    return dao::upsert_prompt_rows(db, module.key(), prompts);
}

// Does the rescue, the new flags and the choice on the list in memory, then saves all of it with
// the file in one step. Nothing is stored before that, so an error on the way leaves both the rows
// and the file as they were.
Result<void> prompt_enable_transactional(database::DatabaseHandle& db, const ClientModule& module,
                                         const std::string& id) {
    const fs::path path = TRY(clients::prompt_target_of(module).prompt_file_path());
    auto lock = TRY(lock_transactional_prompts());
    PromptList prompts = TRY(dao::query_prompts_of_app(db, module.key()));
    const Prompt* found = find_prompt(prompts, id);
    if (!found) return prompt_not_found(id);
    TRY_VOID(clients::prompt_target_of(module).validate_prompt_content(found->content));
    // A missing file is treated like an empty one: there is nothing to rescue.
    const std::string live = TRY(prompt_live_text_before_write(path)).value_or(std::string());
    if (!core::text::is_blank(live)) {
        const std::int64_t now = TRY(now_unix_seconds());
        auto enabled = prompt_enabled(prompts);
        if (Prompt* target = prompt_backfill_target(enabled, live)) {
            target->content = live;
            target->updated_at = now;
        } else if (!prompt_content_known_trimmed(prompts, live)) {
            Prompt backup = make_backup_prompt(fmt::format("backup-{}", TRY(prompt_random_uuid())), live, now);
            // Copied out first, because the list entry needs the id as its key as well as the
            // prompt that is moved in.
            std::string backup_id = backup.id;
            // Growing the list can move its entries, so `found` and the pointers in `enabled` must
            // not be used from here on; the prompt is looked up again below.
            prompts.emplace_back(std::move(backup_id), std::move(backup));
        }
    }
    // One pass sets the chosen prompt and clears the rest, including a backup just added.
    for (auto& [pid, p] : prompts) p.enabled = pid == id;
    const Prompt* chosen = find_prompt(prompts, id);
    // The content may no longer be the one checked at the start: when the chosen prompt was also
    // the target of the rescue, it now holds the text from the file. The lookup cannot fail, as no
    // entry was removed since the first one.
    TRY_VOID(clients::prompt_target_of(module).validate_prompt_content(chosen->content));
    return save_prompts_with_file(db, module.app(), path, chosen->content, prompts);
}

} // namespace

// Compares the number of exceptions in flight with that at entry. Entered at 0 and left at 1 means
// that an exception is passing through; entered at 1 during someone else's unwinding and left at 1
// is a normal exit. A guard that was moved from no longer owns the lock and is ignored. The flag
// is set before the member lock is released, so the next holder sees it. An error returned as a
// Result does not set it.
TransactionalPromptGuard::~TransactionalPromptGuard() {
    if (m_lock.owns_lock() && std::uncaught_exceptions() > m_exceptions_at_entry)
        g_prompt_transactional_poisoned = true;
}

// Waits for the mutex and looks at the flag only once it is held, so a failure of the previous
// holder is seen. A refusal releases the mutex on return. A thread that already holds the guard
// must not call this again.
Result<TransactionalPromptGuard> lock_transactional_prompts() {
    std::unique_lock lock(prompt_transactional_mutex());
    if (g_prompt_transactional_poisoned.load()) return AppError::message("poisoned lock: another task failed inside");
    return TransactionalPromptGuard(std::move(lock), std::uncaught_exceptions());
}

// Both callers in this file hold the transactional lock, which keeps other saves through it away
// from the file and rows until the outcome is settled.
Result<void> save_prompts_with_file(database::DatabaseHandle& db, AppType app, const fs::path& path,
                                    std::string_view text, const PromptList& prompts) {
    // A file that must not be overwritten is refused before anything changes.
    (void)TRY(prompt_live_text_before_write(path));
    // Rows that cannot be stored put the file's bytes back (or remove a file that was not
    // there), unless another program saved it in between.
    return live::write_client_file_with_rollback(
        path, [&] { return config::write_file_with_parent_dirs(path, text); },
        [&] { return dao::upsert_prompt_rows(db, app_type_as_str(app), prompts); });
}

Result<PromptList> list_prompts_for_app(const app::AppState& state, AppType app) {
    auto* db = TRY(app::require_database(state));
    const ClientModule& module = clients::client_module(app);
    if (clients::prompt_target_of(module).prompt_file_mode() == PromptFileMode::Revisioned)
        return prompt_list_revisioned(*db, module);
    return prompt_list_stored(*db, module);
}

Result<void> upsert_prompt_for_app(const app::AppState& state, AppType app, const std::string& id,
                                   const Prompt& prompt) {
    // Comes before the database and the mode, so an oversized prompt is refused in the same way
    // for each client and before any lock is taken.
    TRY_VOID(check_prompt_size(prompt));
    auto* db = TRY(app::require_database(state));
    const ClientModule& module = clients::client_module(app);
    switch (clients::prompt_target_of(module).prompt_file_mode()) {
    case PromptFileMode::Revisioned:
        return prompt_upsert_revisioned(*db, module, id, prompt);
    case PromptFileMode::Transactional:
        return prompt_upsert_transactional(*db, module, id, prompt);
    case PromptFileMode::Plain:
        break;
    }
    return prompt_upsert_plain(*db, module, id, prompt);
}

Result<void> delete_prompt_for_app(const app::AppState& state, AppType app, const std::string& id) {
    auto* db = TRY(app::require_database(state));
    const ClientModule& module = clients::client_module(app);
    switch (clients::prompt_target_of(module).prompt_file_mode()) {
    case PromptFileMode::Revisioned:
        return prompt_delete_revisioned(*db, module, id);
    // The lock covers the listing, the check of the enabled flag and the delete, so no other
    // holder can enable the prompt between the check and the delete.
    case PromptFileMode::Transactional: {
        auto lock = TRY(lock_transactional_prompts());
        return prompt_delete_stored(state, *db, module, id);
    }
    case PromptFileMode::Plain:
        break;
    }
    return prompt_delete_stored(state, *db, module, id);
}

Result<void> enable_prompt_for_app(const app::AppState& state, AppType app, const std::string& id) {
    auto* db = TRY(app::require_database(state));
    const ClientModule& module = clients::client_module(app);
    // Each mode has its own order of rescue, file write and row storage, and takes its own lock
    // inside; the caller needs none.
    switch (clients::prompt_target_of(module).prompt_file_mode()) {
    case PromptFileMode::Revisioned:
        return prompt_enable_revisioned(*db, module, id);
    case PromptFileMode::Transactional:
        return prompt_enable_transactional(*db, module, id);
    case PromptFileMode::Plain:
        break;
    }
    return prompt_enable_plain(*db, module, id);
}

} // namespace quvix::services::prompt
