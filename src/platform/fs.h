#pragma once
// File-system operations whose behaviour differs per OS.

#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "core/result.h"

namespace quvix::platform {

// Replaces `target` with `source` in one step (rename over an existing file; on Windows
// MoveFileEx with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
Result<void> replace_file(const std::filesystem::path& source, const std::filesystem::path& target);

// One attempt of the atomic write's commit: moves `source` over `target`. On Windows the
// replace call (ReplaceFileW, which keeps the replaced file's attributes and security) comes
// first, and a rename with replacement takes over when `rename_only` is set (a WSL share,
// where the replace call does not work), when the replace call is not supported there, or
// when it finds no file to replace (a new file). On Linux it is the rename alone.
struct ReplaceFailure {
    IoError error;
    // The rename was refused with access denied or already exists: another attempt may
    // pass. A replace call that failed otherwise is final.
    bool retry = false;
};
std::expected<void, ReplaceFailure> replace_or_rename(const std::filesystem::path& source,
                                                      const std::filesystem::path& target, bool rename_only);
// Whether a rename refused with `error` is worth another attempt: access denied, or the
// target already exists.
bool rename_refusal_is_transient(const IoError& error);

// Flushes a written file's data to disk.
Result<void> sync_file(const std::filesystem::path& path);
// Flushes a directory entry (POSIX: fsync on the directory; Windows: nothing to do).
Result<void> sync_dir(const std::filesystem::path& dir);

// Creates `path`, which must not exist yet (an existing entry is the system's "exists" error
// and stays untouched), writes `bytes` and flushes them to disk before closing. With `perms`
// the file is created readable by its owner alone and takes exactly `perms` before any byte
// is written, so content meant to stay private is never exposed, not even briefly; without,
// it gets the default permissions of a new file. On any failure the new file is removed.
std::expected<void, IoError> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                            std::optional<std::filesystem::perms> perms);

// Gives the new file at `path` the owner and group of the existing file `model`, where the
// system lets this process (POSIX: root changes both; another user only the group, to one of
// its own). A change the system refuses leaves the file as it is; only that refusal is no
// error. Nothing to do on Windows, where a replaced file's ACL comes from its folder.
Result<void> take_owner_of(const std::filesystem::path& path, const std::filesystem::path& model);

// std::fopen for a path of any spelling: _wfopen on Windows, where a path's narrow form
// loses the characters outside the ANSI code page. Null with errno set on failure.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode);
// A file made new or emptied at `path` and open for writing as a C stream (mode "wb"), or the
// system's own error: on Windows its code and words, which the C runtime would give as one of
// its own numbers (a file held by another program reads there as "permission denied").
std::expected<std::FILE*, IoError> create_c_file(const std::filesystem::path& path);
// Writes all of `bytes` to the C stream `file`, or gives the system's own error (on Windows the
// write goes to the stream's handle, past the C runtime, which would reword the failure).
std::expected<void, IoError> write_c_file(std::FILE* file, std::string_view bytes);

// Deletes a file (a symbolic link itself, not what it points to). A missing file is success.
Result<void> remove_file(const std::filesystem::path& path);

// A directory junction at `link` pointing to `target`, for Windows accounts that may not
// make symbolic links: `cmd /C mklink /J link target`, without a console window. Fails with
// the I/O error of `link` when `cmd` cannot start and with "无法创建目录链接: {link}" when it
// exits non-zero. None where the system has no junctions (Linux): the caller keeps the
// symbolic-link error it already has.
std::optional<Result<void>> create_directory_junction(const std::filesystem::path& target,
                                                      const std::filesystem::path& link);

// A directory symbolic link at `link` whose stored target is `target`. On Windows the system
// is first asked with the flag that lets an unelevated account make links (honoured in
// developer mode) and, when it rejects the flag as an invalid parameter, asked again without.
std::expected<void, IoError> create_directory_link(const std::filesystem::path& target,
                                                   const std::filesystem::path& link);
// The path itself, not followed, is a symbolic link or a junction (on Windows a reparse point
// of the name-surrogate kind). Any failure reads as false.
bool is_directory_link(const std::filesystem::path& path);
// Removes a symbolic link or junction itself, never what it points to (POSIX: unlink;
// Windows: RemoveDirectory for a directory reparse point, DeleteFile for another). A plain
// folder is refused, whatever it holds. A missing entry is success.
Result<void> remove_directory_link(const std::filesystem::path& path);
// The target a symbolic link or junction stores, as stored (not resolved).
std::expected<std::filesystem::path, IoError> read_directory_link(const std::filesystem::path& path);

// The path the file system itself names for an existing file or folder: every link and short
// name resolved. Windows asks the opened handle for its final path, which carries the verbatim
// prefix (\\?\C:\..., \\?\UNC\...); Linux gives the canonical path. None when the path cannot be
// opened or named.
std::optional<std::filesystem::path> final_path_of(const std::filesystem::path& path);
// The same, with the system's error when the path cannot be opened or named.
std::expected<std::filesystem::path, IoError> final_path_or_error(const std::filesystem::path& path);
// The same name with every link and junction on the way resolved, or the system's reason when
// the path cannot be named (a missing file, a folder that cannot be opened): for a check that
// a path lies inside a folder. Windows gives it without the verbatim prefix (C:\..., \\server\...),
// the form the standard library's file calls take.
std::expected<std::filesystem::path, IoError> canonical_path(const std::filesystem::path& path);

