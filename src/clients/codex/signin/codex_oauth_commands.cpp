/*
 * Registers two page commands that read the usage quota and the model list of one stored account.
 * Both read the optional account id, look up the sign-in state, run the request through
 * run_blocking and turn the result or its error text into JSON. The quota command also asks for a
 * tray redraw when its answer went into the usage cache.
 */
#include "clients/codex/signin/codex_oauth_commands.h"

#include "app/app_state.h"
#include "app/dispatch.h"
#include "clients/codex/signin/account_quota.h"
#include "clients/codex/signin/codex_oauth_state.h"
#include "clients/codex/signin/model_list.h"
#include "clients/shared/tray_redraw.h"
#include "records/usage_result.h"

namespace quvix::clients::codex::signin {

void register_codex_oauth_commands(app::CommandTable& table) {
    // The quota of one stored ChatGPT account (the default one without `accountId`).
    table.add(app::CommandEntry{"get_codex_oauth_quota", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto account = ctx.args().get_optional<std::string>("accountId");
                                    // A bad argument ends the command here. A missing one is no
                                    // error: it stays an empty optional, which the API client
                                    // takes as the default account.
                                    if (!account) return app::fail_with(account.error());
                                    auto* codex = ctx.app.try_state<CodexOAuthState>();
                                    auto* state = ctx.app.try_state<app::AppState>();
                                    // Each state may be unregistered and the manager pointer
                                    // empty, so all are tested before the lambda below
                                    // dereferences them.
                                    if (!codex || !codex->manager || !state)
                                        return std::unexpected(Json("Codex sign-in is not available"));
                                    // The lambda borrows locals by reference; that holds because
                                    // its result is awaited before this frame goes on.
                                    auto answer = app::run_blocking(ctx.app, [&] {
                                        return codex->manager->api().quota(*state->usage_cache, *account);
                                    });
                                    if (!answer) return std::unexpected(Json(answer.error()));
                                    // Stored, then the tray asked for its merged rebuild.
                                    if (answer->stored)
                                        if (auto* tray = ctx.app.try_state<shared::TrayRedraw>(); tray && tray->soon)
                                            tray->soon(ctx.app);
                                    // The page gets the quota alone; the stored flag served the
                                    // redraw decision above.
                                    return quvix::to_json(answer->quota);
                                }});
    table.add(app::CommandEntry{"get_codex_oauth_models", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto account = ctx.args().get_optional<std::string>("accountId");
                                    if (!account) return app::fail_with(account.error());
                                    auto* codex = ctx.app.try_state<CodexOAuthState>();
                                    // No AppState is needed here, unlike for the quota, because
                                    // models uses no usage cache.
                                    if (!codex || !codex->manager)
                                        return std::unexpected(Json("Codex sign-in is not available"));
                                    auto models = app::run_blocking(
                                        ctx.app, [&] { return codex->manager->api().models(*account); });
                                    if (!models) return std::unexpected(Json(models.error()));
                                    return quvix::to_json(*models);
                                }});
}

} // namespace quvix::clients::codex::signin
