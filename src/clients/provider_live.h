#pragma once
// A client's providers as its own files hold them: what the files are, what the client checks
// in a provider's settings, and the writes that put one provider into the files or take it out.
// A module hands this out through ClientModule::provider_live(); the provider services ask it
// instead of branching on the client.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "clients/provider_policy.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/app_type.h"
#include "records/provider.h"
#include "records/provider_rules/universal_provider.h"

namespace quvix::database {
class DatabaseHandle;
}

namespace quvix::clients {

class ClientModule;

// Whether a live write makes the provider current (on commit) or only writes it.
enum class LiveWriteMode : std::uint8_t { Switch, Apply };

// The client's files a reset to the official provider backs up, and the seed it starts from.
struct ResetFiles {
    std::string_view seed;
    std::vector<std::filesystem::path> files;
};

// The format the common configuration snippet of a client is written in.
enum class SnippetFormat : std::uint8_t { None, Json, Toml };

// How the live files of a client that holds several providers answer for one of them.
struct LiveEntries {
    // Whether the files hold an entry under `id`; an error where they cannot be read.
    Result<bool> (*holds)(const std::string& id) = nullptr;
    // Whether the entry under the provider's id is the one the program writes for the provider
    // as stored; an error where the files cannot be read. None: the client cannot tell, and no
    // entry is judged the program's.
    Result<bool> (*holds_as_written)(const Provider& provider) = nullptr;
};

// Where a client's provider settings keep the address and the key. A client whose settings
// hold them at fixed places names the places; one with a rule of its own names the rule.
struct ProviderAddress {
    // JSON pointers to the base URL and the key, read where `endpoint_and_key` is none.
    const char* base_url_at = nullptr;
    const char* api_key_at = nullptr;
    // The base URL and the key as the settings hold them (either may be empty).
    std::pair<std::string, std::string> (*endpoint_and_key)(const Json& settings) = nullptr;
    // The places the reachability check reads the address from: the first that holds a string
    // decides, trimmed, and blank or none is "Missing base_url". Read where
    // `reachability_target` is none.
    std::array<const char*, 3> reachability_at{};
    // The client's own rule for the address the reachability check requests, read from the
    // settings and the meta (as its JSON form).
    Result<std::string> (*reachability_target)(const Json& settings, const Json& meta) = nullptr;
};

// A client's live files and the writes on them, as the functions of the client's own folder
// that answer for them; stated once by its module (`rows.provider_live`) and read by
// ProviderLive. What writes into the live files is the facet's own (apply_live, remove_live and
// their kin), which a module overrides. A function left out answers as a client without live files: no files,
// reads and writes refused, nothing to import, no entry held.
struct LiveRow {
    // Every file its live writes may write or delete (ProviderLive::live_files).
    std::vector<std::filesystem::path> (*files)() = nullptr;
    // The live settings as one JSON value.
    Result<Json> (*read)() = nullptr;
    // The client's own check of a provider's settings.
    Result<void> (*validate)(const Provider& provider) = nullptr;
    // The live settings an import of the default card turns into the card.
    Result<std::optional<Json>> (*read_for_import)() = nullptr;
    // The files a reset to the official provider backs up, and its seed; none: no reset.
    std::optional<ResetFiles> (*reset)() = nullptr;
    // Whether an environment variable (upper-cased) is one the client reads its provider from.
    bool (*reads_environment)(std::string_view name) = nullptr;

    // The common configuration snippet: its format, the snippet cut out of a provider's
    // settings, the settings without it, and whether older settings hold it whole.
    SnippetFormat snippet_format = SnippetFormat::None;
    Result<std::string> (*extract_common)(const Json& settings) = nullptr;
    Result<Json> (*strip_common)(Json settings, std::string_view snippet) = nullptr;
    bool (*holds_common)(const Json& settings, std::string_view snippet) = nullptr;

    // The flag of a universal provider that turns it on for this client, and the copy it makes
    // here; none: universal providers pass the client by.
    bool UniversalProviderApps::*universal = nullptr;
    std::optional<Provider> (*from_universal)(const UniversalProvider& universal) = nullptr;

