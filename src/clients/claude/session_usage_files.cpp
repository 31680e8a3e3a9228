#include "clients/claude/session_usage_files.h"

#include <iterator>
#include <system_error>

#include "clients/claude/session_usage.h"

namespace quvix::clients::claude {

namespace {

bool claude_listing_is_folder(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

// Sub-folders of `folder` in listing order, and with `files` its ".jsonl" entries too, from
// one listing; a folder that cannot be listed gives none. An entry's type comes with the
// listing where the system gives it (a link is followed), so the files cost no metadata read.
std::vector<std::filesystem::path> claude_listing_sub_folders(const std::filesystem::path& folder,
                                                              std::vector<std::filesystem::path>* files = nullptr) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (files != nullptr && it->path().extension() == ".jsonl") files->push_back(it->path());
        std::error_code type_ec;
        if (it->is_directory(type_ec)) out.push_back(it->path());
    }
    return out;
}

} // namespace

void collect_jsonl_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".jsonl") out.push_back(it->path());
}

ClaudeProjectListing::ClaudeProjectListing(const std::filesystem::path& projects)
    : m_folders(claude_listing_sub_folders(projects)), m_files(m_folders.size()) {
    for (std::size_t p = 0; p < m_folders.size(); ++p)
        m_listings.run(
            [this, p] {
                std::vector<std::filesystem::path>& own = m_files[p];
                for (const auto& inner : claude_listing_sub_folders(m_folders[p], &own)) {
                    const auto subagents = inner / "subagents";
                    if (!claude_listing_is_folder(subagents)) continue;
                    collect_jsonl_files(subagents, own);
                    const auto workflows = subagents / "workflows";
                    if (!claude_listing_is_folder(workflows)) continue;
                    for (const auto& flow : claude_listing_sub_folders(workflows)) collect_jsonl_files(flow, own);
                }
            },
            true);
}

std::vector<std::filesystem::path> ClaudeProjectListing::files() {
    m_listings.wait();
    std::vector<std::filesystem::path> files;
    for (auto& own : m_files) std::move(own.begin(), own.end(), std::back_inserter(files));
    m_files.clear();
    return files;
}

} // namespace quvix::clients::claude
