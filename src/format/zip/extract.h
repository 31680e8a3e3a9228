#pragma once
// Extracting an untrusted ZIP archive into a fresh folder, bounded in every direction:
//
//  1. Nothing is written outside the destination: names with a root, a drive or device
//     prefix, a NUL or a `..` are skipped, and no link is ever created: a link entry is
//     turned into a copy of what it points at, and only when that lies inside the
//     destination and does not contain the link itself.
//  2. Disk use is bounded by a byte budget that every write, every created directory level
//     and every link copy is charged against, each file counting at least 4 KiB, so that
//     an archive of many tiny files cannot fill the disk with metadata either.
//  3. The number of entries is bounded before anything is written.
//
// Failures the caller reports in its own words (empty archive, too many entries, budget
// spent, cancelled) come back as kinds; everything else carries its AppError.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "format/zip/zip_archive.h"

namespace quvix::format::zip {

inline constexpr std::uint64_t kMaxExtractedBytes = 536'870'912; // 512 MiB
inline constexpr std::size_t kMaxArchiveEntries = 30'000;
inline constexpr std::size_t kMaxLinkTargetBytes = 4096;
inline constexpr std::uint64_t kMinFileCharge = 4096;
inline constexpr std::uint64_t kDirLevelCharge = 4096;

enum class ExtractFailureKind : std::uint8_t { Empty, TooManyEntries, TooLarge, Cancelled, Failed };

struct ExtractFailure {
    ExtractFailureKind kind = ExtractFailureKind::Failed;
    std::size_t entry_count = 0;   // TooManyEntries
    std::optional<AppError> error; // Failed
    bool creating = false;         // Failed: the target file itself could not be created

    static ExtractFailure failed(AppError e) { return {ExtractFailureKind::Failed, 0, std::move(e)}; }
    static ExtractFailure of(ExtractFailureKind kind) { return {kind, 0, std::nullopt}; }
};

template <class T> using ExtractResult = std::expected<T, ExtractFailure>;

// The byte total of one extraction. A charge that would pass the limit is refused and
// leaves the total as it was.
class ExtractionBudget {
  public:
    explicit ExtractionBudget(std::uint64_t limit = kMaxExtractedBytes) : m_limit(limit) {}
    bool charge(std::uint64_t bytes);
    std::uint64_t total() const { return m_total; }

  private:
    std::uint64_t m_limit;
    std::uint64_t m_total = 0;
};

using WarnFn = std::function<void(const std::string&)>;

struct ExtractOptions {
    // Repository archives keep everything under one top folder, named by the first entry;
    // it is dropped from every path and entries outside it are skipped.
    bool strip_top_folder = true;
    // Whether an entry skipped for an unsafe name is logged.
    bool warn_unsafe_names = true;
    std::uint64_t max_bytes = kMaxExtractedBytes;
    std::size_t max_entries = kMaxArchiveEntries;
    WarnFn warn;
    // Polled before each entry; true ends the extraction.
    std::function<bool()> cancelled;
};

// The components of an entry name that is a safe relative path (`..` may remain where it
// does not climb above the start); nothing for a root, a drive or device prefix, a NUL, or
// a `..` that leaves the archive. Both `/` and `\` separate components.
std::optional<std::vector<std::string>> safe_entry_components(std::string_view name);

// A link entry's target: nothing when it is 4,097 bytes or longer or not UTF-8; otherwise
// its bytes are charged and the text comes back trimmed of surrounding white space.
ExtractResult<std::optional<std::string>> read_link_entry_target(const ZipArchive& archive, std::size_t index,
                                                                 ExtractionBudget& budget);
// Creates `path` with its missing parents, charging 4 KiB for each level that is new; a
// path that is there but is no folder is an error.
ExtractResult<void> create_dirs_charged(const std::filesystem::path& path, ExtractionBudget& budget);
// Writes an entry's content to `target`, charging every piece before it is written and at
// least 4 KiB in all.
ExtractResult<void> write_entry_charged(const ZipArchive& archive, std::size_t index,
                                        const std::filesystem::path& target, ExtractionBudget& budget);
ExtractResult<void> copy_file_charged(const std::filesystem::path& from, const std::filesystem::path& to,
                                      ExtractionBudget& budget);
ExtractResult<void> copy_tree_charged(const std::filesystem::path& from, const std::filesystem::path& to,
                                      ExtractionBudget& budget);

struct DeferredLink {
    std::filesystem::path path; // where the link entry would have been created
    std::string target;         // its target text
};
// Turns collected link entries into copies of their targets, in order.
ExtractResult<void> materialize_archive_links(const std::filesystem::path& destination,
                                              const std::vector<DeferredLink>& links, ExtractionBudget& budget,
                                              const WarnFn& warn);

// Extracts the whole archive into the existing folder `destination`; returns the bytes
// charged.
ExtractResult<std::uint64_t> extract_archive(const ZipArchive& archive, const std::filesystem::path& destination,
                                             const ExtractOptions& options);

} // namespace quvix::format::zip
