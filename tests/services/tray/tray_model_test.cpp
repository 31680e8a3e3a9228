/*
 * Builds the tray menu from providers, settings, cached quotas and reported problems, and checks
 * the resulting ids, texts and check marks. Fixture tests prepare that data through the
 * application, the database state and the tray runtime, then call menu(), which makes a new model
 * each time, so a change shows only in a list built after it. The plain tests further down call
 * the helpers for labels, details, problem texts, group filtering and the icon's problem dot
 * directly, mostly at their limits. Tests that need an icon call with_icon_and_windows first; the
 * others run without one.
 */
#include "services/tray/tray_model.h"

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/usage_cache.h"
#include "database/dao/prompts.h"
#include "live/live_engine.h"
#include "services/tray/tray_fixture.h"
#include "services/tray/tray_runtime.h"
#include "settings/accessors.h"
#include "support/log_capture.h"

namespace quvix::services::tray {
namespace {

using test_support::TrayTest;

// Separators are written as "---" so that their places can be compared too. Submenus count as one
// id here; their rows need a call of their own on the submenu's items.
std::vector<std::string> ids_of(const std::vector<TrayMenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.kind == TrayMenuItem::Kind::Separator ? "---" : i.id);
    return out;
}

// Searches depth first and returns the first match, so a submenu's rows are looked at before the
// entry that follows it. The pointer leads into the given list: a result from find_item(menu(),
// id) is valid only until the end of that full expression, and longer use needs the list kept in a
// variable.
const TrayMenuItem* find_item(const std::vector<TrayMenuItem>& items, std::string_view id) {
    for (const auto& i : items) {
        if (i.id == id) return &i;
        if (auto* inner = find_item(i.items, id)) return inner;
    }
    return nullptr;
}

class TrayMenu : public TrayTest {
  protected:
    // A failed build is reported as a test failure and turned into an empty list, so that the
    // caller gets a value either way.
    std::vector<TrayMenuItem> menu() {
        auto items = build_tray_menu(app, *state);
        EXPECT_TRUE(items) << items.error().display();
        return items ? *items : std::vector<TrayMenuItem>{};
    }
    void SetUp() override {
        TrayTest::SetUp();
        // The expected texts are English literals, so the language is fixed before any menu is
        // built.
        edit_settings([](settings::AppSettings& s) { s.language = "en"; });
    }
};

TEST_F(TrayMenu, LayoutFromProblemsToQuit) {
    add(AppType::Codex, "a", "Alpha");
    tray_runtime(app).update_tray_state_registry(AppType::Gemini, "g");
    tray_runtime(app).update_tray_state_registry(AppType::Codex, "c1");
    tray_runtime(app).update_tray_state_registry(AppType::Claude, "x");
    tray_runtime(app).update_tray_state_registry(AppType::Codex, "c2"); // moves Codex to the end
    auto items = menu();
    // Three apps have a problem, in the order Gemini, Claude, Codex. The first two get rows of
    // their own and the remaining one is counted in the nav:main row, hence "1 more issues". Codex
    // has a provider and becomes a submenu, while apps without one offer an add entry in its
    // place.
    EXPECT_EQ(ids_of(items), (std::vector<std::string>{
                                 "nav:app:gemini:failed", "nav:app:claude:failed", "nav:main", "---", "show_main",
                                 "---", "nav:add:claude", "nav:add:claude-desktop", "submenu_codex", "nav:add:gemini",
                                 "nav:add:grokbuild", "---", "lightweight_mode", "---", "open_website", "quit"}));
    EXPECT_EQ(items[2].text, "1 more issues — open QuvixHub to see them");
    EXPECT_EQ(items[6].text, "Claude Code · Add provider…");
    EXPECT_EQ(items[8].text, "Codex · needs attention");
    // The second Codex report replaced the first instead of joining it: the reason is c2, and c1
    // is gone.
    EXPECT_EQ(tray_runtime(app).problems().back(), (TrayProblem{"c2", AppType::Codex}));
}

TEST_F(TrayMenu, HiddenAppsLeaveOnlyTheFixedEntries) {
    edit_settings([](settings::AppSettings& s) {
        settings::VisibleApps none;
        // With no app left, the app section goes together with one of its two separators, so
        // show_main and lightweight_mode are parted by a single line.
        none.claude = none.claude_desktop = none.codex = none.gemini = none.grokbuild = false;
        s.visible_apps = none;
    });
    EXPECT_EQ(ids_of(menu()),
              (std::vector<std::string>{"show_main", "---", "lightweight_mode", "---", "open_website", "quit"}));
}

TEST_F(TrayMenu, SubmenuRowsLabelsChecksAndRefusedProviders) {
    edit_settings([](settings::AppSettings& s) { s.current_provider_claude = "b"; });
    add(AppType::Claude, "a", "Relay", [](Provider& p) {
        p.sortIndex = 2;
        p.notes = "  fast line \r\nsecond";
    });
    add(AppType::Claude, "b", "Relay", [](Provider& p) { p.sortIndex = 1; });
    add(AppType::Claude, "c", "Chat bridge", [](Provider& p) {
        p.createdAt = 5;
        p.meta = ProviderMeta{};
        p.meta->apiFormat = "openai_chat";
        p.websiteUrl = "https://bridge.example.com/path?q=1";
    });
    add(AppType::Claude, "d", "Zed", [](Provider& p) { p.createdAt = 1; });
    add(AppType::Claude, "e", "Beta"); // neither key: after the dated ones? no: before them, by name
    add(AppType::Claude, "f", "alpha");
    auto items = menu();
    const auto* sub = find_item(items, "submenu_claude");
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->text, "Claude Code · Relay");
    // Rows with a sortIndex lead in rising order (b 1, a 2). Undated rows follow by name, compared
    // with case, so "Beta" precedes "alpha". Dated rows close the list by createdAt (d 1, c 5).
    EXPECT_EQ(ids_of(sub->items),
              (std::vector<std::string>{"info:claude:header", "prov:claude:b", "prov:claude:a", "prov:claude:e",
                                        "prov:claude:f", "prov:claude:d", "prov:claude:c", "---", "nav:app:claude"}));
    // Two rows are named Relay. This one has neither notes nor a website, so its place among them
    // tells it apart; the other shows the first line of its notes, trimmed of blanks and the
    // carriage return.
    EXPECT_EQ(sub->items[1].text, "Relay #1");
    EXPECT_TRUE(sub->items[1].checked);
    EXPECT_EQ(sub->items[2].text, "Relay · fast line");
    EXPECT_FALSE(sub->items[2].checked);
    // Index 6 is provider c: the header is 0 and the providers b, a, e, f, d, c follow. It stays
    // listed but cannot be clicked.
    EXPECT_FALSE(sub->items[6].enabled) << "openai_chat cannot be switched from the tray";
    EXPECT_EQ(sub->items.back().text, "Open Claude Code page");
}

