#include "services/tray/tray_actions.h"

#include <algorithm>
#include <cstdint>
#include <future>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/credential_store.h"
#include "platform/credential_store_testing.h"
#include "platform/fake/memory_credential_store.h"
#include "records/profile.h"
#include "services/desktop_app_manager/desktop_app_manager.h"
#include "services/desktop_app_manager/desktop_app_manager_testing.h"
#include "services/desktop_app_manager/manager_commands.h"
#include "services/profile/profile.h"
#include "services/provider/switch.h"
#include "services/restart.h"
#include "services/restart_testing.h"
#include "services/tray/tray_fixture.h"
#include "services/tray/tray_icon_events.h"
#include "services/tray/tray_model.h"
#include "services/tray/tray_runtime.h"
#include "settings/accessors.h"
#include "support/log_capture.h"

namespace quvix::services::tray {
namespace {

using test_support::TrayTest;

Json claude_settings(const std::string& url) {
    return Json{{"env", {{"ANTHROPIC_BASE_URL", url}, {"ANTHROPIC_AUTH_TOKEN", "sk-test"}}}};
}

class TraySwitch : public TrayTest {
  protected:
    void SetUp() override {
        TrayTest::SetUp();
        for (const char* id : {"one", "two"})
            add(AppType::Claude, id, std::string("P-") + id,
                [&](Provider& p) { p.settingsConfig = claude_settings(std::string("https://") + id + ".example"); });
        ASSERT_TRUE(services::provider::switch_provider_for_app(*state, AppType::Claude, "one"));
    }
    std::optional<std::string> current() {
        auto id = clients::shared::get_current_provider_for_app(*state, AppType::Claude);
        EXPECT_TRUE(id);
        return id ? *id : std::nullopt;
    }
};

TEST_F(TraySwitch, AMenuClickSwitchesLikeThePageFilesAndDatabaseAgreeing) {
    handle_tray_menu_event(app, "prov:claude:two");
    ASSERT_TRUE(eventually([&] { return !events.payloads_of("provider-switched").empty(); }));
    EXPECT_EQ(events.payloads_of("provider-switched").front(), (Json{{"appType", "claude"}, {"providerId", "two"}}));
    EXPECT_EQ(current(), "two");
    // The database's flag names the provider the files now hold, and the switch kept both rows.
    auto flagged = database::dao::query_current_provider_id(*state->db, "claude");
    ASSERT_TRUE(flagged);
    EXPECT_EQ(*flagged, std::optional<std::string>("two"));
    auto rows = database::dao::query_providers_of_app(*state->db, "claude");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 2u);
    EXPECT_EQ(test::read_text(home.path() / ".claude/settings.json").find("one.example"), std::string::npos);
    EXPECT_NE(test::read_text(home.path() / ".claude/settings.json").find("two.example"), std::string::npos);
    // Claude Code takes the new provider by itself: no restart notice.
    EXPECT_FALSE(tray_runtime(app).current_tray_notice());
}

TEST_F(TraySwitch, OutcomesOfTheBlockingSwitch) {
    add(AppType::Claude, "chat", "Chat", [](Provider& p) {
        p.settingsConfig = claude_settings("https://chat.example");
        p.meta = ProviderMeta{};
        p.meta->apiFormat = "openai_chat";
    });
    auto same = switch_provider_from_tray(app, AppType::Claude, "one");
    ASSERT_TRUE(same);
    EXPECT_FALSE(*same) << "already current: nothing to do";
    auto missing = switch_provider_from_tray(app, AppType::Claude, "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "供应商 gone 不存在");
    auto empty = switch_provider_from_tray(app, AppType::Claude, "");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().display(), "供应商  不存在");
    auto refused = switch_provider_from_tray(app, AppType::Claude, "chat");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "This provider requires a protocol or authentication method that the client does "
              "not support directly. Use the website endpoint and API key.");
    EXPECT_EQ(current(), "one");
}

