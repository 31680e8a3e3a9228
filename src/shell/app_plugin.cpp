#include "shell/app_plugin.h"

#include "app/dispatch.h"
#include "platform/host_platform.h"
#include "platform/opener.h"
#include "services/restart.h"

#ifndef QUVIX_VERSION
#define QUVIX_VERSION "1.0.55"
#endif

namespace quvix::shell {

const char* bundle_type() {
    // The Windows program is only ever shipped by its NSIS installer.
    return platform::host_os() == platform::HostOs::Windows ? "nsis" : nullptr;
}

void register_app_plugin_commands(app::CommandTable& table) {
    // The About page names the running program's version, not the one its page was built with.
    table.add(app::CommandEntry{"plugin:app|version", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext&) -> app::CommandOutcome { return Json(QUVIX_VERSION); }});
    table.add(app::CommandEntry{"plugin:app|bundle_type", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    const char* kind = bundle_type();
                                    return kind ? Json(kind) : Json(nullptr);
                                }});
    // Links of the main window's page. The opener itself takes only web, mail and phone
    // addresses: a file path or another scheme is refused before anything is opened.
    table.add(app::CommandEntry{"plugin:opener|open_url", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto url = ctx.args().get<std::string>("url");
                                    if (!url) return app::fail_with(url.error());
                                    if (auto opened = platform::open_url(*url); !opened)
                                        return app::fail_with(opened.error());
                                    return Json(nullptr);
                                }});
    // The page ends the program itself where it cannot go on (a configuration it could not
    // read ends with code 1); the shutdown is the orderly one of every other exit.
    table.add(app::CommandEntry{"plugin:process|exit", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto code = ctx.args().get_optional<std::int32_t>("code");
                                    if (!code) return app::fail_with(code.error());
                                    services::request_exit(code->value_or(0));
                                    return Json(nullptr);
                                }});
}

} // namespace quvix::shell
