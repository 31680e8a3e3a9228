#include "clients/claude_desktop/module.h"
#include "clients/claude_desktop/claude_desktop_commands.h"
#include "clients/claude_desktop/live_provider.h"
#include "clients/claude_desktop/quvix_endpoint.h"
#include "clients/claude_desktop/quvix_group.h"

#include "clients/claude_desktop/gateway_config.h"
#include "clients/claude_desktop/paths.h"
#include "clients/claude_desktop/provider_checks.h"
#include "clients/predicates.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/link_provider.h"
#include "clients/shared/module_support.h"
#include "clients/shared/reachability.h"
#include "config/paths.h"

namespace quvix::clients::claude_desktop {

namespace {

// The fixed rules of its providers.
constexpr ProviderPolicy kClaudeDesktopProviderPolicy{.switch_path = SwitchPath::LiveOperation};

constexpr ProviderAddress kClaudeDesktopProviderAddress{.endpoint_and_key = anthropic_env_endpoint,
                                                        .reachability_at = {"/env/ANTHROPIC_BASE_URL"}};

class ClaudeDesktopModule final : public ModuleWithFacets<ClaudeDesktopModule>,
                                  public claude_desktop::ClaudeDesktopQuvixGroup,
                                  public ProviderLive,
                                  public ProviderWorkflow,
                                  public DesktopAppFacts {
  public:
    // ---- desktop application ----
    std::string_view desktop_client_id() const override { return "claude-desktop"; }
    std::vector<DesktopInstallPath> desktop_install_paths() const override {
        return {{"LOCALAPPDATA", "AnthropicClaude\\claude.exe"},
                {"LOCALAPPDATA", "Programs\\Claude\\Claude.exe"},
                {"ProgramFiles", "Claude\\Claude.exe"}};
    }
    // The updater keeps each version in its own "app-<version>" folder.
    std::vector<DesktopVersionedRoot> desktop_versioned_roots() const override {
        return {{"LOCALAPPDATA", "AnthropicClaude", "app-*", "claude.exe"}};
    }

    // ---- provider facets ----
    ClaudeDesktopModule()
        : ProviderLive(this, kClaudeDesktopProviderPolicy, kClaudeDesktopProviderAddress),
          ProviderWorkflow(this, kClaudeDesktopProviderPolicy) {}
    bool leave_local_endpoint(Provider& provider) const override {
        return leave_claude_desktop_local_endpoint(provider);
    }

    // ---- rows ----
    static constexpr ModuleRows rows{
        .identity = ClientIdentity{.app = AppType::ClaudeDesktop,
                                   .label = "Claude Desktop",
                                   .log_name = "ClaudeDesktop",
                                   .mcp_skip_note = "Claude Desktop 3P profiles do not use Quvix MCP sync, skipping",
                                   .config_dir = &claude_desktop::get_claude_desktop_paths_result,
                                   .config_status = []() -> Result<FolderStatus> {
                                       auto status = TRY(claude_desktop::read_claude_desktop_status());
                                       return FolderStatus{status.configured, status.config_library_path.value_or("")};
                                   }},
        .provider_live = LiveRow{.files = claude_desktop_live_file_paths,
                                 .read = read_claude_desktop_live_settings,
                                 .validate = validate_claude_desktop_direct_provider,
                                 .read_for_import = read_claude_desktop_live_for_import},
        // The desktop app reads no skills; the folder is still named for the listing of unmanaged ones.
        .skills = SkillsRow{.kind = SkillDirKind::None,
                            .dir = []() -> Result<std::filesystem::path> {
                                return config::resolve_home_dir() / ".claude-desktop" / "skills";
                            }},
        .tray = TrayRecord{},
        .quvix_endpoint_target = claude_desktop_quvix_endpoint_target,
        // A provider link for Claude Desktop: Claude's env block, and always the direct routes.
        .link_import = LinkRow{.wire_names = {"anthropic", "openai_chat", "openai_responses", "gemini_native"},
                               .default_format = 0,
                               .settings = [](const LinkSettingsInput& input) -> Result<Json> {
                                   return shared::claude_link_settings(input);
                               },
                               .merge_config = shared::merge_claude_env,
                               .meta_form = LinkMetaForm::ClaudeDesktop},
        .official_cards =
            OfficialCards{.tray_refuses = claude_desktop_tray_refuses, .card_on_request = "claude-desktop-official"},
        .page_commands = {register_claude_desktop_commands}};
    Result<void> apply_live(const app::AppState& state, const Provider& provider) const override {
        return apply_claude_desktop_provider_to_live(state, provider);
    }

    // ---- updating, editor saves, lists and folders ----
    Result<void> write_live(const app::AppState& state, const Provider* previous, const Provider& provider,
                            LiveWriteMode mode) const override {
        return write_claude_desktop_live(state, previous, provider, mode);
    }
};

} // namespace

const ClientModule& claude_desktop_module() {
    static const ClaudeDesktopModule module;
    return module;
}

} // namespace quvix::clients::claude_desktop
