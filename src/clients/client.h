#pragma once
// One client app as the provider services see it. Each client implements this interface in
// its own folder (clients/<client>/module.*); the registry hands out the one module of each
// AppType. A service picks the module once, where it is entered, and asks it what the client
// does instead of branching on the app itself.
//
// A module knows its client's files and rules. What belongs to the application as a whole
// (the database rows, the MCP re-synchronisation, the outcome log of a switch) stays with the
// services; a module's answers tell the service which of its steps apply.

#include <cstdint>
#include <filesystem>
#include <memory>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "clients/mcp_target.h"
#include "clients/prompt_target.h"
#include "clients/session_store.h"
#include "clients/skills_folder.h"
#include "clients/usage_importer.h"
#include "clients/shared/switch_result.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "database/dao/mcp_servers.h"
#include "database/dao/providers.h"
#include "database/session_ledger.h"
#include "format/toml/toml_edit.h"
#include "records/app_type.h"
#include "records/mcp_spec.h"
#include "records/provider.h"
#include "records/provider_rules/universal_provider.h"
#include "records/session.h"

namespace quvix {
class Application;
}

namespace quvix::clients {

using services::provider::SwitchResult;

// Whether a live write makes the provider current (on commit) or only writes it.
enum class LiveWriteMode : std::uint8_t { Switch, Apply };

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

// The client's files a reset to the official provider backs up, and the seed it starts from.
struct ResetFiles {
    std::string_view seed;
    std::vector<std::filesystem::path> files;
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

// Whether a client is set up, and the path the page shows for it.
struct FolderStatus {
    bool exists = false;
    std::string path;
};

// The format the common configuration snippet of a client is written in.
enum class SnippetFormat : std::uint8_t { None, Json, Toml };

class ClientModule {
  public:
    virtual ~ClientModule() = default;

    virtual AppType app() const = 0;
    // The canonical key ("claude-desktop"), as in JSON, messages and database rows.
    std::string_view key() const { return app_type_as_str(app()); }
    // The client's name as its error texts give it ("Kimi Code", "GitHub Copilot CLI").
    virtual std::string_view label() const = 0;
    // The client's name in log lines ("GrokBuild", "OpenCode").
    virtual std::string_view log_name() const = 0;
    // Several providers at once in the live files, rather than one current provider.
    virtual bool additive() const = 0;
    // Switches and adds of this client hold its configuration lock for their whole run, since
    // the client's own writers read and rewrite several files under it.
    virtual bool holds_client_config_lock() const { return false; }

    // ---- service facets: each null where the client has none ------------------------------

    // The client's MCP file (Claude Desktop and OpenClaw take no MCP servers).
    virtual const McpTarget* mcp() const { return nullptr; }
    // The prompt file the client reads (Claude Desktop reads none).
    virtual const PromptTarget* prompt() const { return nullptr; }
    // The folder the client reads skills from; every client names one.
    virtual const SkillsFolder* skills() const = 0;
    // The client's own sessions (Claude Desktop keeps none).
    virtual const SessionStore* sessions() const { return nullptr; }
    // The usage the client's session logs record.
    virtual const UsageImporter* usage() const { return nullptr; }
    // The client's name as the product spells it in the services' log lines and sync errors
    // ("Grok Build", "Oh My Pi", "GitHub Copilot CLI").
    virtual std::string_view display_name() const { return log_name(); }

    // ---- files ----------------------------------------------------------------------------

    // The client's live settings as one JSON value (the generic "read live config").
    virtual Result<Json> read_live_settings() const = 0;
    // Whether the live files hold a provider under `id`; false for clients with one current
    // provider, without reading anything.
    virtual Result<bool> live_has_provider(const std::string& id) const {
        (void)id;
        return false;
    }
    // The files a reset backs up; none: the client has no reset.
    virtual std::optional<ResetFiles> reset_files() const { return std::nullopt; }
    // Every file of the client that its live writes (switch, apply, add, remove, reset and
    // the editors) may write or delete, at the paths the current settings give. Start-up
    // recovery acts on a journal record of the client only when the record names these
    // files, and a removal of a provider backs up those of them it changes.
    virtual std::vector<std::filesystem::path> live_files() const { return {}; }
    // The files a provider's removal may change or delete, each copied aside before it runs;
    // most clients touch only their live files.
    virtual std::vector<std::filesystem::path> removal_backup_files() const { return live_files(); }

    // ---- settings ---------------------------------------------------------------------------

    // The client's own check of a provider's settings (the provider services add the icon and
    // the usage script around it).
    virtual Result<void> validate_settings(const Provider& provider) const = 0;

