#include "assembly/command_registry.h"

#include "clients/registry.h"

#include "commands/app_config_dir.h"
#include "commands/app_update.h"
#include "commands/auto_launch.h"
#include "commands/cloud_sync.h"
#include "commands/config.h"
#include "commands/custom_endpoint.h"
#include "commands/custom_icon.h"
#include "commands/database.h"
#include "commands/deeplink.h"
#include "commands/desktop_app_manager.h"
#include "commands/desktop_clients.h"
#include "commands/env.h"
#include "commands/hermes_web.h"
#include "commands/import_export.h"
#include "commands/mcp.h"
#include "commands/network.h"
#include "commands/pricing.h"
#include "commands/pricing_model_source.h"
#include "commands/profile.h"
#include "commands/prompt.h"
#include "commands/provider_crud.h"
#include "commands/provider_live.h"
#include "commands/provider_switch.h"
#include "commands/provider_usage.h"
#include "commands/quvix_account.h"
#include "commands/quvix_deploy.h"
#include "commands/quvix_endpoint.h"
#include "commands/quvix_groups.h"
#include "commands/quvix_images.h"
#include "commands/restart.h"
#include "commands/session_content.h"
#include "commands/session_index.h"
#include "commands/session_usage.h"
#include "commands/sessions.h"
#include "commands/settings.h"
#include "commands/signin.h"
#include "commands/skill.h"
#include "commands/system.h"
#include "commands/tools.h"
#include "commands/tray.h"
#include "commands/universal_provider.h"
#include "commands/usage.h"

namespace quvix::assembly {

app::CommandTable build_command_table() {
    app::CommandTable table;
    commands::register_system_commands(table);
    commands::register_desktop_app_manager_commands(table);
    commands::register_desktop_client_commands(table);
    commands::register_app_config_dir_commands(table);
    commands::register_app_update_commands(table);
    commands::register_auto_launch_commands(table);
    commands::register_config_commands(table);
    commands::register_env_commands(table);
    commands::register_settings_commands(table);
    commands::register_restart_commands(table);
    commands::register_database_commands(table);
    commands::register_import_export_commands(table);
    commands::register_cloud_sync_commands(table);
    commands::register_network_commands(table);
    commands::register_global_proxy_setting_commands(table);
    commands::register_stream_check_command(table);
    commands::register_provider_crud_commands(table);
    commands::register_provider_live_commands(table);
    commands::register_provider_switch_commands(table);
    commands::register_universal_provider_commands(table);
    commands::register_custom_endpoint_commands(table);
    commands::register_custom_icon_commands(table);
    commands::register_provider_usage_commands(table);
    commands::register_tool_commands(table);
    commands::register_pricing_model_source_commands(table);
    commands::register_pricing_commands(table);
    commands::register_hermes_web_commands(table);
    commands::register_quvix_account_commands(table);
    commands::register_quvix_group_commands(table);
    commands::register_quvix_image_commands(table);
    commands::register_quvix_deploy_commands(table);
    commands::register_quvix_endpoint_commands(table);
    commands::register_signin_commands(table);
    commands::register_profile_commands(table);
    commands::register_deeplink_commands(table);
    commands::register_session_usage_commands(table);
    commands::register_session_commands(table);
    commands::register_usage_commands(table);
    commands::register_prompt_commands(table);
    commands::register_skill_commands(table);
    commands::register_tray_commands(table);
    commands::register_mcp_commands(table);
    commands::register_session_index_commands(table);
    commands::register_session_content_commands(table);
    // The commands each client answers itself, from its own folder.
    for (const auto* module : clients::all_client_modules())
        if (const auto* own = module->page_commands()) own->register_page_commands(table);
    return table;
}

} // namespace quvix::assembly
