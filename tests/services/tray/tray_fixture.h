#pragma once
// A tray over a real database in a throwaway home, with an icon and windows that record
// what the tray asks of them.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/application.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "services/session/session_content.h"
#include "services/tray/tray_menu.h"
#include "services/tray/tray_quota.h"
#include "services/tray/tray_windows.h"
#include "settings/store.h"
#include "shell/recording_event_sink.h"
#include "support/temp_home.h"

namespace quvix::services::tray::test_support {

class RecordingIcon final : public TrayIcon {
  public:
    Result<void> hide_tray_panel() override { return {}; }
    Result<void> remove_native_menu() override { return {}; }
    void update_panel_hook_state() override {}
    Result<void> set_menu_on_left_click(bool) override { return {}; }
    void rebuild_tray_menu() override {}
    Result<void> set_menu(const std::vector<TrayMenuItem>& items) override {
        std::lock_guard lock(mutex);
        if (refuse_menu) return AppError::message("menu refused");
        menu = items;
        ++menus;
        return {};
    }
    Result<void> set_tooltip(const std::string& text) override {
        std::lock_guard lock(mutex);
        tooltip = text;
        return {};
    }
    Result<void> set_icon(const TrayIconImage& image) override {
        std::lock_guard lock(mutex);
        icon = image;
        ++icons;
        return {};
    }
    std::optional<TrayIconImage> base_icon() override {
        return TrayIconImage{4, 4, std::vector<std::uint8_t>(64, 200)};
    }
    std::mutex mutex;
    std::vector<TrayMenuItem> menu;
    std::string tooltip;
    std::optional<TrayIconImage> icon;
    int menus = 0;
    int icons = 0;
    bool refuse_menu = false;
};

class RecordingWindows final : public TrayWindows {
  public:
    bool exists(std::string_view label) override { return visible.contains(std::string(label)); }
    std::optional<bool> is_visible(std::string_view label) override {
        auto it = visible.find(std::string(label));
        if (it == visible.end()) return std::nullopt;
        return it->second;
    }
    void show_and_focus(std::string_view label) override {
        steps.push_back("show " + std::string(label));
        if (exists(label)) visible[std::string(label)] = true;
    }
    void set_skip_taskbar(std::string_view label, bool skip) override {
        steps.push_back(std::string(skip ? "skip " : "unskip ") + std::string(label));
    }
    void hide(std::string_view label) override {
        steps.push_back("hide " + std::string(label));
        if (exists(label)) visible[std::string(label)] = false;
    }
    Result<void> destroy(std::string_view label) override {
        steps.push_back("destroy " + std::string(label));
        if (refuse_destroy) return AppError::message("busy");
        visible.erase(std::string(label));
        return {};
    }
    Result<void> create_main_window() override {
        steps.push_back("create main");
        if (main_config_missing) return AppError::message("主窗口配置未找到");
        visible["main"] = false;
        return {};
    }
    Result<void> create_tray_panel() override {
        steps.push_back("create tray-panel");
        ++panels_created;
        visible["tray-panel"] = false;
        return {};
    }
    void save_window_state() override { steps.push_back("save state"); }
    std::vector<TrayMonitor> monitors() override { return monitor_list; }
    std::optional<TrayMonitor> primary_monitor() override { return primary; }
    std::optional<std::pair<double, double>> cursor_position() override { return std::make_pair(1900.0, 1070.0); }
    void lay_out_tray_panel(const std::optional<PanelClientRect>& client, double scale,
                            const std::optional<TrayPanelRegion>& region, std::function<bool()> clipped) override {
        if (client) {
            placed.push_back({client->x, client->y, client->width, client->height, scale});
            steps.push_back("place tray-panel");
        }
        if (!region) return;
        clips.push_back(*region);
        steps.push_back("clip tray-panel");
        if (refuse_clip) return;
        if (clipped()) show_and_focus("tray-panel");
    }
    void set_dark_theme(std::string_view, bool dark) override { themes.push_back(dark); }
    Result<void> set_window_theme(std::string_view label, std::optional<bool> dark) override {
        window_themes.emplace_back(std::string(label), dark);
        return {};
    }
    void request_exit() override { steps.push_back("exit"); }
    // With `defer_ui`, the steps wait in `later` until the test runs them, as the event loop
    // would after the event at hand.
    void run_on_ui_later(std::function<void()> step) override {
        if (defer_ui)
            later.push_back(std::move(step));
        else
            step();
    }
    void run_later_steps() {
        auto steps_now = std::move(later);
        later.clear();
        for (auto& step : steps_now) step();
    }

