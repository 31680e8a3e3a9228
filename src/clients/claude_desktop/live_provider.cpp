#include "clients/claude_desktop/live_provider.h"

#include "clients/claude_desktop/gateway_config.h"
#include "clients/claude_desktop/paths.h"
#include "clients/shared/module_support.h"
#include "clients/shared/tray_refusal.h"
#include "live/live_state.h"
#include "platform/desktop_clients.h"

namespace quvix::clients::claude_desktop {

std::vector<std::filesystem::path> claude_desktop_live_file_paths() {
    if (!platform::claude_desktop_supported()) return {};
    return list_claude_desktop_config_paths();
}

Result<Json> read_claude_desktop_live_settings() {
    return AppError::localized(
        "claude_desktop.live.read_unsupported",
        "Claude Desktop 3P 配置不支持作为通用 live 配置导入，请使用“从 Claude 导入兼容供应商”。",
        "Claude Desktop 3P configuration cannot be imported as a generic live config. Use 'Import compatible "
        "providers from Claude' instead.");
}

Result<std::optional<Json>> read_claude_desktop_live_for_import() {
    return AppError::localized(
        "claude_desktop.import_unsupported",
        "Claude Desktop 3P 配置不能通过通用导入读取，请使用“从 Claude 导入兼容供应商”。",
        "Claude Desktop 3P config cannot be imported through the generic import flow. Use 'Import compatible "
        "providers from Claude' instead.");
}

Result<void> apply_claude_desktop_provider_to_live(const app::AppState& state, const Provider& provider) {
    TRY_VOID(apply_claude_desktop_provider(state, provider));
    shared::provider_live_log()->info("Claude Desktop 3P profile '{}' written for provider '{}'", kClaudeDesktopEntryId,
                                      provider.id);
    return {};
}

Result<void> write_claude_desktop_live(const app::AppState& state, const Provider*, const Provider& provider,
                                       LiveWriteMode mode) {
    const bool make_current = mode == LiveWriteMode::Switch;
    std::optional<std::string> pointer = make_current ? std::optional<std::string>(provider.id) : std::nullopt;
    return write_claude_desktop_provider_config(state, make_current ? "switch" : "apply", provider,
                                                live::new_live_apply_context(pointer));
}

bool claude_desktop_tray_refuses(const Provider& provider) {
    if (shared::tray_oauth_provider(provider)) return true;
    return provider.meta && provider.meta->claudeDesktopMode == ClaudeDesktopMode::Proxy;
}

bool leave_claude_desktop_local_endpoint(Provider& provider) {
    if (!provider.meta || provider.meta->providerType != "quvix_group") return false;
    provider.meta->claudeDesktopMode = ClaudeDesktopMode::Direct;
    provider.meta->claudeDesktopModelRoutes.clear();
    return true;
}

} // namespace quvix::clients::claude_desktop
