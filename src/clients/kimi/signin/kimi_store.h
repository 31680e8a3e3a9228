#pragma once
// `kimi_accounts.json`: per Kimi account (named by its provider id in Kimi Code's
// `config.toml`) the identity looked up from Kimi and a fingerprint of its refresh token, and
// the accounts the user dismissed from the list. It never holds a token; the fingerprint is
// sealed for this user on disk (secret_protection.h) and plain in memory.
//
// Invariants:
//  1. No cache: every operation reads the file afresh, every mutation rewrites it whole under
//     one process-wide mutex (load, change, save), so two mutations never lose each other.
//  2. A file that cannot be read or does not match the format is moved aside as
//     "<name>.broken-<local time>.bak" (logged at Warn) and read as empty; it is never
//     overwritten in place. When it cannot be moved, every mutation is refused until restart.
//  3. Saves are durable and owner-only from creation (store_file.h).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"

namespace quvix::clients::shared::signin {
class SignInStoreFile;
} // namespace quvix::clients::shared::signin

namespace quvix::clients::kimi::signin {

struct KimiIdentity {
    std::string user_id;
    std::optional<std::string> nickname;
    std::optional<std::string> avatar;
    std::optional<std::string> token; // the refresh-token fingerprint
    bool operator==(const KimiIdentity&) const = default;
};

struct KimiAccountStore {
    std::uint32_t version = 0;
    std::map<std::string, KimiIdentity> accounts;
    std::vector<std::string> dismissed;
};

using KimiStoreResult = std::expected<void, std::string>;

std::filesystem::path default_kimi_account_store_path();

KimiAccountStore load_kimi_account_store(const std::filesystem::path& path);
// Reads the file's text; the error is the reader's text with its line and column.
std::expected<KimiAccountStore, std::string> read_kimi_account_store_text(std::string_view text);
KimiStoreResult save_kimi_account_store(const KimiAccountStore& store, const std::filesystem::path& path);
// The file's text: two-space indentation, no trailing newline.
std::string kimi_account_store_text(const KimiAccountStore& store);

KimiStoreResult dismiss_kimi_account(const std::filesystem::path& path, std::string value);
KimiStoreResult upsert_kimi_account(const std::filesystem::path& path, const std::string& account_id,
                                    const KimiIdentity& identity);
KimiStoreResult remove_kimi_account(const std::filesystem::path& path, const std::string& account_id);
KimiStoreResult record_kimi_account_identity(const std::filesystem::path& path, const std::string& account_id,
                                             const KimiIdentity& identity);
bool is_kimi_account_hidden(const KimiAccountStore& store, const std::string& account_id);

namespace detail {
// One store file per path, kept for the run so that a store frozen by a broken file that
// could not be moved stays frozen until restart.
struct KimiStoreFiles {
    std::mutex mutex;
    std::map<std::filesystem::path, std::shared_ptr<shared::signin::SignInStoreFile>> files; // guarded by `mutex`
};
KimiStoreFiles& kimi_store_files();
} // namespace detail

} // namespace quvix::clients::kimi::signin
