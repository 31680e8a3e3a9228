#include "clients/claude_desktop/module.h"
#include "clients/claude_desktop/claude_desktop_commands.h"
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
#include "clients/shared/tray_refusal.h"
#include "config/paths.h"
#include "live/live_state.h"
#include "platform/desktop_clients.h"

namespace quvix::clients::claude_desktop {

namespace {

// The fixed rules of its providers.
constexpr ProviderPolicy kClaudeDesktopProviderPolicy{
    .switch_path = SwitchPath::LiveOperation,
};

constexpr ProviderAddress kClaudeDesktopProviderAddress{.endpoint_and_key = anthropic_env_endpoint,
                                                        .reachability_at = {"/env/ANTHROPIC_BASE_URL"}};

// The tray cannot switch Claude Desktop to a signed-in card or one it reaches through the proxy.
bool claude_desktop_module_tray_refuses(const Provider& provider) {
    if (shared::tray_oauth_provider(provider)) return true;
    return provider.meta && provider.meta->claudeDesktopMode == ClaudeDesktopMode::Proxy;
}

class ClaudeDesktopModule final : public ModuleWithFacets<ClaudeDesktopModule>,
                                  public claude_desktop::ClaudeDesktopQuvixGroup,
                                  public ProviderLive,
                                  public ProviderWorkflow,
                                  public DesktopAppFacts {
  public:
    static constexpr OfficialCards kOfficialCards{.tray_refuses = claude_desktop_module_tray_refuses,
                                                  .card_on_request = "claude-desktop-official"};
    // ---- page commands ----
    static constexpr AddPageCommands kPageCommands[] = {register_claude_desktop_commands};
    static constexpr TrayRecord kTray{};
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
    // A group provider no longer routes through a local endpoint: it talks to the group directly.
    bool leave_local_endpoint(Provider& provider) const override {
        if (!provider.meta || provider.meta->providerType != "quvix_group") return false;
        provider.meta->claudeDesktopMode = ClaudeDesktopMode::Direct;
        provider.meta->claudeDesktopModelRoutes.clear();
        return true;
    }

    // ---- service facets ----
    // A provider link for Claude Desktop: Claude's env block, and always the direct routes.
    static constexpr LinkRow link_row{
        .wire_names = {"anthropic", "openai_chat", "openai_responses", "gemini_native"},
        .default_format = 0,
        .settings = [](const LinkSettingsInput& input) -> Result<Json> { return shared::claude_link_settings(input); },
        .merge_config = shared::merge_claude_env,
        .meta_form = LinkMetaForm::ClaudeDesktop};

    static constexpr ClientIdentity identity{
        .app = AppType::ClaudeDesktop,
        .label = "Claude Desktop",
        .log_name = "ClaudeDesktop",
        .config_dir = &claude_desktop::get_claude_desktop_paths_result,
        .config_status = []() -> Result<FolderStatus> {
            auto status = TRY(claude_desktop::read_claude_desktop_status());
            return FolderStatus{status.configured, status.config_library_path.value_or("")};
        }};
    // The desktop app reads no skills; the folder is still named for the listing of unmanaged ones.
    static constexpr SkillsRow skills_row{.kind = SkillDirKind::None, .dir = []() -> Result<std::filesystem::path> {
                                              return config::resolve_home_dir() / ".claude-desktop" / "skills";
                                          }};
    static constexpr QuvixEndpointOf kQuvixEndpoint = claude_desktop_quvix_endpoint_target;
    static constexpr LiveRow live_row{
        .files = []() -> std::vector<std::filesystem::path> {
            if (!platform::claude_desktop_supported()) return {};
            return claude_desktop::list_claude_desktop_config_paths();
        },
        .read = []() -> Result<Json> {
            return AppError::localized(
                "claude_desktop.live.read_unsupported",
                "Claude Desktop 3P 配置不支持作为通用 live 配置导入，请使用“从 Claude 导入兼容供应商”。",
                "Claude Desktop 3P configuration cannot be imported as a generic live config. Use 'Import compatible "
                "providers from Claude' instead.");
        },
        .validate = [](const Provider& provider) -> Result<void> {
            return claude_desktop::validate_claude_desktop_direct_provider(provider);
        },
        .apply = [](const app::AppState& state, const Provider& provider) -> Result<void> {
            TRY_VOID(claude_desktop::apply_claude_desktop_provider(state, provider));
            shared::provider_live_log()->info("Claude Desktop 3P profile '{}' written for provider '{}'",
                                              claude_desktop::kClaudeDesktopEntryId, provider.id);
            return {};
        },
        // Its 3P configuration maps onto several providers; it has an import of its own.
        .read_for_import = []() -> Result<std::optional<Json>> {
            return AppError::localized(
                "claude_desktop.import_unsupported",
                "Claude Desktop 3P 配置不能通过通用导入读取，请使用“从 Claude 导入兼容供应商”。",
                "Claude Desktop 3P config cannot be imported through the generic import flow. Use 'Import compatible "
                "providers from Claude' instead.");
        }};

    // ---- updating, editor saves, lists and folders ----

    Result<void> write_live(const app::AppState& state, const Provider*, const Provider& provider,
                            LiveWriteMode mode) const override {
        const bool make_current = mode == LiveWriteMode::Switch;
        std::optional<std::string> pointer = make_current ? std::optional<std::string>(provider.id) : std::nullopt;
        return claude_desktop::write_claude_desktop_provider_config(state, make_current ? "switch" : "apply", provider,
                                                                    live::new_live_apply_context(pointer));
    }
};

} // namespace

const ClientModule& claude_desktop_module() {
    static const ClaudeDesktopModule module;
    return module;
}

} // namespace quvix::clients::claude_desktop
