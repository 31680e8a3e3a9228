#pragma once
// The ChatGPT accounts stored here and their file, `codex_oauth_auth.json`: loaded once at
// start-up, saved whole after every change. The manager changes the accounts and the default
// under these locks itself where it takes them together with its own (the lock order of
// codex_oauth_manager.h: store lock, then accounts before default).

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "clients/shared/signin/store_file.h"
#include "services/signin/codex/codex_oauth_store.h"

namespace quvix::services::signin::codex {

using clients::shared::signin::SignInStoreFile;

class CodexAccountStore {
  public:
    explicit CodexAccountStore(const std::filesystem::path& data_dir);

    // A missing file is no accounts; an unreadable one is moved aside and the store starts
    // empty. Never fails.
    void load();
    const std::filesystem::path& path() const { return m_file.path(); }
    SignInStoreFile& file() { return m_file; }
    // Held for a whole save, so that of two saves the later writes the later state.
    std::mutex& store_lock() { return m_store_lock; }

    CodexResult<void> persist();
    // Saves again when an earlier save failed (at shutdown); no-op otherwise.
    void flush_unsaved_changes();
    // Under the store lock: the map as it would be saved, and the default.
    std::string render_with(const std::map<std::string, CodexAccountData>& map);
    std::optional<std::string> resolve_default_account_id();
    // For an account id not found in memory (the provider writers' check).
    CodexResult<void> verify_against_disk(const std::string& account_id);

    std::optional<CodexAccountData> account(const std::string& account_id);
    std::vector<CodexAccountData> snapshot();
    void set_default_if_none(const std::string& account_id);

    std::shared_mutex accounts_mutex;
    std::map<std::string, CodexAccountData> accounts;
    std::shared_mutex default_mutex;
    std::optional<std::string> default_account;

  private:
    SignInStoreFile m_file;
    std::mutex m_store_lock;
};

} // namespace quvix::services::signin::codex
