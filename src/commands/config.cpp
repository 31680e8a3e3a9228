#include "commands/config.h"

#include <fmt/format.h>

#include "app/dispatch.h"
#include "clients/folder_status.h"
#include "commands/app_argument.h"
#include "commands/common_config.h"
#include "commands/open_failure.h"
#include "config/path_probe.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/dialogs.h"
#include "services/client_folders.h"
#include "services/crash_handler.h"

namespace quvix::commands {

namespace {

app::CommandOutcome answer_null(Result<void> r) {
    if (!r) return app::fail_with(r.error());
    return Json(nullptr);
}

} // namespace

void register_config_commands(app::CommandTable& table) {
    register_common_config_commands(table);
    table.add(app::CommandEntry{"get_app_config_path", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    return Json(config::path_to_text(config::legacy_config_json_path()));
                                }});
    table.add(app::CommandEntry{"open_app_config_folder", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    return answer_null(app::run_blocking(ctx.app, [] {
                                        return services::open_folder_creating(config::resolve_app_config_dir());
                                    }));
                                }});
    table.add(app::CommandEntry{"reveal_app_log_file", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    const std::filesystem::path dir = services::get_log_dir();
                                    auto revealed = app::run_blocking(ctx.app, [&dir] {
                                        return services::reveal_log_file(dir, std::string(core::log::kLogFileName));
                                    });
                                    if (!revealed) return folder_open_failure(revealed.error(), dir);
                                    return Json(nullptr);
                                }});
    table.add(app::CommandEntry{"get_config_status", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto app = app_argument(ctx);
                                    if (!app) return app::fail_with(app.error());
                                    // With `folder`, whether the app's configuration folder is there:
                                    // the check the clients' MCP writers make before they write.
                                    auto folder = ctx.args().get_optional<bool>("folder");
                                    if (!folder) return app::fail_with(folder.error());
                                    if (folder->value_or(false)) {
                                        auto dir = services::app_config_dir(*app);
                                        if (!dir) return app::fail_with(dir.error());
                                        clients::FolderStatus status{config::metadata_readable(*dir),
                                                                     path_display(core::text::path_to_utf8(*dir))};
                                        return core::codec::Codec<clients::FolderStatus>::write(status);
                                    }
                                    auto status =
                                        app::run_blocking(ctx.app, [&] { return services::app_config_status(*app); });
                                    if (!status) return app::fail_with(status.error());
                                    return core::codec::Codec<clients::FolderStatus>::write(*status);
                                }});
    table.add(app::CommandEntry{"get_config_dir", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto app = app_argument(ctx);
                                    if (!app) return app::fail_with(app.error());
                                    auto dir = services::app_config_dir(*app);
                                    if (!dir) return app::fail_with(dir.error());
                                    return Json(config::path_to_text(*dir));
                                }});
    table.add(app::CommandEntry{"open_config_folder", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto app = app_argument(ctx);
                                    if (!app) return app::fail_with(app.error());
                                    return answer_null(app::run_blocking(ctx.app, [&]() -> Result<void> {
                                        auto dir = TRY(services::app_config_dir(*app));
                                        return services::open_folder_creating(dir);
                                    }));
                                }});
    table.add(app::CommandEntry{"pick_directory", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto default_path = ctx.args().get_optional<std::string>("defaultPath");
                                    if (!default_path) return app::fail_with(default_path.error());
                                    auto start = services::picker_start(*default_path);
                                    // The modal picker holds a blocking worker, never a task thread.
                                    auto chosen =
                                        app::run_blocking(ctx.app, [&] { return platform::pick_folder(start); });
                                    if (!chosen)
                                        return app::fail_with(AppError::message(
                                            fmt::format("弹出目录选择器失败: {}", chosen.error().display())));
                                    if (!*chosen) return Json(nullptr);
                                    return app::to_outcome(services::chosen_folder_text(**chosen));
                                }});
}

} // namespace quvix::commands
