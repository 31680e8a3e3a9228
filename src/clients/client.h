#pragma once
// One client app: its identity, and the facets through which the services reach each of its
// concerns. Each client implements this interface in its own folder (clients/<client>/module.*);
// the registry hands out the one module of each AppType. A service picks the module once, where
// it is entered, and asks the facet of its concern what the client does instead of branching on
// the app itself; a facet is null where the client has no such concern.
//
// A module knows its client's files and rules. What belongs to the application as a whole
// (the database rows, the MCP re-synchronisation, the outcome log of a switch) stays with the
// services; a facet's answers tell the service which of its steps apply.

#include <array>
#include <concepts>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "clients/desktop_app_facts.h"
#include "clients/folder_status.h"
#include "clients/history_unify_target.h"
#include "clients/link_import.h"
#include "clients/mcp_target.h"
#include "clients/official_cards.h"
#include "clients/page_commands.h"
#include "clients/profile_resume.h"
#include "clients/prompt_target.h"
#include "clients/provider_live.h"
#include "clients/provider_workflow.h"
#include "clients/quvix_endpoint_target.h"
#include "clients/quvix_group_target.h"
#include "clients/quvix_key_target.h"
#include "clients/session_store.h"
#include "clients/sign_in_quota.h"
#include "clients/skills_folder.h"
#include "clients/startup_steps.h"
#include "clients/tool_facts.h"
#include "clients/tray_target.h"
#include "clients/usage_importer.h"
#include "config/path_probe.h"
#include "core/result.h"
#include "records/app_type.h"

namespace quvix::clients {

// ---- the identity of a client as a row -----------------------------------------------------

// A client's folder function as a row holds it: one that cannot fail, or one that can.
template <auto Path> Result<std::filesystem::path> path_of() { return Path(); }

// Who a client is and where its folder lies, stated once by its module (`rows.identity`, below);
// ModuleWithFacets answers ClientModule's identity members from it.
struct ClientIdentity {
    AppType app{};
    // ClientModule's members of the same names.
    std::string_view label = {};
    std::string_view log_name = {};
    // Empty: the log name.
    std::string_view display_name = {};
    // The debug lines of a client that takes no MCP servers for a reason of its own: for a write,
    // and for a removal (empty: the write's line); both empty: the shared line.
    std::string_view mcp_skip_note = {};
    std::string_view mcp_skip_remove_note = {};
    bool additive = false;
    bool holds_client_config_lock = false;
    bool holds_desktop_app_data = false;
    Result<std::filesystem::path> (*config_dir)() = nullptr;
    // The client is set up when `status_file` can be read, and the page shows its folder (the
    // file itself where `status_shows_file`); a client with a rule of its own names
    // `config_status` instead.
    Result<std::filesystem::path> (*status_file)() = nullptr;
    bool status_shows_file = false;
    Result<FolderStatus> (*config_status)() = nullptr;
    // Whether the client is on this computer, where more than its folder says so.
    bool (*config_present)() = nullptr;
};

// ClientModule::config_status() of a client that states its identity as a row.
Result<FolderStatus> identity_config_status(const ClientIdentity& identity);

// Everything a client states as data, in one record its module holds as `static constexpr
// ModuleRows rows`. Each field is named after the ClientModule accessor that answers from it, so
// a row stated under a wrong name does not compile, and ModuleWithFacets reads the record
// without asking which rows exist. A row left empty is absent: the accessor answers from the
// module's own facet, where it derives from one, or null.
struct ModuleRows {
    ClientIdentity identity{};
    // Read by ProviderLive (its live files, reads and checks); empty: a client without live files.
    LiveRow provider_live{};
    std::optional<McpRow> mcp{};
    std::optional<PromptRow> prompt{};
    std::optional<SkillsRow> skills{};
    SessionRecord (*sessions)() = nullptr;
    std::optional<TrayRecord> tray{};
    std::optional<SignInQuotaRecord> sign_in_quota{};
    std::optional<QuvixKeyRow> quvix_key_target{};
    QuvixEndpointOf quvix_endpoint_target = nullptr;
    // The link form as a row, or (`own_link_import`) an object of the client's own.
    std::optional<LinkRow> link_import{};
    const LinkImport& (*own_link_import)() = nullptr;
    const ToolFacts& (*tool)() = nullptr;
    std::optional<OfficialCards> official_cards{};
    std::optional<ProviderLists> provider_lists{};
    std::optional<StartupSteps> startup_steps{};
    std::optional<ProfileResume> profile_resume{};
    // The functions adding the client's page commands, run in order up to the first empty one.
    std::array<AddPageCommands, 6> page_commands{};
    std::optional<HistoryUnifyTarget> history_unify{};
};

// Whether `Module` states its rows where ModuleWithFacets reads them: a public `rows` of type
// ModuleRows. A record under another name, or a private one, is not read, and ModuleWithFacets
// then refuses to compile a module that does not answer its identity itself.
template <class Module>
concept StatesRows = requires {
    { Module::rows } -> std::same_as<const ModuleRows&>;
};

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
    // The client's configuration folder, as "open folder" shows it.
    virtual Result<std::filesystem::path> config_dir() const = 0;
    // Whether the client is set up, and the path the page shows for it.
    virtual Result<FolderStatus> config_status() const = 0;
    // Whether the client is on this computer at all: its configuration folder exists. A folder
    // that cannot be resolved counts as there, so the write that needs it reports why. What
    // brings the stored state back into the clients (after the database was replaced) leaves an
    // absent client alone rather than re-create its files, keys included, as MCP servers are.
    virtual bool config_present() const {
        auto dir = config_dir();
        return !dir || config::metadata_readable(*dir);
    }
    // The maker's desktop app that the desktop-app manager installs keeps its user data in
    // this client's configuration folder, which a purge of the app's data then clears.
    virtual bool holds_desktop_app_data() const { return false; }