// A provider of the maker's service group named `group` (the provider's own name differs).
std::function<void(Provider&)> as_group(std::string group, std::optional<std::string> platform = {}) {
    // The returned function owns both strings, so it can be kept and called after as_group has
    // returned. It copies them into the provider, which leaves it usable for more than one call.
    return [group = std::move(group), platform = std::move(platform)](Provider& p) {
        // The optional must hold a value before the fields below are written through it; any
        // earlier meta is replaced.
        p.meta = ProviderMeta{};
        p.meta->providerType = "quvix_group";
        p.meta->quvixGroupId = 7;
        p.meta->quvixGroupName = group;
        p.meta->quvixPlatform = platform;
    };
}

TEST_F(TrayMenu, SectionsOfferOnlyTheGroupsTheClientCanUse) {
    // Both apps get the same five providers, so a difference between their submenus can come only
    // from the filter. An image group, recognized by name in any case, and a group on the video
    // platform drop out for both, while "Codex pool" drops out for Claude alone. The provider
    // without a group stays.
    for (AppType app_type : {AppType::Claude, AppType::Codex}) {
        add(app_type, "own", "Own relay");
        add(app_type, "main", "Quvix · Main", as_group("Main"));
        add(app_type, "pool", "Quvix · Pool", as_group("Codex pool"));
        add(app_type, "art", "Quvix · Art", as_group("Fast IMAGE lane"));
        add(app_type, "clips", "Quvix · Clips", as_group("Plain", "video"));
    }
    auto items = menu();
    const auto* claude = find_item(items, "submenu_claude");
    const auto* codex = find_item(items, "submenu_codex");
    ASSERT_TRUE(claude && codex);
    EXPECT_EQ(ids_of(claude->items), (std::vector<std::string>{"info:claude:header", "prov:claude:own",
                                                               "prov:claude:main", "---", "nav:app:claude"}));
    EXPECT_EQ(ids_of(codex->items), (std::vector<std::string>{"info:codex:header", "prov:codex:own", "prov:codex:main",
                                                              "prov:codex:pool", "---", "nav:app:codex"}));
}

