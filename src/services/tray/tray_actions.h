#pragma once
// What a click in the tray does. Every native menu item and every action of the tray panel
// arrives as a menu id; `handle_tray_menu_event` decides from the id alone. Switches and
// project work run as tasks and leave a problem or a notice behind in the tray.

#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "core/result.h"
#include "records/app_type.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::services::tray {

// Never fails; every outcome is a log line.
void handle_tray_menu_event(app::Application& app, std::string_view id);

// The panel's click: hidden first unless the id switches a provider or a project or toggles
// lightweight mode (those leave it open to show their effect), then handled as a menu click.
void run_tray_panel_action(app::Application& app, std::string_view id);

// The blocking switch: the provider's name when it was switched, none when there was
// nothing to do (already current, or no application state yet).
Result<std::optional<std::string>> switch_provider_from_tray(app::Application& app, AppType app_type,
                                                             const std::string& provider_id);
// What follows the switch: the app's problem on failure; on a switch the problem cleared, the
// restart notice for a client of the tray's own list that needs one, the event; the menu redrawn.
void finish_tray_switch(app::Application& app, AppType app_type, const std::string& provider_id,
                        const Result<std::optional<std::string>>& outcome);
// The task around it: problem or notice, event, refresh. Runs the switch on the blocking pool.
void run_tray_switch_task(app::Application& app, AppType app_type, std::string provider_id);
void run_tray_profile_apply_task(app::Application& app, AppType app_type, std::string profile_id);
void run_tray_profile_clear_task(app::Application& app, AppType app_type);

void emit_provider_switched(app::Application& app, AppType app_type, const std::string& provider_id);
void show_main_window_from_tray(app::Application& app);

// Lightweight mode: the main window is destroyed while the tray keeps working.
Result<void> enter_lightweight_mode_now(app::Application& app);
Result<void> restore_main_window_from_lightweight(app::Application& app);
// A second launch or an incoming link while lightweight mode is on leaves the mode, whether
// or not a main window is still there.
void leave_lightweight_mode_for_launch(app::Application& app);
bool is_lightweight_mode(app::Application& app);

// The page reports that the app's page was shown: its problem is cleared.
void mark_tray_app_page_seen(app::Application& app, std::string_view app_key);

// The current providers' usage, at most once per 10 seconds; then the providers whose usage
// script refreshes at an interval. `refresh` runs one provider's usage query into the cache.
using TrayUsageRefresher = std::function<Result<void>(app::Application&, AppType, const std::string& provider_id)>;
void set_tray_usage_refresher(TrayUsageRefresher refresher);
void refresh_tray_current_usage(app::Application& app);
void refresh_tray_usage(app::Application& app);

// The "tandro" tray's "open website" address.
std::string tray_website_url();

} // namespace quvix::services::tray
