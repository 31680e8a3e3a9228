#pragma once
// The settings store: `settings.json` in the data directory and the one process-wide
// `AppSettings` record that the whole process reads.
//
// Invariants:
//  1. The cache is filled exactly once, by the first reader or writer; concurrent first
//     callers wait for that load. Only reload_settings_from_disk loads again.
//  2. The cached record is always normalised.
//  3. Every change holds the lock exclusively across its file work and swaps the cached
//     record only after the file was written, so after each change the file and the
//     cache hold the same record; a failed save changes neither.
//  4. A settings file that was not read completely is copied aside before anything may
//     overwrite it; while that copy has failed, every save is refused.
//  5. The two sync secrets never reach settings.json: they live in the credential store,
//     and the file holds them as empty text.

#include <atomic>
#include <filesystem>
#include <functional>

#include "core/result.h"
#include "settings/app_settings.h"

namespace quvix::settings {

inline constexpr const char* kSettingsFileName = "settings.json";

// <data directory>/settings.json, resolved at every call.
std::filesystem::path settings_file_path();

// Reads, rebuilds where needed and normalises the record; never fails. May copy an
// incompletely read file aside and may raise the pending-backup flag.
AppSettings load_settings_from_disk();

// Trims the directory overrides, keeps only known languages and quota modes, normalises
// the sync sections and drops those without credentials. Idempotent.
void normalize_app_settings(AppSettings& settings);

// Copies the settings file to "<name>.broken-<local time>.bak" beside it.
std::expected<std::filesystem::path, IoError> backup_unreadable_settings_file(const std::filesystem::path& path);

// Writes the record (normalised, secrets moved to the credential store) to the file; does
// not touch the cache.
Result<void> save_settings_file(const AppSettings& settings);

// A full copy of the cached record.
AppSettings read_settings_snapshot();

// Replaces the whole record: file first, then cache.
Result<void> update_settings(AppSettings settings);

// The write protocol: `change` edits a copy of the cached record; the copy is normalised,
// saved and swapped in. The change may fail, which leaves everything as it was.
Result<void> modify_settings(const std::function<Result<void>(AppSettings&)>& change);

// Loads the file again and replaces the cached record.
Result<void> reload_settings_from_disk();

// Reads a part of the cached record under the shared lock.
template <class F> auto with_settings(F&& read) -> decltype(read(std::declval<const AppSettings&>()));

// Credential-store names of the two sync secrets.
inline constexpr const char* kSecretService = "QuvixHub";
inline constexpr const char* kWebDavPasswordAccount = "webdav-sync-password";
inline constexpr const char* kS3SecretAccount = "s3-sync-secret-access-key";

bool settings_backup_pending();

namespace detail {
// Whether a backup of the settings is still owed; store_testing.h sets it.
std::atomic<bool>& settings_backup_pending_flag();
// Runs `read` with the cached record under the shared lock.
void read_cached(const std::function<void(const AppSettings&)>& read);
// The same, except that on a poisoned cache nothing runs (and nothing is logged); returns
// whether `read` ran.
bool read_cached_unless_poisoned(const std::function<void(const AppSettings&)>& read);
} // namespace detail

template <class F> auto with_settings(F&& read) -> decltype(read(std::declval<const AppSettings&>())) {
    using T = decltype(read(std::declval<const AppSettings&>()));
    if constexpr (std::is_void_v<T>) {
        detail::read_cached(read);
    } else {
        std::optional<T> out;
        detail::read_cached([&](const AppSettings& s) { out.emplace(read(s)); });
        return std::move(*out);
    }
}

} // namespace quvix::settings
