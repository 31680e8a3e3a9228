#pragma once
// How a client's providers are switched, added, updated, listed and deleted. The provider
// services run the common workflow and ask this facet, handed out by
// ClientModule::provider_workflow(), which of its steps apply and where the client's own code
// takes over.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "clients/shared/switch_result.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "database/dao/providers.h"
#include "format/toml/toml_edit.h"
#include "records/app_type.h"
#include "records/provider.h"

namespace quvix {
class Application;
}

namespace quvix::clients {

class ClientModule;
using services::provider::SwitchResult;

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

// How a save from the key-field editor reaches the stored rows.
enum class EditorSaveMode : std::uint8_t { Add, Update };

class ProviderWorkflow {
  public:
    virtual ~ProviderWorkflow() = default;
    ProviderWorkflow(const ProviderWorkflow&) = delete;
    ProviderWorkflow& operator=(const ProviderWorkflow&) = delete;

    // ---- switching --------------------------------------------------------------------------

    virtual SwitchPath switch_path() const { return SwitchPath::LiveApply; }
    // A switch the client runs by itself before any stored row is read (a refusal, or a
    // service of its own); none: the common switch.
    virtual std::optional<Result<SwitchResult>> switch_by_itself(const store::AppState&, const std::string&) const {
        return std::nullopt;
    }
    // A switch the client runs by itself once the stored provider is found; none: the common
    // switch.
    virtual std::optional<Result<SwitchResult>> switch_found_by_itself(const store::AppState&, const Provider&) const {
        return std::nullopt;
    }
    // Providers of a category that is switched on its own terms (OpenCode's OMO variants):
    // no live operation to settle first, and switch_category writes them.
    virtual bool switches_by_category(const Provider&) const { return false; }
    virtual Result<SwitchResult> switch_category(const store::AppState& state, const Provider& provider) const;
    // Records the provider as current before its live apply (Antigravity's cards are launched,
    // not written).
    virtual bool marks_current_before_apply() const { return false; }
    // Follow-up steps of the client after a successful switch write; their failures become
    // warnings of the result.
    virtual void after_switch_write(const Provider&, SwitchResult&) const {}
    // The client's MCP servers are written again after a live-operation switch.
    virtual bool resyncs_mcp_after_live_switch() const { return false; }
    // When recording `liveConfigManaged` fails after an additive write, the write is undone
    // through remove_live. Clients whose writers record the row themselves answer false.
    virtual bool undoes_unrecorded_live_write() const { return true; }
    // The page's `switch_provider`: `run` switches; the client may compare its files before and
    // after and add a hint to the result.
    virtual Result<SwitchResult> switch_with_hints(const std::function<Result<SwitchResult>()>& run) const {
        return run();
    }

    // ---- the editor ----------------------------------------------------------------------------

    // A stored card the editor shows as the client's official one whatever its category says.
    virtual bool counts_as_official_in_editor(const Provider&) const { return false; }
    // The editor's view of the key fields of `settings`; none: the client's editor shows the
    // settings as they are.
    virtual std::optional<Result<Json>> editor_view(Application&, const Json&, const std::optional<std::string>&,
                                                    const std::optional<std::string>&,
                                                    const std::optional<ProviderMeta>&) const {
        return std::nullopt;
    }
    // A save from the key-field editor, whose settings are merged three ways; none: the payload
    // means nothing to the client and the common add or update runs.
    virtual std::optional<Result<bool>> save_from_editor(const store::AppState&, Provider, const live::EditorSave&,
                                                         EditorSaveMode) const {
        return std::nullopt;
    }

    // ---- adding ------------------------------------------------------------------------------

    // An add the client runs (or refuses) by itself before the provider is checked; none: the
    // common add.
    virtual std::optional<Result<bool>> add_unchecked_by_itself(const store::AppState&, Provider&,
                                                                std::optional<bool>) const {
        return std::nullopt;
    }
    // A new provider of this client starts with the common configuration snippet turned on.
    virtual bool enables_common_config_on_add() const { return false; }
    // Whether a new provider is written into the live files at all (when the user asks for it).
    virtual bool writes_new_provider_live(const Provider&) const { return true; }
    // An add the client runs by itself once the provider is checked and its live flag decided;
    // the caller holds the client's configuration lock. None: the common add.
    virtual std::optional<Result<bool>> add_checked_by_itself(const store::AppState&, const Provider&,
                                                              bool /*write_live*/) const {
        return std::nullopt;
    }
    // An add the client runs by itself once its unfinished live operation is settled; none: the
    // common add.
    virtual std::optional<Result<bool>> add_settled_by_itself(const store::AppState&, const Provider&) const {
        return std::nullopt;
    }
    // The first provider of a client with one current provider becomes current.
    virtual bool first_provider_becomes_current() const { return true; }
    // An import of the default configuration the client settles by itself; none: the common
    // import.
    virtual std::optional<Result<bool>> import_default_by_itself(const store::AppState&) const { return std::nullopt; }