// The same name as a plain path with the system's error in `ec` (an empty path then), the form
// of std::filesystem::canonical: a root-containment check calls this one, as the library's
// own built for Windows resolves no junction and lets one out of the root pass.
std::filesystem::path canonical_path(const std::filesystem::path& path, std::error_code& ec);
// std::filesystem::weakly_canonical with links resolved as canonical_path does: the longest
// part of the path that exists is resolved, the rest appended and made lexically normal.
std::filesystem::path weakly_canonical_path(const std::filesystem::path& path, std::error_code& ec);

// What std::filesystem::symlink_status gives on Linux, on every system: the entry itself, not
// followed. On Windows a symbolic link or junction (a reparse point of the name-surrogate kind,
// or one whose kind cannot be read) is file_type::symlink, which the library built there never
// says (it reads the target's type), so a check "a link? then do not enter, delete or count it"
// sees it. A missing entry is file_type::not_found with `ec` set, as the library does.
std::filesystem::file_status entry_status(const std::filesystem::path& path, std::error_code& ec);
inline bool is_link(const std::filesystem::file_status& status) {
    return status.type() == std::filesystem::file_type::symlink;
}
// The entry itself is a symbolic link or junction; a failure leaves its reason in `ec`.
inline bool is_link(const std::filesystem::path& path, std::error_code& ec) { return is_link(entry_status(path, ec)); }
// The same; any failure reads as false.
inline bool is_link(const std::filesystem::path& path) {
    std::error_code ec;
    return is_link(path, ec);
}

// Renames `source` to `destination` as std::filesystem::rename does, but a failure keeps the
// system's own code (on Windows the Win32 code in the system category, which the standard
// library turns into errno values and so loses a sharing violation).
std::error_code rename_path(const std::filesystem::path& source, const std::filesystem::path& destination);

// Makes `path` with every missing folder above it. A folder already there is success; a file
// there is the system's own refusal to make it (on Linux "File exists", where the library says
// "Not a directory"), and every failure keeps the system's code (on Windows the Win32 one, which
// the library's build there words as a C runtime number).
std::error_code create_directory_tree(const std::filesystem::path& path);

// A file read from its start to its end in pieces of at most `piece` bytes, each handed to
// `take` in order, until a read gives nothing: memory stays at one piece whatever the size.
// A failure says whether the open or a read failed, in the system's own code and words.
struct PieceReadError {
    bool opening = false;
    IoError io;
};
std::expected<void, PieceReadError> read_file_in_pieces(const std::filesystem::path& path, std::size_t piece,
                                                        const std::function<void(std::string_view)>& take);

// The failure says that another open handle or a lock holds the path for now: Windows'
// access denied (5), sharing violation (32) and lock violation (33). Never on Linux, where
// open files do not stop a rename or a deletion.
bool is_held_by_other_process(const std::error_code& error);

struct HeldRetry {
    int attempt = 0;                    // the attempt that just failed, from 1
    std::error_code error;              // its failure
    std::chrono::milliseconds delay{0}; // the wait before the next attempt
};
// rename_path, tried again after each wait of `delays` while the failure is
// is_held_by_other_process (so at most delays.size() + 1 attempts); any other failure ends
// it at once. `before_wait` hears each retried failure (for the caller's log) and `sleep`
// waits (the real sleep when empty). Returns the last failure, or nothing.
std::error_code rename_retrying_while_held(const std::filesystem::path& source,
                                           const std::filesystem::path& destination,
                                           std::span<const std::chrono::milliseconds> delays,
                                           const std::function<void(const HeldRetry&)>& before_wait = {},
                                           const std::function<void(std::chrono::milliseconds)>& sleep = {});

// Deletes the tree at `path` without ever following a link: a symbolic link or a junction
// met on the way, the root included, is removed itself and what it points to stays (Windows:
// any reparse point is removed as the entry it is; read-only files lose that attribute
// first). A missing path is success. A failure keeps the system's code, so a caller can tell
// a held file (is_held_by_other_process) and try again.
std::error_code remove_tree_not_following_links(const std::filesystem::path& path);

// The folder is one no program may delete or replace as a whole: a disk (file-system) root,
// the user's profile, one of protected_known_folders() (known_folders.h), or a folder that
// holds one of those. Compared after making both absolute and resolving links that exist, and
// on Windows without regard to letter case.
bool is_protected_folder(const std::filesystem::path& path);

// remove_tree_not_following_links of a tree the program made, after refusing a relative path
// and a protected folder with "refusing to delete protected folder: {path}".
Result<void> remove_owned_tree(const std::filesystem::path& path);

// Restricts a file to its owner (0600 on POSIX; on Windows the profile ACL already does).
Result<void> restrict_to_owner(const std::filesystem::path& path);

// Creates the folder `dir` (its missing parents with the default mode) open to its owner
// alone, and narrows an existing one the same way: 0700 on POSIX, whatever the umask, so the
// files inside (a database, its backups, keys) are out of other users' reach even where
// their own mode is wider. Links are followed. On Windows a folder under the user's profile
// inherits an ACL that already keeps it to the user: nothing to do there.
Result<void> make_private_dir(const std::filesystem::path& dir);

} // namespace quvix::platform
