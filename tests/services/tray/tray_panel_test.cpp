#include "services/tray/tray_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/usage_cache.h"
#include "database/dao/prompts.h"
#include "records/tray_panel_layout.h"
#include "services/tray/tray_actions.h"
#include "services/tray/tray_fixture.h"
#include "services/tray/tray_runtime.h"
#include "services/tray/tray_texts.h"

namespace quvix::services::tray {
namespace {

using test_support::TrayTest;

TEST(TrayPanelPlacement, CentredOnTheIconInsideTheWorkArea) {
    const TrayMonitor wide{0, 0, 1920, 1080, 0, 0, 1920, 1040, 1};
    // An icon in the bottom-right corner: the panel grows upwards and opens its sub card left.
    auto p = compute_tray_panel_placement(wide, 1880, 1045, 24, 24, 1);
    EXPECT_EQ(p.edge, "bottom");
    EXPECT_EQ(p.side, "left");
    EXPECT_DOUBLE_EQ(p.mainWidth, 320);
    EXPECT_DOUBLE_EQ(p.anchor_y, 1039); // min(1040, 1045 - 6)
    EXPECT_DOUBLE_EQ(p.anchor_x, 1592); // the main card pushed in from the right edge: 1920 - 8 - 320
    EXPECT_DOUBLE_EQ(p.boundsTop, 8 - 1039);
    EXPECT_DOUBLE_EQ(p.boundsBottom, 1040 - 8 - 1039);
    // An icon exactly at the middle grows downwards; scale divides the physical pixels.
    auto mid = compute_tray_panel_placement({0, 0, 3000, 2000, 0, 0, 3000, 2000, 2}, 1000, 1000, 0, 0, 2);
    EXPECT_EQ(mid.edge, "top");
    EXPECT_DOUBLE_EQ(mid.anchor_y, 506);
    // A narrow work area scales the cards down; a tiny one to 1/620.
    auto narrow = compute_tray_panel_placement({0, 0, 400, 800, 0, 0, 326, 800, 1}, 10, 10, 1, 1, 3);
    EXPECT_DOUBLE_EQ(narrow.mainWidth, 320 * 310.0 / 620);
    EXPECT_DOUBLE_EQ(compute_tray_panel_placement({0, 0, 10, 10, 0, 0, 10, 10, 1}, 0, 0, 1, 1, 4).mainWidth,
                     320.0 / 620);
    // The same room on both sides, too little for the sub card: the tie goes to the right.
    auto tie = compute_tray_panel_placement({0, 0, 636, 800, 0, 0, 636, 800, 1}, 318, 700, 0, 0, 5);
    EXPECT_EQ(tie.side, "right");
    EXPECT_DOUBLE_EQ(tie.anchor_x, 8); // min(158, 308 - 300)
}

TEST(TrayPanelPlacement, MonitorOfTheIconElseTheFirstListed) {
    const std::vector<TrayMonitor> monitors{{0, 0, 100, 100, 0, 0, 100, 100, 1},
                                            {100, 0, 100, 100, 100, 0, 100, 100, 2}};
    EXPECT_EQ(monitor_for_icon(monitors, std::nullopt, 140, 10, 20, 20)->scale, 2);
    EXPECT_EQ(monitor_for_icon(monitors, TrayMonitor{.scale = 3}, 900, 900, 1, 1)->scale, 1);
    EXPECT_EQ(monitor_for_icon({}, TrayMonitor{.scale = 3}, 900, 900, 1, 1)->scale, 3);
    EXPECT_FALSE(monitor_for_icon({}, std::nullopt, 0, 0, 1, 1));
}

// A navigation request names only what it sets; one that sets nothing is an empty object.
TEST(TrayNavigationJson, AbsentPartsAreLeftOut) {
    EXPECT_EQ(to_json(TrayNavigation{std::string("claude"), std::nullopt, std::nullopt, std::nullopt}).dump(),
              R"({"app":"claude"})");
    EXPECT_EQ(to_json(TrayNavigation{}).dump(), "{}");
    EXPECT_EQ(to_json(TrayNavigation{std::string("codex"), std::string("usage"), std::string("add"), std::string("p")})
                  .dump(),
              R"({"app":"codex","section":"usage","intent":"add","providerId":"p"})");
}

TEST(TrayPanelTexts, LanguageTagsPickTheirTable) {
    EXPECT_EQ(tray_panel_texts("en")["quit"], "Quit");
    EXPECT_EQ(tray_panel_texts("en")["durationSep"], " ");
    EXPECT_EQ(tray_panel_texts("en-US")["quit"], "退出");
    EXPECT_EQ(tray_panel_texts("zh-CN")["quit"], "退出");
    EXPECT_EQ(tray_panel_texts("zh-TW")["quit"], "結束");
    EXPECT_EQ(tray_panel_texts("ko")["durationDays"], "{n}일");
    EXPECT_EQ(tray_panel_texts("ja").size(), 16u);
    EXPECT_EQ(tray_panel_texts("ja").begin().key(), "switchProvider");
}

TEST(TrayPanelLayout, ClipRegionSurroundsAllCardsInPhysicalPixels) {
    EXPECT_EQ(tray_panel_region({{0, 0, 300, 200}, {300, 0, 280, 400}}, 1.5), (TrayPanelRegion{0, 0, 871, 601, 24}));
    EXPECT_EQ(tray_panel_region({{10.25, 4.5, 100, 50}}, 1), (TrayPanelRegion{10, 5, 111, 56, 16}));
    EXPECT_EQ(tray_panel_region({{0, 0, 1e12, 10}}, 1), (TrayPanelRegion{0, 0, INT32_MAX, 11, 16}));
    EXPECT_FALSE(tray_panel_region({}, 2));
}

TEST(TrayPanelLayout, ReaderNeedsEveryRequiredKey) {
    auto ok = core::codec::read_panel_layout(Json::parse(
        R"({"seq":3,"width":320,"height":400,"offsetX":10,"offsetY":-400,"cards":[{"x":0,"y":0,"width":300,"height":200}],"extra":1})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->seq, 3u);
    EXPECT_EQ(ok->cards.size(), 1u);
    EXPECT_FALSE(ok->dark);
    for (const char* bad :
         {R"({"seq":3,"width":320,"height":400,"offsetX":0,"offsetY":0})",
          R"({"seq":-1,"width":1,"height":1,"offsetX":0,"offsetY":0,"cards":[]})",
          R"({"seq":1,"width":1,"height":1,"offsetX":0,"offsetY":0,"cards":[{"x":0,"y":0,"width":1}]})"})
        EXPECT_FALSE(core::codec::read_panel_layout(Json::parse(bad))) << bad;
}

TEST(WindowFitting, PullsWindowsBackIntoTheWorkArea) {
    const FitRect work{0, 0, 1920, 1040};
    auto big = fit_window_rect({0, 0, 2000, 1200}, 1990, 1160, work);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->outer, (FitRect{0, 0, 1920, 1040}));
    EXPECT_EQ(big->inner_size, (std::pair<std::int64_t, std::int64_t>(1910, 1000)));
    auto left = fit_window_rect({-300, 100, 800, 600}, 800, 600, work);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->outer, (FitRect{0, 100, 800, 600}));
    EXPECT_FALSE(left->inner_size);
    EXPECT_FALSE(fit_window_rect({100, 100, 800, 600}, 800, 600, work));
}

class TrayPanelWindow : public TrayTest {};

TEST_F(TrayPanelWindow, ShowLayoutAndHideCycle) {
    with_icon_and_windows();
    toggle_tray_panel_at_icon(app, 1880, 1045, 24, 24);
    EXPECT_EQ(windows->panels_created, 1);
    auto shows = events.payloads_of("tray-panel-show");
    ASSERT_EQ(shows.size(), 1u);
    EXPECT_EQ(shows[0]["seq"], 1);
    EXPECT_EQ(shows[0]["platform"], "windows");
    EXPECT_EQ(events.records().back().window_label, "tray-panel");
    EXPECT_FALSE(tray_panel_placement_json(app).is_null()) << "a pending show answers the placement";

    apply_tray_panel_layout(app, {1, 320, 400, 0, -400, {}, true}); // no cards yet: moved, still hidden
    EXPECT_EQ(windows->placed.size(), 1u);
    EXPECT_FALSE(windows->visible["tray-panel"]);
    windows->placed.clear();
    tray_runtime(app).clear_applied_rect();

    PanelLayout layout{0, 320, 400, 0, -400, {{0, 0, 300, 200}}, true};
    apply_tray_panel_layout(app, layout); // an older show's layout
    EXPECT_TRUE(windows->placed.empty());
    layout.seq = 1;
    windows->steps.clear();
    apply_tray_panel_layout(app, layout);
    ASSERT_EQ(windows->placed.size(), 1u);
    EXPECT_EQ(windows->placed[0], (std::vector<double>{1592, 1039 - 400, 320, 400, 1}));
    EXPECT_EQ(windows->steps, (std::vector<std::string>{"place tray-panel", "clip tray-panel", "show tray-panel"}))
        << "moved, then clipped where it now is, then shown";
    apply_tray_panel_layout(app, layout); // the same layout again: no move, but clipped again, no second show
    EXPECT_EQ(windows->placed.size(), 1u);
    EXPECT_EQ(windows->clips, (std::vector<TrayPanelRegion>(2, {0, 0, 301, 201, 16})));
    EXPECT_EQ(std::count(windows->steps.begin(), windows->steps.end(), "show tray-panel"), 1);
    layout.dark = false;
    apply_tray_panel_layout(app, layout);
    EXPECT_EQ(windows->themes, (std::vector<bool>{true, false}));
    // A page following the system's theme reports none: the window follows the system too, once.
    layout.dark = std::nullopt;
    apply_tray_panel_layout(app, layout);
    apply_tray_panel_layout(app, layout);
    EXPECT_EQ(windows->themes, (std::vector<bool>{true, false}));
    ASSERT_EQ(windows->window_themes.size(), 1u);
    EXPECT_EQ(windows->window_themes[0], (std::pair<std::string, std::optional<bool>>{"tray-panel", std::nullopt}));
    layout.dark = false;
    apply_tray_panel_layout(app, layout);
    EXPECT_EQ(windows->themes, (std::vector<bool>{true, false, false}));

    // A second click hides it; the notice is then seen.
    tray_runtime(app).record_tray_action_time({TrayNoticeKind::Switched, AppType::Codex, "X"});
    toggle_tray_panel_at_icon(app, 1880, 1045, 24, 24);
    EXPECT_FALSE(windows->visible["tray-panel"]);
    EXPECT_FALSE(tray_runtime(app).current_tray_notice());
    EXPECT_TRUE(tray_panel_placement_json(app).is_null());
}

// The page lays itself out with the texts it was sent at the show: asking for the placement
// later gives the same ones, even after the language changed.
TEST_F(TrayPanelWindow, ThePlacementKeepsTheTextsOfItsShow) {
    with_icon_and_windows();
    edit_settings([](settings::AppSettings& s) { s.language = "en"; });
    toggle_tray_panel_at_icon(app, 10, 10, 1, 1);
    edit_settings([](settings::AppSettings& s) { s.language = "ja"; });
    const Json placement = tray_panel_placement_json(app);
    ASSERT_FALSE(placement.is_null());
    EXPECT_EQ(placement["texts"]["quit"], "Quit");
    EXPECT_EQ(events.payloads_of("tray-panel-show").front()["texts"]["quit"], "Quit");
}

// A clip the window refuses leaves the show pending: the next layout's clip reveals it.
TEST_F(TrayPanelWindow, AFailedClipKeepsThePanelHiddenAndItsShowPending) {
    with_icon_and_windows();
    toggle_tray_panel_at_icon(app, 10, 10, 1, 1);
    windows->refuse_clip = true;
    apply_tray_panel_layout(app, {1, 300, 300, 0, 0, {{0, 0, 10, 10}}, {}});
    EXPECT_FALSE(windows->visible["tray-panel"]);
    EXPECT_FALSE(tray_panel_placement_json(app).is_null()) << "the show is still pending";
    windows->refuse_clip = false;
    apply_tray_panel_layout(app, {1, 300, 300, 0, 0, {{0, 0, 10, 10}}, {}});
    EXPECT_TRUE(windows->visible["tray-panel"]);
}

TEST_F(TrayPanelWindow, TheClickThatTookTheFocusDoesNotReopenIt) {
    with_icon_and_windows();
    toggle_tray_panel_at_icon(app, 10, 10, 1, 1);
    apply_tray_panel_layout(app, {1, 300, 300, 0, 0, {{0, 0, 10, 10}}, {}});
    ASSERT_TRUE(windows->visible["tray-panel"]);
    tray_panel_focus_lost(app);
    toggle_tray_panel_at_icon(app, 10, 10, 1, 1);
    EXPECT_EQ(events.payloads_of("tray-panel-show").size(), 1u);
    toggle_tray_panel_at_icon(app, 10, 10, 1, 1); // the slot was emptied: a later click opens it
    EXPECT_EQ(events.payloads_of("tray-panel-show").size(), 2u);
}

// A provider row's click keeps the panel open to show the switch; "open main window" hides
// it before the window comes up.
TEST_F(TrayPanelWindow, APanelActionHidesThePanelUnlessItShowsItsOwnEffect) {
    with_icon_and_windows();
    toggle_tray_panel_at_icon(app, 10, 10, 1, 1);
    apply_tray_panel_layout(app, {1, 300, 300, 0, 0, {{0, 0, 10, 10}}, {}});
    ASSERT_TRUE(windows->visible["tray-panel"]);
    run_tray_panel_action(app, "prov:unparsable");
    EXPECT_TRUE(windows->visible["tray-panel"]);
    run_tray_panel_action(app, "show_main");
    EXPECT_FALSE(windows->visible["tray-panel"]);
}

TEST_F(TrayPanelWindow, AClickLongAfterTheFocusWentReopensIt) {
    with_icon_and_windows();
    toggle_tray_panel_at_icon(app, 10, 10, 1, 1);
    tray_runtime(app).mark_hidden_on_focus_loss(TrayRuntime::Clock::now() - std::chrono::milliseconds(400));
    toggle_tray_panel_at_icon(app, 10, 10, 1, 1);
    EXPECT_EQ(events.payloads_of("tray-panel-show").size(), 2u);
}

// Without any monitor nothing is placed: no show is counted, stored or announced.
TEST_F(TrayPanelWindow, NoMonitorShowsNothing) {
    with_icon_and_windows();
    windows->monitor_list.clear();
    toggle_tray_panel_at_icon(app, 10, 10, 1, 1);
    EXPECT_TRUE(events.payloads_of("tray-panel-show").empty());
    EXPECT_EQ(tray_runtime(app).shows(), 0u);
    EXPECT_FALSE(tray_runtime(app).placement());
    EXPECT_FALSE(tray_runtime(app).region_pending().load());
}

// In lightweight mode a hidden panel gives its window back; a pending show or a visible panel
// keeps it, and the next click builds a new one.
TEST_F(TrayPanelWindow, LightweightModeReleasesOnlyAHiddenPanel) {
    with_icon_and_windows();
    tray_runtime(app).set_lightweight(true);
    toggle_tray_panel_at_icon(app, 10, 10, 1, 1);
    release_tray_panel_in_lightweight(app); // the show is still pending its layout
    EXPECT_TRUE(windows->exists("tray-panel"));
    apply_tray_panel_layout(app, {1, 300, 300, 0, 0, {{0, 0, 10, 10}}, {}});
    release_tray_panel_in_lightweight(app); // shown
    EXPECT_TRUE(windows->exists("tray-panel"));
    toggle_tray_panel_at_icon(app, 10, 10, 1, 1); // the second click hides it
    EXPECT_FALSE(windows->exists("tray-panel"));
    toggle_tray_panel_at_icon(app, 10, 10, 1, 1);
    EXPECT_EQ(windows->panels_created, 2);
    EXPECT_EQ(events.payloads_of("tray-panel-show").size(), 2u);
    EXPECT_EQ(events.payloads_of("tray-panel-show")[1]["seq"], 2);
}

// The release runs after the hide that asked for it, on the windows' thread: never inside the
// panel's own focus-loss event, and not at all once a new show is on its way or the mode ended.
TEST_F(TrayPanelWindow, LightweightReleaseWaitsForTheWindowsThreadAndLooksAgain) {
    with_icon_and_windows();
    tray_runtime(app).set_lightweight(true);
    windows->defer_ui = true;
    toggle_tray_panel_at_icon(app, 10, 10, 1, 1);
    apply_tray_panel_layout(app, {1, 300, 300, 0, 0, {{0, 0, 10, 10}}, {}});

    tray_panel_focus_lost(app);
    EXPECT_TRUE(windows->exists("tray-panel")); // not from inside the event
    windows->run_later_steps();
    EXPECT_FALSE(windows->exists("tray-panel"));
    (void)tray_runtime(app).take_hidden_at(); // the next click comes well after the focus loss

    // Hidden again, then shown before the loop came round: the pending show keeps the window.
    toggle_tray_panel_at_icon(app, 10, 10, 1, 1);
    apply_tray_panel_layout(app, {2, 300, 300, 0, 0, {{0, 0, 10, 10}}, {}});
    EXPECT_EQ(windows->is_visible("tray-panel"), true);
    hide_tray_panel(app);
    toggle_tray_panel_at_icon(app, 10, 10, 1, 1);
    ASSERT_EQ(tray_runtime(app).shows(), 3u);
    windows->run_later_steps();
    EXPECT_TRUE(windows->exists("tray-panel"));

    // Hidden, then the mode left before the loop came round: kept as well.
    apply_tray_panel_layout(app, {3, 300, 300, 0, 0, {{0, 0, 10, 10}}, {}});
    EXPECT_EQ(windows->is_visible("tray-panel"), true);
    hide_tray_panel(app);
    tray_runtime(app).set_lightweight(false);
    windows->run_later_steps();
    EXPECT_TRUE(windows->exists("tray-panel"));
    EXPECT_EQ(windows->panels_created, 2);
}

// The throttle's rule on a clock of the test's own: a change within the interval of the last
// emission is emitted once the interval is over, and later ones meanwhile ride along with it.
TEST(TrayPanelChangeThrottle, ABurstWithinTheIntervalBecomesOneLaterEmission) {
    using namespace std::chrono_literals;
    using Kind = TrayRuntime::ThrottleDecision::Kind;
    TrayRuntime runtime;
    const auto t0 = TrayRuntime::Clock::now();
    EXPECT_EQ(runtime.throttle_change(t0).kind, Kind::EmitNow);
    const auto later = runtime.throttle_change(t0 + 50ms);
    EXPECT_EQ(later.kind, Kind::EmitLater);
    EXPECT_EQ(later.delay, 200ms);
    EXPECT_EQ(runtime.throttle_change(t0 + 100ms).kind, Kind::Absorbed);
    EXPECT_EQ(runtime.throttle_change(t0 + 400ms).kind, Kind::Absorbed) << "still pending, however late";
    runtime.finish_delayed_emission(t0 + 450ms);
    // The interval counts from the delayed emission, not from the change that asked for it.
    const auto next = runtime.throttle_change(t0 + 600ms);
    EXPECT_EQ(next.kind, Kind::EmitLater);
    EXPECT_EQ(next.delay, 100ms);
    runtime.finish_delayed_emission(t0 + 700ms);
    EXPECT_EQ(runtime.throttle_change(t0 + 950ms).kind, Kind::EmitNow);
    // A clock read before the last emission waits a whole interval.
    const auto behind = runtime.throttle_change(t0 + 900ms);
    EXPECT_EQ(behind.kind, Kind::EmitLater);
    EXPECT_EQ(behind.delay, TrayRuntime::kChangeInterval);
}

TEST_F(TrayPanelWindow, ChangeNotificationsAreThrottled) {
    with_icon_and_windows();
    windows->visible["tray-panel"] = false;
    notify_tray_panel_changed(app);
    EXPECT_EQ(events.payloads_of("tray-panel-changed").size(), 1u) << "the first change is emitted at once";
    // The last emission stamped ahead of the clock: the next changes fall within the interval
    // however slowly this test runs.
    tray_runtime(app).finish_delayed_emission(TrayRuntime::Clock::now() + std::chrono::hours(1));
    notify_tray_panel_changed(app);
    notify_tray_panel_changed(app);
    EXPECT_EQ(events.payloads_of("tray-panel-changed").size(), 1u);
    ASSERT_TRUE(eventually([&] { return events.payloads_of("tray-panel-changed").size() >= 2; }));
    EXPECT_EQ(events.payloads_of("tray-panel-changed").size(), 2u);
}

TEST_F(TrayPanelWindow, StateCardsMirrorTheMenu) {
    edit_settings([](settings::AppSettings& s) {
        s.language = "en";
        s.current_provider_codex = "a";
        settings::VisibleApps v;
        v.gemini = false;
        s.visible_apps = v;
    });
    add(AppType::Codex, "a", "OpenAI", [](Provider& p) {
        p.icon = "openai";
        p.meta = ProviderMeta{};
        UsageScript script;
        script.enabled = true;
        p.meta->usage_script = script;
    });
    add(AppType::Codex, "b", "Plain");
    state->usage_cache->store_provider_usage(AppType::Codex, "a",
                                             quvix::UsageQueryResult::rows({{"Plan", {}, true, {}, {}, {}, 12.5, "USD"},
                                                                            {"Old", {}, false, {}, {}, {}, {}, {}}}));
    tray_runtime(app).update_tray_state_registry(AppType::Gemini, "offline");
    tray_runtime(app).update_tray_state_registry(AppType::Codex, "busy");
    // A notice past its two minutes is no longer shown.
    tray_runtime(app).record_tray_action_time({TrayNoticeKind::Switched, AppType::Codex, "Plain"},
                                              TrayRuntime::Clock::now() - std::chrono::seconds(121));
    auto built = build_tray_panel_state(app, *state);
    ASSERT_TRUE(built) << built.error().display();
    const Json s = core::codec::Codec<TrayPanelState>::write(*built);
    // Every pending problem, in the order the registry took them (not the apps' order), also that
    // of an app the tray hides.
    EXPECT_EQ(s["problems"],
              (Json::array({{{"id", "nav:app:gemini:failed"}, {"text", "Gemini CLI didn't switch: offline"}},
                            {{"id", "nav:app:codex:failed"}, {"text", "Codex didn't switch: busy"}}})));
    EXPECT_TRUE(s["feedback"].is_null());
    EXPECT_EQ(s["lightweight"], false);
    ASSERT_EQ(s["apps"].size(), 4u);
    const Json& claude = s["apps"][0];
    EXPECT_EQ(claude["addId"], "nav:add:claude");
    EXPECT_TRUE(claude["current"].is_null());
    const Json& codex = s["apps"][2];
    EXPECT_EQ(codex["current"], "OpenAI");
    EXPECT_EQ(codex["header"], "Direct");
    EXPECT_EQ(codex["attention"], "needs attention");
    EXPECT_TRUE(claude["attention"].is_null());
    EXPECT_TRUE(codex["addId"].is_null());
    EXPECT_EQ(codex["quota"]["lines"][0], (Json{{"text", "Balance 12.50 USD"},
                                                {"left", nullptr},
                                                {"warn", false},
                                                {"resetsAt", nullptr},
                                                {"emphasis", "12.50 USD"}}));
    EXPECT_EQ(codex["quota"]["lines"][1]["left"], 0.0);
    EXPECT_EQ(codex["quota"]["lines"][1]["warn"], true);
    ASSERT_GE(codex["rows"].size(), 3u);
    EXPECT_EQ(codex["rows"][0]["kind"], "provider");
    EXPECT_EQ(codex["rows"][0]["provider"]["icon"], "openai");
    EXPECT_FALSE(codex["rows"][0]["provider"]["quota"].is_null());
    EXPECT_EQ(codex["rows"][1]["kind"], "provider");
    EXPECT_TRUE(codex["rows"][1]["provider"]["quota"].is_null());
    EXPECT_EQ(codex["rows"].back()["kind"], "item");

    tray_runtime(app).record_tray_action_time({TrayNoticeKind::Switched, AppType::Codex, "Plain"});
    auto noticed = build_tray_panel_state(app, *state);
    ASSERT_TRUE(noticed) << noticed.error().display();
    EXPECT_EQ(noticed->feedback, "Codex switched to Plain. Restart Codex to apply");
}

// The panel lists the saved projects of a project app only while "Show project switcher" is
// on, as the menu does.
TEST_F(TrayPanelWindow, ProjectsFollowTheProjectSwitcherSetting) {
    add(AppType::Codex, "a", "A");
    ASSERT_TRUE(database::dao::upsert_profile_row(*state->db, {"p1", "Work", "{}", 1, 1, 1}));
    auto profile_rows = [&] {
        auto built = build_tray_panel_state(app, *state);
        EXPECT_TRUE(built) << built.error().display();
        std::size_t n = 0;
        const Json written = core::codec::Codec<TrayPanelState>::write(*built);
        for (const auto& entry : written["apps"])
            for (const auto& row : entry["rows"])
                if (row.value("id", "").starts_with("profile_")) ++n;
        return n;
    };
    edit_settings([](settings::AppSettings& s) { s.show_profile_switcher = true; });
    EXPECT_GT(profile_rows(), 0u);
    edit_settings([](settings::AppSettings& s) { s.show_profile_switcher = false; });
    EXPECT_EQ(profile_rows(), 0u);
}

TEST_F(TrayPanelWindow, AccountQuotasResetCreditsAndAccountLabels) {
    auto cache = std::make_shared<test_support::FakeTrayQuotaCache>();
    app.manage<TrayQuotaCache>(cache);
    const std::string account = "0123456789abcdef0123456789abcdef";
    std::filesystem::create_directories(home.data_dir());
    {
        std::ofstream store(home.data_dir() / "claude_accounts.json");
        store << R"({"version":1,"accounts":{")" << account
              << R"(":{"localId":"x","email":"me@example.com","addedAt":1},"fedcba":{"localId":"y","addedAt":2}}})";
    }
    edit_settings([](settings::AppSettings& s) {
        s.language = "en";
        s.current_provider_codex = "c1";
        s.current_provider_claude = "k1";
    });
    auto bind = [](std::string auth, std::string id, std::optional<std::string> type = {}) {
        return [auth, id, type](Provider& p) {
            p.category = "official";
            p.meta = ProviderMeta{};
            p.meta->providerType = type;
            p.meta->authBinding = AuthBinding{AuthBindingSource::ManagedAccount, auth, id};
            // A Codex login card keeps its login under `auth`.
            if (auth == "codex_oauth") p.settingsConfig = Json{{"auth", Json::object()}};
        };
    };
    add(AppType::Codex, "c1", "ChatGPT", bind("codex_oauth", "acc-9", "codex_oauth"));
    add(AppType::Claude, "k1", "Claude", bind("claude_official", account));
    add(AppType::Claude, "k2", "Claude", bind("claude_official", "fedcba"));
    cache->codex_accounts["acc-9"] = test_support::cached_quota({{"five_hour", 85}}, 2);
    cache->claude_accounts[account] = test_support::failed_quota("refresh_pending", 4);
    cache->subscriptions[AppType::Claude] = test_support::cached_quota({{"five_hour", 1}});

    auto built = build_tray_panel_state(app, *state);
    ASSERT_TRUE(built) << built.error().display();
    const Json s = core::codec::Codec<TrayPanelState>::write(*built);
    const Json& claude = s["apps"][0];
    const Json& codex = s["apps"][2];
    EXPECT_EQ(codex["quota"], (Json{{"lines", Json::array({{{"text", "5-hour 15% left"},
                                                            {"left", 15.0},
                                                            {"warn", true},
                                                            {"resetsAt", nullptr},
                                                            {"emphasis", nullptr}}})},
                                    {"note", nullptr},
                                    {"resetCredits", 2}}));
    EXPECT_EQ(codex["rows"][0]["provider"]["quota"]["resetCredits"], 2);
    // The Claude account's quota replaces the tool's subscription answer, which is dropped.
    EXPECT_EQ(claude["quota"], (Json{{"lines", Json::array()},
                                     {"note", "Quota unavailable: token refresh pending"},
                                     {"resetCredits", nullptr}}));
    EXPECT_EQ(cache->removed, (std::vector<std::string>{"subscription claude"}));
    // Rows bound to saved accounts are told apart by the accounts' labels.
    EXPECT_EQ(claude["rows"][0]["provider"]["hint"], "me@example.com");
    EXPECT_EQ(claude["rows"][0]["text"], "Claude · me@example.com");
    EXPECT_EQ(claude["rows"][1]["text"], "Claude · Claude (fedcba)");
}

