#pragma once
// How a client's providers are switched, added, updated, listed and deleted. The provider
// services run each operation themselves and ask this facet, handed out by
// ClientModule::provider_workflow(), which of their steps apply. A client that keeps its files
// and rows together in a service of its own registers it (own_service()); a client that runs
// one step its own way names it in its ProviderSteps record (steps()). Neither is handed
// anything of the provider services.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "clients/provider_policy.h"
#include "clients/provider_service.h"
#include "clients/switch_result.h"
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

// How a save from the key-field editor reaches the stored rows.
enum class EditorSaveMode : std::uint8_t { Add, Update };

// The steps of the provider services a client runs its own way; each one left empty runs the
// services' own.
struct ProviderSteps {
    // A save from the key-field editor, whose settings are merged three ways; none: the payload
    // means nothing to the client and the plain add or update runs.
    Result<bool> (*save_from_editor)(const app::AppState&, Provider, const format::toml::EditorSave&,
                                     EditorSaveMode) = nullptr;
    // Stores a new provider, checked and with its live flag decided (`write_live`), and writes it
    // live; none: the row is stored (after the client's unfinished live operation is settled,
    // where the caller does not hold the client's configuration lock) and written by the common
    // rules.
    Result<bool> (*save_new_provider)(const app::AppState&, const Provider&, bool write_live) = nullptr;
    // Stores a checked, changed provider (`stored`: its row before) and writes it live where
    // `live` says so: on additive clients, whether the provider is managed in the live files; on
    // the others, whether it is the current one. None: the row is stored, then a managed
    // provider applied or the current one written again.
    Result<bool> (*save_updated_provider)(const app::AppState&, const Provider&, const std::optional<Provider>& stored,
                                          bool live) = nullptr;
    // The client's own import of its configuration as its default card, run first: a value is
    // the import's answer, none lets the common import follow.
    Result<std::optional<bool>> (*import_default)(const app::AppState&) = nullptr;
    // The page's switch: a note the client takes of its files before the switch, and the hint
    // it adds to a successful result from that note.
    std::optional<std::string> (*note_before_switch)() = nullptr;
    void (*hint_after_switch)(const std::optional<std::string>& note, SwitchResult&) = nullptr;
};

// What the page's list of a client's providers is, where the client's own files decide it;
// each function left empty takes the common rule.
struct ProviderLists {
    // The current provider id as the page shows it ("" when none); none: the stored current one
    // on a single-provider client, a managed group card on an additive one.
    Result<std::string> (*current_for_page)(const app::AppState&) = nullptr;
    // The client's files the stored providers are brought in line with, each card taken from
    // them passed through `normalize`; or the client's own list (`list`). Neither: the stored
    // rows as they are.
    Result<Json> (*live_entries)() = nullptr;
    void (*normalize)(Provider&) = nullptr;
    Result<database::dao::ProviderList> (*list)(const app::AppState&, database::DatabaseHandle&) = nullptr;
    // The page's "add to live" of a stored provider; none: refused, the client takes providers
    // through a switch.
    Result<void> (*add_to_live)(const app::AppState&, const std::string& id) = nullptr;
};

class ProviderWorkflow {
  public:
    virtual ~ProviderWorkflow() = default;
    ProviderWorkflow(const ProviderWorkflow&) = delete;
    ProviderWorkflow& operator=(const ProviderWorkflow&) = delete;

    // ---- switching --------------------------------------------------------------------------

    SwitchPath switch_path() const { return m_policy.switch_path; }
    // Follow-up steps of the client after a successful switch write; their failures become
    // warnings of the result.
    virtual void after_switch_write(const Provider&, SwitchResult&) const {}

    // ---- the editor ----------------------------------------------------------------------------

    // A stored card the editor shows as the client's official one whatever its category says.
    bool counts_as_official_in_editor(const Provider& provider) const;
    // The editor's view of the key fields of `settings`. Default: refused, the client's editor
    // shows the settings as they are.
    virtual Result<Json> editor_view(app::Application&, const Json& settings,
                                     const std::optional<std::string>& category,
                                     const std::optional<std::string>& provider_id,
                                     const std::optional<ProviderMeta>& meta) const;

    // ---- adding ------------------------------------------------------------------------------

    // Whether a new provider is written into the live files at all (when the user asks for it).
    virtual bool writes_new_provider_live(const Provider&) const { return true; }

    // ---- updating ------------------------------------------------------------------------------

    // The settings of an updated provider brought to the client's current shape, once checked.
    virtual Result<void> normalize_updated_settings(Provider&) const { return ok(); }

    // ---- lists, re-synchronising and deleting --------------------------------------------------

    // The current provider id as the page shows it ("" when none), by the module's
    // `ProviderLists` record.
    Result<std::string> current_provider_for_page(const app::AppState& state) const;
    // The stored providers in list order, brought in line with the client's own files where the
    // client keeps its providers there.
    Result<database::dao::ProviderList> list_providers(const app::AppState& state, database::DatabaseHandle& db) const;
    // Fills the client's profiles created since the last fill from the stored providers the
    // application manages live and the MCP servers enabled for the client.
    virtual Result<void> fill_profiles(database::DatabaseHandle&) const { return ok(); }
    // Writes a stored provider into the live files on request (the page's "add to live").
    Result<void> add_stored_to_live(const app::AppState& state, const std::string& id) const;
    ResyncStep resync_step() const { return m_policy.resync; }
    // What the common deletion does; a client whose own service deletes names it there.
    DeleteRule delete_rule() const { return m_policy.deletion; }

    // ---- the fixed rules, the client's own steps and its own service ----------------------------

    const ProviderPolicy& policy() const { return m_policy; }
    const ProviderSteps& steps() const { return m_steps; }
    // Null where the provider services run every operation themselves.
    const ProviderService* own_service() const { return m_service; }

  protected:
    // `client`: the module this facet belongs to, whose identity the defaults above answer from;
    // `policy`: its fixed rules, the same record the module hands its live facet; `steps`: the
    // steps it runs its own way; `service`: its own provider service, where it has one.
    explicit ProviderWorkflow(const ClientModule* client, const ProviderPolicy& policy = {},
                              const ProviderSteps& steps = {}, const ProviderService* service = nullptr)
        : m_client(*client), m_policy(policy), m_steps(steps), m_service(service) {}
    const ClientModule& client() const { return m_client; }

  private:
    const ClientModule& m_client;
    const ProviderPolicy m_policy;
    const ProviderSteps m_steps;
    const ProviderService* const m_service;
};

// The steps of the category of `flow`'s own service that `provider` belongs to; null when it
// belongs to none and the provider services run it themselves.
inline const OwnCategoryCards* own_category_of(const ProviderWorkflow& flow, const Provider& provider) {
    const ProviderService* own = flow.own_service();
    return own ? own->category_of(provider) : nullptr;
}

// The workflow facet of `app`'s client; one without providers refuses every operation.
const ProviderWorkflow& provider_workflow_of(AppType app);

} // namespace quvix::clients
