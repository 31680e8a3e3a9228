#pragma once
// The user's choice of data directory. It is kept outside the data directory, in the
// shell's key-value store `app_paths.json` under `app_config_dir_override`, and published to
// the override slot that resolve_app_config_dir reads. Setting it moves no data and creates
// nothing: a directory that does not exist leaves the slot empty until it does.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace quvix::config {

inline constexpr const char* kAppPathsStoreName = "app_paths.json";
inline constexpr const char* kAppConfigDirOverrideKey = "app_config_dir_override";

// Reads the entry, expands a leading `~`, keeps it only when the path exists, publishes the
// result to the slot and returns it. Every problem ends in no override after a warning.
std::optional<std::filesystem::path> refresh_app_config_dir_override();

// The old automatic move of the data folder is gone: says so in the log (the user sets the
// folder in the settings now) and reads the override again. Never fails.
void retire_app_config_dir_migration();

// Stores the trimmed text (blank or none deletes the entry), saves the store, then refreshes.
// Fails with "创建 Store 失败: …" or "保存 Store 失败: …"; the slot is then left as it was.
Result<void> set_app_config_dir_override_in_store(std::optional<std::string_view> text);

// `~`, `~/rest` and `~\rest` against `profile`; anything else (or no profile) unchanged.
std::filesystem::path expand_store_home_marker(std::string_view text,
                                               const std::optional<std::filesystem::path>& profile);

} // namespace quvix::config
