#include "commands/dsh_account.h"

#include "app/dispatch.h"
#include "clients/dsh/dsh_account.h"

namespace quvix {

void register_dsh_account_commands(CommandTable& table) {
    table.add(CommandEntry{"dsh_account_login_start", CommandKind::Task, CommandInput::Unused,
                           [](CommandContext&) -> CommandOutcome {
                               auto started = clients::dsh::dsh_account_login_start();
                               if (!started) return fail_with(started.error());
                               return std::move(*started);
                           }});
    table.add(CommandEntry{"dsh_account_sign_out", CommandKind::Task, CommandInput::Unused,
                           [](CommandContext&) -> CommandOutcome {
                               auto out = clients::dsh::dsh_account_sign_out();
                               if (!out) return fail_with(out.error());
                               return std::move(*out);
                           }});
}

} // namespace quvix