    // The members of a card's settings (JSON pointers) that hold this device's own sign-in
    // (ProviderLive::sign_in_members).
    std::span<const char* const> sign_in_at = {};
};

// The row form of a client's check that takes a provider's id and settings.
template <auto Check> Result<void> validate_id_and_settings(const Provider& provider) {
    return Check(provider.id, provider.settingsConfig);
}
// The entry under `id` of the object `Read` gives.
template <auto Read> Result<bool> holds_key_of(const std::string& id) { return TRY(Read()).contains(id); }
// The live row a module states in its rows, or none.
template <class Module> constexpr LiveRow live_row_of() {
    if constexpr (requires { Module::rows.provider_live; })
        return Module::rows.provider_live;
    else
        return {};
}

class ProviderLive {
  public:
    virtual ~ProviderLive() = default;
    ProviderLive(const ProviderLive&) = delete;
    ProviderLive& operator=(const ProviderLive&) = delete;

    // ---- files ----------------------------------------------------------------------------

    // The client's live settings as one JSON value (the generic "read live config").
    virtual Result<Json> read_live_settings() const;
    // Whether the client's live files hold an entry under `id`, as an update or a deletion asks
    // it, by the client's LiveEntries. Strict: a file that cannot be read stops the caller with
    // its error; lenient: the entry counts as absent. Clients with one current provider answer
    // false without reading.
    Result<bool> live_file_holds(const std::string& id, bool strict) const;
    // Whether the files hold `provider`'s entry exactly as the program writes it from the
    // stored provider (LiveEntries::holds_as_written); none where the client cannot tell.
    Result<std::optional<bool>> live_file_holds_as_written(const Provider& provider) const;
    // The files a reset backs up; none: the client has no reset.
    virtual std::optional<ResetFiles> reset_files() const;
    // Every file of the client that its live writes (switch, apply, add, remove, reset and
    // the editors) may write or delete, at the paths the current settings give. Start-up
    // recovery acts on a journal record of the client only when the record names these
    // files, and a removal of a provider backs up those of them it changes.
    virtual std::vector<std::filesystem::path> live_files() const;
    // The files a provider's removal may change or delete, each copied aside before it runs;
    // most clients touch only their live files.
    virtual std::vector<std::filesystem::path> removal_backup_files() const { return live_files(); }

    // ---- settings ---------------------------------------------------------------------------

    // The client's own check of a provider's settings (the provider services add the icon and
    // the usage script around it).
    virtual Result<void> validate_settings(const Provider& provider) const;
    // The older model variables of the settings brought to the ones the client reads now;
    // most clients leave the settings alone.
    virtual void normalize_models(Provider&) const {}
    // The base URL and the key of a provider's settings as found there (either may be empty;
    // the caller drops a trailing "/"), by the client's address record.
    std::pair<std::string, std::string> endpoint_and_key(const Json& settings) const;
    // Whether the tray must not switch this client to `provider`: it needs a protocol or a
    // sign-in the client cannot use directly (the module's `OfficialCards`). Official providers
    // are let through before this is asked.
    bool tray_refuses(const Provider& provider) const;
    // The address the reachability check requests for a provider of the client (not an official
    // one, which the check never probes), read from its settings and its meta (as its JSON
    // form) by the client's address record; an error where they name none, or where the client
    // states no such rule.
    Result<std::string> reachability_target(const Json& settings, const Json& meta) const;
    // Whether an environment variable (its name upper-cased) is one the client reads its
    // provider from, so that a value set there competes with the live files.
    virtual bool reads_environment_variable(std::string_view name) const;
    // The members of a card's settings (JSON pointers) that hold a sign-in made on this device:
    // tokens its vendor rotates, which break on every other device that uses them. They stay
    // on the device when the database travels; API keys are not among them.
    std::span<const char* const> sign_in_members() const { return m_row.sign_in_at; }

    // ---- live writes --------------------------------------------------------------------------

    // Writes one provider into the client's files as one live operation (switch apps); Switch
    // makes it current on commit. `previous` is the provider whose owned keys are replaced
    // (none: whatever the journal says). Default: the client has no such writer.
    virtual Result<void> write_live(const app::AppState& state, const Provider* previous, const Provider& provider,
                                    LiveWriteMode mode) const;
    // Writes one provider into the live files without making it current.
    virtual Result<void> apply_live(const app::AppState& state, const Provider& provider) const;
    // As apply_live; clients whose writer replaces owned keys start from `previous` (none: the
    // provider itself).
    virtual Result<void> apply_live_with_previous(const app::AppState& state, const Provider& provider,
                                                  const Provider*) const {
        return apply_live(state, provider);
    }
    // The live write of a new provider of an additive client; `replaces_stored` when a row of
    // the same id was stored before.
    virtual Result<void> add_live(const app::AppState& state, const Provider& provider, bool) const {
        return apply_live(state, provider);
    }
    // Takes one provider's entry out of the live files (additive clients). Default: refused.
    virtual Result<void> remove_live(const app::AppState& state, const std::string& id) const;

