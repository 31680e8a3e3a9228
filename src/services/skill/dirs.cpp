/*
 * Cleans and checks skill folder names and does the file-system work on skill folders: copying,
 * listing, removing, replacing and testing links. A replacement checks the source, builds a
 * complete copy beside the destination, swaps it in by renames and then removes the parked old
 * directory. Raw names go through sanitize_skill_dir_name, on which the validation, the display
 * name and the client lookup rest. The functions keep no state of their own between calls.
 */
#include "services/skill/dirs.h"

#include <chrono>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text/unicode.h"
#include "platform/current_process.h"
#include "platform/fs.h"
#include "services/skill/store.h"

namespace quvix::services::skill {

namespace fs = std::filesystem;

namespace {

// Skills are shallow folders. A tree deeper than this is a link cycle (a directory link
// pointing at one of its own parents) or something that is not a skill; either way the walk
// stops with an error instead of running until the stack or the disk gives out.
constexpr std::size_t kMaxSkillTreeDepth = 64;

AppError too_deep(const fs::path& dir) {
    return app_error_io(dir, IoError::custom(fmt::format("directory nesting deeper than {} levels (a link cycle?)",
                                                         kMaxSkillTreeDepth)));
}

AppError io_at(const fs::path& path, const std::error_code& ec) {
    return app_error_io(path, IoError::from_error_code(ec));
}

AppError read_dir_failed(const fs::path& dir, const std::error_code& ec) {
    return AppError::io_context("读取目录失败: " + core::text::path_to_text(dir), IoError::from_error_code(ec));
}

std::string lossy(const fs::path& p) { return core::text::path_to_text(p); }

// Takes a letter and a colon at the front, so "C:" and "c:pdf" count while "1:a" does not.
bool is_drive_prefix(std::string_view s) {
    return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// Recurses once per folder level, starting at depth 0. The depth is checked before anything is
// created, so a link cycle leaves a chain of at most 65 target folders (depths 0 to 64).
Result<void> copy_tree_at(const fs::path& source, const fs::path& target, std::size_t depth) {
    if (depth > kMaxSkillTreeDepth) return too_deep(source);
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return io_at(target, ec);
    fs::directory_iterator it(source, ec);
    if (ec) return io_at(source, ec);
    for (const auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) return io_at(source, ec);
        const fs::path from = it->path();
        const fs::path to = target / from.filename();
        // This test follows links, so a linked folder is copied as a real one. A dangling link is
        // no directory and falls through to copy_file, which fails and ends the copy.
        if (fs::is_directory(from, ec)) {
            TRY_VOID(copy_tree_at(from, to, depth + 1));
            continue;
        }
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (ec) return io_at(from, ec);
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops before its
    // own check can run; the error is caught here. A successful increment clears ec, so nothing
    // left by is_directory shows up.
    if (ec) return io_at(source, ec);
    return ok();
}

// Pushes a folder before its contents, so reading the list backwards meets children before their
// parent. After an error the entries gathered so far stay in `out`.
Result<void> list_entries_at(const fs::path& dir, std::vector<fs::path>& out, std::size_t depth) {
    if (depth > kMaxSkillTreeDepth) return too_deep(dir);
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return read_dir_failed(dir, ec);
    for (const auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) return io_at(dir, ec);
        const fs::path entry = it->path();
        out.push_back(entry);
        // Entering a linked folder would list files of another tree and could go round in a cycle.
        if (is_dir_link(entry)) continue;
        // An entry whose type cannot be read is listed but not entered: is_directory gives false,
        // and the next increment resets ec.
        if (it->is_directory(ec) && !platform::is_link(it->path(), ec))
            TRY_VOID(list_entries_at(entry, out, depth + 1));
    }
    if (ec) return io_at(dir, ec);
    return ok();
}

// The two temporary names of one replacement share the process id and the time.
struct ReplaceNames {
    fs::path fresh;
    // Can be the sole copy of the old content, so it is not removed before the new directory is in
    // place.
    fs::path previous;
};

// Both names lie in the destination's own parent, so the later renames stay within one folder. For
// "my skill", process 12 and stamp 500 they are ".my-skill.tmp-12-500" and
// ".my-skill.previous-12-500". The leading dot makes sanitize_skill_dir_name refuse them as skill
// names.
ReplaceNames replace_names(const fs::path& parent, std::string_view name) {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    std::string slug = skill_dir_slug(name);
    auto pid = platform::current_process_id();
    // A clock set before the epoch gives a negative count, which becomes 0 instead of wrapping to
    // a huge number.
    std::uint64_t stamp = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
    return {parent / core::text::path_from_text(fmt::format(".{}.tmp-{}-{}", slug, pid, stamp)),
            parent / core::text::path_from_text(fmt::format(".{}.previous-{}-{}", slug, pid, stamp))};
}

// For cleanup where the caller already has an error to report, which a second failure must not
// replace.
void remove_quietly(const fs::path& p) { (void)remove_path(p); }

} // namespace

// "  pdf " gives "pdf" and "my skill" stays as it is, while "a/b", "C:pdf" and ".git" give none.
std::optional<std::string> sanitize_skill_dir_name(std::string_view raw) {
    std::string_view name = core::text::trim_white_space(raw);
    if (name.empty()) return std::nullopt;
    // A line break or an escape in a folder name breaks every list and log line that shows it.
    if (core::text::has_control_character(name)) return std::nullopt;
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return std::nullopt;
    if (is_drive_prefix(name) || name == "." || name == "..") return std::nullopt;
    std::string_view again = core::text::trim_white_space(name);
    if (again.empty() || again.front() == '.') return std::nullopt;
    return std::string(name);
}

// The fallback is returned as given, without the name rule; collect_repo_skills passes a path such
// as "skills/pdf", which the rule would refuse.
std::string skill_display_name(const std::optional<std::string>& declared, std::string_view fallback) {
    if (declared)
        if (auto name = sanitize_skill_dir_name(*declared)) return std::move(*name);
    return std::string(fallback);
}

// Refuses instead of repairing: " pdf" cleans to "pdf", which differs from the input, so it is an
// error.
Result<std::string> validate_skill_dir_name(std::string_view name) {
    auto clean = sanitize_skill_dir_name(name);
    if (!clean || *clean != name)
        return AppError::message(fmt::format("Invalid skill directory (possible path traversal): {}", name));
    return *clean;
}

// Inner runs of '-' are kept: "a é b" gives "a---b", while "é b" gives "--b" and, trimmed, "b".
// Different names can share a slug, as "a b" and "a-b" do, so it does not identify a skill.
std::string skill_dir_slug(std::string_view name) {
    std::string out;
    // Each character, not each byte, becomes one '-': a multi-byte letter is one character.
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
        if (keep) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        out.push_back('-');
        // Skips the continuation bytes (binary 10xxxxxx) of the character just replaced: é is C3
        // A9 in UTF-8, and A9 must not add a second '-'.
        if (c >= 0x80) {
            while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) ++i;
        }
    }
    std::size_t first = out.find_first_not_of('-');
    if (first == std::string::npos) return "skill";
    std::size_t last = out.find_last_not_of('-');
    return out.substr(first, last - first + 1);
}

