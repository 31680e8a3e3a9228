#pragma once
// The Antigravity account manager over `agy_accounts.json` in the data directory, registered
// as a managed state for the sign-in and account commands.
//
// Invariants:
//  1. The store lives in memory behind one mutex; every change is saved while the mutex is
//     held, so the file follows memory change by change. A failed save keeps the change in
//     memory and reaches disk with the next successful one.
//  2. A file that cannot be read or does not match the format is moved aside as
//     "<name>.broken-<local time>.bak" (logged at Warn) and the store starts empty; it is never
//     overwritten in place. When it cannot be moved, every change is refused until restart.
//  3. The file holds the accounts' Google tokens: it and its temporaries are owner-only from
//     creation and written durably; no token reaches a log line or a summary.
//  4. Off macOS the client's sign-in cannot be read: no account is current and sign-in and
//     switch are refused, but stored accounts can be listed and removed.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/agy/signin/account_store.h"
#include "clients/shared/signin/store_file.h"
#include "core/result.h"

namespace quvix::clients::agy::signin {

class AgyAccountManager {
  public:
    explicit AgyAccountManager(const std::filesystem::path& data_dir);

    // Summaries sorted by `authenticated_at`, oldest first (equal times in id order).
    std::vector<AgyAccountSummary> list_agy_accounts_sorted() const;
    // Takes the account out and remembers it as dismissed, then saves.
    Result<void> dismiss_agy_account(const std::string& id);
    // Every account, in id order (sign-out).
    Result<void> dismiss_all_agy_accounts();
    // Runs `change` on the store and saves it (sign-in and the client-login merge).
    Result<void> update_store(const std::function<void(StoreFile&)>& change);
    // Runs `body` with the store lock held for its whole run (status and switch read the
    // client's sign-in under it); `save` writes the store as it is now.
    using SaveFn = std::function<Result<void>()>;
    Result<void> with_store_locked(const std::function<Result<void>(StoreFile&, const SaveFn& save)>& body);

    const std::filesystem::path& path() const { return m_file.path(); }

  private:
    Result<void> save_locked();
    // The credentials' tokens are sealed for this user on disk (secret_protection.h) and plain
    // in memory. One this machine cannot open (another machine's file, a lost key) reads as
    // absent and is written back as it was while the account has no sign-in of its own.
    void open_tokens();
    std::string sealed_store_text() const;

    mutable std::mutex m_mutex;
    clients::shared::signin::SignInStoreFile m_file;
    StoreFile m_store;
    // By account id, then token key: the stored values found unreadable at the load.
    std::map<std::string, std::map<std::string, std::string>> m_unreadable;
};

// The text shown for an account: its e-mail, else its name, else "Google (" and the first six
// characters of its `sub` and ")".
std::string agy_account_label(const AgyAccountSummary& account);
// The store's file form: version 1, "dismissed" and "dismissed_emails" only when not empty.
std::string agy_store_text(const StoreFile& store);
// The store of a file's text, or the reading error (a key given twice is one).
std::expected<StoreFile, std::string> read_agy_store_text(std::string_view text);

class AgyPendingLogins;
struct AgyAccountState {
    std::shared_ptr<AgyAccountManager> manager;
    // The browser sign-ins under way (browser_login.h); never locked with the store.
    std::shared_ptr<AgyPendingLogins> pending;
};

// Loads the store from the data directory; never fails (a broken file is set aside).
Result<std::shared_ptr<AgyAccountState>> create_agy_account_state(const std::filesystem::path& data_dir);

} // namespace quvix::clients::agy::signin
