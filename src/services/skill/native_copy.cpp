/*
 * Decides whether an entry in a client's skills folder is the service's own copy of a stored
 * skill, and removes or replaces it only on that proof. verify_native_skill_copy gives the verdict
 * that the check, removal and guard functions rest on. Around a longer operation the verdict is
 * kept as a snapshot, and the entry is later compared with that snapshot instead of the store,
 * which may have moved in between. The path helpers compare whole components, as written or
 * resolved.
 */
#include "services/skill/native_copy.h"

#include <fmt/format.h>

#include "clients/registry.h"
#include "core/text/unicode.h"
#include "platform/fs.h"
#include "services/skill/content_hash.h"
#include "services/skill/dirs.h"
#include "services/skill/store.h"

namespace quvix::services::skill {

namespace fs = std::filesystem;

namespace {

// Drops `.` and empty parts after the first, so `/a/./b/` and `/a/b` give the same list. `..` is
// kept, because removing it without resolving links could change the path.
std::vector<fs::path> comparable(const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& part : p) {
        if (!out.empty() && (part == "." || part.empty())) continue;
        out.push_back(part);
    }
    return out;
}

// Compares only as many parts as the shorter path has: `/a/b` matches `/a/b/c`, but not `/a/bc`,
// since parts are compared whole. An empty path matches everything.
bool equal_or_prefix(const fs::path& a, const fs::path& b) {
    auto ca = comparable(a), cb = comparable(b);
    std::size_t n = std::min(ca.size(), cb.size());
    return std::equal(ca.begin(), ca.begin() + static_cast<std::ptrdiff_t>(n), cb.begin());
}

// A path that cannot be resolved becomes nullopt, which callers treat as nothing proved, not as an
// error.
std::optional<fs::path> canonical_or_none(const fs::path& p) {
    std::error_code ec;
    fs::path c = platform::canonical_path(p, ec);
    if (ec) return std::nullopt;
    return c;
}

// For a path whose last part may not exist yet: if `/home/link` leads to `/data`, then
// `/home/link/new` gives `/data/new`. A path ending in a slash has no filename and gives nullopt.
std::optional<fs::path> canonical_parent_joined(const fs::path& p) {
    if (!p.has_parent_path() || !p.has_filename()) return std::nullopt;
    auto parent = canonical_or_none(p.parent_path());
    if (!parent) return std::nullopt;
    return *parent / p.filename();
}

Result<fs::path> absolute_link_target(const fs::path& link) {
    auto target = platform::read_directory_link(link);
    if (!target) {
        std::error_code ec;
        // A link to a file (not a directory link) is read the ordinary way.
        fs::path plain = fs::read_symlink(link, ec);
        // When both ways fail, the error of the first read is the one reported.
        if (ec) return app_error_io(link, std::move(target).error());
        target = plain;
    }
    // A relative target counts from the link's folder: `../store/a` in the link `/c/skills/a`
    // becomes `/c/skills/../store/a`, with the dots left for later resolving.
    if (target->is_relative()) return link.parent_path() / *target;
    return *target;
}

// Callers test this before is_directory, which follows links and would take a link to a folder for
// a real copy.
bool is_any_link(const fs::path& p) {
    std::error_code ec;
    return is_dir_link(p) || platform::is_link(platform::entry_status(p, ec));
}

} // namespace

AppError foreign_native_skill_error(std::string_view directory) {
    return AppError::message(fmt::format("Pi 中已存在同名但内容不同的 Skill，拒绝覆盖或删除: {}", directory));
}

bool is_native_skill_client(AppType app) {
    auto kind = clients::client_module(app).skills()->skill_dir_kind();
    return kind == clients::SkillDirKind::Native || kind == clients::SkillDirKind::NativeByPresence;
}

// A missing entry is a normal result, not an error. A link is judged by where it leads, a
// directory by its content, and anything else, such as a plain file, is refused as foreign.
Result<NativeCopyState> verify_native_skill_copy(const fs::path& store_path, const fs::path& client_path,
                                                 std::string_view directory) {
    if (!path_present(client_path)) return NativeCopyState{NativeAbsent{}};
    if (is_any_link(client_path)) {
        fs::path target = TRY(absolute_link_target(client_path));
        auto a = canonical_or_none(target);
        auto b = canonical_or_none(store_path);
        // Both ends must resolve, so a dangling link is refused. The state keeps the target
        // unresolved, which lets it be compared again after the store folder has moved away.
        if (a && b && comparable(*a) == comparable(*b)) return NativeCopyState{NativeLinked{target}};
        return foreign_native_skill_error(directory);
    }
    std::error_code ec;
    if (fs::is_directory(client_path, ec)) {
        auto mine = skill_tree_fingerprint(client_path);
        auto store = skill_tree_fingerprint(store_path);
        // A fingerprint that fails on either side proves nothing, and the entry falls through to
        // the refusal.
        if (mine && store && *mine == *store) return NativeCopyState{NativeCopied{*mine}};
    }
    return foreign_native_skill_error(directory);
}