    // ---- updating ------------------------------------------------------------------------------

    // An update the client runs, refuses or prepares by itself before anything is checked;
    // none: the common update goes on with `provider` as it now is.
    virtual std::optional<Result<bool>> update_unchecked_by_itself(const store::AppState&,
                                                                   const std::optional<std::string>& /*original_id*/,
                                                                   Provider&) const {
        return std::nullopt;
    }
    // The settings of an updated provider brought to the client's current shape, once checked.
    virtual Result<void> normalize_updated_settings(Provider&) const { return ok(); }
    // Refuses a change of the key of the stored provider `stored` whatever its live state.
    virtual Result<void> check_key_change(const Provider&) const { return ok(); }
    // The update of a provider of a category that is switched on its own terms.
    virtual Result<bool> update_category(database::DatabaseHandle& db, const Provider& provider) const;
    // An additive client's update once the provider's membership of the live files is decided
    // (`managed`); none: the row is stored and, when managed, the provider applied.
    virtual std::optional<Result<bool>> update_additive_by_itself(const store::AppState&, const Provider&,
                                                                  const std::optional<Provider>& /*stored*/,
                                                                  bool /*managed*/) const {
        return std::nullopt;
    }
    // A switch client's update once it is known whether the provider is the current one; none:
    // the row is stored and the current provider written again.
    virtual std::optional<Result<bool>> update_switch_by_itself(const store::AppState&, const Provider&,
                                                                const std::optional<Provider>& /*stored*/,
                                                                bool /*is_current*/) const {
        return std::nullopt;
    }
    // Saving the current provider writes the live files again (Antigravity's cards are
    // launched, not written).
    virtual bool rewrites_live_on_update() const { return true; }

    // ---- lists, re-synchronising and deleting --------------------------------------------------

    // The current provider id as the page shows it ("" when none).
    virtual Result<std::string> current_provider_for_page(const store::AppState& state) const;
    // The stored providers brought in line with the client's own files, in list order; none:
    // the stored rows as they are.
    virtual std::optional<Result<database::dao::ProviderList>> list_synced_with_live(const store::AppState&,
                                                                                     database::DatabaseHandle&) const {
        return std::nullopt;
    }
    // The client's own profiles are filled from the stored providers before its list is read.
    virtual bool fills_profiles_before_listing() const { return false; }
    // Writes a stored provider into the live files on request (the page's "add to live");
    // default: refused, the client takes providers through a switch.
    virtual Result<void> add_stored_to_live(const store::AppState& state, const std::string& id) const;
    // Takes a provider out of the live files by the client's own writers, which also record the
    // row as no longer live; none: remove_live, then the row is marked by the caller.
    virtual std::optional<Result<void>> remove_from_live_by_itself(const store::AppState&, const std::string&) const {
        return std::nullopt;
    }
    // Takes a stored provider of a category that is switched on its own terms out of the live
    // files; none: the common removal.
    virtual std::optional<Result<void>> remove_category_from_live(const store::AppState&, const std::string&) const {
        return std::nullopt;
    }
    virtual ResyncStep resync_step() const { return ResyncStep::CurrentProvider; }
    virtual DeleteRule delete_rule() const { return DeleteRule::RefuseCurrent; }
    // A deletion the client runs by itself (its entry and row under its own locks); none: the
    // rule above.
    virtual std::optional<Result<void>> delete_by_itself(const store::AppState&, const std::string&) const {
        return std::nullopt;
    }
    // A deletion of a stored provider of a category that is switched on its own terms; none:
    // the rule above.
    virtual std::optional<Result<void>> delete_by_category(const store::AppState&, const Provider& /*stored*/) const {
        return std::nullopt;
    }

  protected:
    // `client`: the module this facet belongs to, whose identity the defaults above answer from.
    explicit ProviderWorkflow(const ClientModule* client) : m_client(*client) {}
    const ClientModule& client() const { return m_client; }

  private:
    const ClientModule& m_client;
};

// The workflow facet of `app`'s client; one without providers refuses every operation.
const ProviderWorkflow& provider_workflow_of(AppType app);

} // namespace quvix::clients
