#pragma once
// The prompt service: each client app's prompts (table `prompts`) and its prompt file kept
// consistent. Enabling a prompt writes it into the file after the text that stands there
// (the live text) has been rescued into the database: into the prompt enabled until now, or,
// when none is and no stored prompt holds that text, into a new backup prompt.
//
// The client module decides how file and rows go together (clients/prompt_file.h):
//  - Plain: rows are stored, then the file is written, with no lock of this service;
//  - Transactional (MCode): under `transactional_prompt_lock`, the file is written and the
//    rows stored in one transaction; the file gets its previous bytes back when they fail;
//  - Revisioned (Pi): the file decides which prompt is enabled; it is changed under Pi's lock
//    only while it still has the revision read, and the stored flags stay false.
//
// Invariants:
//  1. A live text that is not blank is stored before the file is overwritten; a prompt file
//     that cannot be read as UTF-8 text (or is a directory, or a link out of its folder) is
//     never overwritten.
//  2. Lock order: Pi's prompt-file lock or the transactional lock first, then the database.
//  3. The list only tries the sync lock: while a sync or an import replaces the database, it
//     returns the stored rows and writes nothing.

#include <mutex>
#include <string>

#include "app/app_state.h"
#include "services/prompt/prompt_files.h"

namespace quvix::services::prompt {

// The held lock of the transactional clients' prompt operations; a holder that leaves by an
// exception poisons it.
class TransactionalPromptGuard {
  public:
    TransactionalPromptGuard(TransactionalPromptGuard&&) noexcept = default;
    TransactionalPromptGuard& operator=(TransactionalPromptGuard&&) = delete;
    ~TransactionalPromptGuard();

  private:
    friend Result<TransactionalPromptGuard> lock_transactional_prompts();
    TransactionalPromptGuard(std::unique_lock<std::mutex> lock, int exceptions_at_entry)
        : m_lock(std::move(lock)), m_exceptions_at_entry(exceptions_at_entry) {}
    std::unique_lock<std::mutex> m_lock;
    int m_exceptions_at_entry;
};
// "poisoned lock: another task failed inside" once a holder failed.
Result<TransactionalPromptGuard> lock_transactional_prompts();

// The app's prompts in stored order (created_at, then id), the enabled one refreshed from the
// live text.
Result<PromptList> list_prompts_for_app(const app::AppState& state, AppType app);
// Saves a new or changed prompt; the file follows when the prompt is (or was) the enabled one.
Result<void> upsert_prompt_for_app(const app::AppState& state, AppType app, const std::string& id,
                                   const Prompt& prompt);
// The enabled prompt cannot be deleted ("无法删除已启用的提示词"); the file is never touched.
Result<void> delete_prompt_for_app(const app::AppState& state, AppType app, const std::string& id);
// Makes the prompt the app's enabled one and writes it into the prompt file.
Result<void> enable_prompt_for_app(const app::AppState& state, AppType app, const std::string& id);

// Writes `text` into the prompt file, then stores every prompt of the list under `app` in one
// transaction; when the rows fail the file gets its previous bytes back (or goes, when there
// was none).
Result<void> save_prompts_with_file(database::DatabaseHandle& db, AppType app, const std::filesystem::path& path,
                                    std::string_view text, const PromptList& prompts);

} // namespace quvix::services::prompt