// A group provider's entry runs the page's group switch: signed out, its own message is logged
// and nothing changes.
TEST_F(TraySwitch, AGroupEntryRunsThePagesGroupSwitch) {
    platform::MemoryCredentialStore store;
    platform::testing::ScopedCredentialStoreOverride signed_out(store);
    test::TargetLogCapture log("quvix_lib::tray");
    add(AppType::Claude, "universal-claude-quvix-group-11", "Claude Max", [](Provider& p) {
        p.settingsConfig = claude_settings("https://group.example");
        p.meta = ProviderMeta{};
        p.meta->providerType = "quvix_group";
        p.meta->quvixGroupId = 11;
    });
    handle_tray_menu_event(app, "prov:claude:universal-claude-quvix-group-11");
    ASSERT_TRUE(eventually([&] {
        for (const auto& line : log.lines())
            if (line.find("Quvix tray switch failed: 请先登录 Quvix 账号") != std::string::npos) return true;
        return false;
    }));
    EXPECT_EQ(current(), "one");
}

// The provider was deleted after the menu was built: the click becomes the app's problem,
// the current provider and its file stay as they were.
TEST_F(TraySwitch, AClickForADeletedProviderLeavesAProblemAndChangesNothing) {
    const std::string before = test::read_text(home.path() / ".claude/settings.json");
    ASSERT_TRUE(database::dao::delete_provider_row(*state->db, "claude", "two"));
    handle_tray_menu_event(app, "prov:claude:two");
    ASSERT_TRUE(eventually([&] { return !tray_runtime(app).problems().empty(); }));
    EXPECT_EQ(tray_runtime(app).problems().front(), (TrayProblem{"供应商 two 不存在", AppType::Claude}));
    EXPECT_EQ(current(), "one");
    EXPECT_EQ(test::read_text(home.path() / ".claude/settings.json"), before);
    EXPECT_TRUE(events.payloads_of("provider-switched").empty());
    // Opening the app's page clears it.
    mark_tray_app_page_seen(app, "claude");
    EXPECT_TRUE(tray_runtime(app).problems().empty());
    // An empty provider part is an id like any other: no provider has it.
    handle_tray_menu_event(app, "prov:claude:");
    ASSERT_TRUE(eventually([&] { return !tray_runtime(app).problems().empty(); }));
    EXPECT_EQ(tray_runtime(app).problems().front(), (TrayProblem{"供应商  不存在", AppType::Claude}));
    EXPECT_EQ(current(), "one");
}

// The current provider chosen again switches nothing, but the menu is still drawn afresh;
// clearing a profile group tells the page with a null id.
TEST_F(TraySwitch, NothingToSwitchStillRedrawsAndAClearAlwaysTellsThePage) {
    with_icon_and_windows();
    edit_settings([](settings::AppSettings& s) { s.native_tray_menu = true; });
    const int before = [&] {
        std::lock_guard lock(icon->mutex);
        return icon->menus;
    }();
    handle_tray_menu_event(app, "prov:claude:one");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(icon->mutex);
        return icon->menus > before;
    }));
    EXPECT_TRUE(events.payloads_of("provider-switched").empty());
    EXPECT_EQ(current(), "one");

    handle_tray_menu_event(app, "profile_none_codex");
    ASSERT_TRUE(eventually([&] { return !events.payloads_of("profile-applied").empty(); }));
    EXPECT_EQ(events.payloads_of("profile-applied").front(), (Json{{"profileId", nullptr}, {"scope", "codex"}}));
}

// The restart notice follows a switch only for the tray's clients that need a restart.
TEST_F(TraySwitch, OnlyAClientThatNeedsARestartLeavesTheSwitchNotice) {
    const std::optional<std::string> switched("Named");
    for (AppType quiet : {AppType::Opencode, AppType::Claude}) {
        finish_tray_switch(app, quiet, "p", switched);
        EXPECT_FALSE(tray_runtime(app).current_tray_notice()) << app_type_as_str(quiet);
    }
    finish_tray_switch(app, AppType::Codex, "p", switched);
    EXPECT_EQ(tray_runtime(app).current_tray_notice(), (TrayNotice{TrayNoticeKind::Switched, AppType::Codex, "Named"}));
    EXPECT_EQ(events.payloads_of("provider-switched").size(), 3u);
}

