#include "commands/auth_default_account.h"

#include "app/dispatch.h"
#include "services/signin/copilot/default_account.h"

namespace quvix {

namespace {

// A state the application manages, shared without owning it: the states live as long as
// the application, which outlives every command.
template <class T> std::shared_ptr<T> borrowed_state(Application& app) {
    T* state = app.try_state<T>();
    return state ? std::shared_ptr<T>(state, [](T*) {}) : nullptr;
}

} // namespace

void register_auth_default_account_commands(CommandTable& table) {
    table.add(
        {"auth_set_default_account", CommandKind::Task, CommandInput::Read, [](CommandContext& ctx) -> CommandOutcome {
             auto provider = ctx.args().get<std::string>("authProvider");
             if (!provider) return fail_with(provider.error());
             auto account = ctx.args().get<std::string>("accountId");
             if (!account) return fail_with(account.error());
             services::signin::DefaultAccountStates states;
             states.copilot = borrowed_state<services::signin::CopilotAuthState>(ctx.app);
             states.xai = borrowed_state<services::signin::XaiOAuthState>(ctx.app);
             if (auto error = services::signin::auth_set_default_account(states, *provider, *account))
                 return std::unexpected(Json(*error));
             return Json(nullptr);
         }});
}

} // namespace quvix
