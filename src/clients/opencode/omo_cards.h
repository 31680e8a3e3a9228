#pragma once
// The Oh My OpenCode cards (categories "omo" and "omo-slim") as the provider services meet
// them: each flavour's file follows the card current in its category, so an update, a switch,
// a removal, a deletion and a stored snippet of such a card act on that file.

#include <filesystem>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "clients/switch_result.h"
#include "core/result.h"
#include "database/database.h"
#include "records/provider.h"

namespace quvix::clients::opencode {

bool is_omo_card(const Provider& provider);

// The live files and the files of both flavours, which may hold agents the user wrote before
// the card existed: a deletion of the current card copies them aside first.
std::vector<std::filesystem::path> opencode_removal_backup_files();

// The card's key cannot change.
Result<void> check_omo_card_key_change(const Provider& stored);
// Its file is rewritten first when it is the current one of its category, and rewritten from
// the stored row again when the row cannot be saved.
Result<bool> update_omo_card(database::DatabaseHandle& db, const Provider& provider);
// The category's current mark, the chosen flavour's files from the card now current there,
// and the other flavour cleared: OpenCode loads one of the two at a time.
Result<SwitchResult> switch_omo_card(const app::AppState& state, const Provider& provider);
// The card leaves its category's current mark; the flavour's file follows the card still
// current there, or loses its provider part.
Result<void> remove_omo_card_from_live(const app::AppState& state, const Provider& stored);
// The row goes, and what the current card put into OpenCode goes with it.
Result<void> delete_omo_card(const app::AppState& state, const Provider& stored);
// A snippet stored under "omo" or "omo-slim" rewrites that flavour's file from the card
// current in its category at once.
Result<void> rewrite_omo_file_for_snippet(database::DatabaseHandle& db, std::string_view snippet_key);

} // namespace quvix::clients::opencode
