#include "clients/shared/pi_session_files.h"

#include <algorithm>

#include "clients/shared/session_files.h"
#include "clients/shared/session_read.h"
#include "core/error.h"
#include "core/text/unicode.h"
#include "platform/fs.h"

namespace quvix::clients::shared::pi_family {

namespace {

namespace fs = std::filesystem;

// A symbolic link or, on Windows, a junction or another name-surrogate reparse point, which
// the library's listing there reports as the folder or file it points at. Never followed: a
// link out of a companion folder could lead back up into it.
bool pf_link(const fs::path& path, bool listed_as_link) { return listed_as_link || platform::is_directory_link(path); }

// The listing's own entry type answers these without a call per entry (a file system that
// gives no type is asked). A link is not followed: it answers as a link.
bool pf_plain_entry(const fs::directory_entry& entry, bool& is_dir) {
    std::error_code ec;
    if (pf_link(entry.path(), platform::is_link(entry.path(), ec)) || ec) return false;
    is_dir = entry.is_directory(ec);
    return !ec;
}

// The extension is exactly "jsonl"; a name that is not text (ill-formed UTF-8, or on Windows
// an unpaired surrogate, which would otherwise read as U+FFFD) has none.
bool pf_jsonl_name(const fs::path& path) {
    return core::text::path_to_exact_text(path.filename()).has_value() && path.extension() == ".jsonl";
}

void pf_list(const fs::path& dir, const auto& visit) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) visit(*it);
}

// Sub-agents may start sub-agents of their own, so a companion folder is walked to any depth.
// The folders still to list wait on a heap stack rather than the call stack: a deep tree costs
// memory per pending folder, never a frame per level. Links are not followed, so no folder is
// reached twice through one.
void pf_collect_nested(const fs::path& dir, std::vector<fs::path>& out) {
    std::vector<fs::path> pending{dir};
    while (!pending.empty()) {
        const fs::path current = std::move(pending.back());
        pending.pop_back();
        pf_list(current, [&](const fs::directory_entry& entry) {
            bool is_dir = false;
            if (!pf_plain_entry(entry, is_dir)) return;
            if (is_dir) {
                if (entry.path().filename() != "subagent-artifacts") pending.push_back(entry.path());
            } else {
                bool unchecked = false; // no size is read, so nothing can fail
                push_jsonl_session_file(entry.path(), out, false, unchecked);
            }
        });
    }
}

std::string pf_io_text(const std::error_code& ec) { return IoError::from_error_code(ec).text(); }

} // namespace

bool path_within(const fs::path& outer, const fs::path& inner) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) break; // a trailing separator
        if (i == inner.end() || *o != *i) return false;
    }
    return true;
}

void push_jsonl_session_file(const fs::path& entry, std::vector<fs::path>& out, bool size_check, bool& incomplete) {
    if (!pf_jsonl_name(entry)) return;
    if (size_check) {
        std::error_code ec;
        const auto size = fs::file_size(entry, ec);
        if (ec) {
            mark_scan_incomplete(incomplete, IoError::from_error_code(ec).text());
            return;
        }
        if (size > kPiSessionMaxBytes) return;
    }
    out.push_back(entry);
}

std::vector<fs::path> scan_pi_session_root(const PiSessionRoot& root) {
    std::vector<fs::path> files;
    bool scratch = false;
    scan_pi_session_dir(root.path, root.nested, files, false, scratch);
    std::vector<fs::path> nested;
    for (const auto& file : files) collect_nested_session_files(fs::path(file).replace_extension(), nested);
    files.insert(files.end(), nested.begin(), nested.end());
    std::sort(files.begin(), files.end());
    return files;
}

void scan_pi_session_dir(const fs::path& root, bool nested, std::vector<fs::path>& out, bool size_check,
                         bool& incomplete) {
    const auto link = [](const SessionDirEntry& entry) {
        return pf_link(entry.path, entry.type == fs::file_type::symlink);
    };
    for (const auto& entry : list_dir_entries_or_empty(root, incomplete)) {
        if (link(entry)) continue;
        const bool is_dir = entry.type == fs::file_type::directory;
        if (!nested) {
            if (!is_dir) push_jsonl_session_file(entry.path, out, size_check, incomplete);
            continue;
        }
        if (!is_dir) continue;
        for (const auto& inner : list_dir_entries_or_empty(entry.path, incomplete))
            if (!link(inner) && inner.type != fs::file_type::directory)
                push_jsonl_session_file(inner.path, out, size_check, incomplete);
    }
}

