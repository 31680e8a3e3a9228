#include "clients/codex/signin/login_table.h"

#include <vector>

namespace quvix::clients::codex::signin {

// Defined with the browser sign-in; stops a callback server that is still listening.
void shutdown_codex_callback_server(CodexCallbackServer& server);

void CodexLoginTable::forget_relogin_target(const std::string& account_id) {
    std::unique_lock lock(relogin_mutex);
    relogin_targets.erase(account_id);
}

void CodexLoginTable::drop_all() {
    {
        std::unique_lock lock(relogin_mutex);
        relogin_targets.clear();
    }
    {
        std::unique_lock lock(pending_mutex);
        ++epoch;
        pending.clear();
    }
    std::vector<std::shared_ptr<CodexCallbackServer>> servers;
    {
        std::lock_guard lock(callback_mutex);
        for (auto& [_, server] : callbacks) servers.push_back(std::move(server));
        callbacks.clear();
    }
    for (auto& server : servers)
        if (server) shutdown_codex_callback_server(*server);
}

} // namespace quvix::clients::codex::signin