// Runs before a replacement touches the destination, since an incomplete store folder would
// otherwise take the place of a working copy. A path that cannot be examined counts as missing.
Result<void> check_skill_source(const fs::path& source, std::string_view name) {
    std::error_code ec;
    if (!fs::is_directory(source, ec)) return AppError::message(fmt::format("Skill 不存在于 SSOT: {}", name));
    if (!fs::exists(source / "SKILL.md", ec))
        return AppError::message(
            fmt::format("Skill 源目录缺少 SKILL.md，拒绝同步以避免覆盖目标目录: {}", lossy(source)));
    return ok();
}

bool is_dir_link(const fs::path& path) { return platform::is_directory_link(path); }

bool path_present(const fs::path& path) {
    std::error_code ec;
    auto st = fs::status(path, ec);
    if (!ec && fs::exists(st)) return true;
    // The status above follows links and finds nothing behind a dangling one. Counting the link
    // itself makes replace_skill_dir park it instead of taking the destination as free.
    return platform::is_link(platform::entry_status(path, ec)) || is_dir_link(path);
}

Result<void> remove_path(const fs::path& path) {
    std::error_code ec;
    // Links come first, because a link to a directory also passes for a directory. fs::remove
    // deletes the link and leaves its target alone.
    if (is_dir_link(path) || platform::is_link(platform::entry_status(path, ec))) {
        fs::remove(path, ec);
        if (ec) return io_at(path, ec);
        return ok();
    }
    auto st = platform::entry_status(path, ec);
    if (ec || !fs::exists(st)) return ok();
    if (fs::is_directory(st))
        ec = platform::remove_tree_not_following_links(path);
    else
        fs::remove(path, ec);
    if (ec) return io_at(path, ec);
    return ok();
}

Result<void> copy_skill_tree(const fs::path& source, const fs::path& target) { return copy_tree_at(source, target, 0); }

