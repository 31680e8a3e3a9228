#pragma once
// Saving the settings page's record, with the side effects of the tray-menu and Codex-history
// switches that other areas install as hooks at set-up.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "clients/history_unify_target.h"
#include "core/result.h"
#include "settings/app_settings.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::services {

// What the Codex history unification reports when it ran or chose not to run.
using CodexUnifyOutcome = clients::HistoryUnifyOutcome;

// The work of other areas that a save may set off. The tray, the Codex live writer and
// the history migration install their parts at set-up; an empty slot means the area is
// not available in this build: no tray to switch, no Codex live rewrite (the switch then
// does not take effect and the save is rolled back), no migration (reported as skipped).
struct SettingsSaveHooks {
    std::function<void(app::Application&)> apply_tray_menu_mode;
    std::function<Result<void>(app::Application&)> reapply_official_codex_provider;
    std::function<Result<CodexUnifyOutcome>(app::Application&)> run_codex_official_history_unify_migration;
};

void set_settings_save_hooks(SettingsSaveHooks hooks);
SettingsSaveHooks settings_save_hooks();

// The record to save: the page's record with the stored secrets kept where the page sent
// none, the stored sync sections kept where it sent none, and the stored migration
// markers and lightweight mode always kept.
settings::AppSettings merge_settings_for_save(settings::AppSettings argument, const settings::AppSettings& stored);

// The body of save_settings; answers true or the error text.
Result<bool> save_settings(app::Application& app, const settings::AppSettings& argument);

// The background half of switching the unification on: runs the migration and tells the
// page with `codex-unify-migration-finished`.
void run_codex_unify_migration_task(app::Application& app);

} // namespace quvix::services
