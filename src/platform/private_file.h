#pragma once
// Files that only their owner may read: secrets and backups of secrets.

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace quvix::platform {

// Creates `path`, which must not exist yet (an existing file is the system's "exists"
// error and stays untouched), readable and writable by the owner alone from the moment it
// exists (0600 on POSIX; on Windows the profile's ACL), and writes `bytes` into it, flushed
// to disk. On any failure the new file is removed again, so no partial file remains.
std::expected<void, IoError> write_new_owner_only_file(const std::filesystem::path& path, std::string_view bytes);

// Replaces `path` with `bytes` in one step: a new owner-only file beside it, then a rename
// over it. A reader sees the old or the new content, never a mixture.
std::expected<void, IoError> replace_owner_only_file(const std::filesystem::path& path, std::string_view bytes);

// Creates a new folder `<parent>/<prefix><random>` that only its owner may enter (0700 on
// POSIX, made in one step, so no other user ever sees it open); the random part is
// `random_chars` letters and digits from the system's random source. Never reuses an existing
// folder.
std::expected<std::filesystem::path, IoError>
create_owner_only_dir(const std::filesystem::path& parent, std::string_view prefix, std::size_t random_chars = 12);

// One attempt at `create_owner_only_dir`'s folder at exactly `path` (fails when it exists).
std::expected<void, IoError> make_owner_only_dir(const std::filesystem::path& path);

} // namespace quvix::platform