    // ---- the common configuration snippet -------------------------------------------------------

    // The format of the common configuration snippet of the client; none: not checked.
    virtual SnippetFormat common_config_format() const { return m_row.snippet_format; }
    // The snippet cut out of a provider's settings, as text in the client's format; "" where
    // the client has no snippet.
    virtual Result<std::string> extract_common_config(const Json& settings) const;
    // A snippet was stored under `snippet_key` (an app key, or a key the client keeps a
    // snippet of its own under): files the client builds from it are written again.
    virtual Result<void> common_config_stored(database::DatabaseHandle& db, std::string_view snippet_key) const {
        (void)db, (void)snippet_key;
        return ok();
    }
    // `settings` without the content of `snippet` (trimmed, not blank); unchanged where the
    // client has no snippet.
    virtual Result<Json> strip_common_config(Json settings, std::string_view snippet) const;
    // Whether settings stored before snippets existed hold the whole snippet.
    virtual bool holds_common_config(const Json& settings, std::string_view snippet) const;

    // ---- importing ---------------------------------------------------------------------------

    // Whether the client's own configuration becomes its default card while it has none of its
    // own: the policy's answer, by default exactly the clients with one current provider.
    bool imports_live_as_default() const;
    // The live settings such an import turns into the card; none when the client holds nothing
    // worth importing.
    virtual Result<std::optional<Json>> read_live_for_import() const;
    // Names and classifies the imported card, whose settings are already in place.
    void describe_imported_default(Provider& provider) const;
    // The official card seeded once an import has written the default card.
    virtual std::optional<std::string_view> official_seed_after_import() const { return std::nullopt; }
    // The official card the page may have seeded on its own, by the client's
    // `ensure_<client>_official_provider` command; none: the client has no such command.
    std::optional<std::string_view> official_card_on_request() const;

    // ---- universal providers -------------------------------------------------------------------

    // Whether a universal provider is turned on for this client.
    virtual bool universal_enabled(const UniversalProviderApps& apps) const;
    // Turns a universal provider on for this client (the flag universal_enabled reads).
    virtual void enable_universal(UniversalProviderApps& apps) const;
    // The copy a universal provider makes for this client; none when it is turned off here.
    virtual std::optional<Provider> from_universal(const UniversalProvider& universal) const;

    // ---- the older local endpoint -------------------------------------------------------------

    // Brings a provider the older local endpoint routed to the form that talks to its service
    // directly; true when the stored row must be rewritten. Most clients leave it alone.
    virtual bool leave_local_endpoint(Provider&) const { return false; }
    // Clears the older local endpoint from the client's live file, `settings` the live value (or
    // the provider's settings); asked only where the policy's `scrubs_local_endpoint` holds,
    // under the client's configuration lock.
    virtual Result<void> scrub_local_endpoint(Json) const { return live_writes_not_supported(); }

    // ---- the fixed rules ------------------------------------------------------------------------

    const ProviderPolicy& policy() const { return m_policy; }

  protected:
    // `client`: the module this facet belongs to, whose identity the defaults above answer from;
    // `policy`: its fixed rules, the same record the module hands its workflow facet;
    // `address`: where its settings keep the address and the key; `entries`: how its live files
    // answer for one provider.
    // Its live row is the one `Module` states (`rows.provider_live`).
    template <class Module>
    explicit ProviderLive(const Module* client, const ProviderPolicy& policy = {}, const ProviderAddress& address = {},
                          const LiveEntries& entries = {})
        : m_client(*client), m_policy(policy), m_address(address), m_entries(entries), m_row(live_row_of<Module>()) {}
    const ClientModule& client() const { return m_client; }
    // "<label> live configuration writes are not supported yet"
    AppError live_writes_not_supported() const;

  private:
    const ClientModule& m_client;
    const ProviderPolicy m_policy;
    const ProviderAddress m_address;
    const LiveEntries m_entries;
    const LiveRow m_row;
};

// The live facet of `app`'s client; one without providers refuses every write and holds nothing.
const ProviderLive& provider_live_of(AppType app);

} // namespace quvix::clients
