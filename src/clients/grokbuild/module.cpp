/*
 * Defines the one object that offers Grok Build support as a ClientModule. It has two halves: a
 * constant table, `rows`, which names the functions and facts for identity, live files, MCP
 * servers, sessions, sign-in and startup, and a set of overrides that forward to functions of this
 * client. Live writes come in by three routes and end in write_grokbuild_live, differing in the
 * previous provider and the mode they pass. The class adds no data members, so what a call needs
 * arrives as its arguments.
 */
#include "clients/grokbuild/module.h"
#include "clients/grokbuild/grokbuild_quota.h"
#include "clients/grokbuild/live_provider.h"
#include "clients/grokbuild/quvix_endpoint.h"
#include "clients/grokbuild/quvix_group.h"
#include "clients/grokbuild/startup.h"
#include "clients/grokbuild/tool_facts.h"

#include "app/application.h"
#include "clients/grokbuild/config_file.h"
#include "clients/grokbuild/editor_save.h"
#include "clients/grokbuild/grokbuild_apply.h"
#include "clients/grokbuild/link_config.h"
#include "clients/grokbuild/mcp.h"
#include "clients/grokbuild/paths.h"
#include "clients/grokbuild/reachability.h"
#include "clients/grokbuild/session_usage.h"
#include "clients/grokbuild/sessions.h"
#include "clients/grokbuild/signin/xai_hooks.h"
#include "clients/grokbuild/signin/xai_oauth.h"
#include "clients/grokbuild/xai_oauth_commands.h"
#include "clients/predicates.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/mcp_json_file.h"
#include "clients/shared/mcp_rows.h"
#include "clients/shared/module_support.h"
#include "clients/shared/reachability.h"
#include "clients/shared/signin/sign_in_state.h"
#include "clients/shared/tray_refusal.h"

namespace quvix::clients::grokbuild {

namespace {

// The fixed rules of its providers.
constexpr ProviderPolicy kGrokbuildProviderPolicy{.takes_universal_providers = true,
                                                  .switch_path = SwitchPath::LiveOperationFromPrevious};
// Plain functions taken by pointer; the workflow base gets them together with the policy above.
constexpr ProviderSteps kGrokbuildProviderSteps{.save_from_editor = save_grokbuild_provider_from_editor,
                                                .import_default = import_grokbuild_default};

// Both functions start from the provider's `config` text and its default model's entry: one gives
// the address and the key, the other just the address to check.
constexpr ProviderAddress kGrokbuildProviderAddress{.endpoint_and_key = grokbuild_endpoint_and_key,
                                                    .reachability_target = grokbuild_reachability_target};

// `this` is handed to two base constructors before the object is complete. They may keep the
// pointer, but a virtual call through it at that time would not reach the overrides below. Both
// bases get the same policy constant, which keeps the live side and the workflow side in
// agreement.
class GrokbuildModule final : public ModuleWithFacets<GrokbuildModule>,
                              public GrokbuildQuvixGroup,
                              public ProviderLive,
                              public ProviderWorkflow,
                              public UsageImporter {
  public:
    // ---- provider facets ----
    GrokbuildModule()
        : ProviderLive(this, kGrokbuildProviderPolicy, kGrokbuildProviderAddress),
          ProviderWorkflow(this, kGrokbuildProviderPolicy, kGrokbuildProviderSteps) {}

    // ---- updating, editor saves, lists and folders ----
    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        // This form of the import takes no roots and looks up the session folders itself.
        return grokbuild::import_grokbuild_session_usage(db);
    }
    // Fits the usage import, whose rows are recognised by their request id in the log.
    bool reads_request_log_by_id_and_dedup() const override { return true; }

    // The same id is given as `card_on_request` in the table below, so a change here has to be
    // made there too.
    std::optional<std::string_view> official_seed_after_import() const override { return "grokbuild-official"; }

    Result<void> write_live(const app::AppState& state, const Provider* previous, const Provider& provider,
                            LiveWriteMode mode) const override {
        // A null `previous` is passed on as it is, whereas apply_live_with_previous puts the
        // provider itself in its place. The mode is the caller's choice here and fixed to Apply in
        // the other two routes.
        return write_grokbuild_live(state, previous, provider, mode);
    }
    Result<void> apply_live(const app::AppState& state, const Provider& provider) const override {
        // The provider is its own previous version: its owned keys are rewritten in place.
        return write_grokbuild_live(state, &provider, provider, LiveWriteMode::Apply);
    }
    Result<void> apply_live_with_previous(const app::AppState& state, const Provider& provider,
                                          const Provider* previous) const override {
        // With no previous provider this does the same as apply_live; with one, the write is told
        // which provider the live files came from.
        return write_grokbuild_live(state, previous ? previous : &provider, provider, LiveWriteMode::Apply);
    }

