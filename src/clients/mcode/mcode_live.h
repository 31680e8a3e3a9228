#pragma once
// mcode's config.yaml around a provider service: a changed card saved with its entry, and the
// sessions of its runtime database.

#include <optional>

#include "app/app_state.h"
#include "clients/session_store.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::mcode {

// A managed card: the row first, then the file; a refused file write puts the old row back.
// Any other card is only stored.
// A new card: refused when its key is already a stored card or already in mcode's own
// file ("mcode provider key '{}' already exists"), so a new card never takes over either;
// the row first, then the file entry, the row undone when the file cannot be written.
Result<bool> save_new_mcode_provider(const app::AppState& state, const Provider& provider, bool write_live);
Result<bool> save_updated_mcode_provider(const app::AppState& state, const Provider& provider,
                                         const std::optional<Provider>& stored, bool managed);

// Its sessions as the session browser reads them: rows of its runtime database.
SessionRecord mcode_session_record();

} // namespace quvix::clients::mcode
