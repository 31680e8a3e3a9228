// Group provider records: the merge keeps what the user changed on a stored provider, the
// stale check spares what is not this device's, and the current group is recorded in the
// settings and the database together or not at all.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clients/opencode/quvix_group.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "services/quvix_groups/group_client_write.h"
#include "services/quvix_groups/group_records.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::services::quvix_groups {
namespace {

namespace dao = database::dao;

// Builds the smallest record that counts as this device's group provider. The metadata is filled
// in because the tests reach through `meta->` without a check. Passing std::nullopt gives a record
// with no installation id, one of the cases of the stale check.
Provider group_provider(std::string id, std::optional<std::string> installation = "dev-1") {
    Provider p;
    p.id = std::move(id);
    p.name = "G";
    p.settingsConfig = Json::object();
    ProviderMeta meta;
    meta.providerType = "quvix_group";
    meta.quvixManagedInstallationId = std::move(installation);
    p.meta = meta;
    return p;
}

TEST(QuvixGroupRecords, MergeKeepsTheUsersPlaceIconAndOwnMetadata) {
    Provider stored = group_provider("universal-codex-quvix-group-2");
    stored.name = "Old name";
    // Zero is a real place in the list, yet a merge could mistake it for none. The fresh record
    // sets no place, so a stored 0 skipped as empty would show at the sortIndex check below.
    stored.sortIndex = 0;
    stored.icon = "star";
    stored.iconColor = "#f00";
    stored.createdAt = 42;
    stored.settingsConfig = Json{{"auth", {{"OPENAI_API_KEY", "sk-old"}}}, {"config", "model = \"mine\"\n"}};
    stored.meta->pricingModelSource = "response";
    stored.meta->limitDailyUsd = "5";
    // Present only on the stored side, like the daily limit above, but with the opposite outcome:
    // the limit survives, while the key name must vanish because managed key data follows the
    // fresh record even when that has none.
    stored.meta->quvixManagedKeyName = "old key";
    stored.meta->liveConfigManaged = false;

    Provider fresh = group_provider("universal-codex-quvix-group-2");
    fresh.name = "Codex Plus · 1.5x";
    fresh.settingsConfig = Json{{"auth", {{"OPENAI_API_KEY", "sk-new"}}},
                                {"config", "model_provider = \"custom\"\nmodel = \"gpt-5\"\n[model_providers.custom]\n"
                                           "name = \"Q\"\nbase_url = \"u\"\nwire_api = \"responses\"\n"
                                           "requires_openai_auth = true\nstream_idle_timeout_ms = 1\n"}};
    fresh.meta->liveConfigManaged = true;
    auto merged = merge_quvix_group_provider(AppType::Codex, stored, fresh);
    ASSERT_TRUE(merged) << merged.error().display();
    EXPECT_EQ(merged->name, "Codex Plus · 1.5x");
    EXPECT_EQ(merged->sortIndex, 0u);
    EXPECT_EQ(merged->icon, "star");
    EXPECT_EQ(merged->iconColor, "#f00");
    EXPECT_EQ(merged->createdAt, 42);
    EXPECT_EQ(merged->meta->pricingModelSource, "response");
    EXPECT_EQ(merged->meta->limitDailyUsd, "5");
    EXPECT_FALSE(merged->meta->quvixManagedKeyName);
    EXPECT_EQ(merged->meta->liveConfigManaged, false);
    EXPECT_NE(merged->settingsConfig["config"].get<std::string>().find("model = \"mine\""), std::string::npos);

    // The group clients' record merge: env entries joined, the user's first.
    Provider desk_stored = group_provider("quvix-opencode");
    desk_stored.settingsConfig = Json{{"options", {{"timeout", 5}, {"apiKey", "old"}}}, {"mine", true}};
    desk_stored.meta->apiFormat = "openai";
    Provider desk_fresh = group_provider("quvix-opencode");
    desk_fresh.settingsConfig = Json{{"options", {{"apiKey", "new"}}}, {"npm", "x"}};
    desk_fresh.meta->apiFormat = "anthropic";
    // Returns a plain provider, so unlike the merge above it has no error to check. `options` is
    // joined one level down: timeout 5 stays, apiKey goes from "old" to "new", and npm is added
    // after `mine`.
    const Provider joined = merge_quvix_group_provider_record(desk_fresh, &desk_stored);
    EXPECT_EQ(joined.settingsConfig.dump(), R"({"options":{"timeout":5,"apiKey":"new"},"mine":true,"npm":"x"})");
    // The fresh record has no desktop mode, so its "anthropic" does not replace the stored
    // "openai". RecordMergeEdges sets a mode on the fresh side and expects the fresh format
    // instead.
    EXPECT_EQ(joined.meta->apiFormat, "openai");
}

// The record merge of the group clients: settings that are not objects on either side are the
// fresh ones whole; the desktop keys follow only a fresh desktop mode; the group's key id is
// cleared when the fresh record has none; the place in the list stays.
TEST(QuvixGroupRecords, RecordMergeEdges) {
    Provider stored = group_provider("quvix-claude-desktop");
    stored.createdAt = 7;
    stored.sortIndex = 3;
    stored.meta->quvixManagedKeyId = "k-old";
    stored.meta->apiFormat = "anthropic";
    stored.meta->claudeDesktopMode = ClaudeDesktopMode::Direct;
    stored.meta->claudeDesktopModelRoutes = {{"old", {"m-old", std::nullopt, std::nullopt}}};
    stored.meta->limitDailyUsd = "9";
    Provider fresh = group_provider("quvix-claude-desktop");
    fresh.meta->apiFormat = "openai";
    fresh.meta->claudeDesktopMode = ClaudeDesktopMode::Proxy;
    fresh.meta->claudeDesktopModelRoutes = {{"new", {"m-new", std::nullopt, std::nullopt}}};

    // In the first two rows one side is not an object, so nothing is joined. In the third both
    // are: A goes from "0" to "1" in its old position after MINE, B is appended, and `hand` stays.
    const struct {
        Json stored_settings, fresh_settings, merged;
    } settings[] = {
        {"text", Json{{"env", {{"A", "1"}}}}, Json{{"env", {{"A", "1"}}}}},
        {Json{{"env", {{"A", "1"}}}}, Json::array({1}), Json::array({1})},
        {Json{{"env", {{"MINE", "x"}, {"A", "0"}}}, {"hand", true}}, Json{{"env", {{"A", "1"}, {"B", "2"}}}},
         Json{{"env", {{"MINE", "x"}, {"A", "1"}, {"B", "2"}}}, {"hand", true}}},
    };
    for (const auto& c : settings) {
        stored.settingsConfig = c.stored_settings;
        fresh.settingsConfig = c.fresh_settings;
        const Provider merged = merge_quvix_group_provider_record(fresh, &stored);
        EXPECT_EQ(merged.settingsConfig.dump(), c.merged.dump()) << c.stored_settings.dump();
        EXPECT_EQ(merged.createdAt, 7);
        EXPECT_EQ(merged.sortIndex, 3u);
        EXPECT_FALSE(merged.meta->quvixManagedKeyId);
        EXPECT_EQ(merged.meta->limitDailyUsd, "9");
        EXPECT_EQ(merged.meta->apiFormat, "openai");
        EXPECT_EQ(merged.meta->claudeDesktopMode, ClaudeDesktopMode::Proxy);
        // Routes are replaced as a whole, not joined like the settings: an "old" route left beside
        // "new" would fail this equality.
        EXPECT_EQ(merged.meta->claudeDesktopModelRoutes, fresh.meta->claudeDesktopModelRoutes);
    }
    // No stored record: the fresh one as it is.
    fresh.settingsConfig = Json{{"only", "fresh"}};
    EXPECT_EQ(core::codec::provider_codec().write(merge_quvix_group_provider_record(fresh, nullptr)),
              core::codec::provider_codec().write(fresh));
}

// The first case is stale: group type, this device's id, not in `keep`, not current, not a fixed
// entry. Each record expected to stay breaks one of these, so dropping a condition from the check
// fails its own case.
TEST(QuvixGroupRecords, OnlyThisDevicesOwnGroupProvidersAreStale) {
    const std::set<std::string> keep = {"universal-claude-quvix-group-1"};
    struct Case {
        Provider provider;
        bool stale;
    };
    Provider plain = group_provider("x");
    plain.meta->providerType = "custom";
    // The quvix- prefix alone spares nothing: quvix-opencode and quvix-kimi stay, quvix-codex
    // goes. A record without an installation id is treated like another device's.
    const Case cases[] = {
        {group_provider("universal-claude-quvix-group-9"), true},
        {group_provider("universal-claude-quvix-group-1"), false},
        {group_provider("current"), false},
        {group_provider("quvix-opencode"), false},
        {group_provider("quvix-kimi"), false},
        // Only the eight group clients' own keys name a fixed entry.
        {group_provider("quvix-codex"), true},
        {group_provider("quvix-claude_desktop"), true},
        {group_provider("universal-claude-quvix-group-9", "other-device"), false},
        {group_provider("universal-claude-quvix-group-9", std::nullopt), false},
        {plain, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_stale_quvix_group_provider(c.provider, keep, std::string("current"), "dev-1"), c.stale)
            << c.provider.id;
}

// The group's first model, and whether OpenCode's "<provider>/<model>" still names one of it.
TEST(QuvixGroupRecords, PrimaryModelAndModelReferences) {
    // For an object the first key in written order wins, "b" before "a", which needs a Json that
    // does not sort its keys. Lists may hold strings or objects with an `id`. An id that is not a
    // string, an empty container or `models` as plain text gives no primary model.
    const struct {
        const char* settings;
        std::optional<std::string> primary;
    } primaries[] = {
        {R"({"models":{"b":{},"a":{}}})", "b"},
        {R"({"models":["m1","m2"]})", "m1"},
        {R"({"models":[{"id":"o1"},{"id":"o2"}]})", "o1"},
        {R"({"models":[{"id":7}]})", std::nullopt},
        {R"({"models":[{"name":"x"}]})", std::nullopt},
        {R"({"models":{}})", std::nullopt},
        {R"({"models":[]})", std::nullopt},
        {R"({"models":"m"})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : primaries)
        EXPECT_EQ(quvix_group_primary_model(Json::parse(c.settings)), c.primary) << c.settings;

    const Json keyed = Json::parse(R"({"models":{"m1":{}}})");
    const Json listed = Json::parse(R"({"models":["s1",{"id":"o1"},{"id":3}]})");
    // The provider part must match whole: "quvix-opencodex/m1" merely starts with the right name.
    // The numeric id 3 in `listed` does not match the text "3", and a reference without a slash
    // names no model.
    const struct {
        const char* reference;
        const Json* settings;
        bool matches;
    } refs[] = {
        {"quvix-opencode/m1", &keyed, true},  {"quvix-opencode/gone", &keyed, false},
        {"other/m1", &keyed, false},          {"quvix-opencodex/m1", &keyed, false},
        {"quvix-opencode/s1", &listed, true}, {"quvix-opencode/o1", &listed, true},
        {"quvix-opencode/3", &listed, false}, {"quvix-opencode", &keyed, false},
    };
    for (const auto& c : refs)
        EXPECT_EQ(clients::opencode::provider_model_ref_matches(c.reference, "quvix-opencode", *c.settings), c.matches)
            << c.reference;
}

TEST(QuvixGroupRecords, SwitchSpacingIsThreeSeconds) {
    using namespace std::chrono;
    // A fixed time is handed in, so the test neither sleeps nor reads the clock. At 1200 ms after
    // the last switch 1800 of the 3000 ms remain; at 4 s the result is zero, not minus one second.
    const steady_clock::time_point t0(seconds(100));
    EXPECT_EQ(quvix_switch_cooldown_remaining(std::nullopt, t0), steady_clock::duration::zero());
    EXPECT_EQ(quvix_switch_cooldown_remaining(t0, t0 + milliseconds(1200)), milliseconds(1800));
    EXPECT_EQ(quvix_switch_cooldown_remaining(t0, t0 + seconds(4)), steady_clock::duration::zero());
    // A last switch that lies after now means no wait, not a very long one. Adding three seconds
    // to time_point::max() would overflow the signed count.
    EXPECT_EQ(quvix_switch_cooldown_remaining(steady_clock::time_point::max(), t0), steady_clock::duration::zero());
}

class QuvixCurrentGroup : public ::testing::Test {
  protected:
    void SetUp() override {
        // The settings accessors take no state argument and so read a store shared by the process.
        // Reloading first keeps a test from starting with the group that an earlier one made
        // current.
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        m_state = app::AppState::create(*opened);
    }
    void TearDown() override {
        // The file goes first: the other way round, the reload would read this test's group back
        // into the shared store. Removing a file that was never written is not an error.
        std::filesystem::remove(m_home.data_dir() / "settings.json");
        (void)settings::reload_settings_from_disk();
    }
    // Declared before the state and so destroyed after it: `m_state` lets go of its database
    // before the owner of the directory goes.
    test::TempHome m_home;
    app::AppState m_state;
};

TEST_F(QuvixCurrentGroup, BothPlacesNameTheNewGroup) {
    auto& db = *m_state.db;
    ASSERT_TRUE(dao::upsert_provider_row(db, "gemini", group_provider("a"), dao::ReplaceEndpoints::No));
    ASSERT_TRUE(update_local_current_quvix_group(m_state, AppType::Gemini, "a"));
    EXPECT_EQ(settings::get_current_provider_id(AppType::Gemini), "a");
    EXPECT_EQ(*dao::query_current_provider_id(db, "gemini"), "a");

    ASSERT_TRUE(dao::upsert_provider_row(db, "gemini", group_provider("b"), dao::ReplaceEndpoints::No));
    ASSERT_TRUE(update_local_current_quvix_group(m_state, AppType::Gemini, "b"));
    EXPECT_EQ(settings::get_current_provider_id(AppType::Gemini), "b");
    EXPECT_EQ(*dao::query_current_provider_id(db, "gemini"), "b");
}

// A database that refuses to write one provider row: what a step that fails half way meets.
void refuse_writes_of(database::DatabaseHandle& db, const std::string& id, const char* when) {
    // Held until the helper returns, so both triggers are made under one lock and the caller can
    // use the handle again afterwards.
    auto lock = db.lock();
    ASSERT_TRUE(lock);
    // One trigger for each kind of write, since a SQLite trigger names a single event. `when` is
    // pasted straight after the id, so a further condition brings its own leading space and AND;
    // an empty one refuses each write of the row. RAISE(ABORT) undoes the failing statement and
    // hands back the text the tests look for.
    for (const char* op : {"INSERT", "UPDATE"})
        ASSERT_TRUE(
            lock->conn().exec(fmt::format("CREATE TRIGGER refuse_{0} BEFORE {0} ON providers WHEN NEW.id = '{1}'"
                                          "{2} BEGIN SELECT RAISE(ABORT, 'refused by the test'); END",
                                          op, id, when)));
}

// Marking fails in the database: the settings and the database go back to what they named
// before, the client's previous group or none at all.
TEST_F(QuvixCurrentGroup, AFailedMarkPutsBothPlacesBack) {
    for (bool had_current : {true, false}) {
        SCOPED_TRACE(had_current ? "a group was current" : "none was current");
        test::TempHome home;
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened);
        app::AppState state = app::AppState::create(*opened);
        auto& db = *state.db;
        ASSERT_TRUE(dao::upsert_provider_row(db, "gemini", group_provider("a"), dao::ReplaceEndpoints::No));
        ASSERT_TRUE(dao::upsert_provider_row(db, "gemini", group_provider("b"), dao::ReplaceEndpoints::No));
        if (had_current) {
            ASSERT_TRUE(update_local_current_quvix_group(state, AppType::Gemini, "a"));
        }
        // Set up only after "b" is stored, and only against writes that mark it current. Clearing
        // its mark remains possible, so the failure falls on the marking step and putting things
        // back is not blocked.
        refuse_writes_of(db, "b", " AND NEW.is_current = 1");

        auto r = update_local_current_quvix_group(state, AppType::Gemini, "b");
        ASSERT_FALSE(r);
        const std::string text = r.error().display();
        // The text opens with the failed update, carries the message raised by the trigger, and
        // does not speak of restoring (恢复), as the way back met no failure.
        EXPECT_TRUE(text.starts_with("更新当前分组失败: ")) << text;
        EXPECT_NE(text.find("refused by the test"), std::string::npos) << text;
        EXPECT_EQ(text.find("恢复"), std::string::npos) << text;
        const std::optional<std::string> before = had_current ? std::optional<std::string>("a") : std::nullopt;
        EXPECT_EQ(settings::get_current_provider_id(AppType::Gemini), before);
        EXPECT_EQ(*dao::query_current_provider_id(db, "gemini"), before);
        std::filesystem::remove(home.data_dir() / "settings.json");
    }
}

// A group provider stored for the first time is written; stored again unchanged it is not
// written at all (the row refuses any write by then), while a changed one is.
TEST_F(QuvixCurrentGroup, AnUnchangedGroupProviderIsNotWrittenAgain) {
    Provider p = group_provider("universal-gemini-quvix-group-7");
    p.settingsConfig = Json{{"env", {{"GOOGLE_GEMINI_BASE_URL", "https://api.g"}, {"GEMINI_API_KEY", "sk-1"}}}};
    auto first = store_quvix_group_provider(m_state, "gemini", p, {});
    ASSERT_TRUE(first) << first.error().display();
    auto stored = dao::query_provider_by_id(*m_state.db, p.id, "gemini");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((**stored).settingsConfig, p.settingsConfig);

    refuse_writes_of(*m_state.db, p.id, "");
    auto again = store_quvix_group_provider(m_state, "gemini", p, {});
    EXPECT_TRUE(again) << again.error().display();
    // Only the key differs from the stored row. The refusal that follows also proves that the
    // triggers work; without it, the success just above could mean that they never fire.
    p.settingsConfig["env"]["GEMINI_API_KEY"] = "sk-2";
    auto changed = store_quvix_group_provider(m_state, "gemini", p, {});
    ASSERT_FALSE(changed);
    EXPECT_NE(changed.error().display().find("refused by the test"), std::string::npos) << changed.error().display();
}

} // namespace
} // namespace quvix::services::quvix_groups
