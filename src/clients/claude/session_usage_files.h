#pragma once
// The session files of Claude Code's `projects` folder, listed for the usage import.

#include <filesystem>
#include <vector>

#include "platform/work_pool.h"

namespace quvix::clients::claude {

// Lists every project's folder on the reading threads from construction on, so that the
// caller can do other work meanwhile: each project's own logs, and those of its sessions'
// sub-agents and their workflows.
class ClaudeProjectListing {
  public:
    explicit ClaudeProjectListing(const std::filesystem::path& projects);
    ClaudeProjectListing(const ClaudeProjectListing&) = delete;
    ClaudeProjectListing& operator=(const ClaudeProjectListing&) = delete;

    // Waits for the listings; the files in the order a listing of one project after another
    // gives.
    std::vector<std::filesystem::path> files();

  private:
    std::vector<std::filesystem::path> m_folders;
    std::vector<std::vector<std::filesystem::path>> m_files;
    platform::WorkGroup m_listings;
};

} // namespace quvix::clients::claude
