#pragma once
// The fixed rules of a client's providers, stated once by its module and answered by
// both provider facets (ProviderLive::policy(), ProviderWorkflow::policy()). Questions whose
// answer depends on a provider or a value stay methods of the facets.

#include <cstdint>
#include <optional>

namespace quvix::clients {

// What a full re-synchronisation of the live files writes for the client.
enum class ResyncStep : std::uint8_t {
    // The current provider again, under the settled configuration lock.
    CurrentProvider,
    // Every stored provider the application manages in the live files.
    EveryManagedProvider,
    // Nothing here: the client's own services keep its files in line.
    OwnServices,
};

// What deleting a stored provider does besides removing its row.
enum class DeleteRule : std::uint8_t {
    // The current provider cannot be deleted.
    RefuseCurrent,
    // Only the row goes.
    RowOnly,
    // The provider's live entry goes first, then the row.
    LiveEntryFirst,
};

// How a switch reaches the client's files.
enum class SwitchPath : std::uint8_t {
    // One live operation that replaces the keys the previous current provider owned.
    LiveOperationFromPrevious,
    // One live operation that starts from what the files and the journal hold.
    LiveOperation,
    // The provider is written next to the others (or nothing is written) and recorded as
    // managed by the application.
    LiveApply,
};

struct ProviderPolicy {
    // ---- the live files -------------------------------------------------------------------

    // The current provider lives in the client's own files, not in the settings or the rows.
    bool reads_current_from_own_files = false;
    // The client's own configuration becomes its default card while it has none of its own;
    // none: exactly the clients with one current provider (the additive clients have imports
    // of their own). Read through ProviderLive::imports_live_as_default().
    std::optional<bool> imports_live_as_default = std::nullopt;
    // The imported card becomes the client's current provider.
    bool marks_imported_default_current = true;
    // The client takes copies of universal providers.
    bool takes_universal_providers = false;
    // The client's live file can be cleared of the older local endpoint when nothing is left to
    // restore it with; the others' start-up repair ends with an error.
    bool scrubs_local_endpoint = false;

    // ---- the workflow ---------------------------------------------------------------------

    // Records the provider as current before its live apply (Antigravity's cards are launched,
    // not written).
    bool marks_current_before_apply = false;
    // The client's MCP servers are written again after a live-operation switch.
    bool resyncs_mcp_after_live_switch = false;
    // When recording `liveConfigManaged` fails after an additive write, the write is undone
    // through remove_live. Clients whose writers record the row themselves say false.
    bool undoes_unrecorded_live_write = true;
    // A new provider of this client starts with the common configuration snippet turned on.
    bool enables_common_config_on_add = false;
    // The first provider of a client with one current provider becomes current.
    bool first_provider_becomes_current = true;
    // Saving the current provider writes the live files again (Antigravity's cards are
    // launched, not written).
    bool rewrites_live_on_update = true;
    // The client keeps profiles of its own filled from the stored providers: they are filled
    // before its list is read, at start-up and by a full re-synchronisation.
    bool fills_profiles_before_listing = false;

    // ---- the workflow's paths ---------------------------------------------------------------

    SwitchPath switch_path = SwitchPath::LiveApply;
    ResyncStep resync = ResyncStep::CurrentProvider;
    // What the common deletion does; a client whose own service deletes names it there.
    DeleteRule deletion = DeleteRule::RefuseCurrent;
};

} // namespace quvix::clients
