#include "commands/app_update.h"

#include "app/dispatch.h"
#include "config/paths.h"
#include "services/app_update.h"

namespace quvix {

using services::app_update::AppUpdateService;

AppUpdateService& app_update_service(Application& app) {
    if (auto* service = app.try_state<AppUpdateService>()) return *service;
    services::app_update::UpdateEnvironment env;
    env.portable_mode = [] { return config::detect_portable_mode(); };
    // The global proxy, the window state, the tray and the single-instance lock join here
    // as the shell and the network client provide them.
    app.manage(std::make_shared<AppUpdateService>(shell::default_updater_config(), shell::curl_http_fetcher(),
                                                  app.events(), std::move(env)));
    return *app.try_state<AppUpdateService>();
}

namespace {

template <class T>
CommandOutcome answer(Result<T> r) {
    if (!r) return fail_with(r.error());
    if constexpr (std::is_same_v<T, std::optional<std::string>>) return *r ? Json(**r) : Json(nullptr);
    else return Json(*r);
}

} // namespace

void register_app_update_commands(CommandTable& table) {
    table.add(CommandEntry{"check_app_update_available", CommandKind::Task, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               return answer(app_update_service(ctx.app).lookup_available_update());
                           }});
    table.add(CommandEntry{"download_app_update", CommandKind::Task, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto version = ctx.args().get<std::string>("version");
                               if (!version) return fail_with(version.error());
                               return answer(app_update_service(ctx.app).fetch_update_package(*version));
                           }});
    table.add(CommandEntry{"install_downloaded_update", CommandKind::Task, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto version = ctx.args().get<std::string>("version");
                               if (!version) return fail_with(version.error());
                               return answer(app_update_service(ctx.app).install_downloaded_package(*version));
                           }});
    table.add(CommandEntry{"install_update_and_restart", CommandKind::Task, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               return answer(app_update_service(ctx.app).install_update_and_restart());
                           }});
}

} // namespace quvix
