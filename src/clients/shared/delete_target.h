#pragma once
// The last check before a delete removes something it named itself: a side folder beside a
// session log, an artifact folder, a sibling file, a backup folder. Such names are built from
// outside data (a log's file name, a session or backup id), and one that ends in "." or ".."
// would name the folder holding it, or the one above, instead of one entry inside it. Each
// target is checked after it is formed, before anything at all is removed.

#include <expected>
#include <filesystem>
#include <string>

namespace quvix::clients::shared {

// True when the final component of `path` is a real entry name: not empty, "." or "..".
bool is_plain_entry_name(const std::filesystem::path& path);

// Accepts `target` only when its final component is a real entry name and it lies strictly
// inside `folder` (compared component by component after a lexical normalisation, so a "..",
// a "." or a trailing separator anywhere is judged by where it leads). Otherwise
// "Refusing to delete <target>: not inside <folder>".
std::expected<void, std::string> check_delete_target(const std::filesystem::path& folder,
                                                     const std::filesystem::path& target);
// The same, and `folder` lies inside `root` or is `root`.
std::expected<void, std::string> check_delete_target(const std::filesystem::path& root,
                                                     const std::filesystem::path& folder,
                                                     const std::filesystem::path& target);

} // namespace quvix::clients::shared