TEST_F(TrayPanelWindow, CardsLeaveOutTheGroupsTheMenuLeavesOut) {
    auto group = [](std::string name) {
        return [name](Provider& p) {
            p.meta = ProviderMeta{};
            p.meta->providerType = "quvix_group";
            p.meta->quvixGroupName = name;
        };
    };
    add(AppType::Claude, "main", "A main", group("Main"));
    add(AppType::Claude, "pool", "B pool", group("Codex pool"));
    add(AppType::Claude, "art", "C art", group("生图"));
    auto built = build_tray_panel_state(app, *state);
    ASSERT_TRUE(built) << built.error().display();
    std::vector<std::string> ids;
    for (const auto& row : built->apps[0].rows)
        if (row.kind == "provider") ids.push_back(row.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"prov:claude:main"}));
}

// The page reads these records by key order and null for absent values.
TEST(TrayPanelRecords, KeysInTableOrderAbsentValuesNull) {
    using core::codec::Codec;
    EXPECT_EQ(Codec<TrayPanelState>::write(TrayPanelState{}).dump(),
              R"({"problems":[],"feedback":null,"apps":[],"lightweight":false,"quitHint":null})");
    TrayPanelApp card{.app = "codex", .name = "Codex", .mode = "Direct", .modeKind = "direct", .addText = "Add"};
    card.rows.push_back(
        {.kind = "provider", .id = "prov:codex:a", .text = "A", .provider = TrayPanelProvider{.name = "A"}});
    EXPECT_EQ(Codec<TrayPanelApp>::write(card).dump(),
              R"({"app":"codex","name":"Codex","current":null,"mode":"Direct","modeKind":"direct","header":null,)"
              R"("attention":null,"quota":null,"addId":null,"addText":"Add","rows":[{"kind":"provider",)"
              R"("id":"prov:codex:a","text":"A","enabled":false,"checked":false,"provider":{"name":"A","hint":null,)"
              R"("icon":null,"iconColor":null,"quota":null}}]})");
    // A balance line has no percentage: written as null, whatever the line's remainder.
    const auto en = tray_texts_of("en", false);
    const auto quota =
        build_tray_panel_quota(en, TrayQuota::of_lines({{"Balance 4.00 USD", {}, INFINITY, {}, "4.00 USD"}}), 3);
    EXPECT_EQ(Codec<TrayPanelQuota>::write(quota).dump(),
              R"({"lines":[{"text":"Balance 4.00 USD","left":null,"warn":false,"resetsAt":null,)"
              R"("emphasis":"4.00 USD"}],"note":null,"resetCredits":3})");
    // A share is clamped into 0 … 100 and low below 20; a share that is no number shows none.
    const auto windows = build_tray_panel_quota(
        en, TrayQuota::of_lines({{"over", {}, 150}, {"low", {}, 12.5}, {"unknown", {}, NAN}}), std::nullopt);
    ASSERT_EQ(windows.lines.size(), 3u);
    EXPECT_EQ(windows.lines[0].left, 100.0);
    EXPECT_FALSE(windows.lines[0].warn);
    EXPECT_EQ(windows.lines[1].left, 12.5);
    EXPECT_TRUE(windows.lines[1].warn);
    EXPECT_FALSE(windows.lines[2].left);
    EXPECT_FALSE(windows.lines[2].warn);
}

