#pragma once
// The folders of a stored Claude account under the data directory: `claude-accounts/<localId>`
// holds `config` (Claude Code's configuration for the account, pointed to by
// `CLAUDE_CONFIG_DIR`) and its backup slot `config.prev`. Only a local id of 32 lower-case
// hexadecimal digits is ever turned into a path, and every such path is checked after it is
// formed. The shared layer puts links to the main Claude Code folders inside `config`:
// removal unlinks them and never walks into what they point to.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quvix::clients::claude::accounts {

std::string new_claude_account_local_id();

// Absolute, no `..`, under `<data dir>/claude-accounts`, not Claude Code's own folder.
Result<void> check_claude_account_dir(const std::filesystem::path& data_dir, const std::filesystem::path& dir);
bool is_claude_account_config_dir(const std::filesystem::path& data_dir, std::string_view text);
bool same_canonical_path(const std::filesystem::path& a, const std::filesystem::path& b);
Result<void> create_dir_all_checked(const std::filesystem::path& path);
bool claude_credentials_present(const std::filesystem::path& dir);

// The configuration folder of the stored account `key` when it exists; none for an unknown
// key, an id no path may be built from, or a path that fails the checks.
std::optional<std::filesystem::path> resolve_claude_account_config_dir(const std::filesystem::path& data_dir,
                                                                       std::string_view key);

// Removes a tree without following links: a symbolic link, junction or other reparse point
// inside it is unlinked, never descended into. Refuses a root that is itself a link. A
// missing root is success.
Result<void> remove_tree_without_following_links(const std::filesystem::path& root);

// The backup slot, then the account folder; failures are warnings, never errors.
void remove_claude_account_dirs_blocking(const std::filesystem::path& account_dir,
                                         const std::filesystem::path& config_dir);
// For a valid local id only; anything else is ignored.
void remove_claude_account_dirs_for_id(const std::filesystem::path& data_dir, std::string_view local_id);

} // namespace quvix::clients::claude::accounts
