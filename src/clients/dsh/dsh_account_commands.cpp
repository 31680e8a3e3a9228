/*
 * Registers the page commands for the DeepSeek account and turns the results of the sign-in
 * functions into command outcomes. A page starts a sign-in, polls it with the `flowId` of that
 * flow, and may cancel it with the same id. Start, status and sign-out are Task commands without
 * input; poll and cancel run InPlace and read their arguments. Failures travel back as the
 * outcome's error value.
 */
#include "clients/dsh/dsh_account_commands.h"

#include "app/dispatch.h"
#include "clients/dsh/dsh_account.h"
#include "clients/dsh/signin/dsh_login.h"
#include "clients/dsh/signin/dsh_status.h"

namespace quvix::clients::dsh {

void register_dsh_account_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"dsh_account_login_start", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    auto started = signin::dsh_login_start();
                                    // The error of the sign-in functions is converted to Json
                                    // directly; app::fail_with is used for argument errors and for
                                    // sign-out.
                                    if (!started) return std::unexpected(Json(started.error()));
                                    return std::move(*started);
                                }});
    table.add(app::CommandEntry{"dsh_account_login_poll", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto flow = ctx.args().get<std::string>("flowId");
                                    // Without a readable string `flowId` the command fails before
                                    // any flow is looked up.
                                    if (!flow) return app::fail_with(flow.error());
                                    auto done = signin::poll_dsh_login_flow(*flow);
                                    if (!done) return std::unexpected(Json(done.error()));
                                    return Json(*done);
                                }});
    table.add(app::CommandEntry{"dsh_account_login_cancel", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto flow = ctx.args().get<std::string>("flowId");
                                    if (!flow) return app::fail_with(flow.error());
                                    // The answer is null in every case, so the page cannot learn
                                    // from it whether a flow was pending.
                                    signin::cancel_dsh_login_flow(*flow);
                                    return Json(nullptr);
                                }});
    table.add(app::CommandEntry{"dsh_account_status", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    auto status = signin::dsh_account_status();
                                    if (!status) return std::unexpected(Json(status.error()));
                                    return std::move(*status);
                                }});
    table.add(app::CommandEntry{"dsh_account_sign_out", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    // An error here does not prove that the login is still stored,
                                    // because the local removal comes before the remote step.
                                    auto out = dsh_account_sign_out();
                                    if (!out) return app::fail_with(out.error());
                                    return std::move(*out);
                                }});
}

} // namespace quvix::clients::dsh