TEST_F(TrayMenu, ProjectsShownOnlyForTheThreeProjectApps) {
    edit_settings([](settings::AppSettings& s) { s.show_profile_switcher = true; });
    add(AppType::Codex, "a", "A");
    // Gemini needs a provider to have a submenu at all; otherwise the later check for missing
    // project rows would prove nothing about projects.
    add(AppType::Gemini, "g", "G");
    // No project yet: no section anywhere.
    EXPECT_FALSE(find_item(menu(), "profile_none_codex"));
    ASSERT_TRUE(database::dao::upsert_profile_row(*state->db, {"p1", "Work", "{}", 1, 1, 1}));
    // With p1 current for Codex, the check mark sits on its row and not on the "none" row.
    ASSERT_TRUE(database::dao::write_current_profile_id(*state->db, "codex", std::string("p1")));
    auto items = menu();
    ASSERT_TRUE(find_item(items, "profile_none_codex"));
    EXPECT_FALSE(find_item(items, "profile_none_codex")->checked);
    EXPECT_TRUE(find_item(items, "profile_codex_p1")->checked);
    EXPECT_FALSE(find_item(items, "profile_none_gemini"));
    // The project stays stored and current; the setting alone takes the section away.
    edit_settings([](settings::AppSettings& s) { s.show_profile_switcher = false; });
    EXPECT_FALSE(find_item(menu(), "profile_none_codex"));
}

TEST_F(TrayMenu, QuotaLinesRetitleTheSubmenu) {
    edit_settings([](settings::AppSettings& s) { s.current_provider_codex = "a"; });
    add(AppType::Codex, "a", "OpenAI", [](Provider& p) {
        p.meta = ProviderMeta{};
        // The enabled script is what makes the tray read the stored usage of this provider. A
        // provider without one has its cached answer dropped, as
        // RetitlingWithoutAnIconStillDropsAnswersNoSourceReads shows.
        UsageScript script;
        script.enabled = true;
        p.meta->usage_script = script;
    });
    using quvix::UsageQueryResult;
    state->usage_cache->store_provider_usage(AppType::Codex, "a",
                                             UsageQueryResult::rows({{"five_hour", {}, {}, {}, 100, 28, {}, {}},
                                                                     {"weekly_limit", {}, {}, {}, 100, 88, {}, {}}}));
    // The list is kept in a variable because sub points into it.
    const auto items = menu();
    auto sub = find_item(items, "submenu_codex");
    ASSERT_TRUE(sub);
    // The rows give a total of 100 with 28 and 88 used, so 72 and 12 percent are left; the 12 is
    // low enough to add "almost out".
    EXPECT_EQ(sub->text, "Codex · OpenAI · 5-hour 72% left · Weekly 12% left · almost out");
    state->usage_cache->store_provider_usage(AppType::Codex, "a",
                                             UsageQueryResult::rows({{"weekly_limit", {}, {}, {}, 100, 100, {}, {}}}));
    const auto again = menu();
    // The new result replaces the old one whole, so the 5-hour part is gone. With 100 of 100 used,
    // the text says "used up" instead of giving a percentage.
    EXPECT_EQ(find_item(again, "submenu_codex")->text, "Codex · OpenAI · Weekly used up");
}