Result<void> check_native_skill_copy(const fs::path& store_path, const fs::path& client_path,
                                     std::string_view directory) {
    // Only the refusal matters here: absent, linked and copied all pass.
    TRY(verify_native_skill_copy(store_path, client_path, directory));
    return ok();
}

Result<void> remove_native_skill_copy(const fs::path& store_path, const fs::path& client_path,
                                      std::string_view directory) {
    NativeCopyState state = TRY(verify_native_skill_copy(store_path, client_path, directory));
    // Nothing to remove counts as success, so removing twice is no error.
    if (std::holds_alternative<NativeAbsent>(state)) return ok();
    return remove_path(client_path);
}

Result<void> guard_native_skill_target(const fs::path& store_path, std::string_view directory, AppType app) {
    fs::path root = TRY(skills_store_root());
    // Asked before the client's kind is looked at, so an error from this check also stops clients
    // that are not native.
    fs::path dir = TRY(client_skills_dir_checked(root, app));
    if (!is_native_skill_client(app)) return ok();
    fs::path client_path = dir / core::text::path_from_text(directory);
    if (!path_present(client_path)) return ok();
    return check_native_skill_copy(store_path, client_path, directory);
}

Result<void> create_dir_link(const fs::path& store_dir, const fs::path& dest) {
    std::error_code ec;
    // A relative link target would be read from the link's own folder instead of the working
    // directory. If it cannot be made absolute, the given path is used.
    fs::path target = fs::absolute(store_dir, ec);
    if (ec) target = store_dir;
    auto made = platform::create_directory_link(target, dest);
    if (!made)
        return AppError::io_context(
            fmt::format("创建符号链接失败: {} -> {}", core::text::path_to_text(target), core::text::path_to_text(dest)),
            std::move(made).error());
    return ok();
}

Result<void> replace_pi_skill_if_unchanged(const fs::path& store_path, const fs::path& client_path,
                                           std::string_view directory, const NativeCopySnapshot& snapshot) {
    // The new source is checked first, so a missing or refused one returns while the client's
    // entry is still in place.
    TRY_VOID(check_skill_source(store_path, directory));
    auto changed = [&] {
        return AppError::message(fmt::format("Pi 中的 Skill 已在操作期间发生变化，拒绝覆盖: {}", directory));
    };
    if (const auto* copied = std::get_if<NativeCopied>(&snapshot)) {
        std::error_code ec;
        // A link where a directory was seen counts as a change even if it leads to equal content.
        if (is_any_link(client_path) || !fs::is_directory(client_path, ec)) return changed();
        auto now = skill_tree_fingerprint(client_path);
        if (!now || *now != copied->fingerprint) return changed();
        return replace_skill_dir(store_path, client_path, directory);
    }
    if (const auto* linked = std::get_if<NativeLinked>(&snapshot)) {
        if (!is_any_link(client_path)) return changed();
        auto now = absolute_link_target(client_path);
        // Compares the targets as written, not resolved: after a storage move the old target may
        // be gone and could no longer be resolved.
        if (!now || comparable(*now) != comparable(linked->target)) return changed();
        // The old link has to go first, because the new one is created at the same path.
        TRY_VOID(remove_path(client_path));
        return create_dir_link(store_path, client_path);
    }
    // Reached for a snapshot of an absent entry, which is refused: there was no own copy to
    // replace.
    return changed();
}

// Only checks and changes nothing. Unlike the replacement above, it also accepts a snapshot of an
// absent entry.
Result<void> recheck_client_skill_entry(const RememberedClientEntry& entry, std::string_view directory) {
    const bool unchanged = [&] {
        std::error_code ec;
        if (const auto* linked = std::get_if<NativeLinked>(&entry.seen)) {
            if (!is_dir_link(entry.path)) return false;
            const fs::path now = platform::canonical_path(entry.path, ec);
            if (ec) return false;
            const fs::path then = platform::weakly_canonical_path(linked->target, ec);
            // Both sides are resolved, so a link rewritten to reach the same folder by another
            // route still counts as unchanged.
            return !ec && now == then;
        }
        if (const auto* copied = std::get_if<NativeCopied>(&entry.seen)) {
            if (is_any_link(entry.path) || !fs::is_directory(entry.path, ec)) return false;
            auto now = skill_tree_fingerprint(entry.path);
            return now && *now == copied->fingerprint;
        }
        return !path_present(entry.path);
    }();
    if (unchanged) return ok();
    return AppError::message(fmt::format("Pi 中的 Skill 已在操作期间发生变化，拒绝覆盖: {}", directory));
}

// Tries three views in turn: the paths as written, both fully resolved, and both with only their
// parents resolved. The last one covers a path that does not exist yet.
bool paths_overlap(const fs::path& a, const fs::path& b) {
    if (equal_or_prefix(a, b)) return true;
    auto ca = canonical_or_none(a), cb = canonical_or_none(b);
    if (ca && cb && equal_or_prefix(*ca, *cb)) return true;
    auto pa = canonical_parent_joined(a), pb = canonical_parent_joined(b);
    return pa && pb && equal_or_prefix(*pa, *pb);
}

} // namespace quvix::services::skill
