#pragma once
// Small operations on skill directories that the placement, the backups, the uninstall and
// the migrations share: the directory-name rule, copying and listing trees, telling links
// apart, removing a path, and replacing a directory so that its old content is never lost.
//
// A replacement keeps one invariant: at no moment is the destination missing while its old
// content is gone. The old directory is either in place, or parked beside it under a
// ".<slug>.previous-<pid>-<ns>" name until the new copy (built under ".<slug>.tmp-<pid>-<ns>")
// has been renamed into place. Only when putting the parked directory back fails does the
// error name where it was left, so the user can recover it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/app_type.h"

namespace quvix::services::skill {

// The cleaned single-component name, or none when the name is not one plain component
// (separators, a drive, a root, `.`/`..`, a leading dot, blank).
std::optional<std::string> sanitize_skill_dir_name(std::string_view name);
// The name itself when sanitising leaves it unchanged; else
// "Invalid skill directory (possible path traversal): {}".
Result<std::string> validate_skill_dir_name(std::string_view name);
// The name a skill is shown by: the name its SKILL.md declares when that passes the folder-name
// rule above (trimmed), else `fallback`. A declared "../../x" or "a/b" reads as a path in every
// list and dialog that shows it, and a control character breaks the lines it is shown in.
std::string skill_display_name(const std::optional<std::string>& declared, std::string_view fallback);
// Characters outside [A-Za-z0-9._-] become '-', '-' trimmed from both ends, "skill" when empty.
std::string skill_dir_slug(std::string_view name);

// The store copy must be a directory holding SKILL.md before it is placed anywhere.
Result<void> check_skill_source(const std::filesystem::path& source, std::string_view name);

bool is_dir_link(const std::filesystem::path& path);
// Something is at the path: it can be examined (links followed), or it is a link itself.
bool path_present(const std::filesystem::path& path);
// A link removed as a link, a directory with its tree, anything else as a file; nothing
// there is no error.
Result<void> remove_path(const std::filesystem::path& path);
// Copies the tree (links followed) into `target`, overwriting same-named files; the first
// error stops it and what was copied stays.
Result<void> copy_skill_tree(const std::filesystem::path& source, const std::filesystem::path& target);
// Replaces `dest` with a fresh copy of the store directory `source` (see the invariant above).
Result<void> replace_skill_dir(const std::filesystem::path& source, const std::filesystem::path& dest,
                               std::string_view name);

// `path` is a directory link whose target lies under `root`.
bool is_link_into(const std::filesystem::path& path, const std::filesystem::path& root);
// Every entry below `dir` in listing order, directory links listed but not entered.
Result<void> list_tree_entries(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out);
// The client's skills directory holds a directory of that name (links followed).
bool present_in_client_skills_dir(std::string_view name, AppType app);

struct SkillNameAndDescription {
    std::string name;
    std::optional<std::string> description;
};
// The SKILL.md's name (skill_display_name) and description; the fallback name when the file
// is missing or unreadable or declares no name it can be shown by.
SkillNameAndDescription read_skill_metadata_or_default(const std::filesystem::path& skill_md,
                                                       std::string_view fallback_name);

// The error and its causes as one text, joined by ": ".
std::string error_chain_text(const AppError& error);

} // namespace quvix::services::skill
