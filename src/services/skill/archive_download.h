#pragma once
// A skill repository's branch, downloaded as the code host's ZIP archive and extracted into
// a fresh temporary folder under the limits of format/zip/extract.h. The archive itself is
// streamed to an anonymous temporary file, never held in memory, and the branch falls back
// to main and master when the preferred one does not exist.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "database/dao/skills.h"
#include "format/zip/extract.h"

namespace quvix::services::skill {

inline constexpr std::uint64_t kMaxArchiveDownloadBytes = 536'870'912; // 512 MiB of body
inline constexpr std::chrono::seconds kRepoDownloadTimeLimit{60};
inline constexpr std::string_view kArchiveUserAgent = "Tandro/1.0.55";

// Deleting a large extracted tree takes about as long as extracting it, so no answer waits
// for it: the tree is renamed at once to a trash name beside it ("<name>.quvix-trash-<random>"),
// which frees its place and takes it out of every reader's sight, and a worker thread deletes
// it. When the rename fails the tree is deleted on the spot.
void remove_tree_in_background(std::filesystem::path path);
// Returns once every tree handed over so far is gone. The program calls it before it exits,
// and it runs once more as the process ends; tests call it before they look for leftovers.
void wait_for_background_removals();
// Hands the trash trees in `folder` that an earlier process was stopped before deleting to
// the worker; answers how many it found.
std::size_t sweep_trash_trees(const std::filesystem::path& folder);

// A folder that is deleted with everything in it (in the background, as above) when the
// owner lets go of it.
class TempFolder {
  public:
    // A new folder "<prefix><random>" in `parent` (the system's temporary folder when empty).
    static Result<TempFolder> create(std::string_view prefix, const std::filesystem::path& parent = {});
    TempFolder(TempFolder&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    TempFolder& operator=(TempFolder&& other) noexcept;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    const std::filesystem::path& path() const { return m_path; }
    // Gives the folder up: it stays on disk and this no longer deletes it.
    std::filesystem::path release() { return std::exchange(m_path, {}); }

  private:
    explicit TempFolder(std::filesystem::path path) : m_path(std::move(path)) {}
    std::filesystem::path m_path;
};

// A downloaded repository: its extracted tree (deleted when this goes) and the branch
// whose archive it is.
struct ExtractedRepo {
    TempFolder folder;
    std::string branch;
    const std::filesystem::path& root() const { return folder.path(); }
};

struct RepoDownloadLimits {
    std::chrono::milliseconds time_limit = kRepoDownloadTimeLimit; // download and extraction together
    std::uint64_t max_body_bytes = kMaxArchiveDownloadBytes;
    std::uint64_t max_extract_bytes = format::zip::kMaxExtractedBytes;
    std::size_t max_entries = format::zip::kMaxArchiveEntries;
};

// An archive URL is fetched only from the code host's own origin (scheme, host and port of
// the configured origin) and under the repository's own archive path, whatever the branch
// text made of it; otherwise INVALID_REPO_REF.
Result<void> validate_archive_url(std::string_view url_text, std::string_view owner, std::string_view name);

// DOWNLOAD_TIMEOUT for a repository (timeout "60").
AppError download_timeout_error(std::string_view owner, std::string_view name);

// Downloads and extracts the repository's branch, or the first of main and master that
// exists. The time limit covers download and extraction; when it passes the result is
// download_timeout_error. Structured errors leave with the repository's owner and name in
// their context; a failed download leaves no files behind.
Result<ExtractedRepo> download_repo_archive(const database::dao::SkillRepo& repo,
                                            const RepoDownloadLimits& limits = {});

// The structured error of a failed extraction of a repository archive (EMPTY_ARCHIVE with
// checkRepoUrl, the limits with checkZipContent), or the failure's own error.
AppError repo_extract_error(const format::zip::ExtractFailure& failure);

} // namespace quvix::services::skill