    // ---- live writes --------------------------------------------------------------------------

    // Writes one provider into the client's files as one live operation (switch apps); Switch
    // makes it current on commit. `previous` is the provider whose owned keys are replaced
    // (none: whatever the journal says). Default: the client has no such writer.
    virtual Result<void> write_live(const store::AppState& state, const Provider* previous, const Provider& provider,
                                    LiveWriteMode mode) const;
    // Writes one provider into the live files without making it current.
    virtual Result<void> apply_live(const store::AppState& state, const Provider& provider) const;
    // As apply_live; clients whose writer replaces owned keys start from `previous` (none: the
    // provider itself).
    virtual Result<void> apply_live_with_previous(const store::AppState& state, const Provider& provider,
                                                  const Provider* previous) const {
        (void)previous;
        return apply_live(state, provider);
    }
    // Takes one provider's entry out of the live files (additive clients). Default: refused.
    virtual Result<void> remove_live(const store::AppState& state, const std::string& id) const;

    // Takes a provider out of the live files by the client's own writers, which also record the
    // row as no longer live; none: remove_live, then the row is marked by the caller.
    virtual std::optional<Result<void>> remove_from_live_by_itself(const store::AppState& state,
                                                                   const std::string& id) const {
        (void)state;
        (void)id;
        return std::nullopt;
    }
    // Takes a stored provider of a category that is switched on its own terms out of the live
    // files; none: the common removal.
    virtual std::optional<Result<void>> remove_category_from_live(const store::AppState& state,
                                                                  const std::string& id) const {
        (void)state;
        (void)id;
        return std::nullopt;
    }

    // ---- switching --------------------------------------------------------------------------

    virtual SwitchPath switch_path() const { return SwitchPath::LiveApply; }
    // A switch the client runs by itself before any stored row is read (a refusal, or a
    // service of its own); none: the common switch.
    virtual std::optional<Result<SwitchResult>> switch_by_itself(const store::AppState& state,
                                                                 const std::string& id) const {
        (void)state;
        (void)id;
        return std::nullopt;
    }
    // A switch the client runs by itself once the stored provider is found; none: the common
    // switch.
    virtual std::optional<Result<SwitchResult>> switch_found_by_itself(const store::AppState& state,
                                                                       const Provider& provider) const {
        (void)state;
        (void)provider;
        return std::nullopt;
    }
    // Providers of a category that is switched on its own terms (OpenCode's OMO variants):
    // no live operation to settle first, and switch_category writes them.
    virtual bool switches_by_category(const Provider& provider) const {
        (void)provider;
        return false;
    }
    virtual Result<SwitchResult> switch_category(const store::AppState& state, const Provider& provider) const;
    // Records the provider as current before its live apply (Antigravity's cards are launched,
    // not written).
    virtual bool marks_current_before_apply() const { return false; }
    // Follow-up steps of the client after a successful switch write; their failures become
    // warnings of the result.
    virtual void after_switch_write(const Provider& provider, SwitchResult& result) const {
        (void)provider;
        (void)result;
    }
    // The client's MCP servers are written again after a live-operation switch.
    virtual bool resyncs_mcp_after_live_switch() const { return false; }
    // When recording `liveConfigManaged` fails after an additive write, the write is undone
    // through remove_live. Clients whose writers record the row themselves answer false.
    virtual bool undoes_unrecorded_live_write() const { return true; }

    // ---- the editor ----------------------------------------------------------------------------

    // A stored card the editor shows as the client's official one whatever its category says.
    virtual bool counts_as_official_in_editor(const Provider& provider) const {
        (void)provider;
        return false;
    }
    // The editor's view of the key fields of `settings`; none: the client's editor shows the
    // settings as they are.
    virtual std::optional<Result<Json>> editor_view(Application& app, const Json& settings,
                                                    const std::optional<std::string>& category,
                                                    const std::optional<std::string>& provider_id,
                                                    const std::optional<ProviderMeta>& meta) const {
        (void)app;
        (void)settings;
        (void)category;
        (void)provider_id;
        (void)meta;
        return std::nullopt;
    }

    // ---- adding ------------------------------------------------------------------------------

