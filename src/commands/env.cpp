#include "commands/env.h"

#include <optional>

#include "app/dispatch.h"
#include "platform/platform_error.h"
#include "services/env_conflicts.h"

namespace quvix::commands {

namespace env = services::env_conflicts;

namespace {

// The variables live in the Windows registry. Without one (Linux) no variable of that kind can
// override a client: the check finds none (it never fails, and the page loads it for every
// client), while a deletion or a restore would report a change that reaches no one and refuse.
std::optional<app::CommandOutcome> refuse_without_registry() {
    if (platform::system_registry_is_shared()) return std::nullopt;
    return app::fail_with(AppError::localized(platform::kNotSupportedKey, "当前平台不支持 Windows 环境变量",
                                              "Windows environment variables are not supported on this platform"));
}

} // namespace

void register_env_commands(app::CommandTable& table) {
    // All three run in place in the dispatcher; their error is the text alone.
    table.add(app::CommandEntry{"check_env_conflicts", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto app = ctx.args().get<std::string>("app");
                                    if (!app) return app::fail_with(app.error());
                                    Json out = Json::array();
                                    if (!platform::system_registry_is_shared()) return out;
                                    for (const auto& c : env::find_env_conflicts(platform::system_registry(), *app))
                                        out.push_back(core::codec::Codec<env::EnvConflict>::write(c));
                                    return out;
                                }});
    table.add(app::CommandEntry{"delete_env_vars", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    if (auto refused = refuse_without_registry()) return *refused;
                                    auto conflicts = ctx.args().get<std::vector<env::EnvConflict>>("conflicts");
                                    if (!conflicts) return app::fail_with(conflicts.error());
                                    auto r = env::delete_env_vars_with_backup(platform::system_registry(), *conflicts);
                                    if (!r) return app::fail_with(r.error());
                                    return core::codec::Codec<env::BackupInfo>::write(*r);
                                }});
    table.add(app::CommandEntry{"restore_env_backup", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    if (auto refused = refuse_without_registry()) return *refused;
                                    auto path = ctx.args().get<std::string>("backupPath");
                                    if (!path) return app::fail_with(path.error());
                                    auto r = env::restore_env_vars_from_backup(platform::system_registry(), *path);
                                    if (!r) return app::fail_with(r.error());
                                    return Json(nullptr);
                                }});
}

} // namespace quvix::commands
