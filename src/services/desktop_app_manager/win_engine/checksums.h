#pragma once
// The update source's SHA-256 list ("<digest>  <file>" lines, as sha256sum writes them)
// and the lookup of the one MSIX package it names for a release.

#include <string>
#include <string_view>
#include <vector>

#include "services/desktop_app_manager/win_engine/engine_error.h"

namespace quvix::services::desktop_app_manager::win_engine {

struct ChecksumEntry {
    std::string sha256; // 64 lower-case hexadecimal digits
    std::string file;   // as written, leading "*" removed
    bool operator==(const ChecksumEntry&) const = default;
};

EngineResult<std::vector<ChecksumEntry>> parse_checksums(std::string_view text);
bool checksum_entry_matches_moniker(const ChecksumEntry& entry, std::string_view moniker);
// The digest of the single entry naming "<moniker>.msix"; none or several is an error.
EngineResult<std::string> find_msix_checksum_for_moniker(std::string_view text, std::string_view moniker);

} // namespace quvix::services::desktop_app_manager::win_engine
