#include "commands/auto_launch.h"

#include <fmt/format.h>

#include "app/dispatch.h"
#include "services/auto_launch/auto_launch.h"

namespace quvix::commands {

void register_auto_launch_commands(app::CommandTable& table) {
    // The registry calls are short; they run directly in the task.
    table.add(app::CommandEntry{"get_auto_launch_status", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    auto r = services::auto_launch::is_auto_launch_enabled();
                                    if (!r)
                                        return std::unexpected(
                                            Json(fmt::format("获取开机自启状态失败: {}", r.error().display())));
                                    return Json(*r);
                                }});
    table.add(app::CommandEntry{"set_auto_launch", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto enabled = ctx.args().get<bool>("enabled");
                                    if (!enabled) return app::fail_with(enabled.error());
                                    auto r = *enabled ? services::auto_launch::enable_auto_launch()
                                                      : services::auto_launch::disable_auto_launch();
                                    if (!r)
                                        return std::unexpected(
                                            Json(std::string(*enabled ? "启用开机自启失败: " : "禁用开机自启失败: ") +
                                                 r.error().display()));
                                    return Json(true);
                                }});
}

} // namespace quvix::commands
