#pragma once
// The one way the application replaces a file, its own or a client's.
//
// Invariants:
//  1. A reader of the target sees either the complete old content or the complete new
//     content, never a mixture and never a truncated file: content goes into a new
//     temporary file in the target's own directory and is then renamed over the target in
//     one step.
//  2. The temporary file's data reaches the disk before the rename, so a power loss after
//     the rename cannot leave a renamed but empty file behind. A staging asked to flush
//     also makes the rename itself durable (the directory is synced after the commit).
//  3. A failed staging or commit leaves no temporary file behind and the target untouched.
//  4. A symbolic link is written through: the chain is followed (at most 40 links) and the
//     final file is replaced, so the link survives.
//  5. The replaced file keeps its permission bits (the temporary file takes them before any
//     content is written, so a private file is never readable by others, even briefly). A
//     new file is readable and writable by its owner alone. A file written with `keep` also
//     keeps its owner and group where the system lets the writer give them (root: both;
//     another user: a group of its own); otherwise it belongs to the writing user.
//  6. Temporary names ("<name>.tmp.<pid>.<nanoseconds>.<counter>") are unique between
//     processes, over time and between threads, and creation never opens an existing file,
//     so concurrent writers never share a temporary file. Concurrent writers of one target
//     are not serialised here: the target holds one writer's complete file.

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/paths.h"
#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::config {

// A written and closed temporary file waiting beside its target. The owner either commits
// or discards it; dropping it leaves the temporary file behind.
struct StagedFile {
    std::filesystem::path temp_path;
    std::filesystem::path target_path; // the final target, links followed
    bool durable = false;              // staged with flush: the commit syncs the directory
    bool operator==(const StagedFile&) const = default;
};

inline constexpr int kMaxLinksFollowed = 40;
inline constexpr int kMaxReplaceAttempts = 3;
inline constexpr int kMaxTempNameAttempts = 16;

// The final target of a chain of symbolic links; the path itself when it is no link or
// cannot be read. A chain of 40 or more links is not followed (warning, start path).
std::filesystem::path resolve_symlink_target(const std::filesystem::path& path);

// Who may read the file that a write puts in place.
enum class FileAccess {
    keep,       // the replaced file's permission bits; a new file is the owner's alone
    owner_only, // readable and writable by the owner alone, from the moment the temporary
                // file exists (secrets: tokens, API keys, backups of them)
};

// Writes `bytes` into a new temporary file beside the final target. Parent directories are
// created. `flush` asks for a durable commit as well (journals and staged client files); the
// folders it creates are then synced into their parents too. The temporary file is named
// "{name}.{name_tag}.{pid}.{nanos}.{counter}".
Result<StagedFile> create_temp_file_with_content(const std::filesystem::path& target, std::string_view bytes,
                                                 bool flush, FileAccess access = FileAccess::keep,
                                                 std::string_view name_tag = "tmp");
// Moves the temporary file over the target; on failure the temporary file is deleted.
Result<void> commit_temp_file(const StagedFile& staged);
// Deletes the temporary file; errors are ignored.
void discard_temp_file(const StagedFile& staged);

// The move step alone: up to 3 attempts, retrying only a rename refused with access
// denied or already exists. Fails with "原子替换失败: {temp} -> {target}".
Result<void> replace_file_with_retry(const std::filesystem::path& temp_path, const std::filesystem::path& target);

// Stage, then commit.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               FileAccess access = FileAccess::keep);
// Creates the parent directories of the path as given (before links are followed), then
// writes atomically.
Result<void> write_file_with_parent_dirs(const std::filesystem::path& path, std::string_view bytes,
                                         FileAccess access = FileAccess::keep);

// Writes so that the file survives a power loss once this returns: parent folders created
// and synced, content synced, renamed over the target and the folder synced. A sync that
// fails is an error.
Result<void> write_file_durably(const std::filesystem::path& path, std::string_view bytes,
                                FileAccess access = FileAccess::keep);

// Succeeds without doing anything when the path's metadata cannot be read.
Result<void> remove_file_if_exists(const std::filesystem::path& path);
// Copies `source` over `destination`; the destination is replaced in one step too.
// Fails with "复制文件失败 ({source} -> {destination})".
Result<void> copy_file_with_context(const std::filesystem::path& source, const std::filesystem::path& destination);

// A deep copy whose objects, at every depth, list their members in ascending byte order
// of the keys.
Json sort_json_object_keys(const Json& value);

// Pretty JSON (two spaces, non-ASCII as UTF-8, no final newline) with sorted keys, so
// equal data always gives identical bytes.
Result<std::string> to_pretty_json_string(const Json& value);
template <class T> Result<std::string> to_pretty_json_string(const T& record) {
    return to_pretty_json_string(Json(core::codec::Codec<T>::write(record)));
}

// to_pretty_json_string, then write_file_atomic (which makes the missing folders on the way; no
// newline added).
Result<void> write_json_file_sorted(const std::filesystem::path& path, const Json& value);
template <class T> Result<void> write_json_file_sorted(const std::filesystem::path& path, const T& record) {
    return write_json_file_sorted(path, Json(core::codec::Codec<T>::write(record)));
}

// Reads a whole file as UTF-8 JSON. Missing: Config "文件不存在: {}"; unreadable or not
// UTF-8: Io; bad JSON: JsonParse naming the path.
Result<Json> load_json_value_file(const std::filesystem::path& path);

// The most a client's file or one of the application's own data files may hold. Such files
// are small; one far larger is a mistake or an attack, and reading and parsing it whole at
// start-up would stall the application and take gigabytes of memory.
inline constexpr std::uint64_t kMaxClientFileBytes = 32ull * 1024 * 1024;
// Session logs and SQL dumps grow with use; they are read whole too, so they have a bound,
// only a far larger one.
inline constexpr std::uint64_t kMaxLogFileBytes = 1024ull * 1024 * 1024;

// The whole content of the regular file at `path` (links followed), read without ever
// blocking on what the path names. Missing: Io with the system's "not found"; a folder, FIFO
// or device: Io naming the path and saying what it is; more than `max_bytes`: Io naming the
// path and the limit ("超过大小上限 {} 字节").
Result<std::string> read_file_bounded(const std::filesystem::path& path, std::uint64_t max_bytes = kMaxClientFileBytes);
// The same, none when nothing is at the path.
Result<std::optional<std::string>> read_file_if_exists_bounded(const std::filesystem::path& path,
                                                               std::uint64_t max_bytes = kMaxClientFileBytes);

// The raw text of a file (read_file_bounded), checked to be UTF-8 (Io naming the path
// otherwise).
Result<std::string> read_utf8_file(const std::filesystem::path& path, std::uint64_t max_bytes = kMaxClientFileBytes);

// Fault injection for tests: the next replace attempts fail with an OS error, or the next
// staging fails after writing part of its content (consumed as they trigger), or every
// replace of one file fails.
namespace testing {
struct WriteFaults {
    int replace_failures = 0; // how many replace attempts fail
    int replace_errno = 0;    // with this error
    bool fail_write = false;  // the next staging fails midway through its content
    int write_errno = 0;      // with this error (0: the disk is full)
    // Every replace of this file fails with `locked_errno` until the faults are set again, as
    // for a file marked immutable (only root may mark one).
    std::filesystem::path locked_target;
    int locked_errno = EPERM;
};
void set_write_faults(WriteFaults faults);
// Injected replace failures not yet consumed.
int pending_replace_faults();
} // namespace testing

} // namespace quvix::config
