#include "commands/codex_sessions.h"

#include "clients/registry.h"
#include "services/settings_save.h"

namespace quvix::commands {

namespace {

// The unify-history switch is Codex's own setting, named after it.
const clients::HistoryUnifyTarget* codex_history() {
    const auto clients = clients::clients_with(&clients::ClientModule::history_unify);
    return clients.empty() ? nullptr : clients.front()->history_unify();
}

} // namespace

void install_codex_history_settings_hook() {
    const auto* target = codex_history();
    if (!target) return;
    auto hooks = services::settings_save_hooks();
    hooks.run_codex_official_history_unify_migration = [target](app::Application&) {
        return target->unify_official_history();
    };
    services::set_settings_save_hooks(std::move(hooks));
}

void install_codex_reapply_settings_hook() {
    const auto* target = codex_history();
    if (!target) return;
    auto hooks = services::settings_save_hooks();
    hooks.reapply_official_codex_provider = [target](app::Application& app) {
        return target->reapply_official_provider(app);
    };
    services::set_settings_save_hooks(std::move(hooks));
}

} // namespace quvix::commands