    // Builds the editor's view from the settings and the category. The last two arguments are left
    // unnamed because Grok Build's view does not use them.
    Result<Json> editor_view(app::Application& app, const Json& settings, const std::optional<std::string>& category,
                             const std::optional<std::string>&, const std::optional<ProviderMeta>&) const override {
        // The state can be missing while the database is not open; the caller then gets that as an
        // error instead of a null pointer being followed.
        auto* state = app.try_state<app::AppState>();
        if (!state) return Result<Json>(app::database_not_open());
        auto view = grokbuild_editor_view(*state, settings, category);
        if (!view) return Result<Json>(std::unexpected(view.error()));
        // The typed view is turned into JSON only here, after both kinds of failure have been
        // returned.
        return Result<Json>(format::toml::write_provider_editor_view(*view));
    }

    // ---- rows ----
    static constexpr ModuleRows rows{
        .identity = ClientIdentity{.app = AppType::Grokbuild,
                                   .label = "grokbuild",
                                   .log_name = "GrokBuild",
                                   .display_name = "Grok Build",
                                   .config_dir = &path_of<&get_grok_build_config_dir>,
                                   .status_file = &path_of<&get_grok_build_config_toml_path>},
        .provider_live = LiveRow{.files = grokbuild_live_file_paths,
                                 .read = read_grok_build_live_config,
                                 .validate = validate_grokbuild_provider,
                                 .read_for_import = read_grokbuild_live_for_import,
                                 .reset = grokbuild_reset_files,
                                 .reads_environment = grokbuild_reads_environment_variable,
                                 .universal = &UniversalProviderApps::grokbuild,
                                 .from_universal = universal_provider_to_grokbuild},
        .mcp = shared::direct_mcp_row<&get_grok_build_config_toml_path, &upsert_grok_build_mcp_server,
                                      &remove_grok_build_mcp_server, &import_grok_build_mcp_servers>(
            McpRow{.as_written = &shared::url_mcp_server_read_back_as_http}),
        .prompt = PromptRow{},
        .skills = SkillsRow{},
        .sessions = []() -> SessionRecord {
            // This record is built when the lambda is called, while the table around it is fixed
            // at compile time. `roots` names the function that the usage import also uses, so
            // listing sessions and importing their usage start from the same folders.
            return {.provider_id = "grokbuild",
                    .roots = grok_session_roots,
                    .scan = scan_grok_build_sessions,
                    .load = load_grok_build_session_messages,
                    .lines_sibling = SessionStore::SessionLinesSibling{"summary.json", "chat_history.jsonl"},
                    .fingerprint_parts =
                        [](const std::filesystem::path& session_path) {
                            // The one part listed is the chat history file, whose path is worked
                            // out from the session's path.
                            return std::vector<SessionFingerprintPart>{{grok_chat_history_path(session_path), false}};
                        },
                    .delete_file = delete_grok_build_session};
        },
        .tray = TrayRecord{},
        // xAI, Grok Build's vendor, reports the credits of an account signed in here as well.
        .sign_in_quota = SignInQuotaRecord{.read = query_grok_build_subscription_quota,
                                           .account_auth_provider = "xai_oauth",
                                           .read_account = query_grok_build_credits},
        .quvix_key_target = QuvixKeyRow{.platforms = {"grok"}, .model_prefix = "grok-"},
        .quvix_endpoint_target = grokbuild_quvix_endpoint_target,
        .own_link_import = &grokbuild_link_import,
        .tool = &grokbuild::tool_facts,
        .official_cards =
            OfficialCards{.tray_refuses = shared::tray_refuses_codex_style, .card_on_request = "grokbuild-official"},
        .startup_steps =
            StartupSteps{.sign_in_states = register_xai_sign_in_state, .sign_in_flush = flush_xai_sign_in_state},
        .page_commands = {register_xai_oauth_commands}};
};

} // namespace

// Gives the same object on every call; the reference stays valid until the program's static
// objects are destroyed.
const ClientModule& grokbuild_module() {
    // Built on the first call, which C++ guards against threads that arrive together. Being const,
    // it can then be handed out by reference.
    static const GrokbuildModule module;
    return module;
}

} // namespace quvix::clients::grokbuild
