#pragma once
// Codex's own answers for its providers, which the module's records name: its live files and
// how they read as one value, its check of a card, the live write, the save of a new card, the
// history hint of a switch and the checks made after one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "clients/history_unify_target.h"
#include "clients/provider_live.h"
#include "clients/switch_result.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::codex {

// ---- the live files ----

// Every file a live write may write or delete; the data directory's two credential files go
// with a direct login's write.
std::vector<std::filesystem::path> codex_live_file_paths();
// `config.toml` and `auth.json` as one value, with the model catalogue where it can be read.
Result<Json> read_codex_live_settings();
// The live files an import of the default card turns into the card, with the user's own
// `auth.json` text kept for a switch back.
Result<std::optional<Json>> read_codex_live_for_import();
// What a reset to the official card backs up.
std::optional<ResetFiles> codex_reset_files();
bool codex_reads_environment_variable(std::string_view name);

// ---- cards ----

// Codex's own check of a card's settings: an `auth` object and a `config` that is TOML text.
Result<void> validate_codex_provider(const Provider& provider);
// Official when the imported settings hold a sign-in credential and no key of their own.
void describe_imported_codex_default(Provider& provider);
// The official category, or a card that uses Codex's own sign-in route.
bool codex_counts_as_official(const Provider& provider);

// ---- writes ----

Result<void> write_codex_live(const app::AppState& state, const Provider* previous, const Provider& provider,
                              LiveWriteMode mode);
// A card added while another is current is only stored; the first one is written live as a
// switch.
Result<bool> save_new_codex_provider(const app::AppState& state, const Provider& provider, bool write_live);
// A third-party switch with the official login not preserved should have taken `auth.json`
// away; a warning says so when it is still there and not the provider's own.
void warn_codex_auth_left_after_switch(const Provider& provider, SwitchResult& result);

// ---- history ----

// The `model_provider` bucket before a switch; none when it cannot be read.
std::optional<std::string> codex_history_bucket();
// How many threads stay behind in the bucket a switch left.
void codex_history_hint(const std::optional<std::string>& before, SwitchResult& result);
// The settings' unify-history switch, turned on: the official history kept so far moves.
Result<HistoryUnifyOutcome> unify_codex_official_history();

} // namespace quvix::clients::codex
