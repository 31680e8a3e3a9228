#include "commands/app_update.h"

#include "app/dispatch.h"
#include "config/paths.h"
#include "network/shared_client.h"
#include "services/app_update.h"
#include "services/exit_preparations.h"
#include "services/tray/tray_icon_events.h"

namespace quvix::commands {

using services::app_update::AppUpdateService;

AppUpdateService& app_update_service(app::Application& app) {
    if (auto* service = app.try_state<AppUpdateService>()) return *service;
    services::app_update::UpdateEnvironment env;
    env.portable_mode = [] { return config::detect_portable_mode(); };
    env.save_window_state = [&app] { services::save_window_state_before_exit(app); };
    // The installer may start before the process ends: the icon must not linger meanwhile.
    env.remove_tray_icon = [&app] { services::tray::remove_tray_icon_before_exit(app); };
    // The installer starts the new version while this process may still run: it must find
    // the data directory unclaimed.
    env.release_single_instance = [&app] { services::release_single_instance(app); };
    // The check goes through the proxy the settings applied to the shared client.
    env.global_proxy = [] { return network::read_global_proxy_url_record(); };
    app.manage(std::make_shared<AppUpdateService>(services::update::default_updater_config(),
                                                  services::update::default_http_fetcher(), app.events(),
                                                  std::move(env)));
    return *app.try_state<AppUpdateService>();
}

namespace {

template <class T> app::CommandOutcome answer(Result<T> r) {
    if (!r) return app::fail_with(r.error());
    if constexpr (std::is_same_v<T, std::optional<std::string>>)
        return *r ? Json(**r) : Json(nullptr);
    else
        return Json(*r);
}

} // namespace

void register_app_update_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"check_app_update_available", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    return answer(app_update_service(ctx.app).lookup_available_update());
                                }});
    table.add(app::CommandEntry{"download_app_update", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto version = ctx.args().get<std::string>("version");
                                    if (!version) return app::fail_with(version.error());
                                    return answer(app_update_service(ctx.app).fetch_update_package(*version));
                                }});
    table.add(app::CommandEntry{"install_downloaded_update", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto version = ctx.args().get<std::string>("version");
                                    if (!version) return app::fail_with(version.error());
                                    return answer(app_update_service(ctx.app).install_downloaded_package(*version));
                                }});
    table.add(app::CommandEntry{"install_update_and_restart", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    return answer(app_update_service(ctx.app).install_update_and_restart());
                                }});
}

} // namespace quvix::commands
