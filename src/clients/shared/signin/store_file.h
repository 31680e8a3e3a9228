#pragma once
// The file of one sign-in account store (`codex_oauth_auth.json`, `copilot_auth.json`,
// `xai_oauth_auth.json`, ...), shared by the vendors' managers. What differs between the
// stores is an option of the one file (SignInStoreFileOptions): the files and broken copies
// users already have follow each store's own rules.
//
// Invariants:
//  1. A store file is never overwritten unless it was read as a valid store or was absent:
//     a file that cannot be read or parsed is moved aside first, as
//     "<name>.broken-<local time>.bak" (owner-only), so the accounts in it can be recovered
//     by hand. When it cannot be moved, every save is refused until the next start.
//  2. Saves are durable and owner-only from creation: a 0600 temporary file beside the
//     target, synced, renamed over it, the folder synced; a failed save removes its
//     temporary file. Leftover "<name>.tmp.*" files of a crashed run are swept at start-up
//     with the rest of the data directory's temporaries, and by the read of a store that
//     asks for it.
//  3. A save that failed leaves the newer state only in memory: the owner marks itself
//     dirty and saves again at its next change and at shutdown.
//  4. Nothing here logs a byte of the file's content: it holds tokens.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quvix::clients::shared::signin {

// A store holds a few kilobytes per account; anything past this is not a store.
inline constexpr std::uint64_t kMaxSignInStoreBytes = 8ull * 1024 * 1024;

struct SignInStoreFileOptions {
    // The largest file the read accepts; a larger one is set aside.
    std::uint64_t max_bytes = kMaxSignInStoreBytes;
    // The read refuses a file that is not UTF-8; when false, the owner's parser judges it.
    bool require_utf8 = true;
    // The read first deletes the store's own leftover "<name>.tmp.*" files.
    bool sweep_temporaries_at_read = false;
    // A copy set aside when its name is taken within the same second gets "-<n>" before
    // ".bak", n counting from `first_copy_number` to `last_copy_number`.
    int first_copy_number = 1;
    int last_copy_number = 99;
    // Empty: the general texts after a set-aside. Otherwise the texts of the set-aside and of
    // the refusal that follows a failed one name these accounts ("Copilot", "xAI").
    std::string accounts_name;
};

// The Copilot and xAI stores: 4 MiB, their temporaries swept at the read, the parser judging
// the bytes, copies numbered from -2, texts naming the vendor's accounts.
SignInStoreFileOptions named_accounts_store_options(std::string accounts_name);

class SignInStoreFile {
  public:
    // `log_target` and `log_prefix` name the vendor's log lines ("[CodexOAuth]").
    SignInStoreFile(std::filesystem::path path, std::string log_target, std::string log_prefix,
                    SignInStoreFileOptions options = {});

    const std::filesystem::path& path() const { return m_path; }

    // What start-up found at the path.
    struct Loaded {
        enum class Kind : std::uint8_t { Missing, Text };
        Kind kind = Kind::Missing;
        std::string text;
    };
    // The file's text, or Missing. A folder, FIFO, oversized or unreadable file is an error
    // (its text for the log); the caller then calls `set_aside`.
    Result<Loaded> read() const;

    // Moves an unreadable or unparsable store out of the way (invariant 1). `fault` says why,
    // for the log. Returns the new path; on failure the store refuses every save.
    std::optional<std::filesystem::path> set_aside(std::string_view fault);

    // Copies the file aside as "<name>.<tag>-<local time>.bak", owner-only, before a save
    // replaces a form of it that still holds the only copy of something; false on failure.
    bool copy_aside(std::string_view tag) const;

    // Durable, owner-only replacement (invariant 2). Refused while a broken file could not be
    // moved aside. A failure marks the store dirty.
    Result<void> save(std::string_view bytes);
    // Deletes the file; a missing file, or one whose existence cannot be told, is left alone
    // and is success. Refused like `save`.
    Result<void> remove();

    // A save failed since the last successful one (invariant 3).
    bool dirty() const { return m_dirty.load(); }
    bool frozen() const { return m_frozen.load(); }
    // The refusal of every change while frozen, for owners that refuse before they touch
    // their own state.
    AppError frozen_error() const;

  private:
    std::filesystem::path m_path;
    std::string m_log_target;
    std::string m_log_prefix;
    SignInStoreFileOptions m_options;
    std::atomic<bool> m_frozen{false};
    std::atomic<bool> m_dirty{false};
};

// "<name>.<tag>-<stamp>.bak" beside `path`, or the first free of its numbered names
// (SignInStoreFileOptions); none when all are taken or the folder cannot be looked at.
std::optional<std::filesystem::path> free_aside_name(const std::filesystem::path& path, std::string_view tag,
                                                     std::string_view stamp, const SignInStoreFileOptions& options);

// A file step's error as the system's own text (or, for an error that is no system error, its
// display text without an "IO 错误: " head), for owners that put it into their own I/O error.
std::string store_read_fault(const AppError& error);

} // namespace quvix::clients::shared::signin
