/*
 * Registers a single read command that answers with the CLI's account matched against the sign-in
 * manager's accounts. The list is handed over as a callback, so the state lock is not touched when
 * the CLI has no account.
 */
#include "clients/copilot/copilot_cli_commands.h"

#include <mutex>
#include <shared_mutex>

#include "app/dispatch.h"
#include "clients/copilot/copilot_account_store.h"
#include "clients/copilot/signin/copilot_auth.h"
#include "clients/copilot/signin/copilot_state.h"

namespace quvix::clients::copilot {

void register_copilot_cli_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{
        "copilot_cli_signed_in_account", app::CommandKind::Task, app::CommandInput::Read,
        [](app::CommandContext& ctx) -> app::CommandOutcome {
            auto* state = ctx.app.try_state<signin::CopilotAuthState>();
            return copilot_cli_signed_in_account_json([state] {
                std::vector<StoredGithubAccount> accounts;
                // Without a manager the list is empty, and the CLI account is still reported, just
                // without a stored match.
                if (!state || !state->manager) return accounts;
                std::shared_lock signed_in(*state->lock); // around the account list only
                for (auto& a : state->manager->store().list_copilot_accounts())
                    accounts.push_back({std::move(a.id), std::move(a.login), std::move(a.github_domain)});
                return accounts;
            });
        }});
}

} // namespace quvix::clients::copilot