TEST(TrayPanelRowsMapping, HeadingsProfilesAndUnknownProviders) {
    std::vector<TrayMenuItem> items{
        {TrayMenuItem::Kind::Item, "info:codex:header", "First", false, false, {}, {}},
        {TrayMenuItem::Kind::Check, "prov:codex:known", "Known", true, true, {}, {}},
        {TrayMenuItem::Kind::Check, "prov:codex:gone", "Gone", false, false, {}, {}},
        // A provider stored with the empty id is still a provider row.
        {TrayMenuItem::Kind::Check, "prov:codex:", "Blank", true, false, {}, {}},
        {TrayMenuItem::Kind::Item, "nav:needs:codex:", "Needs", true, false, {}, {}},
        {TrayMenuItem::Kind::Separator, {}, {}, false, false, {}, {}},
        {TrayMenuItem::Kind::Check, "profile_", "P", true, false, {}, {}},
        {TrayMenuItem::Kind::Item, "profilex", "Q", true, false, {}, {}},
        {TrayMenuItem::Kind::Item, "info:codex:header", "Second", false, false, {}, {}},
    };
    auto rows = tray_panel_row(AppType::Codex, items, [](const std::string& id) -> std::optional<TrayPanelProvider> {
        if (id == "known" || id.empty()) return TrayPanelProvider{.name = id.empty() ? "Blank" : "Known"};
        return std::nullopt;
    });
    EXPECT_EQ(rows.header, "Second");
    std::vector<std::string> kinds;
    for (const auto& r : rows.rows) kinds.push_back(r.kind);
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"provider", "label", "provider", "provider", "separator", "check", "item"}));
    ASSERT_TRUE(rows.rows[3].provider);
    EXPECT_EQ(rows.rows[3].provider->name, "Blank");
    EXPECT_EQ(core::codec::Codec<TrayPanelRow>::write(rows.rows[4]), (Json{{"kind", "separator"},
                                                                           {"id", ""},
                                                                           {"text", ""},
                                                                           {"enabled", false},
                                                                           {"checked", false},
                                                                           {"provider", nullptr}}));
}

} // namespace
} // namespace quvix::services::tray