    // ---- start-up, upkeep and the test build's start -------------------------------------------

    // The client's own steps in the application's start.
    virtual const StartupSteps* startup_steps() const { return nullptr; }
    // Reopening conversations kept in a provider's private profile (Antigravity).
    virtual const ProfileResume* profile_resume() const { return nullptr; }
    // Held while the application deletes the backups it keeps of the client's data, so that
    // none of the client's own jobs that write there runs meanwhile (Codex's history moves);
    // an empty lock where nothing writes there.
    virtual std::unique_lock<std::mutex> lock_own_backups() const { return {}; }
    // ---- provider facets ----------------------------------------------------------------------
    // Null where the client keeps no providers.

    // The client's live files and the writes into them.
    virtual const ProviderLive* provider_live() const { return nullptr; }
    // How the client's providers are switched, added, updated, listed and deleted.
    virtual const ProviderWorkflow* provider_workflow() const { return nullptr; }
    // How the page's list of its providers is formed (null: the common rules).
    virtual const ProviderLists* provider_lists() const { return nullptr; }
    // How it tells its official cards and those the tray refuses (null: the common rules).
    virtual const OfficialCards* official_cards() const { return nullptr; }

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
    // The values of an import link the client would expand (null: it expands none).
    virtual const LinkImport* link_import() const { return nullptr; }
    // The client's entry in the tray.
    virtual const TrayTarget* tray() const { return nullptr; }
    // The reader of the quota of the client tool's own sign-in.
    virtual const SignInQuota* sign_in_quota() const { return nullptr; }
    // The client's command-line tool (Claude Desktop has none).
    virtual const ToolFacts* tool() const { return nullptr; }
    // A client a key of the maker's groups can be deployed to.
    virtual const QuvixKeyTarget* quvix_key_target() const { return nullptr; }
    // A client one of the maker's groups can be written into (null: hidden from the group
    // features).
    virtual const QuvixGroupTarget* quvix_group_target() const { return nullptr; }
    // Where the client keeps base URLs of the maker's service, for the endpoint switch.
    virtual const QuvixEndpointTarget* quvix_endpoint_target() const { return nullptr; }
    // The desktop application the client manager detects (Claude Desktop).
    virtual const DesktopAppFacts* desktop_app() const { return nullptr; }
    // The client's name as the product spells it in the services' log lines and sync errors
    // ("Grok Build", "Oh My Pi", "GitHub Copilot CLI").
    virtual std::string_view display_name() const { return log_name(); }
    // See ClientIdentity::mcp_skip_note and mcp_skip_remove_note.
    virtual std::string_view mcp_skip_note(bool removal) const {
        (void)removal;
        return {};
    }
    // The page commands the client answers itself (null: it adds none to the command table).
    virtual const PageCommands* page_commands() const { return nullptr; }
    // The client whose history the settings' unify-history switch gathers (Codex).
    virtual const HistoryUnifyTarget* history_unify() const { return nullptr; }
};