// A failed project leaves the scope's app its problem; the next one, applied with what it names
// gone (one warning line each), clears it, is recorded for the notice and is announced.
TEST_F(TraySwitch, AProjectAppliedFromTheTrayWarnsClearsTheProblemAndIsAnnounced) {
    test::TargetLogCapture log("quvix_lib::tray");
    run_tray_profile_apply_task(app, AppType::Claude, "no-such-project");
    ASSERT_TRUE(eventually([&] { return !tray_runtime(app).problems().empty(); }));
    const auto problem = tray_runtime(app).problems().front();
    EXPECT_EQ(problem.app, AppType::Claude);
    EXPECT_FALSE(problem.reason.empty());
    EXPECT_TRUE(events.payloads_of("profile-applied").empty());

    ProfilePayload payload;
    payload.providers.claude = "removed-provider";
    payload.mcp.claude = std::vector<std::string>{"gone-mcp"};
    ASSERT_TRUE(database::dao::upsert_profile_row(
        *state->db, {"work", "Work", core::codec::write_profile_payload_text(payload), std::nullopt, 100, 100}));
    run_tray_profile_apply_task(app, AppType::Claude, "work");
    ASSERT_TRUE(eventually([&] { return !events.payloads_of("profile-applied").empty(); }));
    EXPECT_EQ(events.payloads_of("profile-applied").front(), (Json{{"profileId", "work"}, {"scope", "claude"}}));
    EXPECT_TRUE(tray_runtime(app).problems().empty());
    EXPECT_EQ(tray_runtime(app).current_tray_notice(),
              (TrayNotice{TrayNoticeKind::ProjectApplied, AppType::Claude, "Work"}));
    std::vector<std::string> warned;
    for (const auto& line : log.lines())
        if (line.starts_with("warning [Profile] 应用项目 work 警告: ")) warned.push_back(line);
    EXPECT_EQ(warned.size(), 2u) << ::testing::PrintToString(log.lines());
}

