#pragma once
// The answer of a client module about its configuration folder.

#include <filesystem>

#include "clients/client.h"
#include "config/path_probe.h"
#include "config/paths.h"

namespace quvix::clients::shared {

// Set up when `probe`'s metadata can be read (any kind of entry; a link when its target can be
// reached); the page shows `shown`.
inline FolderStatus folder_status_of(const std::filesystem::path& probe, const std::filesystem::path& shown) {
    return FolderStatus{config::metadata_readable(probe), config::path_to_text(shown)};
}

} // namespace quvix::clients::shared
