#pragma once
// `setup_app` installs program-wide hooks meant to last as long as the program, one of them
// bound to the application it is handed. A test's application ends with the test, so the
// tests that run set-up in this process put the hooks back as a solo run of any later test
// finds them: unset.

#include "clients/codex/signin/account_quota.h"
#include "clients/shared/client_cli.h"
#include "clients/shared/tool_locator_seam.h"
#include "database/backup.h"
#include "database/maintenance.h"
#include "live/live_operation.h"
#include "services/desktop_app_manager/desktop_app_manager.h"
#include "services/desktop_app_manager/desktop_app_manager_testing.h"
#include "services/provider/usage/quota_sources.h"
#include "services/settings_save.h"
#include "services/stream_check_sources.h"
#include "services/usage/session_sync.h"
#include "services/usage/session_sync_testing.h"

namespace quvix::test {

class SetupGlobalsReset {
  public:
    SetupGlobalsReset() = default;
    SetupGlobalsReset(const SetupGlobalsReset&) = delete;
    SetupGlobalsReset& operator=(const SetupGlobalsReset&) = delete;
    ~SetupGlobalsReset() {
        live::set_known_live_files(nullptr);
        services::usage::usage_events::testing::reset_usage_events();
        database::set_usage_hooks({});
        database::set_model_pricing_file_sync(nullptr);
        services::set_settings_save_hooks({});
        services::stream_check::set_copilot_api_base_reader(nullptr);
        services::provider::usage::set_account_quota_services(std::nullopt);
        clients::codex::signin::set_codex_account_quota_sources(std::nullopt);
        services::desktop_app_manager::testing::reset_manager_setup();
        // The clients' runs of their own tools go back to the plain spawn.
        clients::shared::install_tool_locator(nullptr);
        clients::shared::install_host_tool_refusal(nullptr);
        clients::shared::install_client_cli_runner(nullptr);
    }
};

} // namespace quvix::test