// A project action from the tray is told to the page before it lets the project lock go: a
// project command waiting for the lock never runs between the change and its announcement.
TEST_F(TraySwitch, AProjectClearIsToldWhileItStillHoldsTheProjectLock) {
    struct ProbingSink final : app::EventSink {
        std::promise<bool> lock_held;
        bool probed = false;
        void emit(std::string_view event, const Json&) override {
            if (event != "profile-applied" || probed) return;
            probed = true;
            // Asked from another thread: the emitting one may own the lock.
            lock_held.set_value(!std::async(std::launch::async, [] {
                                     auto& lock = services::profile::profile_lock();
                                     if (!lock.try_lock()) return false;
                                     lock.unlock();
                                     return true;
                                 }).get());
        }
        void emit_to(std::string_view, std::string_view, const Json&) override {}
    } sink;
    auto told = sink.lock_held.get_future();
    {
        app::Application probing{sink, 2, 2};
        probing.manage(state);
        run_tray_profile_clear_task(probing, AppType::Codex);
        ASSERT_EQ(told.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    EXPECT_TRUE(told.get());
}

TEST(TrayRefusal, ProtocolsTheClientsCannotSpeakDirectly) {
    auto codex = [](std::string config, std::optional<std::string> category = {}) {
        Provider p;
        p.id = "x";
        p.category = std::move(category);
        p.settingsConfig = Json{{"config", std::move(config)}};
        return p;
    };
    struct Case {
        std::string config;
        bool refused;
    };
    const Case cases[] = {
        {"model_provider = \"r\"\n[model_providers.r]\nwire_api = \"Chat\"\n", true},
        {"model_provider = \"r\"\n[model_providers.r]\nwire_api = \"responses\"\n", false},
        {"wire_api = \"messages\"\n", true},
        {"not toml [\nwire_api = 'chat'\n", true},
        {"not toml [\nwire_api = chat\nwire_api = chat\n", false}, // two lines: none
        // The named provider's own protocol wins over the top-level one, either way.
        {"wire_api = \"chat\"\nmodel_provider = \"r\"\n[model_providers.r]\nwire_api = \"responses\"\n", false},
        {"wire_api = \"chat\"\nmodel_provider = \"r\"\nmodel_providers = { r = \"x\" }\n", false},
        {"wire_api = \"chat\"\nmodel_provider = \"gone\"\n[model_providers.r]\nwire_api = \"responses\"\n", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tray_switch_unsupported(AppType::Codex, codex(c.config)), c.refused) << c.config;
    EXPECT_FALSE(tray_switch_unsupported(AppType::Codex, codex("wire_api = \"chat\"", "official")));
    EXPECT_FALSE(tray_switch_unsupported(AppType::Gemini, codex("wire_api = \"chat\"")));
    Provider desktop;
    desktop.meta = ProviderMeta{};
    desktop.meta->claudeDesktopMode = ClaudeDesktopMode::Proxy;
    EXPECT_TRUE(tray_switch_unsupported(AppType::ClaudeDesktop, desktop));
}

class TrayEvents : public TrayTest {};

// The tray's usage refreshes, recorded as "app/id" while it lives.
struct RecordedRefreshes {
    std::mutex mutex;
    std::vector<std::string> ids;
    RecordedRefreshes() {
        set_tray_usage_refresher([this](app::Application&, AppType a, const std::string& id) -> Result<void> {
            std::lock_guard lock(mutex);
            ids.push_back(std::string(app_type_as_str(a)) + "/" + id);
            return {};
        });
    }
    ~RecordedRefreshes() { set_tray_usage_refresher({}); }
};

TEST_F(TrayEvents, NavigationIdsStoreOneRequestForThePage) {
    with_icon_and_windows();
    tray_runtime(app).update_tray_state_registry(AppType::Codex, "bad");
    handle_tray_menu_event(app, "nav:add:codex:extra");
    EXPECT_TRUE(tray_runtime(app).problems().empty());
    EXPECT_EQ(events.payloads_of("tray-navigate"), (std::vector<Json>{Json{{"app", "codex"}, {"intent", "add"}}}));
    auto taken = tray_runtime(app).take_pending_tray_navigation();
    ASSERT_TRUE(taken);
    EXPECT_EQ(to_json(*taken), (Json{{"app", "codex"}, {"intent", "add"}}));
    EXPECT_FALSE(tray_runtime(app).take_pending_tray_navigation());

    handle_tray_menu_event(app, "nav:app:claude-desktop:quota");
    EXPECT_EQ(tray_runtime(app).take_pending_tray_navigation()->app, "claude-desktop");
    handle_tray_menu_event(app, "nav:settings:general");
    EXPECT_EQ(tray_runtime(app).take_pending_tray_navigation()->section, "general");

    events.clear();
    handle_tray_menu_event(app, "nav:main");
    handle_tray_menu_event(app, "nav:app:nope");
    EXPECT_TRUE(events.payloads_of("tray-navigate").empty());
    EXPECT_FALSE(tray_runtime(app).take_pending_tray_navigation());
    EXPECT_EQ(windows->steps.back(), "show main");
}

TEST_F(TrayEvents, ProjectIdsNeedAProjectGroupAndMayNameTheEmptyProject) {
    test::TargetLogCapture log("quvix_lib::tray");
    handle_tray_menu_event(app, "profile_gemini_p1");
    handle_tray_menu_event(app, "profile_none_gemini");
    handle_tray_menu_event(app, "profile_codex_");
    const auto lines = log.lines();
    for (const char* want : {"error 未知的项目分组托盘事件: profile_gemini_p1",
                             "error 未知的项目分组托盘事件: profile_none_gemini", "info 应用项目: （codex 组）"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
    // The application of the empty project was started: it ends one way or the other.
    EXPECT_TRUE(eventually([&] {
        if (!events.payloads_of("profile-applied").empty()) return true;
        for (const auto& line : log.lines())
            if (line.starts_with("error 应用项目  失败")) return true;
        return false;
    }));
}

TEST_F(TrayEvents, PanelActionsHideThePanelUnlessTheySwitch) {
    with_icon_and_windows();
    windows->visible["tray-panel"] = true;
    run_tray_panel_action(app, "prov:claude:none");
    EXPECT_TRUE(windows->visible["tray-panel"]);
    run_tray_panel_action(app, "show_main");
    EXPECT_FALSE(windows->visible["tray-panel"]);
    run_tray_panel_action(app, "quit");
    EXPECT_EQ(windows->steps.back(), "exit");
}

// Without native windows (a headless run shows the panel page in a browser) the panel's quit
// still ends the application with code 0, refused like any exit while a desktop-app
// operation runs.
TEST_F(TrayEvents, QuitWithoutWindowsEndsTheApplication) {
    namespace manager = services::desktop_app_manager;
    manager::testing::reset_manager_setup();
    manager::set_manager_data_dir(home.data_dir() / "desktop-clients");
    auto manager_state = manager::build_manager_state();
    app.manage(manager_state);
    int exits = 0;
    services::testing::set_restart_request_hook([&] { ++exits; });
    auto running = manager::begin_operation(*manager_state, manager::OperationKind::Install);
    ASSERT_TRUE(running);
    run_tray_panel_action(app, "quit");
    EXPECT_EQ(exits, 0);
    EXPECT_EQ(events.payloads_of("desktop-client-exit-blocked").size(), 1u);
    ASSERT_TRUE(manager::end_operation(*manager_state, *running));
    run_tray_panel_action(app, "quit");
    services::testing::set_restart_request_hook({});
    manager::testing::reset_manager_setup();
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(services::requested_exit_code(), 0);
}

TEST_F(TrayEvents, LightweightModeFreesTheWindowAndRestoresIt) {
    with_icon_and_windows();
    windows->visible["tray-panel"] = false;
    ASSERT_TRUE(enter_lightweight_mode_now(app));
    EXPECT_TRUE(is_lightweight_mode(app));
    EXPECT_FALSE(windows->exists("main"));
    EXPECT_FALSE(windows->exists("tray-panel")) << "a hidden panel is released too";
    EXPECT_TRUE(settings::read_settings_snapshot().lightweight_mode);
    EXPECT_EQ(windows->steps,
              (std::vector<std::string>{"skip main", "save state", "destroy main", "destroy tray-panel"}));

    // Entered again with no window left: the mode is entered all the same.
    {
        test::TargetLogCapture log("quvix_lib::lightweight");
        windows->steps.clear();
        ASSERT_TRUE(enter_lightweight_mode_now(app));
        EXPECT_TRUE(windows->steps.empty());
        EXPECT_TRUE(is_lightweight_mode(app));
        EXPECT_TRUE(settings::read_settings_snapshot().lightweight_mode);
        EXPECT_TRUE(log.has("info 进入轻量模式"));
    }

    // The tray's "open" rebuilds it.
    windows->steps.clear();
    handle_tray_menu_event(app, "show_main");
    EXPECT_FALSE(is_lightweight_mode(app));
    EXPECT_TRUE(windows->visible["main"]);
    EXPECT_EQ(windows->steps, (std::vector<std::string>{"create main", "show main", "unskip main"}));
    EXPECT_FALSE(settings::read_settings_snapshot().lightweight_mode);
}

TEST_F(TrayEvents, LightweightFailuresKeepTheFlag) {
    with_icon_and_windows();
    windows->refuse_destroy = true;
    auto entered = enter_lightweight_mode_now(app);
    ASSERT_FALSE(entered);
    EXPECT_EQ(entered.error().display(), "销毁主窗口失败: busy");
    EXPECT_FALSE(is_lightweight_mode(app));
    windows->refuse_destroy = false;
    ASSERT_TRUE(enter_lightweight_mode_now(app));
    windows->main_config_missing = true;
    auto left = restore_main_window_from_lightweight(app);
    ASSERT_FALSE(left);
    EXPECT_EQ(left.error().display(), "主窗口配置未找到");
    EXPECT_TRUE(is_lightweight_mode(app));
}

// A provider whose usage script is on and refreshes every `minutes` (0: never by itself).
auto scripted_usage(std::uint64_t minutes) {
    return [minutes](Provider& p) {
        p.meta = ProviderMeta{};
        UsageScript s;
        s.enabled = true;
        s.autoQueryInterval = minutes;
        p.meta->usage_script = s;
    };
}

TEST_F(TrayEvents, UsageRefreshIsThrottledAndIntervalBound) {
    RecordedRefreshes recorded;
    const std::vector<std::string>& refreshed = recorded.ids;
    edit_settings([](settings::AppSettings& s) {
        s.current_provider_codex = "cur";
        settings::VisibleApps visible;
        visible.claude = false; // a client hidden from the tray is not read
        s.visible_apps = visible;
    });
    add(AppType::Codex, "cur", "Current", scripted_usage(0));
    add(AppType::Codex, "five", "Five", scripted_usage(5));
    add(AppType::Codex, "off", "Off", [&](Provider& p) {
        scripted_usage(5)(p);
        p.meta->usage_script->enabled = false;
    });
    add(AppType::Gemini, "never", "Never", scripted_usage(0));
    add(AppType::Claude, "hidden", "Hidden", scripted_usage(5));
    refresh_tray_usage(app);
    EXPECT_EQ(refreshed, (std::vector<std::string>{"codex/cur", "codex/five"}));
    refresh_tray_usage(app); // within 10 s and within the 5 minutes: nothing
    EXPECT_EQ(refreshed.size(), 2u);
    EXPECT_FALSE(tray_runtime(app).claim_auto_refresh(AppType::Codex, "five", std::chrono::minutes(5), false,
                                                      TrayRuntime::Clock::now() + std::chrono::seconds(299)));
    EXPECT_TRUE(tray_runtime(app).claim_auto_refresh(AppType::Codex, "five", std::chrono::minutes(5), false,
                                                     TrayRuntime::Clock::now() + std::chrono::seconds(300)));
}

// The pointer over the icon refreshes the current providers only; a provider its usage script
// refreshes at an interval waits for the panel to be shown.
TEST_F(TrayEvents, APointerOverTheIconRefreshesOnlyTheCurrentProviders) {
    RecordedRefreshes recorded;
    edit_settings([](settings::AppSettings& s) { s.current_provider_codex = "cur"; });
    add(AppType::Codex, "cur", "Current", scripted_usage(0));
    add(AppType::Codex, "five", "Five", scripted_usage(5));
    {
        // An application of its own, so that its end waits for every task the hover started.
        app::Application hovered{events, 2, 2};
        hovered.manage(state);
        handle_tray_icon_event(hovered, TrayIconEvent{TrayIconEvent::Kind::Enter});
    }
    EXPECT_EQ(recorded.ids, (std::vector<std::string>{"codex/cur"}));
    refresh_tray_usage(app); // a panel show
    EXPECT_EQ(recorded.ids, (std::vector<std::string>{"codex/cur", "codex/cur", "codex/five"}));
}

// Intervals too long for minutes × 60 to hold are never due again after their first refresh,
// instead of wrapping round to one that is due at every panel show.
TEST_F(TrayEvents, AnIntervalTooLongToCountIsNotDueAgain) {
    RecordedRefreshes recorded;
    const std::vector<std::string>& refreshed = recorded.ids;
    for (const auto& [id, minutes] : std::vector<std::pair<std::string, std::uint64_t>>{
             {"max", std::numeric_limits<std::uint64_t>::max()},
             {"wraps", std::numeric_limits<std::uint64_t>::max() / 60 + 2}, // × 60 wraps to 104
             {"beyond-clock", std::uint64_t(1) << 60}}) {
        add(AppType::Codex, id, id, [minutes](Provider& p) {
            p.meta = ProviderMeta{};
            UsageScript s;
            s.enabled = true;
            s.autoQueryInterval = minutes;
            p.meta->usage_script = s;
        });
    }
    refresh_tray_usage(app);
    EXPECT_EQ(refreshed.size(), 3u);
    refresh_tray_usage(app);
    EXPECT_EQ(refreshed.size(), 3u);
}

// One client whose providers cannot be listed is warned about once and skipped; the clients
// after it are still refreshed.
TEST_F(TrayEvents, AnUnreadableProviderListSkipsOnlyItsClient) {
    RecordedRefreshes recorded;
    const std::vector<std::string>& refreshed = recorded.ids;
    const auto scripted = [](Provider& p) {
        p.meta = ProviderMeta{};
        UsageScript s;
        s.enabled = true;
        s.autoQueryInterval = 5;
        p.meta->usage_script = s;
    };
    add(AppType::Codex, "broken", "Broken", scripted);
    add(AppType::Gemini, "fine", "Fine", scripted);
    // A name stored as bytes is no provider the list can read.
    ASSERT_TRUE(state->db->lock_unindexed()->conn().exec(
        "UPDATE providers SET name = X'00' WHERE id = 'broken' AND app_type = 'codex'"));
    test::TargetLogCapture log("quvix_lib::tray");
    refresh_tray_usage(app);
    EXPECT_EQ(refreshed, (std::vector<std::string>{"gemini/fine"}));
    const auto lines = log.lines();
    const auto warned = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("warning [Tray] 读取" + std::string(app_display_name(AppType::Codex)) + "供应商失败: ");
    });
    EXPECT_EQ(warned, 1) << ::testing::PrintToString(lines);
}

} // namespace
} // namespace quvix::services::tray
