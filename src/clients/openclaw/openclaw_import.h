#pragma once
// OpenClaw's providers as `openclaw.json` holds them, imported into the catalogue: new ids
// are added, stored ones whose entry changed are refreshed. The file is only read.

#include <cstddef>

#include "app/app_state.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::openclaw {

// The number added plus the number refreshed. Only reading the file or the stored ids fails
// the call; a problem with one provider is logged and that provider skipped.
Result<std::size_t> import_openclaw_live_providers(const app::AppState& state);

// Whether `openclaw.json` holds the provider's entry exactly as its stored settings write it:
// the import would find nothing to refresh.
Result<bool> openclaw_live_entry_written_from(const Provider& provider);

} // namespace quvix::clients::openclaw