    std::map<std::string, bool> visible{{"main", true}};
    bool defer_ui = false;
    std::vector<std::function<void()>> later;
    std::vector<std::string> steps;
    std::vector<std::vector<double>> placed;
    std::vector<bool> themes;
    std::vector<std::pair<std::string, std::optional<bool>>> window_themes;
    std::vector<TrayPanelRegion> clips;
    std::vector<TrayMonitor> monitor_list{{0, 0, 1920, 1080, 0, 0, 1920, 1040, 1}};
    std::optional<TrayMonitor> primary;
    bool refuse_destroy = false;
    bool refuse_clip = false;
    bool main_config_missing = false;
    int panels_created = 0;
};

// A usage cache holding subscription and account answers too, recording what the tray drops.
class FakeTrayQuotaCache final : public TrayQuotaCache {
  public:
    std::optional<quvix::UsageQueryResult> provider_usage(AppType app, std::string_view id) const override {
        auto it = usage.find({app, std::string(id)});
        if (it == usage.end()) return std::nullopt;
        return it->second;
    }
    std::optional<CachedSubscriptionQuota> subscription_quota(AppType app) const override {
        auto it = subscriptions.find(app);
        if (it == subscriptions.end()) return std::nullopt;
        return it->second;
    }
    std::optional<CachedSubscriptionQuota> codex_account_quota(std::string_view id) const override {
        auto it = codex_accounts.find(std::string(id));
        if (it == codex_accounts.end()) return std::nullopt;
        return it->second;
    }
    std::optional<CachedSubscriptionQuota> claude_account_quota(std::string_view id) const override {
        auto it = claude_accounts.find(std::string(id));
        if (it == claude_accounts.end()) return std::nullopt;
        return it->second;
    }
    void remove_subscription_quota(AppType app) override {
        removed.push_back("subscription " + std::string(app_type_as_str(app)));
        subscriptions.erase(app);
    }
    void remove_provider_usage(AppType app, std::string_view id) override {
        removed.push_back("usage " + std::string(app_type_as_str(app)) + " " + std::string(id));
        usage.erase({app, std::string(id)});
    }

    std::map<std::pair<AppType, std::string>, quvix::UsageQueryResult> usage;
    std::map<AppType, CachedSubscriptionQuota> subscriptions;
    std::map<std::string, CachedSubscriptionQuota> codex_accounts;
    std::map<std::string, CachedSubscriptionQuota> claude_accounts;
    std::vector<std::string> removed;
};

// A cached quota answer: windows with their utilization, or a failure with a credential state.
inline CachedSubscriptionQuota cached_quota(std::vector<std::pair<std::string, double>> tiers,
                                            std::optional<std::size_t> reset_credits = {}) {
    CachedSubscriptionQuota q;
    q.quota.success = true;
    for (auto& [name, used] : tiers) q.quota.tiers.push_back({name, used, {}, {}, {}});
    q.reset_credits = reset_credits;
    return q;
}
inline CachedSubscriptionQuota failed_quota(std::string status, std::optional<std::size_t> reset_credits = {}) {
    CachedSubscriptionQuota q;
    q.credential_status = std::move(status);
    q.reset_credits = reset_credits;
    return q;
}

class TrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        state = std::make_shared<app::AppState>(app::AppState::create(*opened));
        app.manage(state);
    }
    // Lightweight mode switches off the process's one session content cache; a test that ends
    // in it must not leave the tests after it without the cache.
    void TearDown() override { services::session::set_content_cache_enabled(true); }

    void with_icon_and_windows() {
        app.manage<TrayIcon>(icon);
        app.manage<TrayWindows>(windows);
    }

    void edit_settings(const std::function<void(settings::AppSettings&)>& edit) {
        auto s = settings::read_settings_snapshot();
        edit(s);
        ASSERT_TRUE(settings::update_settings(s));
    }

    void add(AppType app_type, std::string id, std::string name, std::function<void(Provider&)> edit = {}) {
        Provider p;
        p.id = std::move(id);
        p.name = std::move(name);
        p.settingsConfig = Json::object();
        if (edit) edit(p);
        EXPECT_TRUE(database::dao::upsert_provider_row(*state->db, app_type_as_str(app_type), p,
                                                       database::dao::ReplaceEndpoints::No));
        added.push_back(p);
    }

    // Waits until `done` holds or twenty seconds pass.
    template <class F> bool eventually(F done) {
        for (int i = 0; i < 2000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    test::TempHome home;
    shell::RecordingEventSink events;
    app::Application app{events, 2, 2};
    std::shared_ptr<app::AppState> state;
    std::shared_ptr<RecordingIcon> icon = std::make_shared<RecordingIcon>();
    std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();
    std::vector<Provider> added;
};

} // namespace quvix::services::tray::test_support
