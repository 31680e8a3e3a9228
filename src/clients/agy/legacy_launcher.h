#pragma once
// Removal of an old Antigravity launcher (a wrapper script `bin/agy` in the client's CLI
// directory, an `env` file beside it, and a block in the shell start-up files putting that
// `bin` first on PATH), and the lookup of the real `agy` program, which skips such a wrapper
// while one may still sit on PATH. Every piece is recognised by its fixed mark, so a file
// the user wrote is never touched.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "live/live_operation.h"

namespace quvix::clients::agy {

// What the clean-up needs of the application: the live engine's commit services and its
// journal directory (the `modelProvider` removal is a live operation of app `agy`).
struct AgyLiveContext {
    live::LiveCommitServices services;
    std::filesystem::path engine_dir;
};

// Run once per start-up after the database is open; the caller logs a failure and goes on.
Result<void> cleanup_legacy_agy_launcher(const AgyLiveContext& context);
// Deletes the marked wrapper and `env` file and the PATH blocks; true when `env` was removed.
Result<bool> remove_legacy_agy_wrapper();
// Takes `modelProvider` out of the client's own settings file, through the live engine.
Result<void> remove_agy_model_provider_setting(const AgyLiveContext& context);

// Whether `text` occurs in the file's first 256 bytes (one read, invalid UTF-8 replaced);
// false when the file cannot be opened or read.
bool file_head_contains(const std::filesystem::path& path, std::string_view text);

// The first `agy.exe`, `agy.cmd` or `agy` (in that order per folder) that is a regular file
// without the wrapper mark, searching PATH, then `.local/bin` under the home, then the
// local application-data folder's `agy/bin` where the system knows one.
std::optional<std::filesystem::path> find_real_agy_executable();

} // namespace quvix::clients::agy