// The facet accessors of a module that derives from its facets: each hands out the module
// itself where `Module` derives from that facet and null otherwise, so that a module states its
// facets once, in its list of bases (`class CodexModule final : public ModuleWithFacets<CodexModule>,
// public ProviderLive, ...`). What clients state as data is the module's `static constexpr
// ModuleRows rows`, which one shared reading answers from; a row takes the place of the facet.
template <class Module> class ModuleWithFacets : public ClientModule {
  public:
    // ---- the identity: `rows.identity` ----------------------------------------------------------
    // A module that states no rows (a test's stand-in) answers these members itself.
    AppType app() const override { return rows().identity.app; }
    std::string_view label() const override { return rows().identity.label; }
    std::string_view log_name() const override { return rows().identity.log_name; }
    std::string_view display_name() const override {
        return rows().identity.display_name.empty() ? log_name() : rows().identity.display_name;
    }
    std::string_view mcp_skip_note(bool removal) const override {
        const ClientIdentity& identity = rows().identity;
        return removal && !identity.mcp_skip_remove_note.empty() ? identity.mcp_skip_remove_note
                                                                 : identity.mcp_skip_note;
    }
    bool additive() const override { return rows().identity.additive; }
    bool holds_client_config_lock() const override { return rows().identity.holds_client_config_lock; }
    bool holds_desktop_app_data() const override { return rows().identity.holds_desktop_app_data; }
    Result<std::filesystem::path> config_dir() const override {
        if (!rows().identity.config_dir) return AppError::message("This client names no configuration folder");
        return rows().identity.config_dir();
    }
    Result<FolderStatus> config_status() const override { return identity_config_status(rows().identity); }
    bool config_present() const override {
        if (rows().identity.config_present) return rows().identity.config_present();
        return ClientModule::config_present();
    }

    const ProviderLive* provider_live() const override { return facet<ProviderLive>(); }
    const ProviderWorkflow* provider_workflow() const override { return facet<ProviderWorkflow>(); }
    const OfficialCards* official_cards() const override { return stated(rows().official_cards); }
    const ProviderLists* provider_lists() const override { return stated(rows().provider_lists); }
    // The start-up steps.
    const StartupSteps* startup_steps() const override { return stated(rows().startup_steps); }
    const ProfileResume* profile_resume() const override { return stated(rows().profile_resume); }
    const McpTarget* mcp() const override {
        if (!rows().mcp) return facet<McpTarget>();
        static const RowMcpTarget target(*rows().mcp);
        return &target;
    }
    // The prompt file and the skills folder, the client's folder filling in what a row leaves out.
    const PromptTarget* prompt() const override {
        if (!rows().prompt) return facet<PromptTarget>();
        static const RowPromptTarget target(*rows().prompt, rows().identity.config_dir);
        return &target;
    }
    const SkillsFolder* skills() const override {
        static_assert(std::is_base_of_v<SkillsFolder, Module> || states_skills(), "every client names a skills folder");
        if (!rows().skills) return facet<SkillsFolder>();
        static const RowSkillsFolder folder(*rows().skills, rows().identity.config_dir);
        return &folder;
    }
    const SessionStore* sessions() const override {
        if (!rows().sessions) return facet<SessionStore>();
        static const SessionRecordStore store(rows().sessions());
        return &store;
    }
    const UsageImporter* usage() const override { return facet<UsageImporter>(); }
    const TrayTarget* tray() const override {
        if (!rows().tray) return facet<TrayTarget>();
        static const TrayRows target(*rows().tray);
        return &target;
    }
    const SignInQuota* sign_in_quota() const override {
        if (!rows().sign_in_quota) return facet<SignInQuota>();
        static const SignInQuotaRows target(*rows().sign_in_quota);
        return &target;
    }
    // The clients a key of the maker's groups serves.
    const QuvixKeyTarget* quvix_key_target() const override {
        if (!rows().quvix_key_target) return facet<QuvixKeyTarget>();
        static const RowQuvixKeyTarget target(*rows().quvix_key_target);
        return &target;
    }
    const QuvixGroupTarget* quvix_group_target() const override { return facet<QuvixGroupTarget>(); }
    // The places of the maker's address, by the client's function.
    const QuvixEndpointTarget* quvix_endpoint_target() const override {
        if (!rows().quvix_endpoint_target) return facet<QuvixEndpointTarget>();
        return &rows().quvix_endpoint_target();
    }
    const DesktopAppFacts* desktop_app() const override { return facet<DesktopAppFacts>(); }
    const LinkImport* link_import() const override {
        if (rows().link_import) {
            static const RowLinkImport target(*rows().link_import);
            return &target;
        }
        if (rows().own_link_import) return &rows().own_link_import();
        return nullptr;
    }
    const ToolFacts* tool() const override { return rows().tool ? &rows().tool() : nullptr; }
    const PageCommands* page_commands() const override {
        if (!rows().page_commands[0]) return facet<PageCommands>();
        static const PageCommandRows target(listed_page_commands());
        return &target;
    }
    const HistoryUnifyTarget* history_unify() const override { return stated(rows().history_unify); }

  private:
    static const ModuleRows& rows() {
        if constexpr (StatesRows<Module>) {
            return Module::rows;
        } else {
            // Found in this class unless the module declares its own `app()`.
            static_assert(!std::is_same_v<decltype(&Module::app), AppType (ModuleWithFacets::*)() const>,
                          "a client module states its rows in a public `static constexpr ModuleRows rows`");
            static constexpr ModuleRows none{};
            return none;
        }
    }
    static constexpr bool states_skills() {
        if constexpr (StatesRows<Module>)
            return Module::rows.skills.has_value();
        else
            return false;
    }
    template <class Row> static const Row* stated(const std::optional<Row>& row) { return row ? &*row : nullptr; }
    static std::span<const AddPageCommands> listed_page_commands() {
        const auto& listed = rows().page_commands;
        std::size_t count = 0;
        while (count < listed.size() && listed[count]) ++count;
        return {listed.data(), count};
    }
    template <class Facet> const Facet* facet() const {
        if constexpr (std::is_base_of_v<Facet, Module>)
            return static_cast<const Module*>(this);
        else
            return nullptr;
    }
};

} // namespace quvix::clients
