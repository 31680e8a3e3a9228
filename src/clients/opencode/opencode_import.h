#pragma once
// OpenCode's providers as its own configuration file holds them, and their import into the
// catalogue: every provider not stored yet is added, every stored one whose entry changed is
// refreshed. The file is only read.

#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "clients/opencode/provider_entries.h"
#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::opencode {

// The file's entries are read by OpenCode's client module.
using opencode::find_invalid_native_opencode_field;
using opencode::list_opencode_live_provider_entries;
using opencode::OpenCodeLiveEntry;

// The number of providers added plus the number refreshed. Only reading the file and listing
// the stored ids fail the call; a problem with one entry is logged and the entry skipped.
Result<std::size_t> import_opencode_live_providers(const app::AppState& state);

// Whether the configuration holds the provider's entry exactly as its stored settings write
// it, in the same format: the import would find nothing to refresh.
Result<bool> opencode_live_entry_written_from(const Provider& provider);

} // namespace quvix::clients::opencode