void collect_nested_session_files(const fs::path& dir, std::vector<fs::path>& out) { pf_collect_nested(dir, out); }

PiSessionFileList enumerate_pi_session_files(const PiSessionDirResolution& resolution, std::string_view display_name) {
    if (const auto* relative = std::get_if<PiRelativeSessionDir>(&resolution))
        return std::unexpected(std::string(display_name) + " sessionDir '" + relative->configured +
                               "' requires a project cwd and cannot be globally enumerated");
    if (const auto* unavailable = std::get_if<PiSessionDirUnavailable>(&resolution))
        return std::unexpected(unavailable->reason);
    return scan_pi_session_root(std::get<PiSessionRoot>(resolution));
}

PiSessionFileList enumerate_pi_session_files(const PiSessionProfile& profile) {
    return enumerate_pi_session_files(profile.resolve_root(), profile.display_name);
}

std::expected<PiSessionRoot, std::string> resolve_session_root(const PiSessionProfile& profile) {
    auto resolution = profile.resolve_root();
    if (auto* root = std::get_if<PiSessionRoot>(&resolution)) return std::move(*root);
    if (std::holds_alternative<PiRelativeSessionDir>(resolution))
        return std::unexpected("Relative " + std::string(profile.display_name) +
                               " session directory cannot be globally resolved");
    return std::unexpected(std::get<PiSessionDirUnavailable>(resolution).reason);
}

std::vector<PiSessionRoot> pi_session_roots(const PiSessionProfile& profile) {
    auto root = resolve_session_root(profile);
    if (!root) return {};
    return {std::move(*root)};
}

std::expected<PiCheckedSource, std::string>
validate_pi_session_source(const PiSessionProfile& profile, const fs::path& root, const fs::path& source, bool nested) {
    const std::string name(profile.display_name);
    // The names the file system itself gives, every link and junction resolved, so a project
    // folder linked elsewhere lies outside the root. On Windows the verbatim prefix the system
    // answers with is dropped there, as the library's own file calls would refuse it.
    const auto resolved_root = platform::canonical_path(root);
    if (!resolved_root)
        return std::unexpected("Failed to resolve " + name + " session root " + core::text::path_to_text(root) + ": " +
                               resolved_root.error().text());
    const fs::path& canonical_root = *resolved_root;
    const auto resolved = platform::canonical_path(source);
    if (!resolved)
        return std::unexpected("Failed to resolve " + name + " session " + core::text::path_to_text(source) + ": " +
                               resolved.error().text());
    const fs::path& canonical = *resolved;
    std::error_code ec;
    if (!path_within(canonical_root, canonical))
        return std::unexpected(name +
                               " session source is outside the session root: " + core::text::path_to_text(source));
    const fs::path below = canonical.lexically_relative(canonical_root);
    const auto depth = static_cast<std::size_t>(std::distance(below.begin(), below.end()));
    if (below.empty() || below == "." || depth != (nested ? 2U : 1U))
        return std::unexpected(
            name + " session source does not match the active directory layout: " + core::text::path_to_text(source));
    const auto status = platform::entry_status(canonical, ec);
    if (ec)
        return std::unexpected("Failed to inspect " + name + " session " + core::text::path_to_text(canonical) + ": " +
                               pf_io_text(ec));
    bool valid = !fs::is_directory(status) && !platform::is_link(status) && !platform::is_directory_link(canonical) &&
                 pf_jsonl_name(canonical);
    if (valid) {
        const auto size = fs::file_size(canonical, ec);
        valid = !ec && size <= kPiSessionMaxBytes;
    }
    if (!valid) return std::unexpected("Invalid " + name + " session file: " + core::text::path_to_text(canonical));
    return PiCheckedSource{canonical, canonical_root};
}

} // namespace quvix::clients::shared::pi_family
