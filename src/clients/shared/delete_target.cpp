/*
 * Decides from path text alone whether a delete target lies inside its folder; nothing on disk is
 * read, so links are not followed. Both checks normalise the paths, compare them by component and
 * return a refusal text or success.
 */
#include "clients/shared/delete_target.h"

#include "core/text/unicode.h"

namespace quvix::clients::shared {

namespace fs = std::filesystem;

namespace {

// The normal form without a trailing separator, so that "a/b/" and "a/b" compare alike.
fs::path delete_target_normal(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    // "a/b/" has an empty file name, so its parent "a/b" is taken; a bare root such as "/" has no
    // relative part and stays whole.
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

// True when `inner` is `outer` itself (when `allow_same`) or lies below it.
bool delete_target_within(const fs::path& outer, const fs::path& inner, bool allow_same) {
    const fs::path a = delete_target_normal(outer);
    const fs::path b = delete_target_normal(inner);
    // A relative path and an absolute one have different roots and never match.
    if (a.empty() || b.empty() || a.root_path() != b.root_path()) return false;
    auto ai = a.begin();
    auto bi = b.begin();
    for (; ai != a.end(); ++ai, ++bi) {
        // Whole components are compared, so "/a/bc" is not taken to be inside "/a/b".
        if (bi == b.end() || *ai != *bi) return false;
    }
    if (bi == b.end()) return allow_same;
    // Normalisation keeps leading ".." parts: "../.." begins with ".." yet leads above it, so the
    // remainder must be real names.
    for (; bi != b.end(); ++bi)
        if (!is_plain_entry_name(*bi)) return false;
    return true;
}

std::unexpected<std::string> delete_target_refusal(const fs::path& folder, const fs::path& target) {
    return std::unexpected("Refusing to delete " + core::text::path_to_text(target) + ": not inside " +
                           core::text::path_to_text(folder));
}

} // namespace

bool is_plain_entry_name(const fs::path& path) {
    const fs::path name = path.filename();
    return !name.empty() && name != "." && name != "..";
}

std::expected<void, std::string> check_delete_target(const fs::path& folder, const fs::path& target) {
    // The name is tested on the path as given: "/s/a/b/.." normalises to "/s/a", inside "/s", but
    // is refused for its ending.
    if (!is_plain_entry_name(target) || !delete_target_within(folder, target, false))
        return delete_target_refusal(folder, target);
    return {};
}

std::expected<void, std::string> check_delete_target(const fs::path& root, const fs::path& folder,
                                                     const fs::path& target) {
    if (!delete_target_within(root, folder, true)) return delete_target_refusal(root, folder);
    return check_delete_target(folder, target);
}

} // namespace quvix::clients::shared
