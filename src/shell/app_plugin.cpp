#include "shell/app_plugin.h"

#include "app/dispatch.h"
#include "platform/host_platform.h"

namespace quvix::shell {

const char* bundle_type() {
    // The Windows program is only ever shipped by its NSIS installer.
    return platform::host_os() == platform::HostOs::Windows ? "nsis" : nullptr;
}

void register_app_plugin_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"plugin:app|bundle_type", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    const char* kind = bundle_type();
                                    return kind ? Json(kind) : Json(nullptr);
                                }});
}

} // namespace quvix::shell
