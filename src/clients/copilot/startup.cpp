/*
 * Ties the Copilot sign-in to the application's start and exit: one step builds the manager from
 * the data directory and registers it with its account readers, the other hands the state to the
 * shared save at exit.
 */
#include "clients/copilot/startup.h"

#include <string>

#include "app/application.h"
#include "clients/copilot/signin/copilot_auth.h"
#include "clients/copilot/signin/copilot_hooks.h"
#include "clients/shared/signin/sign_in_state.h"

namespace quvix::clients::copilot {

void register_copilot_sign_in_state(app::Application& app, const app::AppState&,
                                    const std::filesystem::path& data_dir) {
    shared::signin::manage_sign_in_state(app, "CopilotAuthManager", signin::create_copilot_auth_manager(data_dir),
                                         &signin::copilot_account_readers);
}

void flush_copilot_sign_in_state(app::Application& app) {
    shared::signin::save_sign_in_store_at_exit<signin::CopilotAuthState>(app);
}

} // namespace quvix::clients::copilot