Result<void> replace_skill_dir(const fs::path& source, const fs::path& dest, std::string_view name) {
    TRY_VOID(check_skill_source(source, name));
    // A bare "pdf" has no parent and "skills/" has no file name. Both are refused, as the
    // temporary names need a folder to lie in and the renames need a final name.
    fs::path parent = dest.parent_path();
    if (parent.empty() || !dest.has_filename())
        return AppError::message(fmt::format("Invalid skill destination: {}", lossy(dest)));
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return io_at(parent, ec);

    auto [fresh, previous] = replace_names(parent, name);
    if (path_present(fresh)) TRY_VOID(remove_path(fresh));
    // Whatever lies here may be the last copy of an older version, so a clash stops the
    // replacement, whereas a leftover at `fresh` is simply removed.
    if (path_present(previous))
        return AppError::message(fmt::format("Refusing to overwrite preserved Skill directory: {}", lossy(previous)));

    // The slow copying is done while `dest` is still in place, so a failure here leaves the old
    // directory as it was.
    if (auto copied = copy_skill_tree(source, fresh); !copied) {
        remove_quietly(fresh);
        return copied;
    }

    if (!path_present(dest)) {
        fs::rename(fresh, dest, ec);
        if (ec) {
            remove_quietly(fresh);
            return AppError::io_context(fmt::format("替换 Skill 目录失败: {} -> {}", lossy(fresh), lossy(dest)),
                                        IoError::from_error_code(ec));
        }
        return ok();
    }

    // Renaming a link moves the link itself, so a linked `dest` is parked as a link and its target
    // is not touched.
    fs::rename(dest, previous, ec);
    if (ec) {
        remove_quietly(fresh);
        return AppError::io_context(fmt::format("保留旧 Skill 目录失败: {} -> {}", lossy(dest), lossy(previous)),
                                    IoError::from_error_code(ec));
    }
    // Until this rename succeeds `dest` is missing and `previous` holds the old content.
    fs::rename(fresh, dest, ec);
    if (!ec) {
        // The new copy is already in place, so a failed cleanup is logged and the call still
        // succeeds.
        if (auto removed = remove_path(previous); !removed)
            skill_log()->warn("Skill 已更新，但清理旧目录失败（保留供手动恢复）: {}: {}", lossy(previous),
                              removed.error().display());
        return ok();
    }
    // Saved because both messages below report why the new copy could not go in; the restore
    // writes to its own code, `back`, so neither cause overwrites the other.
    IoError put_in_place = IoError::from_error_code(ec);
    remove_quietly(fresh);
    std::error_code back;
    fs::rename(previous, dest, back);
    if (!back)
        return AppError::io_context(
            fmt::format("替换 Skill 目录失败，旧目录已恢复: {} -> {}", lossy(fresh), lossy(dest)), put_in_place);
    return AppError::message(fmt::format("替换 Skill 目录失败: {}; 恢复旧目录失败: {}; 旧目录仍保留在 {}",
                                         put_in_place.text(), IoError::from_error_code(back).text(), lossy(previous)));
}

// Compares the target as written first, then in canonical form. A link /c/skills/pdf to
// ../store/pdf resolves to /c/skills/../store/pdf, whose canonical form /c/store/pdf lies under
// the root /c/store.
bool is_link_into(const fs::path& path, const fs::path& root) {
    if (!is_dir_link(path)) return false;
    auto target = platform::read_directory_link(path);
    if (!target) return false;
    // Compares whole components, so /a/store2 is not under /a/store, which a text prefix test
    // would accept. A path equal to `base` counts as under it.
    auto under = [](const fs::path& p, const fs::path& base) {
        auto pi = p.begin();
        for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
            if (bi->empty() && std::next(bi) == base.end()) break; // trailing separator
            if (pi == p.end() || *pi != *bi) return false;
        }
        return true;
    };
    if (target->is_absolute() && under(*target, root)) return true;
    // A relative target counts from the folder that holds the link, not from the working
    // directory. An absolute target replaces the left side of `/` and stays unchanged.
    fs::path resolved = path.has_parent_path() ? path.parent_path() / *target : *target;
    // Each side in its canonical form, or as it is where that cannot be had (a target that is
    // gone): a dangling relative link is then judged by its raw path.
    std::error_code ec;
    fs::path canon_target = platform::canonical_path(resolved, ec);
    if (ec) canon_target = resolved;
    fs::path canon_root = platform::canonical_path(root, ec);
    if (ec) canon_root = root;
    return under(canon_target, canon_root);
}

Result<void> list_tree_entries(const fs::path& dir, std::vector<fs::path>& out) { return list_entries_at(dir, out, 0); }

// The name is validated before it is joined, so "../x" gives false without a look outside the
// client's folder. An app without a skills directory gives false too.
bool present_in_client_skills_dir(std::string_view name, AppType app) {
    if (!validate_skill_dir_name(name)) return false;
    auto dir = client_skills_dir(app);
    if (!dir) return false;
    std::error_code ec;
    return fs::is_directory(*dir / core::text::path_from_text(name), ec);
}

// A readable file without a usable name still gives its description beside the fallback name.
SkillNameAndDescription read_skill_metadata_or_default(const fs::path& skill_md, std::string_view fallback_name) {
    if (!path_present(skill_md)) return {std::string(fallback_name), std::nullopt};
    auto meta = read_skill_front_matter(skill_md);
    if (!meta) return {std::string(fallback_name), std::nullopt};
    return {skill_display_name(meta->name, fallback_name), meta->description};
}

std::string error_chain_text(const AppError& error) { return error.display(); }

} // namespace quvix::services::skill
