#pragma once
// The manager's file store: every rewrite keeps the previous version as "<name>.bak", and the
// reader falls back to that copy. The writer is the manager's own, apart from the application's
// atomic writer: its temporary name "<name>.tmp-<pid>-<n>", one process-wide write lock, and
// one rename with replacement that is not retried.
//
// Invariants:
//  1. A failed write leaves the target as it was (or puts the moved-aside version back) and
//     removes its temporary file.
//  2. A target written for the first time gets no ".bak"; one left from earlier (the version
//     a crash between the two renames left behind, which the reader already returned) stays.
//  3. Readers take no lock and read at most kMaxManagerFileBytes.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/error.h"
#include "services/desktop_app_manager/manager_error.h"
#include "services/desktop_app_manager/manager_file_names.h"

namespace quvix::services::desktop_app_manager {

inline constexpr std::uint64_t kMaxManagerFileBytes = 4ull * 1024 * 1024;

enum class LoadSource : std::uint8_t { Primary, Backup, None };

bool backup_file_exists(const std::filesystem::path& path);

// What the JSON writer said about a record it could not write, without the "JSON 序列化失败"
// the application's error puts before it (the manager's messages name their own step).
std::string json_writer_text(const AppError& error);

// Fails with the writer's error display text.
ManagerResult<void> atomic_write_with_backup(const std::filesystem::path& target, std::string_view bytes);

// The parsed JSON of the file; none when it cannot be read or parsed.
std::optional<Json> read_json_file(const std::filesystem::path& path);
// The file's text (at most kMaxManagerFileBytes); none when it cannot be read.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

template <class T> struct LoadedRecord {
    std::optional<T> record;
    LoadSource source = LoadSource::None;
};

// The record of the file, else of its backup: `read` turns the file's text into the record
// (from the text, so that a key given twice is refused), none when it is not one.
template <class T, class Read> LoadedRecord<T> load_json_with_backup(const std::filesystem::path& path, Read&& read) {
    if (auto text = read_text_file(path))
        if (auto record = read(*text)) return {std::move(*record), LoadSource::Primary};
    if (auto text = read_text_file(backup_path_of(path)))
        if (auto record = read(*text)) return {std::move(*record), LoadSource::Backup};
    return {};
}

// Bytes available to the user on the volume of the nearest existing folder of `path`.
ManagerResult<std::uint64_t> available_disk_space(const std::filesystem::path& path);

// A random version-4 UUID (transaction ids, probe names).
std::string manager_new_uuid();

namespace detail {
// The final rename onto `target` that a test makes fail with the system error `error` (0:
// none); manager_store_testing.h sets it.
struct ManagerReplaceFault {
    std::mutex mutex;
    std::filesystem::path target;
    int error = 0;
};
ManagerReplaceFault& manager_replace_fault();
} // namespace detail

} // namespace quvix::services::desktop_app_manager