// Retitling after a quota result rebuilds the model even where there is no icon to retitle, so
// the answer of a provider that reads no quota source leaves the cache all the same.
TEST_F(TrayMenu, RetitlingWithoutAnIconStillDropsAnswersNoSourceReads) {
    edit_settings([](settings::AppSettings& s) {
        s.native_tray_menu = true;
        s.current_provider_codex = "a";
    });
    // This provider has no usage_script, so the five_hour answer stored for it below belongs to no
    // source the tray reads.
    add(AppType::Codex, "a", "Relay");
    state->usage_cache->store_provider_usage(
        AppType::Codex, "a", quvix::UsageQueryResult::rows({{"five_hour", {}, {}, {}, 100, 28, {}, {}}}));
    refresh_tray_submenu_titles(app);
    EXPECT_FALSE(state->usage_cache->provider_usage(AppType::Codex, "a"));
}

TEST_F(TrayMenu, NoticeIsShownUntilSeenOrExpired) {
    auto& rt = tray_runtime(app);
    const auto now = TrayRuntime::Clock::now();
    rt.record_tray_action_time({TrayNoticeKind::Switched, AppType::Codex, "Relay"}, now - std::chrono::seconds(119));
    auto items = menu();
    ASSERT_TRUE(find_item(items, "info:feedback"));
    EXPECT_EQ(find_item(items, "info:feedback")->text, "Codex switched to Relay. Restart Codex to apply");
    // One second later the notice is exactly 120 seconds old and already gone, so the two-minute
    // limit itself is excluded.
    EXPECT_FALSE(rt.current_tray_notice(now + std::chrono::seconds(1)));
    rt.record_tray_action_time({TrayNoticeKind::ProjectApplied, AppType::Codex, "Work"});
    // The second notice is brand new, so its absence from the menu comes from being seen and not
    // from its age.
    rt.mark_tray_notice_seen();
    EXPECT_FALSE(find_item(menu(), "info:feedback"));
}

// Clearing tells whether there was a problem; of many quota results in a row only the first
// claims the retitling, until it has run.
TEST_F(TrayMenu, AClearTellsIfAProblemWentAndRetitlesAreClaimedOnce) {
    auto& rt = tray_runtime(app);
    EXPECT_FALSE(rt.clear_tray_problem(AppType::Codex));
    rt.update_tray_state_registry(AppType::Codex, "x");
    EXPECT_TRUE(rt.clear_tray_problem(AppType::Codex));
    EXPECT_FALSE(rt.clear_tray_problem(AppType::Codex));

    EXPECT_TRUE(rt.claim_retitle());
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(rt.claim_retitle());
    rt.release_retitle();
    EXPECT_TRUE(rt.claim_retitle());
    rt.release_retitle();
}

// The older tray's keys leave one app's journal entry; the rest of it and the other apps'
// entries stay as they were, and a journal that cannot be read is the caller's error.
TEST_F(TrayMenu, LegacyTrayStateLeavesOnlyItsOwnKeys) {
    const auto journal = live::quvix_data_dir() / "live-state.json";
    test::write_text(journal, R"({"version": 1, "apps": {
        "codex": {"mode": "proxy", "attached": true, "proxy_route": "r", "contract": {"v": 1}, "stack": [1],
                  "note": "kept"},
        "gemini": {"mode": "proxy", "attached": true}
    }})");
    ASSERT_TRUE(remove_legacy_tray_state(AppType::Codex));
    ASSERT_TRUE(remove_legacy_tray_state(AppType::Claude)); // no entry: nothing to remove
    auto apps = parse_json(test::read_text(journal));
    ASSERT_TRUE(apps);
    // Of the six keys five are removed and "note" survives. The entry itself stays, and comparing
    // the dumped text for Gemini below also checks that its keys keep their order.
    EXPECT_EQ((*apps)["apps"]["codex"].dump(), R"({"note":"kept"})");
    EXPECT_EQ((*apps)["apps"]["gemini"].dump(), R"({"mode":"proxy","attached":true})");
    // Removing from an app without an entry must not leave an empty one behind.
    EXPECT_FALSE((*apps)["apps"].contains("claude"));

    std::filesystem::remove(journal);
    // A directory under the journal's name makes reading it fail. The file has to be removed
    // first, since a directory cannot be created over it.
    std::filesystem::create_directories(journal);
    EXPECT_FALSE(remove_legacy_tray_state(AppType::Codex));
}

