#include "shell/tray_shell.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>

#include <spdlog/spdlog.h>

#include "app/application.h"
#include "core/log/logging.h"
#include "platform/panel_window.h"
#include "platform/tray_messages.h"
#include "services/tray/tray_actions.h"
#include "services/tray/tray_icon_events.h"
#include "services/tray/tray_model.h"
#include "services/tray/tray_panel.h"
#include "services/tray/tray_texts.h"
#include "settings/store.h"
#include "shell/app_context.h"
#include "shell/bridge.h"
#include "shell/main_window.h"
#include "shell/webview_autofill_hook.h"
#include "shell/window_state.h"

namespace quvix::shell {
namespace {

platform::IndicatorMenuEntry to_indicator(const services::tray::TrayMenuItem& item) {
    using K = services::tray::TrayMenuItem::Kind;
    using P = platform::IndicatorMenuEntry::Kind;
    platform::IndicatorMenuEntry e;
    e.kind = item.kind == K::Check       ? P::Check
             : item.kind == K::Separator ? P::Separator
             : item.kind == K::Submenu   ? P::Submenu
                                         : P::Item;
    e.id = item.id;
    e.text = item.text;
    e.enabled = item.enabled;
    e.checked = item.checked;
    // A middle click opens what a plain click would: the panel in panel mode, else the window.
    e.secondary_activate = item.id == "panel:open" || item.id == "show_main";
    for (const auto& inner : item.items) e.entries.push_back(to_indicator(inner));
    return e;
}

platform::NativeWindowOptions tray_panel_options() {
    platform::NativeWindowOptions o;
    o.label = std::string(services::tray::kTrayPanelLabel);
    o.title = "QuvixHub";
    o.width = 320;
    o.height = 420;
    o.center = false;
    o.resizable = false;
    o.decorations = false;
    o.visible = false; // the first layout shows it
    return o;
}

// The panel page of the same bridge, with the panel window's own token.
std::string tray_panel_url(const Bridge& bridge) {
    std::string url = bridge.page_url(std::string(services::tray::kTrayPanelLabel));
    // A development build's panel comes from the development server, like the main window.
    if (!kDevelopmentPageOrigin.empty()) url = std::string(kDevelopmentPageOrigin) + url.substr(url.find('/', 7));
    const auto hash = url.find('#');
    if (hash == std::string::npos) return url + "tray-panel.html";
    return url.substr(0, hash) + "tray-panel.html" + url.substr(hash);
}

bool settings_native_menu() {
    return settings::with_settings([](const settings::AppSettings& s) { return s.native_tray_menu; });
}

} // namespace

template <class T> struct IsResult : std::false_type {};
template <class U> struct IsResult<Result<U>> : std::true_type {};

// What a step answers when the loop did not run it in time: nothing, or for a step that can
// fail, that failure (never a success that did not happen).
template <class T> T loop_timeout_answer() {
    if constexpr (IsResult<T>::value)
        return AppError::message("the window loop did not answer in time");
    else if constexpr (!std::is_void_v<T>)
        return T{};
}

// Runs `step` on the event loop and waits for it at most `wait`. A loop busy past the wait
// leaves the step behind, so the step owns what it uses (copies, and the tray object
// `owner`, held while it runs): it must never reach into the frame of a caller that has
// returned. A step with an answer given up before it started is not run at all, so the
// caller's answer stays true; one already running when the wait ends finishes on its own. A
// step without one is a change the caller asked for: it stays queued and runs in its turn, so
// that the windows end as the steps in order leave them (dropped, a busy loop could show the
// tray panel unclipped: the clip's wait ran out, the show's after it did not). The queue itself
// does not keep the tray object: a step reached after it is gone is dropped.
template <class F>
auto run_on_loop(const std::atomic<bool>& detached, platform::NativeWindowHost& host, std::chrono::milliseconds wait,
                 std::weak_ptr<const void> owner, F step) -> decltype(step()) {
    using T = decltype(step());
    if (detached.load()) { // the host is going away: nothing to do, nothing failed
        if constexpr (!std::is_void_v<T>)
            return T{};
        else
            return;
    }
    if (host.on_loop_thread()) return step();
    enum : int { kPending, kRunning, kAbandoned };
    auto state = std::make_shared<std::atomic<int>>(kPending);
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(step));
    auto result = task->get_future();
    const bool owned = !owner.expired();
    host.post([task, state, owner = std::move(owner), owned] {
        const auto self = owner.lock();
        if (owned && !self) return;
        int expected = kPending;
        if (state->compare_exchange_strong(expected, kRunning)) (*task)();
    });
    if (result.wait_for(wait) == std::future_status::ready) return result.get();
    if constexpr (std::is_void_v<T>) return;
    int expected = kPending;
    // A step that finished in between still gives its answer.
    if (!state->compare_exchange_strong(expected, kAbandoned) &&
        result.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        return result.get();
    return loop_timeout_answer<T>();
}

template <class F> auto ShellTrayWindows::on_loop(F step) -> decltype(step()) {
    return run_on_loop(m_detached, m_host, m_loop_wait, weak_from_this(), std::move(step));
}

ShellTrayWindows::ShellTrayWindows(platform::NativeWindowHost& host, const Bridge& bridge,
                                   std::filesystem::path state_file, std::function<void()> request_exit,
                                   std::chrono::milliseconds loop_wait, const AppConfig* config)
    : m_host(host), m_bridge(bridge), m_state_file(std::move(state_file)), m_request_exit(std::move(request_exit)),
      m_loop_wait(loop_wait), m_config(config) {}

bool ShellTrayWindows::exists(std::string_view label) {
    return on_loop([this, label = std::string(label)] { return m_host.is_visible(label).has_value(); });
}
std::optional<bool> ShellTrayWindows::is_visible(std::string_view label) {
    return on_loop([this, label = std::string(label)] { return m_host.is_visible(label); });
}
void ShellTrayWindows::show_and_focus(std::string_view label) {
    on_loop([this, label = std::string(label)] { m_host.show(label); });
}
void ShellTrayWindows::set_skip_taskbar(std::string_view label, bool skip) {
    on_loop([this, label = std::string(label), skip] { m_host.set_skip_taskbar(label, skip); });
}
void ShellTrayWindows::hide(std::string_view label) {
    on_loop([this, label = std::string(label)] { m_host.hide(label); });
}
Result<void> ShellTrayWindows::destroy(std::string_view label) {
    const bool done = on_loop([this, label = std::string(label)] {
        if (!m_host.destroy(label)) return false;
        // The loop does not end with its last window: the program lives on in the tray.
        if (m_host.labels().empty())
            core::log::log_target("quvix_lib")->info("运行时触发退出请求（无存活窗口），阻止退出以保持托盘后台运行");
        return true;
    });
    if (!done) return AppError::message("the window does not exist");
    return {};
}
Result<void> ShellTrayWindows::create_main_window() {
    return on_loop([this]() -> Result<void> {
        // Rebuilt from the same definition the shell built it from at start.
        const AppConfig& config = m_config ? *m_config : app_context().config;
        const auto* definition = config.window(kMainWindowLabel);
        if (!definition) return AppError::message("主窗口配置未找到");
        const auto& options = *definition;
        // The window's entry is its options and its page address; a page without the
        // window's bridge token could not call the program at all.
        if (!m_bridge.token_for(kMainWindowLabel))
            return AppError::message("加载主窗口配置失败: the bridge has no token for the window main");
        if (auto r = m_host.create_window(options, m_bridge.window_url(std::string(kMainWindowLabel))); !r)
            return AppError::message("创建主窗口失败: " + r.error().display());
        disable_general_autofill_when_ready(m_host, kMainWindowLabel);
        restore_window_state(m_host, options, m_state_file);
        // A window rebuilt on a monitor that changed meanwhile is pulled back into its work area.
        fit_window_to_screen(m_host);
        return {};
    });
}
Result<void> ShellTrayWindows::create_tray_panel() {
    return on_loop([this]() -> Result<void> {
        TRY_VOID(m_host.create_window(tray_panel_options(), tray_panel_url(m_bridge)));
        // A pop-up beside the tray, not a window of its own in the taskbar.
        m_host.set_skip_taskbar(services::tray::kTrayPanelLabel, true);
        return {};
    });
}
void ShellTrayWindows::save_window_state() {
    on_loop([this] { save_window_state_before_exit(m_host, m_state_file); });
}
std::vector<services::tray::TrayMonitor> ShellTrayWindows::monitors() {
    auto areas = on_loop([this] { return m_host.monitors(); });
    std::vector<services::tray::TrayMonitor> out;
    for (const auto& a : areas)
        out.push_back({double(a.x), double(a.y), double(a.width), double(a.height), double(a.work_x), double(a.work_y),
                       double(a.work_width), double(a.work_height), a.scale});
    return out;
}
std::optional<services::tray::TrayMonitor> ShellTrayWindows::primary_monitor() {
    auto areas = on_loop([this] { return m_host.monitors(); });
    for (const auto& a : areas)
        if (a.primary)
            return services::tray::TrayMonitor{double(a.x),          double(a.y),           double(a.width),
                                               double(a.height),     double(a.work_x),      double(a.work_y),
                                               double(a.work_width), double(a.work_height), a.scale};
    return std::nullopt;
}
std::optional<std::pair<double, double>> ShellTrayWindows::cursor_position() {
    auto p = on_loop([this] { return m_host.pointer_position(); });
    if (!p) return std::nullopt;
    return std::make_pair(double(p->first), double(p->second));
}
void ShellTrayWindows::lay_out_tray_panel(const std::optional<services::tray::PanelClientRect>& client, double scale,
                                          const std::optional<services::tray::TrayPanelRegion>& region,
                                          std::function<bool()> clipped) {
    on_loop([this, client, scale, region, clipped = std::move(clipped)] {
        const std::string label(services::tray::kTrayPanelLabel);
        // Through the window's handle where the platform places pop-ups by it (Windows),
        // else the host's own steps.
        void* handle = m_host.native_handle(label);
        auto px = [scale](double v) { return services::tray::tray_panel_pixels(v, scale); };
        // A move that fails leaves the window where it was (the failure is logged there); its
        // clip and first show still follow, or the panel would stay hidden until the next show.
        if (client) {
            const int x = px(client->x), y = px(client->y), w = px(client->width), h = px(client->height);
            if (handle)
                (void)platform::place_window_client_area(handle, x, y, w, h);
            else
                (void)m_host.place(label, x, y, w, h);
        }
        if (!region) return;
        const bool clipped_now =
            handle ? platform::clip_window_client_area(handle, region->left, region->top, region->right, region->bottom,
                                                       region->corner)
                   : m_host.set_shape(label, region->left, region->top, region->right, region->bottom, region->corner);
        if (clipped_now && clipped()) m_host.show(label);
    });
}
void ShellTrayWindows::set_dark_theme(std::string_view label, bool dark) {
    on_loop([this, label = std::string(label), dark] { m_host.set_dark_theme(label, dark); });
}
Result<void> ShellTrayWindows::set_window_theme(std::string_view label, std::optional<bool> dark) {
    const bool done = on_loop([this, label = std::string(label), dark] {
        return dark ? m_host.set_dark_theme(label, *dark) : m_host.follow_system_theme(label);
    });
    if (!done) return AppError::message("the window does not exist");
    return {};
}
void ShellTrayWindows::request_exit() { m_request_exit(); }
void ShellTrayWindows::run_on_ui_later(std::function<void()> step) {
    if (m_detached.load()) return;
    m_host.post(std::move(step));
}

// ---- the icon ------------------------------------------------------------------------------

template <class F> auto ShellTrayIcon::on_loop(F step) -> decltype(step()) {
    return run_on_loop(m_detached, m_host, m_loop_wait, weak_from_this(), std::move(step));
}

ShellTrayIcon::ShellTrayIcon(app::Application& app, platform::NativeWindowHost& host,
                             std::unique_ptr<platform::TrayIndicator> indicator, std::chrono::milliseconds loop_wait)
    : m_app(app), m_host(host), m_indicator(std::move(indicator)), m_loop_wait(loop_wait) {}

Result<void> ShellTrayIcon::hide_tray_panel() {
    services::tray::hide_tray_panel(m_app);
    return {};
}
Result<void> ShellTrayIcon::remove_native_menu() {
    // An AppIndicator must carry a menu, and its panels report no click on the icon itself: in
    // panel mode the menu is one entry that opens the panel (a middle click opens it directly).
    const std::string text =
        services::tray::tray_panel_texts(services::tray::tray_language()).value("openPanel", "QuvixHub");
    services::tray::TrayMenuItem open{
        services::tray::TrayMenuItem::Kind::Item, "panel:open", text, true, false, {}, std::nullopt};
    return set_menu({open});
}
void ShellTrayIcon::rebuild_tray_menu() { services::tray::refresh_tray_menu(m_app); }

Result<void> ShellTrayIcon::set_menu(const std::vector<services::tray::TrayMenuItem>& items) {
    std::vector<platform::IndicatorMenuEntry> entries;
    for (const auto& item : items) entries.push_back(to_indicator(item));
    return on_loop([this, entries = std::move(entries)]() -> Result<void> { return m_indicator->set_menu(entries); });
}
Result<void> ShellTrayIcon::set_submenu_title(AppType app, const std::string& title) {
    const std::string id = "submenu_" + std::string(app_type_as_str(app));
    on_loop([this, id, title] { m_indicator->set_submenu_title(id, title); });
    return {};
}
Result<void> ShellTrayIcon::set_tooltip(const std::string& text) {
    return on_loop([this, text]() -> Result<void> { return m_indicator->set_tooltip(text); });
}
Result<void> ShellTrayIcon::set_icon(const services::tray::TrayIconImage& image) {
    return on_loop(
        [this, image]() -> Result<void> { return m_indicator->set_icon(image.width, image.height, image.rgba); });
}
std::optional<services::tray::TrayIconImage> ShellTrayIcon::base_icon() { return default_window_icon(); }
Result<void*> ShellTrayIcon::native_message_window() {
    if (void* window = m_indicator->message_window()) return window;
    return std::unexpected(AppError::message("the tray icon has no message window"));
}
Result<void> ShellTrayIcon::open_native_menu_at(double x, double y) {
    return on_loop([this, x, y]() -> Result<void> {
        return platform::open_popup_menu_at(m_indicator->message_window(), m_indicator->native_menu(),
                                            static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
    });
}
Result<void> ShellTrayIcon::set_visible(bool visible) {
    return on_loop([this, visible]() -> Result<void> { return m_indicator->set_visible(visible); });
}
void ShellTrayIcon::run_on_ui(std::function<void()> step) {
    if (m_detached.load()) return;
    m_host.post(std::move(step));
}

services::tray::TrayIconImage default_window_icon() {
    static constexpr std::uint8_t kPixels[] = {
#include "shell/default_window_icon.inc"
    };
    static_assert(sizeof(kPixels) == 32 * 32 * 4);
    return {32, 32, std::vector<std::uint8_t>(std::begin(kPixels), std::end(kPixels))};
}

std::unique_ptr<TrayInstallation> install_tray(app::Application& app, platform::NativeWindowHost& host,
                                               const Bridge& bridge, const std::filesystem::path& state_file,
                                               std::function<void()> request_exit, bool with_icon) {
    auto log = core::log::log_target("quvix_lib::tray");
    auto windows = std::make_shared<ShellTrayWindows>(host, bridge, state_file, std::move(request_exit));
    app.manage<services::tray::TrayWindows>(windows);
    if (!with_icon) return std::make_unique<TrayInstallation>(windows, nullptr);
    auto indicator = platform::make_tray_indicator(
        "tandro", "QuvixHub", [&app](std::string_view id) { services::tray::handle_tray_menu_event(app, id); });
    if (!indicator) {
        log->info("no tray icon: {}", indicator.error().display());
        return std::make_unique<TrayInstallation>(windows, nullptr);
    }
    // A Linux panel reports no click on the icon and no pointer over it, only its menu being
    // opened: the pointer is at the icon then, and the menu's quota lines are refreshed.
    (*indicator)->set_on_menu_shown([&app] {
        services::tray::handle_tray_icon_event(app, {services::tray::TrayIconEvent::Kind::Enter});
    });
    auto icon = std::make_shared<ShellTrayIcon>(app, host, std::move(*indicator));
    app.manage<services::tray::TrayIcon>(icon);
    // On the loop once it runs: the loop is not running yet, and the first menu waits for nothing.
    host.post([&app, icon] {
        (void)icon->set_icon(default_window_icon());
        // Panel mode: the icon's menu opens the panel; native mode: the tray's own menu.
        if (!settings_native_menu()) (void)icon->remove_native_menu();
        services::tray::refresh_tray_menu(app);
        icon->keep_click_fallback(services::tray::install_tray_compat(app));
    });
    return std::make_unique<TrayInstallation>(windows, icon);
}

} // namespace quvix::shell