    // An add the client runs (or refuses) by itself before the provider is checked; none: the
    // common add.
    virtual std::optional<Result<bool>> add_unchecked_by_itself(const store::AppState& state, Provider& provider,
                                                                std::optional<bool> add_to_live) const {
        (void)state;
        (void)provider;
        (void)add_to_live;
        return std::nullopt;
    }
    // A new provider of this client starts with the common configuration snippet turned on.
    virtual bool enables_common_config_on_add() const { return false; }
    // Whether a new provider is written into the live files at all (when the user asks for it).
    virtual bool writes_new_provider_live(const Provider& provider) const {
        (void)provider;
        return true;
    }
    // An add the client runs by itself once the provider is checked and its live flag decided;
    // the caller holds the client's configuration lock. None: the common add.
    virtual std::optional<Result<bool>> add_checked_by_itself(const store::AppState& state, const Provider& provider,
                                                              bool write_live) const {
        (void)state;
        (void)provider;
        (void)write_live;
        return std::nullopt;
    }
    // An add the client runs by itself once its unfinished live operation is settled; none: the
    // common add.
    virtual std::optional<Result<bool>> add_settled_by_itself(const store::AppState& state,
                                                              const Provider& provider) const {
        (void)state;
        (void)provider;
        return std::nullopt;
    }
    // The live write of a new provider of an additive client; `replaces_stored` when a row of
    // the same id was stored before.
    virtual Result<void> add_live(const store::AppState& state, const Provider& provider, bool replaces_stored) const {
        (void)replaces_stored;
        return apply_live(state, provider);
    }
    // The first provider of a client with one current provider becomes current.
    virtual bool first_provider_becomes_current() const { return true; }

    // ---- importing ---------------------------------------------------------------------------

    // The client's own configuration becomes its default card while it has none of its own
    // (clients with one current provider; the additive clients have imports of their own).
    virtual bool imports_live_as_default() const { return !additive(); }
    // The live settings such an import turns into the card; none when the client holds nothing
    // worth importing.
    virtual Result<std::optional<Json>> read_live_for_import() const { return std::optional<Json>(); }
    // Names and classifies the imported card, whose settings are already in place.
    virtual void describe_imported_default(Provider& provider) const { provider.category = "custom"; }
    // The imported card becomes the client's current provider.
    virtual bool marks_imported_default_current() const { return true; }
    // The official card seeded once an import has written the default card.
    virtual std::optional<std::string_view> official_seed_after_import() const { return std::nullopt; }
    // An import of the default configuration the client settles by itself; none: the common
    // import.
    virtual std::optional<Result<bool>> import_default_by_itself(const store::AppState& state) const {
        (void)state;
        return std::nullopt;
    }

    // ---- universal providers -------------------------------------------------------------------

    // The client takes copies of universal providers.
    virtual bool takes_universal_providers() const { return false; }
    // Whether a universal provider is turned on for this client.
    virtual bool universal_enabled(const UniversalProviderApps& apps) const {
        (void)apps;
        return false;
    }
    // The copy a universal provider makes for this client; none when it is turned off here.
    virtual std::optional<Provider> from_universal(const UniversalProvider& universal) const {
        (void)universal;
        return std::nullopt;
    }

    // ---- re-synchronising and deleting -----------------------------------------------------------

    virtual ResyncStep resync_step() const { return ResyncStep::CurrentProvider; }
    virtual DeleteRule delete_rule() const { return DeleteRule::RefuseCurrent; }
    // A deletion the client runs by itself (its entry and row under its own locks); none: the
    // rule above.
    virtual std::optional<Result<void>> delete_by_itself(const store::AppState& state, const std::string& id) const {
        (void)state;
        (void)id;
        return std::nullopt;
    }
    // A deletion of a stored provider of a category that is switched on its own terms; none:
    // the rule above.
    virtual std::optional<Result<void>> delete_by_category(const store::AppState& state, const Provider& stored) const {
        (void)state;
        (void)stored;
        return std::nullopt;
    }

    // ---- updating, editor saves, lists and folders ----------------------------------------------

