#include "assembly/command_registry.h"

#include "commands/agy.h"
#include "commands/app_config_dir.h"
#include "commands/app_update.h"
#include "commands/auto_launch.h"
#include "commands/claude_code_state.h"
#include "commands/mcp/claude_mcp.h"
#include "commands/config.h"
#include "commands/copilot.h"
#include "commands/copilot_cli.h"
#include "commands/xai_oauth.h"
#include "commands/custom_endpoint.h"
#include "commands/custom_icon.h"
#include "commands/codex_client.h"
#include "commands/codex_sessions.h"
#include "commands/database.h"
#include "commands/desktop_app_manager.h"
#include "commands/desktop_clients.h"
#include "commands/dsh_account.h"
#include "commands/kimi_oauth.h"
#include "commands/quvix_account.h"
#include "commands/signin.h"
#include "commands/env.h"
#include "commands/hermes_memory.h"
#include "commands/hermes_providers.h"
#include "commands/hermes_web.h"
#include "commands/import_export.h"
#include "commands/network.h"
#include "commands/openclaw.h"
#include "commands/openclaw_sections.h"
#include "commands/opencode_models.h"
#include "commands/provider_crud.h"
#include "commands/provider_live.h"
#include "commands/provider_switch.h"
#include "commands/provider_usage.h"
#include "commands/openclaw_workspace.h"
#include "commands/pricing.h"
#include "commands/pricing_model_source.h"
#include "commands/restart.h"
#include "commands/pi_clients.h"
#include "commands/profile.h"
#include "commands/mcp.h"
#include "commands/prompt.h"
#include "commands/skill.h"
#include "commands/settings.h"
#include "commands/system.h"
#include "commands/universal_provider.h"
#include "commands/pi_prompt_templates.h"
#include "commands/deeplink.h"
#include "commands/omo.h"
#include "commands/tray.h"
#include "commands/session_usage.h"
#include "commands/session_content.h"
#include "commands/session_index.h"
#include "commands/sessions.h"
#include "commands/tools.h"
#include "commands/usage.h"
#include "commands/s3_sync.h"
#include "commands/webdav_sync.h"

namespace quvix {

CommandTable build_command_table() {
    CommandTable table;
    register_system_commands(table);
    register_desktop_app_manager_commands(table);
    register_desktop_client_commands(table);
    register_app_config_dir_commands(table);
    register_app_update_commands(table);
    register_auto_launch_commands(table);
    register_config_commands(table);
    register_env_commands(table);
    register_settings_commands(table);
    register_codex_session_commands(table);
    register_codex_client_commands(table);
    register_restart_commands(table);
    register_database_commands(table);
    register_import_export_commands(table);
    register_webdav_sync_commands(table);
    register_s3_sync_commands(table);
    register_network_commands(table);
    register_global_proxy_setting_commands(table);
    register_stream_check_command(table);
    register_provider_crud_commands(table);
    register_provider_live_commands(table);
    register_openclaw_commands(table);
    register_openclaw_section_commands(table);
    register_opencode_model_commands(table);
    register_provider_switch_commands(table);
    register_universal_provider_commands(table);
    register_custom_endpoint_commands(table);
    register_custom_icon_commands(table);
    register_provider_usage_commands(table);
    register_openclaw_workspace_commands(table);
    register_hermes_provider_commands(table);
    register_agy_commands(table);
    register_tool_commands(table);
    register_copilot_cli_commands(table);
    register_copilot_commands(table);
    register_xai_oauth_commands(table);
    register_pricing_model_source_commands(table);
    register_pricing_commands(table);
    register_claude_code_state_commands(table);
    register_claude_mcp_commands(table);
    register_pi_client_commands(table);
    register_hermes_memory_commands(table);
    register_hermes_web_commands(table);
    register_dsh_account_commands(table);
    register_kimi_oauth_commands(table);
    register_quvix_account_commands(table);
    register_signin_commands(table);
    register_profile_commands(table);
    register_pi_prompt_template_commands(table);
    register_omo_commands(table);
    register_deeplink_commands(table);
    register_session_usage_commands(table);
    register_session_commands(table);
    register_usage_commands(table);
    register_prompt_commands(table);
    register_skill_commands(table);
    register_tray_commands(table);
    register_mcp_commands(table);
    register_session_index_commands(table);
    register_session_content_commands(table);
    return table;
}

} // namespace quvix