TEST_F(TrayMenu, IconStatusRepaintsOnlyWhenTheProblemStateChanges) {
    with_icon_and_windows();
    const auto texts = tray_texts_of("en", false);
    update_tray_icon_status(app, texts, TrayProblem{"disk full", AppType::Codex});
    EXPECT_EQ(icon->tooltip, "QuvixHub · Needs attention: Codex didn't switch: disk full");
    EXPECT_EQ(icon->icons, 1);
    // The base icon is 64 bytes of value 200, so any other content means that the dot was painted
    // on it.
    EXPECT_NE(icon->icon->rgba, std::vector<std::uint8_t>(64, 200));
    // The same problem again leaves the count of icon changes at 1; clearing it below raises the
    // count to 2.
    update_tray_icon_status(app, texts, TrayProblem{"disk full", AppType::Codex});
    EXPECT_EQ(icon->icons, 1);
    update_tray_icon_status(app, texts, std::nullopt);
    EXPECT_EQ(icon->icons, 2);
    // Painting the dot overwrites pixels in place, so the unpainted pixels have to be kept apart
    // for the base icon to return unchanged.
    EXPECT_EQ(icon->icon->rgba, std::vector<std::uint8_t>(64, 200)) << "the base icon comes back";
    EXPECT_EQ(icon->tooltip, "QuvixHub");
}

// The page's rebuild answers whether a tray icon took the menu; only the icon refusing it is a
// failure, and without the native menu the answer is whether the icon exists.
TEST_F(TrayMenu, UpdateAnswersWhetherAnIconTookTheMenu) {
    // Folds the three outcomes into one string, "true", "false" or the error's text, so that each
    // can be compared in a single line.
    auto update = [&](bool native) -> std::string {
        edit_settings([native](settings::AppSettings& s) { s.native_tray_menu = native; });
        auto r = update_tray_menu(app);
        if (!r) return r.error().display();
        return *r ? "true" : "false";
    };
    EXPECT_EQ(update(true), "false");
    EXPECT_EQ(update(false), "false");

    with_icon_and_windows();
    EXPECT_EQ(update(true), "true");
    EXPECT_EQ(icon->menus, 1);
    icon->refuse_menu = true;
    EXPECT_EQ(update(true), "更新托盘菜单失败: menu refused");
    // The icon still refuses menus, yet the answer is true: without the native menu, a refusal
    // does not count.
    EXPECT_EQ(update(false), "true");

    // A menu that cannot be built is an answer of false with one error line, not a failure; with
    // the panel's menu the failure stays in the refresh's own log and the answer is the icon's.
    icon->refuse_menu = false;
    {
        // The inner block releases the database lock before update_tray_menu needs the same
        // database. Without the providers table the menu cannot be built, while the icon itself
        // would accept one again.
        auto lock = state->db->lock();
        ASSERT_TRUE(lock->conn().exec("DROP TABLE providers"));
    }
    test::TargetLogCapture log("quvix_lib");
    const int menus_before = icon->menus;
    EXPECT_EQ(update(true), "false");
    EXPECT_EQ(icon->menus, menus_before);
    // Checked before the panel-mode call below, which may log lines of its own, and fatal because
    // the next line reads the first entry.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("error 创建托盘菜单失败: 数据库错误: ")) << log.lines()[0];
    EXPECT_EQ(update(false), "true");

    // This application was given no state, which is an error to the caller, unlike the menu above
    // that merely failed to build.
    app::Application refused{events, 1, 1};
    auto without_state = update_tray_menu(refused);
    ASSERT_FALSE(without_state);
    EXPECT_EQ(without_state.error().display(), app::database_not_open().display());
}

