#pragma once
// One app's quota refresh for the tray: the quota of the source the app's current provider
// reads (a Codex account signed in here, a saved Claude account, the client's own
// subscription, or the provider's usage script) fetched into the usage cache, then the tray
// asked to redraw. Failures are only logged; failed answers are cached like any other.

#include <string>

#include "records/app_type.h"
#include "services/tray/tray_quota.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::services::tray {

void refresh_tray_app_quota(app::Application& app, const TrayQuotaSource& target, AppType app_type,
                            const std::string& provider_id);

} // namespace quvix::services::tray
