#include "services/tray/tray_menu.h"

#include <spdlog/spdlog.h>

#include "app/application.h"
#include "core/log/logging.h"
#include "services/tray/tray_model.h"
#include "settings/store.h"

namespace quvix::services::tray {

void apply_tray_menu_mode(app::Application& app) {
    auto log = core::log::log_target("quvix_lib::tray");
    const bool native = settings::with_settings([](const settings::AppSettings& s) { return s.native_tray_menu; });
    TrayIcon* icon = app.try_state<TrayIcon>();
    if (!icon) {
        log->info("托盘菜单模式已保存为{}；当前没有托盘图标，无需切换", native ? "原生菜单" : "托盘面板");
        // The tooltip and menu have no icon to go on, but the model snapshot and the panel
        // still follow the new mode.
        refresh_tray_menu(app);
        return;
    }
    if (native) {
        if (auto hidden = icon->hide_tray_panel(); !hidden) log->warn("隐藏托盘面板失败: {}", hidden.error().display());
    } else {
        if (auto removed = icon->remove_native_menu(); !removed)
            log->error("摘掉托盘菜单失败: {}", removed.error().display());
        icon->update_panel_hook_state();
    }
    // Either way the left click no longer pops the menu: in native mode the menu opens on
    // the right click, in panel mode the click opens the panel.
    if (auto set = icon->set_menu_on_left_click(false); !set)
        log->warn("设置托盘左键行为失败: {}", set.error().display());
    icon->rebuild_tray_menu();
}

} // namespace quvix::services::tray
