#pragma once
// The Skills folder as `skills.zip` in a sync snapshot: written from the folder in a fixed
// order (the same folder gives the same bytes), extracted from a download under limits, and
// swapped into place with the old tree put back when a step fails.
//
// Invariants:
//  1. A downloaded archive is refused whole, before the Skills folder is touched, when its
//     entries or their inflated bytes pass the limits; an entry whose name is not enclosed
//     (absolute, a drive, NUL, climbing above its start through "..") is passed over.
//  2. Extraction never creates a link (a link entry comes out as a file holding its target),
//     and the swap never follows one out of the Skills folder's parent.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quvix::services::cloud_sync {

inline constexpr std::size_t kSkillsZipMaxEntries = 30'000;
inline constexpr std::uint64_t kSkillsZipMaxBytes = 536'870'912; // 512 MiB

// A fresh folder in the system's temporary folder, removed with everything in it when the
// owner goes (unless released).
class SyncWorkDir {
  public:
    static Result<SyncWorkDir> create(std::string_view zh_context, std::string_view en_context);
    SyncWorkDir(SyncWorkDir&& other) noexcept : m_path(std::move(other.m_path)) { other.m_path.clear(); }
    SyncWorkDir& operator=(SyncWorkDir&&) = delete;
    ~SyncWorkDir();
    const std::filesystem::path& path() const { return m_path; }
    // Keeps the folder on disk and answers its path.
    std::filesystem::path release();

  private:
    explicit SyncWorkDir(std::filesystem::path p) : m_path(std::move(p)) {}
    std::filesystem::path m_path;
};

// Writes the archive of `skills_root` (resolved by the caller) to `archive_path`. A folder
// that does not exist gives an archive without entries. The caller holds the skills state
// read lock.
Result<void> write_skills_zip_of(const std::filesystem::path& skills_root, const std::filesystem::path& archive_path);
// As above for the Skills folder of this device.
Result<void> write_skills_zip(const std::filesystem::path& archive_path);

struct SkillsZipLimits {
    std::size_t max_entries = kSkillsZipMaxEntries;
    std::uint64_t max_bytes = kSkillsZipMaxBytes;
};

// Checks and extracts `bytes` into a work area and makes the tree `target`. The caller holds
// the skills state write lock.
Result<void> extract_skills_zip_into(std::string_view bytes, const std::filesystem::path& target,
                                     const SkillsZipLimits& limits = {});

// Makes `target` a copy of `source`, or removes it without a source; puts the old tree back
// when a step fails.
Result<void> replace_skills_dir_with_rollback(const std::optional<std::filesystem::path>& source,
                                              const std::filesystem::path& target);
// Copies a tree, entering every folder once (links inside are followed as folders).
Result<void> copy_dir_tree(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a folder and all in it; logs a failure and goes on.
void cleanup_skills_restore_dir(const std::filesystem::path& dir);

} // namespace quvix::services::cloud_sync
