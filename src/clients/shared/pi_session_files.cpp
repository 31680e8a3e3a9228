#include "clients/shared/pi_session_files.h"

#include <algorithm>

namespace quvix::clients::pi_family {

namespace {

namespace fs = std::filesystem;

// Companion folders nest one per sub-agent generation; deeper trees are not sessions.
constexpr int kCompanionMaxDepth = 16;

bool pf_plain_entry(const fs::directory_entry& entry, bool& is_dir) {
    std::error_code ec;
    const auto status = entry.symlink_status(ec);
    if (ec || fs::is_symlink(status)) return false;
    is_dir = fs::is_directory(status);
    return true;
}

void pf_push_session_file(const fs::directory_entry& entry, std::vector<fs::path>& out) {
    if (entry.path().extension() == ".jsonl") out.push_back(entry.path());
}

void pf_list(const fs::path& dir, const auto& visit) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) visit(*it);
}

void pf_collect_nested(const fs::path& dir, std::vector<fs::path>& out, int depth) {
    if (depth > kCompanionMaxDepth) return;
    pf_list(dir, [&](const fs::directory_entry& entry) {
        bool is_dir = false;
        if (!pf_plain_entry(entry, is_dir)) return;
        if (is_dir) {
            if (entry.path().filename() != "subagent-artifacts") pf_collect_nested(entry.path(), out, depth + 1);
        } else {
            pf_push_session_file(entry, out);
        }
    });
}

} // namespace

std::vector<fs::path> scan_pi_session_root(const PiSessionRoot& root) {
    std::vector<fs::path> files;
    pf_list(root.path, [&](const fs::directory_entry& entry) {
        bool is_dir = false;
        if (!pf_plain_entry(entry, is_dir)) return;
        if (!root.nested) {
            if (!is_dir) pf_push_session_file(entry, files);
            return;
        }
        if (!is_dir) return;
        pf_list(entry.path(), [&](const fs::directory_entry& inner) {
            bool inner_dir = false;
            if (pf_plain_entry(inner, inner_dir) && !inner_dir) pf_push_session_file(inner, files);
        });
    });
    std::vector<fs::path> nested;
    for (const auto& file : files) pf_collect_nested(fs::path(file).replace_extension(), nested, 1);
    files.insert(files.end(), nested.begin(), nested.end());
    std::sort(files.begin(), files.end());
    return files;
}

PiSessionFileList enumerate_pi_session_files(const PiSessionDirResolution& resolution, std::string_view display_name) {
    if (const auto* relative = std::get_if<PiRelativeSessionDir>(&resolution))
        return std::unexpected(std::string(display_name) + " sessionDir '" + relative->configured +
                               "' requires a project cwd and cannot be globally enumerated");
    if (const auto* unavailable = std::get_if<PiSessionDirUnavailable>(&resolution))
        return std::unexpected(unavailable->reason);
    return scan_pi_session_root(std::get<PiSessionRoot>(resolution));
}

} // namespace quvix::clients::pi_family
