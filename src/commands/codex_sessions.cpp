#include "commands/codex_sessions.h"

#include "clients/codex/codex_apply.h"
#include "clients/codex/history/migrations.h"
#include "services/settings_save.h"

namespace quvix::commands {

void install_codex_history_settings_hook() {
    auto hooks = services::settings_save_hooks();
    hooks.run_codex_official_history_unify_migration = [](app::Application&) -> Result<services::CodexUnifyOutcome> {
        auto outcome = TRY(clients::codex::history::run_codex_official_history_unify_migration());
        return services::CodexUnifyOutcome{outcome.migrated_jsonl_files, outcome.migrated_state_rows,
                                           outcome.skip_reason};
    };
    services::set_settings_save_hooks(std::move(hooks));
}

void install_codex_reapply_settings_hook() {
    auto hooks = services::settings_save_hooks();
    hooks.reapply_official_codex_provider = clients::codex::reapply_official_codex_provider_for_app;
    services::set_settings_save_hooks(std::move(hooks));
}

} // namespace quvix::commands
