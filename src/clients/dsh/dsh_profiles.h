#pragma once
// DeepSeek Harness home, profiles and patch documents.
//
// Each profile (`web`, `desktop`, `headless`, `acp`, in this order) has a YAML patch file
// `profiles/<name>/varivi.patch.yml` in the DeepSeek Harness home; a home-level
// `varivi.patch.yml` may sit in the home itself. `web` and `desktop` are always known, the
// other two only while their file exists; the active profile is the first whose file exists
// (else `web`). Nothing is cached: every call looks at the file system again, so a profile
// DeepSeek Harness creates or deletes changes the answer at once.
//
// A patch document is a YAML sequence of entries; a missing, empty or comment-only file has
// none. Readers of several profiles read the active one first: its errors stop the read,
// another profile's errors are logged and that profile is skipped, and the first copy of an
// item (by its key) wins.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/dsh/dsh_yaml.h"
#include "core/result.h"

namespace quvix::clients::dsh {

inline constexpr std::string_view kDshLogTarget = "quvix_lib::dsh_config";
inline constexpr std::string_view kDshPatchFileName = "varivi.patch.yml";
inline constexpr std::string_view kDshInvalidProfileYaml = "Invalid DeepSeek Harness profile YAML";
inline constexpr std::string_view kDshMcpPluginName = "@deepseek-ai/dsh-mcp-client";

std::filesystem::path get_dsh_home_dir();
std::filesystem::path get_dsh_profile_patch_path(std::string_view profile);
std::filesystem::path get_dsh_home_patch_path();
std::filesystem::path get_dsh_active_patch_path();
// The known profiles' patch paths in profile order, one per path identity.
std::vector<std::filesystem::path> list_dsh_profile_patch_paths();
// The active patch path first (existing or not), then every other known profile's existing
// patch path.
std::vector<std::filesystem::path> list_dsh_profile_patches_to_read();

// The name of the directory holding the patch file; "profile" when there is none.
std::string dsh_profile_label(const std::filesystem::path& patch_path);
// The patch file's canonical directory joined with its file name; the path as given when
// the directory cannot be resolved.
std::filesystem::path dsh_profile_path_identity(const std::filesystem::path& patch_path);
// Paths compared part by part.
bool dsh_same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// True when the file system can report on the path (links followed; a directory counts).
bool dsh_path_exists(const std::filesystem::path& path);

// The file's text; empty when it does not exist. Any other failure, text that is not UTF-8
// included, is the I/O error with the path.
Result<std::string> read_dsh_text_file(const std::filesystem::path& path);
// The entries of a patch document, in file order.
Result<std::vector<YamlValue>> parse_dsh_profile_entries(std::string_view text);
// A profile-YAML parse error with " (<path>)" appended; every other error unchanged.
AppError attach_dsh_patch_path_to_error(AppError error, const std::filesystem::path& patch_path);
// The warning a multi-profile reader logs when it skips a profile other than the active one.
void log_dsh_skipped_profile(const std::filesystem::path& patch_path, const AppError& error);

// Puts a file back as it was before a write plan: the previous bytes written back, or the
// file deleted when it did not exist (a missing file is success).
Result<void> restore_dsh_file(const std::filesystem::path& path, const std::optional<std::string>& previous);

} // namespace quvix::clients::dsh
