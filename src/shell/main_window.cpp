#include "shell/main_window.h"

#include <spdlog/spdlog.h>

#include "core/log/logging.h"

namespace quvix::shell {

platform::NativeWindowOptions main_window_options() {
    platform::NativeWindowOptions o;
    o.label = std::string(kMainWindowLabel);
    o.title = "Quvix";
    o.width = 1100;
    o.height = 650;
    o.min_width = 1000;
    o.min_height = 640;
    o.center = true;
    o.resizable = true;
    o.decorations = false;
    o.visible = false;
    o.maximizable = o.minimizable = o.closable = true;
    o.fullscreen = o.maximized = false;
    o.focus = o.focusable = true;
    o.transparent = false;
    o.shadow = true;
    o.always_on_top = o.always_on_bottom = o.visible_on_all_workspaces = false;
    o.content_protected = o.skip_taskbar = false;
    o.drag_drop_enabled = true;
    o.javascript = true;
    o.incognito = o.zoom_hotkeys_enabled = o.browser_extensions_enabled = false;
    // The pages' storage belongs to the plain HTTP origin they are served from.
    o.use_https_scheme = false;
    o.allow_link_preview = true;
    return o;
}

ShowMainWindowAfterLoad::ShowMainWindowAfterLoad(platform::NativeWindowHost& host, app::EventSink& events,
                                                 std::function<bool()> silent_startup)
    : m_host(host), m_events(events), m_silent_startup(std::move(silent_startup)) {}

void ShowMainWindowAfterLoad::operator()(std::string_view label, platform::PageLoadStage stage, std::string_view url) {
    if (label != kMainWindowLabel) return;
    if (stage != platform::PageLoadStage::Finished) return;
    if (url.substr(0, url.find(':')) == "about") return;
    if (m_shown.exchange(true)) return;
    // Read once, at the first real load: switching the setting off later in the same run
    // does not show the window, because the flag above is already set. Start-up has hidden it.
    if (m_silent_startup && m_silent_startup()) return;
    // A window that cannot be told is no reason to fail the load event.
    if (m_host.show(label)) {
        try {
            m_events.emit(kMainWindowVisibilityChanged, Json(nullptr));
        } catch (const std::exception&) {
        }
    }
    core::log::log_target("quvix_lib")->info("主页面加载完成，主窗口已显示");
}

void prepare_main_window_at_startup(platform::NativeWindowHost& host, app::EventSink& events, bool silent_startup) {
    // Each of these may fail without changing the start.
    host.set_decorations(kMainWindowLabel, false);
    auto log = core::log::log_target("quvix_lib");
    if (!silent_startup) {
        log->info("正常启动模式：等待主页面加载完成后显示主窗口");
        return;
    }
    if (host.hide(kMainWindowLabel)) {
        try {
            events.emit(kMainWindowVisibilityChanged, Json(nullptr));
        } catch (const std::exception&) {
        }
    }
    // Without a taskbar button it lives in the tray only.
    host.set_skip_taskbar(kMainWindowLabel, true);
    log->info("静默启动模式：主窗口已隐藏");
}

bool show_main_window(platform::NativeWindowHost& host) {
    host.set_skip_taskbar(kMainWindowLabel, false);
    return host.show(kMainWindowLabel);
}

bool restores_lightweight_mode(const LightweightStartContext& context) {
    return context.lightweight_mode && !context.startup_link && !context.database_too_new && context.tray_icon_exists;
}

CloseAction decide_close(std::string_view label, const CloseContext& context) {
    if (label != kMainWindowLabel) return CloseAction::Ignore;
    if (context.database_too_new) return CloseAction::Exit;
    return context.minimize_to_tray_on_close ? CloseAction::HideToTray : CloseAction::Exit;
}

void handle_close_request(std::string_view label, const CloseContext& context, platform::NativeWindowHost& host,
                          app::EventSink& events, const std::function<void()>& request_exit) {
    auto action = decide_close(label, context);
    if (action == CloseAction::Ignore) return;
    auto log = core::log::log_target("quvix_lib");
    log->info("收到窗口关闭请求: label={}", label);
    if (context.database_too_new) {
        request_exit();
        return;
    }
    if (action == CloseAction::HideToTray) {
        if (host.hide(label)) events.emit(kMainWindowVisibilityChanged, Json(nullptr));
        log->info("关闭请求已处理：最小化到托盘");
        // Hidden to the tray, the window has no taskbar button; failing that changes nothing.
        host.set_skip_taskbar(label, true);
        return;
    }
    log->info("关闭请求已处理：退出应用");
    request_exit();
}

} // namespace quvix::shell
