#pragma once
// The fixed catalogue of places where this application, the live engine and the older Tandro
// application leave backups, measured for the Data page and emptied as a whole on request.
//
// Invariants:
//  1. Only a catalogue id reaches the file system: the folder of a location is never built
//     from the page's text.
//  2. Nothing is followed through a link: a linked folder counts and is removed as the link
//     itself, so a location that links to the user's own folder never empties that folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::services::backup_storage {

struct BackupLocation {
    std::string id;
    std::filesystem::path path;
    // A test on the name of each entry directly in `path`; without one, every entry belongs.
    std::function<bool(std::string_view)> entry_filter;
    bool deletable = true;
};

struct BackupLocationSummary {
    std::string id;
    std::string path;
    std::uint64_t sizeBytes = 0;
    std::uint64_t itemCount = 0;
    std::optional<std::string> lastModified; // RFC 3339 in UTC, "+00:00"
    bool deletable = true;
};

// The catalogue in its fixed order, resolved afresh (a moved data directory is seen at once).
std::vector<BackupLocation> backup_location_catalogue();
// The row of `id` (compared exactly); "未知的备份类别: {id}" otherwise.
Result<BackupLocation> find_backup_location(std::string_view id);
// The database row always; every other row only when it holds something.
std::vector<BackupLocationSummary> list_backup_location_infos();
// The folder of `id`, which must exist ("目录不存在: {folder}").
Result<std::filesystem::path> resolve_backup_location_dir(std::string_view id);
// Deletes what belongs to the location and answers the bytes it held before.
Result<std::uint64_t> delete_backup_location_contents(std::string_view id);

} // namespace quvix::services::backup_storage

namespace quvix::core::codec {
template <> struct Codec<quvix::services::backup_storage::BackupLocationSummary> {
    static Json write(const quvix::services::backup_storage::BackupLocationSummary& s);
};
} // namespace quvix::core::codec
