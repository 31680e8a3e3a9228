#pragma once
// The ChatGPT accounts stored here and their file, `codex_oauth_auth.json`: loaded once at
// start-up, saved whole after every change. The manager and the OAuth side change the accounts
// and the default under these locks themselves where they take them together with their own
// (the lock order of codex_oauth_manager.h: store lock, then accounts before default).

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "clients/codex/codex_accounts.h"
#include "clients/codex/signin/codex_oauth_store.h"
#include "clients/shared/signin/store_file.h"

namespace quvix::clients::codex::signin {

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
    clients::codex::CodexLock& store_lock() { return m_store_lock; }

    CodexResult<void> persist();
    // Saves again when an earlier save failed (at shutdown); no-op otherwise.
    void flush_unsaved_changes();
    // Under the store lock: the map as it would be saved, and the default.
    std::string render_with(const std::map<std::string, CodexAccountData>& map);
    // Under the store lock: the file's text of `map`, its tokens sealed for this user
    // (secret_protection.h). Every write of the file goes through here.
    std::string file_text(const std::map<std::string, CodexAccountData>& map,
                          const std::optional<std::string>& default_account_id);
    std::optional<std::string> resolve_codex_default_account_id();
    // For an account id not found in memory (the provider writers' check).
    CodexResult<void> verify_against_disk(const std::string& account_id);

    // The accounts the page lists, the default first, and who is signed in.
    CodexOAuthStatus codex_oauth_status();
    std::optional<CodexAccountData> account(const std::string& account_id);
    std::vector<CodexAccountData> snapshot();
    void set_default_if_none(const std::string& account_id);

    clients::codex::CodexLock accounts_mutex;
    std::map<std::string, CodexAccountData> accounts;
    clients::codex::CodexLock default_mutex;
    std::optional<std::string> default_account;

  private:
    // Tokens found sealed at the load that could not be opened (another machine's file, a
    // lost key), by account id. They read as absent, and are written back as they were while
    // the account holds no token of its own, so a key that comes back still opens them.
    struct UnreadableTokens {
        std::optional<std::string> refresh_token;
        std::optional<std::string> id_token;
        // The refresh token the account was loaded with (empty when it was the unreadable one):
        // a kept identity token belongs to that sign-in only.
        std::string loaded_refresh_token;
    };
    std::map<std::string, UnreadableTokens> m_unreadable;
    SignInStoreFile m_file;
    clients::codex::CodexLock m_store_lock;
};

} // namespace quvix::clients::codex::signin
