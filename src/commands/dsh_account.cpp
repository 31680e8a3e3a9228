#include "commands/dsh_account.h"

#include "app/dispatch.h"
#include "clients/dsh/dsh_account.h"
#include "services/signin/dsh/dsh_login.h"
#include "services/signin/dsh/dsh_status.h"

namespace quvix {

void register_dsh_account_commands(CommandTable& table) {
    table.add(CommandEntry{"dsh_account_login_start", CommandKind::Task, CommandInput::Unused,
                           [](CommandContext&) -> CommandOutcome {
                               auto started = services::signin::dsh::dsh_login_start();
                               if (!started) return std::unexpected(Json(started.error()));
                               return std::move(*started);
                           }});
    table.add(CommandEntry{"dsh_account_login_poll", CommandKind::InPlace, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto flow = ctx.args().get<std::string>("flowId");
                               if (!flow) return fail_with(flow.error());
                               auto done = services::signin::dsh::dsh_login_poll(*flow);
                               if (!done) return std::unexpected(Json(done.error()));
                               return Json(*done);
                           }});
    table.add(CommandEntry{"dsh_account_login_cancel", CommandKind::InPlace, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto flow = ctx.args().get<std::string>("flowId");
                               if (!flow) return fail_with(flow.error());
                               services::signin::dsh::dsh_login_cancel(*flow);
                               return Json(nullptr);
                           }});
    table.add(CommandEntry{"dsh_account_status", CommandKind::Task, CommandInput::Unused,
                           [](CommandContext&) -> CommandOutcome {
                               auto status = services::signin::dsh::dsh_account_status();
                               if (!status) return std::unexpected(Json(status.error()));
                               return std::move(*status);
                           }});
    table.add(CommandEntry{"dsh_account_sign_out", CommandKind::Task, CommandInput::Unused,
                           [](CommandContext&) -> CommandOutcome {
                               auto out = clients::dsh::dsh_account_sign_out();
                               if (!out) return fail_with(out.error());
                               return std::move(*out);
                           }});
}

} // namespace quvix
