#pragma once
// Bytes a folder tree takes, counted without following links.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quvix::config {

struct DiskUsage {
    std::uint64_t bytes = 0;
    // The newest modification time of the files met (folders' own times do not count).
    std::optional<std::filesystem::file_time_type> newest_modified;
};

// Adds `path` to `total`: a missing or unreadable path adds nothing; a file, and a link even
// when it points to a folder, adds its own size; a folder adds its entries, depth first. A
// folder that cannot be listed adds nothing and an entry that cannot be read is skipped.
void accumulate_disk_usage(const std::filesystem::path& path, DiskUsage& total);

} // namespace quvix::config