TEST(TrayRowLabels, LongNamesAreShortenedAndRepeatedNamesTold) {
    // The character takes three bytes in UTF-8, so the name has 33 characters but 99 bytes. It
    // shows that the limit counts characters: the expected cut at 31 * 3 bytes falls between two
    // of them.
    const std::string zh33 = [] {
        std::string s;
        for (int i = 0; i < 33; ++i) s += "名";
        return s;
    }();
    auto row = [](std::string name, std::optional<std::string> detail = std::nullopt) {
        return TrayProviderRow{"id", std::move(name), std::move(detail)};
    };
    // Up to 32 characters stay whole; a longer name keeps 31 and gets an ellipsis, 32 in all. The
    // last name has 35 characters with its blanks, so the cut leaves two spaces and 29 letters.
    EXPECT_EQ(tray_row_labels({row(std::string(32, 'a')), row(std::string(33, 'b')), row(zh33),
                               row("  " + std::string(32, 'c') + "\t")}),
              (std::vector<std::string>{std::string(32, 'a'), std::string(31, 'b') + "…", zh33.substr(0, 31 * 3) + "…",
                                        "  " + std::string(29, 'c') + "…"}))
        << "a name is shortened as written, blanks included";
    // Repeats are counted by the trimmed name; a detail tells a row apart before its place does.
    const auto labels = tray_row_labels({row("Relay"), row("Other"), row(" Relay"), row("Relay", "eu")});
    EXPECT_EQ(labels[0], "Relay #1");
    EXPECT_EQ(labels[1], "Other");
    EXPECT_EQ(labels[2], " Relay #2") << "alike once trimmed, labelled as written";
    EXPECT_EQ(labels[3], "Relay · eu");
    // A row told apart by its detail still takes its place among the rows of that name.
    EXPECT_EQ(tray_row_labels({row("Relay", "eu"), row("Relay")}),
              (std::vector<std::string>{"Relay · eu", "Relay #2"}));
}

TEST(TrayRowLabels, NamesAreAlikeOnlyWhenEqualOnceTrimmed) {
    struct Case {
        const char* a;
        const char* b;
        bool alike;
    };
    // Trimming covers Unicode blanks such as the ideographic and the no-break space. Blanks inside
    // a name and the case of its letters still count, and a name of blanks only equals the empty
    // one.
    const Case cases[] = {
        {"Relay", "  Relay\t", true}, {"Relay", "\u3000Relay\u00a0", true}, {"", "   ", true},
        {"Relay", "relay", false},    {"Big relay", "Big  relay", false},   {"Relay", "Relay2", false},
    };
    for (const Case& c : cases) {
        const TrayProviderRow a{"a", c.a, std::nullopt}, b{"b", c.b, std::nullopt};
        EXPECT_EQ(same_trimmed_name(a, b), c.alike) << '"' << c.a << "\" vs \"" << c.b << '"';
        // Ties the labels to the same rule: the second row gets its place number exactly when the
        // two names are alike.
        EXPECT_EQ(tray_row_labels({a, b})[1].ends_with(" #2"), c.alike) << c.a;
    }
}

TEST(TrayProviderDetail, TheWebsiteHostWithOrWithoutAScheme) {
    Provider p;
    p.id = "x";
    p.name = "X";
    // The host ends at the first slash or number sign, and a missing scheme makes no difference.
    for (const char* url : {"https://bridge.example.com/path?q=1", "bridge.example.com/path", "bridge.example.com#x"}) {
        p.websiteUrl = url;
        EXPECT_EQ(build_tray_provider_row(AppType::Codex, p, {}).detail, "bridge.example.com") << url;
    }
    // Notes whose first line is empty give no detail, so the host of the URL left over from the
    // loop is still used.
    p.notes = "\n";
    EXPECT_EQ(build_tray_provider_row(AppType::Codex, p, {}).detail, "bridge.example.com"); // an empty first line
}

