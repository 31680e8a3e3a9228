#pragma once
// How a client's providers are switched, added, updated, listed and deleted. The provider
// services run each operation through this facet, handed out by
// ClientModule::provider_workflow(), and hand it the common workflow as `common`: a client that
// runs an operation its own way replaces it whole, the others leave the default, which runs
// `common`. Inside the common workflow the answers below say which of its steps apply.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "clients/provider_policy.h"
#include "clients/shared/switch_result.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "database/dao/providers.h"
#include "format/toml/toml_edit.h"
#include "records/app_type.h"
#include "records/provider.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::clients {

class ClientModule;
using shared::SwitchResult;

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

    // ---- the operations -----------------------------------------------------------------------
    // All but the import run under the client's configuration lock where the client holds one.

    // Switches to the stored provider `id`; `common` reads the stored rows and switches.
    virtual Result<SwitchResult> switch_provider(const app::AppState&, const std::string& /*id*/,
                                                 const std::function<Result<SwitchResult>()>& common) const {
        return common();
    }
    // Adds a new provider; `common` checks it and writes it.
    virtual Result<bool> add_provider(const app::AppState&, Provider provider, std::optional<bool> /*add_to_live*/,
                                      const std::function<Result<bool>(Provider)>& common) const {
        return common(std::move(provider));
    }
    // Saves a changed provider, stored under `original_id` (none: its own id); `common` checks it
    // and writes it.
    virtual Result<bool> update_provider(const app::AppState&, const std::optional<std::string>& /*original_id*/,
                                         Provider provider, const std::function<Result<bool>(Provider)>& common) const {
        return common(std::move(provider));
    }
    // Deletes the stored provider `id`; `common` follows delete_rule().
    virtual Result<void> delete_provider(const app::AppState&, const std::string& /*id*/,
                                         const std::function<Result<void>()>& common) const {
        return common();
    }
    // Takes the provider `id` out of the live files of an additive client; `common` runs
    // remove_live and records the row as no longer live.
    virtual Result<void> remove_from_live(const app::AppState&, const std::string& /*id*/,
                                          const std::function<Result<void>()>& common) const {
        return common();
    }
    // Imports the client's own configuration as its default card; `common` imports the live
    // settings and derives the common configuration snippet.
    virtual Result<bool> import_default(const app::AppState&, const std::function<Result<bool>()>& common) const {
        return common();
    }

    // ---- switching --------------------------------------------------------------------------

    virtual SwitchPath switch_path() const { return SwitchPath::LiveApply; }
    // Providers of a category that is switched on its own terms (OpenCode's OMO variants):
    // no live operation to settle first, and switch_category writes them.
    virtual bool switches_by_category(const Provider&) const { return false; }
    virtual Result<SwitchResult> switch_category(const app::AppState& state, const Provider& provider) const;
    // Follow-up steps of the client after a successful switch write; their failures become
    // warnings of the result.
    virtual void after_switch_write(const Provider&, SwitchResult&) const {}
    // The page's `switch_provider`: `run` switches; the client may compare its files before and
    // after and add a hint to the result.
    virtual Result<SwitchResult> switch_with_hints(const std::function<Result<SwitchResult>()>& run) const {
        return run();
    }

    // ---- the editor ----------------------------------------------------------------------------

    // A stored card the editor shows as the client's official one whatever its category says.
    virtual bool counts_as_official_in_editor(const Provider&) const { return false; }
    // The editor's view of the key fields of `settings`. Default: refused, the client's editor
    // shows the settings as they are.
    virtual Result<Json> editor_view(app::Application&, const Json& settings,
                                     const std::optional<std::string>& category,
                                     const std::optional<std::string>& provider_id,
                                     const std::optional<ProviderMeta>& meta) const;
    // A save from the key-field editor, whose settings are merged three ways. Default: the
    // payload means nothing to the client and `common`, the plain add or update, runs.
    virtual Result<bool> save_from_editor(const app::AppState&, Provider, const format::toml::EditorSave&,
                                          EditorSaveMode, const std::function<Result<bool>()>& common) const {
        return common();
    }

    // ---- adding ------------------------------------------------------------------------------

    // Whether a new provider is written into the live files at all (when the user asks for it).
    virtual bool writes_new_provider_live(const Provider&) const { return true; }
    // Stores a new provider, checked and with its live flag decided (`write_live`), and writes it
    // live; `common` settles the client's unfinished live operation first where the caller does
    // not hold the client's configuration lock.
    virtual Result<bool> save_new_provider(const app::AppState&, const Provider&, bool /*write_live*/,
                                           const std::function<Result<bool>()>& common) const {
        return common();
    }

    // ---- updating ------------------------------------------------------------------------------

    // The settings of an updated provider brought to the client's current shape, once checked.
    virtual Result<void> normalize_updated_settings(Provider&) const { return ok(); }
    // Refuses a change of the key of the stored provider `stored` whatever its live state.
    virtual Result<void> check_key_change(const Provider&) const { return ok(); }
    // The update of a provider of a category that is switched on its own terms.
    virtual Result<bool> update_category(database::DatabaseHandle& db, const Provider& provider) const;
    // Stores a checked, changed provider (`stored`: its row before) and writes it live where
    // `live` says so: on additive clients, whether the provider is managed in the live files; on
    // the others, whether it is the current one. `common` stores the row, then applies a managed
    // provider or writes the current one again.
    virtual Result<bool> save_updated_provider(const app::AppState&, const Provider&,
                                               const std::optional<Provider>& /*stored*/, bool /*live*/,
                                               const std::function<Result<bool>()>& common) const {
        return common();
    }

    // ---- lists, re-synchronising and deleting --------------------------------------------------

    // The current provider id as the page shows it ("" when none).
    virtual Result<std::string> current_provider_for_page(const app::AppState& state) const;
    // The stored providers in list order, brought in line with the client's own files where the
    // client keeps its providers there. Default: the stored rows as they are.
    virtual Result<database::dao::ProviderList> list_providers(const app::AppState& state,
                                                               database::DatabaseHandle& db) const;
    // Fills the client's profiles created since the last fill from the stored providers the
    // application manages live and the MCP servers enabled for the client.
    virtual Result<void> fill_profiles(database::DatabaseHandle&) const { return ok(); }
    // Writes a stored provider into the live files on request (the page's "add to live");
    // default: refused, the client takes providers through a switch.
    virtual Result<void> add_stored_to_live(const app::AppState& state, const std::string& id) const;
    virtual ResyncStep resync_step() const { return ResyncStep::CurrentProvider; }
    // What the common deletion does; a client that deletes its own way replaces delete_provider.
    virtual DeleteRule delete_rule() const { return DeleteRule::RefuseCurrent; }

    // ---- the fixed rules ------------------------------------------------------------------------

    const ProviderPolicy& policy() const { return m_policy; }

  protected:
    // `client`: the module this facet belongs to, whose identity the defaults above answer from;
    // `policy`: its fixed rules, the same record the module hands its live facet.
    explicit ProviderWorkflow(const ClientModule* client, const ProviderPolicy& policy = {})
        : m_client(*client), m_policy(policy) {}
    const ClientModule& client() const { return m_client; }

  private:
    const ClientModule& m_client;
    const ProviderPolicy m_policy;
};

// The workflow facet of `app`'s client; one without providers refuses every operation.
const ProviderWorkflow& provider_workflow_of(AppType app);

} // namespace quvix::clients
