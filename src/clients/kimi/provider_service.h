#pragma once
// Kimi Code's own provider service, which the module's records name: its `config.toml` and the
// rows are kept together here, the provider services check a new or changed card and hand it
// over. A card bound to a signed-in Kimi account is managed in the Authorization Center.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "clients/link_import.h"
#include "clients/switch_result.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::kimi {

// A provider link for Kimi Code: one provider and its model, the model named under the
// provider's id as Kimi's config.toml keys it.
Result<Json> kimi_link_settings(const LinkSettingsInput& input);
void kimi_finish_link_settings(Json& settings, std::string_view id);

// An account card keeps its account block whatever the editor sent and its key; an ordinary
// card cannot become one by editing.
Result<void> guard_kimi_account_card(const app::AppState& state, const std::string& key, Provider& provider);
Result<void> check_new_kimi_card(const Provider& provider);

// `config.toml` first, then the row; a row that cannot be saved puts the file back.
Result<bool> save_new_kimi_provider(const app::AppState& state, const Provider& provider, bool write_live);
Result<bool> save_updated_kimi_provider(const app::AppState& state, const Provider& provider,
                                        const std::optional<Provider>& previous, bool managed);
// A card bound to a signed-in Kimi account needs that account on this computer.
Result<SwitchResult> switch_kimi_provider(const app::AppState& state, const std::string& id);
Result<void> delete_kimi_provider(const app::AppState& state, const std::string& id);
// After a card is deleted: the Kimi Code credentials of the official account its settings
// name, when this program made them and neither a provider in `config.toml` nor one of
// `other_cards` still uses them. An error text when they could not be removed.
std::optional<std::string> clear_kimi_card_credentials(const std::string& id, const Json& settings,
                                                       const std::vector<Json>& other_cards);
Result<void> remove_kimi_provider_from_live(const app::AppState& state, const std::string& id);
Result<void> add_stored_kimi_provider_to_live(const app::AppState& state, const std::string& id);

// The one behind its default model in `config.toml`; the managed group deploys under one
// fixed id, which stands for the group's card.
Result<std::string> kimi_current_for_page(const app::AppState& state);

// Kimi's live entry, written under its configuration lock.
std::vector<std::filesystem::path> kimi_live_file_paths();
Result<void> apply_kimi_provider_to_live(const app::AppState& state, const Provider& provider);
Result<void> remove_kimi_live_entry(const app::AppState& state, const std::string& id);

} // namespace quvix::clients::kimi