TEST(TrayProblemText, AReasonOverSixtyCharactersIsShortened) {
    TrayTexts texts;
    // A template set by the test keeps the expected texts independent of any language table.
    texts.problemFailed = "{app} failed: {reason}";
    EXPECT_EQ(tray_problem_text(texts, {"bad", AppType::Codex}), "Codex failed: bad");
    // Sixty characters fit as they are; of 61 the first 59 are kept and the ellipsis makes the
    // sixtieth.
    EXPECT_EQ(tray_problem_text(texts, {std::string(60, 'g'), AppType::Codex}),
              "Codex failed: " + std::string(60, 'g'));
    EXPECT_EQ(tray_problem_text(texts, {std::string(61, 'r'), AppType::Codex}),
              "Codex failed: " + std::string(59, 'r') + "…");
}

TEST(TrayGroupProviders, MediaGroupsAndCodexGroupsForClaudeAreLeftOut) {
    auto group = [](std::string id, std::string name, std::optional<std::string> platform = {},
                    std::optional<std::string> type = "quvix_group") {
        Provider p;
        // Copied, not moved, because id itself is moved into the returned pair at the end.
        p.id = id;
        p.name = std::move(name);
        p.meta = ProviderMeta{};
        p.meta->providerType = std::move(type);
        p.meta->quvixPlatform = std::move(platform);
        return std::make_pair(std::move(id), std::move(p));
    };
    // Image names match in any case (a) and in Chinese (g), but the platform must be exactly
    // "video": d is dropped while e with "Video" stays. Provider f has no group type, so it is not
    // part of this list.
    std::vector<std::pair<std::string, Provider>> all{
        group("a", "Fast IMAGE lane"), group("b", "Main"),           group("c", "Codex pool"),
        group("d", "Plain", "video"),  group("e", "Plain", "Video"), group("f", "Other", {}, std::nullopt),
        group("g", "生图专线"),
    };
    auto ids = [](const auto& list) {
        std::vector<std::string> out;
        for (const auto& [id, p] : list) out.push_back(id);
        return out;
    };
    EXPECT_EQ(ids(tray_group_providers(AppType::Codex, all)), (std::vector<std::string>{"b", "c", "e"}));
    // Claude loses c as well, because its name marks it as a Codex group.
    EXPECT_EQ(ids(tray_group_providers(AppType::Claude, all)), (std::vector<std::string>{"b", "e"}));
}

TEST(TrayProblemDot, OrangeDiscInsideATransparentRingInTheCorner) {
    // The image starts fully white and opaque, so changes to colour or alpha stand out in the
    // checks below.
    TrayIconImage image{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 255)};
    paint_tray_problem_dot(image);
    // Pixels are stored row by row with four bytes each, so index 0 is red and index 3 is alpha.
    auto px = [&](int x, int y) { return &image.rgba[(static_cast<std::size_t>(y) * 32 + x) * 4]; };
    // Centre (25.28, 25.28): inner radius 5.3, outer 6.72.
    EXPECT_EQ(px(25, 25)[0], 247);
    EXPECT_EQ(px(25, 25)[3], 255);
    // Distances are taken from the middle of a pixel: (30.5, 28.5) is 5.22 and 3.22 off the
    // centre, about 6.13 away, which lies between the two radii.
    EXPECT_EQ(px(30, 28)[3], 0) << "the ring between dot and icon is clear";
    EXPECT_EQ(px(10, 10)[3], 255);
    EXPECT_EQ(px(17, 25)[3], 255) << "7.78 from the centre keeps its value";
    // A 32 by 32 image needs 4096 bytes. A buffer that does not match its stated size must be left
    // untouched, since painting would write beyond its end.
    TrayIconImage wrong{32, 32, std::vector<std::uint8_t>(10, 1)};
    paint_tray_problem_dot(wrong);
    EXPECT_EQ(wrong.rgba, std::vector<std::uint8_t>(10, 1));
}

} // namespace
} // namespace quvix::services::tray
