/*
 * Adds four page commands to the table: one account's quota, the paste step of a sign-in, and two
 * reads about the default sign-in. The handlers capture nothing and look up their state through
 * the command context when they run, so registering them needs no live account state. The quota
 * command and the two default sign-in reads hand their work to a blocking-job helper, while the
 * paste is passed on directly. A handler that cannot get its arguments or its state answers with
 * an error before any work starts.
 */
#include "clients/claude/signin/account_commands.h"

#include "app/app_state.h"
#include "app/dispatch.h"
#include "clients/claude/signin/account_quota.h"
#include "clients/claude/signin/login_flow.h"
#include "clients/claude/signin/login_switch.h"
#include "clients/shared/tray_redraw.h"

namespace quvix::clients::claude::signin {

void register_claude_account_commands(app::CommandTable& table) {
    // The quota of one stored Claude account, with its plan.
    table.add(app::CommandEntry{"get_claude_account_quota", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto account = ctx.args().get<std::string>("accountId");
                                    if (!account) return app::fail_with(account.error());
                                    // The job below dereferences this pointer, so a missing state
                                    // has to be answered before the job is started.
                                    auto* state = ctx.app.try_state<app::AppState>();
                                    if (!state) return std::unexpected(Json("应用状态不可用"));
                                    // A job that ends abnormally answers what it said.
                                    auto answer = app::run_blocking_or(
                                        ctx.app, [&] { return get_claude_account_quota(*state, *account); },
                                        [](const std::string& what) -> std::expected<Json, std::string> {
                                            return std::unexpected(what);
                                        });
                                    // A failed read leaves here, before the redraw:
                                    // get_claude_account_quota returns its errors without storing
                                    // a quota, so the tray would have nothing new to show.
                                    if (!answer) return std::unexpected(Json(answer.error()));
                                    // The answer went into the usage cache, whose quota lines the tray shows.
                                    if (state->usage_cache)
                                        if (auto* tray = ctx.app.try_state<shared::TrayRedraw>(); tray && tray->soon)
                                            tray->soon(ctx.app);
                                    return std::move(*answer);
                                }});
    // What the user pasted during a Claude sign-in: a code for the login child's input, or
    // the browser's final address for its callback on loopback.
    table.add(app::CommandEntry{"claude_account_submit_paste", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    // Both arguments come from one reader, flowId first, so a call
                                    // in which both are unusable is answered with the error about
                                    // flowId.
                                    auto reader = ctx.args();
                                    auto flow_id = reader.get<std::string>("flowId");
                                    if (!flow_id) return app::fail_with(flow_id.error());
                                    auto pasted = reader.get<std::string>("pasted");
                                    if (!pasted) return app::fail_with(pasted.error());
                                    auto* state = ctx.app.try_state<ClaudeAccountState>();
                                    if (!state) return std::unexpected(Json("Claude accounts are not available"));
                                    auto sent = submit_claude_login_paste(ctx.app, *state, *flow_id, *pasted);
                                    if (!sent) return std::unexpected(Json(sent.error().display()));
                                    // Success carries no data, so the page receives JSON null; a
                                    // refused paste has already left above with the error's
                                    // display text.
                                    return Json(nullptr);
                                }});
    // Claude Code's default sign-in: its plan, and whether its account can be switched.
    table.add(app::CommandEntry{"get_claude_default_plan", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    // The job takes no arguments and captures nothing, so this
                                    // command and the next one work without either state object
                                    // being registered.
                                    return app::run_blocking_command(ctx.app, "",
                                                                     [] { return read_default_claude_plan_info(); });
                                }});
    table.add(app::CommandEntry{"get_claude_login_switch", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    return app::run_blocking_command(ctx.app, "",
                                                                     [] { return read_claude_login_switch_state(); });
                                }});
}

} // namespace quvix::clients::claude::signin
