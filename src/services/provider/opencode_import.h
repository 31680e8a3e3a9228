#pragma once
// OpenCode's providers as its own configuration file holds them, and their import into the
// catalogue: every provider not stored yet is added, every stored one whose entry changed is
// refreshed. The file is only read.

#include <optional>
#include <string>
#include <vector>

#include "codec/json.h"
#include "result.h"
#include "store/app_state.h"

namespace quvix::services::provider {

struct OpenCodeLiveEntry {
    std::string id;
    Json entry;
    bool native = false; // from `providers` (V2) rather than `provider`
};

// The path of the first member of a native (V2) entry that OpenCode would reject ("" for an
// entry that is not an object); none when the entry is valid.
std::optional<std::string> find_invalid_native_opencode_field(const Json& entry);

// Legacy entries in file order, then the valid native entries (a native entry takes the place
// of a legacy entry of the same id). Invalid native entries are logged and left out.
Result<std::vector<OpenCodeLiveEntry>> list_opencode_live_provider_entries();

// The number of providers added plus the number refreshed. Only reading the file and listing
// the stored ids fail the call; a problem with one entry is logged and the entry skipped.
Result<std::size_t> import_opencode_live_providers(const store::AppState& state);

} // namespace quvix::services::provider
