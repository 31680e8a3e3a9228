#pragma once
// Adding a provider to an app's catalogue. Switch apps write a new provider live only when
// the app has no current provider yet (the commit of that write makes it current); additive
// apps get it live unless the caller declines. A failed first write puts the catalogue back.

#include <optional>
#include <string_view>

#include "app/app_state.h"
#include "core/result.h"
#include "format/toml/toml_edit.h"
#include "records/app_type.h"
#include "records/provider.h"

namespace quvix::services::provider {

// The body of `add_provider`: editor saves of Claude, Codex, Gemini and Grok Build take the
// editor paths; everything else the plain add.
Result<bool> add_provider_for_app(const app::AppState& state, AppType app, Provider provider,
                                  std::optional<bool> add_to_live,
                                  const std::optional<format::toml::EditorSave>& editor_save);

Result<bool> add_first_provider_live(const app::AppState& state, AppType app, Provider provider,
                                     std::optional<bool> add_to_live);

// Refuses an empty or blank id (invalid input), before anything is read or written.
Result<void> check_new_provider_id(const Provider& provider);

// Normalises, validates and cleans a new provider in place.
Result<void> prepare_new_provider(AppType app, Provider& provider);

// A deep-link import of a provider it is not asked to enable: saved only, never written live.
Result<bool> save_imported_provider(const app::AppState& state, AppType app, Provider provider);

// The official card of a client that the page seeds on request (`seed_id` its seed): true
// when it was added now, false when it was there already.
Result<bool> add_official_card(database::DatabaseHandle& db, std::string_view seed_id, AppType app);

} // namespace quvix::services::provider
