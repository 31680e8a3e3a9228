#pragma once
// The provider service of a client that keeps its files and its rows together itself (Pi, Oh
// My Pi, Antigravity, GitHub Copilot CLI, DeepSeek Harness, Kimi Code), or some of its cards
// (OpenCode's Oh My OpenCode cards). The module registers
// it with its workflow facet (ProviderWorkflow::own_service()); the provider services then hand
// each operation it names to it, once, where the operation is entered, and run their own for
// the operations it leaves empty. What the client runs here never calls back into them.

#include <optional>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "clients/switch_result.h"
#include "core/result.h"
#include "database/database.h"
#include "records/provider.h"

namespace quvix::clients {

// The cards of a category a client switches on its own terms (OpenCode's Oh My OpenCode
// cards), inside a list of cards the provider services otherwise run themselves: each step
// below is handed the card where the operation reaches it.
struct OwnCategoryCards {
    // Whether the card belongs to the category; none: the client has no such category.
    bool (*holds)(const Provider&) = nullptr;
    // The page's switch to the card: no live operation is settled first.
    Result<SwitchResult> (*switch_card)(const app::AppState&, const Provider&) = nullptr;
    // The update of a stored card whose key stays.
    Result<bool> (*update)(database::DatabaseHandle&, const Provider&) = nullptr;
    // Refuses a change of the key of the stored card `stored` whatever its live state (asked of
    // every card of the client).
    Result<void> (*check_key_change)(const Provider& stored) = nullptr;
    // The deletion of the stored card, and its removal from the live files.
    Result<void> (*delete_card)(const app::AppState&, const Provider& stored) = nullptr;
    Result<void> (*remove_from_live)(const app::AppState&, const Provider& stored) = nullptr;
};

struct ProviderService {
    // All run under the client's configuration lock where the client holds one.

    // Switches to the stored provider `id`.
    Result<SwitchResult> (*switch_provider)(const app::AppState&, const std::string& id) = nullptr;
    // Adds a new provider as the user gave it: the service checks it itself.
    Result<bool> (*add_provider)(const app::AppState&, Provider, std::optional<bool> add_to_live) = nullptr;
    // Saves a changed provider stored under `original_id` (none: its own id), as the user gave it.
    Result<bool> (*update_provider)(const app::AppState&, const std::optional<std::string>& original_id,
                                    Provider) = nullptr;
    // Refuses a new provider the client's own service must not take, before the provider
    // services check it and save it.
    Result<void> (*check_new_provider)(const Provider&) = nullptr;
    // Refuses (or brings in line) a changed provider, stored under `key`, before the provider
    // services check it and save it.
    Result<void> (*check_changed_provider)(const app::AppState&, const std::string& key, Provider&) = nullptr;
    // Deletes the stored provider `id` with its live entry.
    Result<void> (*delete_provider)(const app::AppState&, const std::string& id) = nullptr;
    // Takes the provider `id` out of the live files and records it as no longer live.
    Result<void> (*remove_from_live)(const app::AppState&, const std::string& id) = nullptr;
    // Cards of its own category among the others.
    OwnCategoryCards category{};

    // The category's steps where `provider` belongs to it; null otherwise.
    const OwnCategoryCards* category_of(const Provider& provider) const {
        return category.holds && category.holds(provider) ? &category : nullptr;
    }
};

// The row form of a client's own add that takes whether to write the live files as a plain
// flag: an add that does not say writes them.
template <auto Add>
Result<bool> add_to_live_unless_told(const app::AppState& state, Provider provider, std::optional<bool> add_to_live) {
    return Add(state, std::move(provider), add_to_live.value_or(true));
}

} // namespace quvix::clients