    // Whether the client's live files hold an entry under `id`, as an update or a deletion asks
    // it. Strict: a file that cannot be read stops the caller with its error; lenient: the
    // entry counts as absent. Clients with one current provider answer false without reading.
    virtual Result<bool> live_file_holds(const std::string& id, bool strict) const;
    // The older model variables of the settings brought to the ones the client reads now;
    // most clients leave the settings alone.
    virtual void normalize_models(Provider& provider) const { (void)provider; }
    // An update the client runs, refuses or prepares by itself before anything is checked;
    // none: the common update goes on with `provider` as it now is.
    virtual std::optional<Result<bool>> update_unchecked_by_itself(const store::AppState& state,
                                                                   const std::optional<std::string>& original_id,
                                                                   Provider& provider) const {
        (void)state;
        (void)original_id;
        (void)provider;
        return std::nullopt;
    }
    // The settings of an updated provider brought to the client's current shape, once checked.
    virtual Result<void> normalize_updated_settings(Provider& provider) const {
        (void)provider;
        return ok();
    }
    // Refuses a change of the key of the stored provider `stored` whatever its live state.
    virtual Result<void> check_key_change(const Provider& stored) const {
        (void)stored;
        return ok();
    }
    // The update of a provider of a category that is switched on its own terms.
    virtual Result<bool> update_category(database::DatabaseHandle& db, const Provider& provider) const;
    // An additive client's update once the provider's membership of the live files is decided
    // (`managed`); none: the row is stored and, when managed, the provider applied.
    virtual std::optional<Result<bool>> update_additive_by_itself(const store::AppState& state,
                                                                  const Provider& provider,
                                                                  const std::optional<Provider>& stored,
                                                                  bool managed) const {
        (void)state;
        (void)provider;
        (void)stored;
        (void)managed;
        return std::nullopt;
    }
    // A switch client's update once it is known whether the provider is the current one; none:
    // the row is stored and the current provider written again.
    virtual std::optional<Result<bool>> update_switch_by_itself(const store::AppState& state, const Provider& provider,
                                                                const std::optional<Provider>& stored,
                                                                bool is_current) const {
        (void)state;
        (void)provider;
        (void)stored;
        (void)is_current;
        return std::nullopt;
    }
    // Saving the current provider writes the live files again (Antigravity's cards are
    // launched, not written).
    virtual bool rewrites_live_on_update() const { return true; }
    // A save from the key-field editor, whose settings are merged three ways; none: the payload
    // means nothing to the client and the common add or update runs.
    virtual std::optional<Result<bool>> save_from_editor(const store::AppState& state, Provider provider,
                                                         const live::EditorSave& payload, EditorSaveMode mode) const {
        (void)state;
        (void)provider;
        (void)payload;
        (void)mode;
        return std::nullopt;
    }

    // The page's `switch_provider`: `run` switches; the client may compare its files before and
    // after and add a hint to the result.
    virtual Result<SwitchResult> switch_with_hints(const std::function<Result<SwitchResult>()>& run) const {
        return run();
    }
    // The current provider id as the page shows it ("" when none).
    virtual Result<std::string> current_provider_for_page(const store::AppState& state) const;
    // The stored providers brought in line with the client's own files, in list order; none:
    // the stored rows as they are.
    virtual std::optional<Result<database::dao::ProviderList>>
    list_synced_with_live(const store::AppState& state, database::DatabaseHandle& db) const {
        (void)state;
        (void)db;
        return std::nullopt;
    }
    // The client's own profiles are filled from the stored providers before its list is read.
    virtual bool fills_profiles_before_listing() const { return false; }
    // Writes a stored provider into the live files on request (the page's "add to live");
    // default: refused, the client takes providers through a switch.
    virtual Result<void> add_stored_to_live(const store::AppState& state, const std::string& id) const;

    // The client's configuration folder, as "open folder" shows it.
    virtual Result<std::filesystem::path> config_dir() const = 0;
    // Whether the client is set up, and the path the page shows for it.
    virtual Result<FolderStatus> config_status() const = 0;
    // The format of the common configuration snippet of the client; none: not checked.
    virtual SnippetFormat common_config_format() const { return SnippetFormat::None; }
    // The snippet cut out of a provider's settings, as text in the client's format; "" where
    // the client has no snippet.
    virtual Result<std::string> extract_common_config(const Json& settings) const {
        (void)settings;
        return std::string();
    }
    // `settings` without the content of `snippet` (trimmed, not blank); unchanged where the
    // client has no snippet.
    virtual Result<Json> strip_common_config(Json settings, std::string_view snippet) const {
        (void)snippet;
        return settings;
    }
    // Whether settings stored before snippets existed hold the whole snippet.
    virtual bool holds_common_config(const Json& settings, std::string_view snippet) const {
        (void)settings;
        (void)snippet;
        return false;
    }
    // The current provider lives in the client's own files, not in the settings or the rows.
    virtual bool reads_current_from_own_files() const { return false; }
    // The base URL and the key of a provider's settings as found there (either may be empty;
    // the caller drops a trailing "/").
    virtual std::pair<std::string, std::string> endpoint_and_key(const Json& settings) const = 0;

    // ---- the tray ------------------------------------------------------------------------------

    // Whether the tray must not switch this client to `provider`: it needs a protocol or a
    // sign-in the client cannot use directly. Official providers are let through before this
    // is asked.
    virtual bool tray_refuses(const Provider& provider) const {
        (void)provider;
        return false;
    }

  protected:
    // "<label> live configuration writes are not supported yet"
    AppError live_writes_not_supported() const;
};

} // namespace quvix::clients
