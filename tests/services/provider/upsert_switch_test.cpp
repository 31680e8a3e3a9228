// Saving a provider and switching its client to it in one step: the row, the client's file, the
// settings and the database agree afterwards, and a failed switch leaves the row as it was.

#include "services/provider/upsert_switch.h"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "clients/live_commit.h"
#include "clients/shared/live_commit_services.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "live/live_engine.h"
#include "live/live_operation.h"
#include "live/live_state.h"
#include "services/provider/switch.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;
namespace svc = services::provider;

const std::string kUpsertUserSettings =
    "{\n  \"includeCoAuthoredBy\": false,\n  \"env\": {\n    \"MY_TOOL\": \"on\"\n  }\n}\n";

struct UpsertSwitchCrash {};

class UpsertAndSwitch : public ::testing::Test {
  protected:
    void TearDown() override { live::fault::set_step_hook(nullptr); }
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        state = std::make_shared<app::AppState>(app::AppState{*opened});
        test::write_text(settings_file(), kUpsertUserSettings);
    }

    fs::path settings_file() const { return home.path() / ".claude" / "settings.json"; }

    static Provider group(const std::string& id, const std::string& url) {
        Provider p;
        p.id = id;
        p.name = "Group " + id;
        p.settingsConfig = Json{{"env", {{"ANTHROPIC_BASE_URL", url}, {"ANTHROPIC_AUTH_TOKEN", "sk-group"}}}};
        p.websiteUrl = "https://group.example";
        return p;
    }
    std::optional<Provider> row(const std::string& id) {
        auto found = database::dao::query_provider_by_id(*state->db, id, "claude");
        EXPECT_TRUE(found) << found.error().display();
        return found ? *found : std::nullopt;
    }
    void expect_current(const std::optional<std::string>& id) {
        EXPECT_EQ(*clients::shared::get_current_provider_for_app(*state, AppType::Claude), id);
        EXPECT_EQ(*database::dao::query_current_provider_id(*state->db, "claude"), id);
        EXPECT_FALSE(live::has_unsettled_live_operation(home.data_dir(), "claude"));
    }
    // A Claude settings file the writer refuses to touch.
    void break_settings() { test::write_text(settings_file(), "{ \"env\": "); }

    test::TempHome home;
    std::shared_ptr<app::AppState> state;
};

TEST_F(UpsertAndSwitch, SavesAndSwitchesThenUpdatesInPlace) {
    ASSERT_TRUE(svc::upsert_and_switch_provider(*state, AppType::Claude, group("g1", "https://one.example")));
    expect_current("g1");
    Json written = Json::parse(test::read_text(settings_file()));
    EXPECT_EQ(written["env"]["ANTHROPIC_BASE_URL"], "https://one.example");
    EXPECT_EQ(written["env"]["MY_TOOL"], "on");
    EXPECT_EQ(written["includeCoAuthoredBy"], false);

    // The same id again replaces the row and rewrites the file.
    auto changed = svc::upsert_and_switch_provider(*state, AppType::Claude, group("g1", "https://two.example"));
    ASSERT_TRUE(changed) << changed.error().display();
    expect_current("g1");
    EXPECT_EQ(Json::parse(test::read_text(settings_file()))["env"]["ANTHROPIC_BASE_URL"], "https://two.example");
    EXPECT_EQ(row("g1")->settingsConfig["env"]["ANTHROPIC_BASE_URL"], "https://two.example");
}

TEST_F(UpsertAndSwitch, FailedSwitchUndoesTheSave) {
    ASSERT_TRUE(svc::upsert_and_switch_provider(*state, AppType::Claude, group("old", "https://old.example")));
    Provider before = *row("old");
    before.name = "Kept name";
    before.notes = "my notes";
    before.category = "custom";
    before.icon = "anthropic";
    ASSERT_TRUE(database::dao::upsert_provider_row(*state->db, "claude", before, database::dao::ReplaceEndpoints::No));
    break_settings();

    // A new id: its row is gone again.
    auto added = svc::upsert_and_switch_provider(*state, AppType::Claude, group("new", "https://new.example"));
    ASSERT_FALSE(added);
    EXPECT_FALSE(row("new"));

    // An existing id: its row is saved again from what it was before the call.
    Provider edited = group("old", "https://edited.example");
    edited.name = "Edited";
    auto updated = svc::upsert_and_switch_provider(*state, AppType::Claude, edited);
    ASSERT_FALSE(updated);
    auto restored = row("old");
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->name, "Kept name");
    EXPECT_EQ(restored->notes, "my notes");
    EXPECT_EQ(restored->category, "custom");
    EXPECT_EQ(restored->icon, "anthropic");
    EXPECT_EQ(restored->websiteUrl, "https://group.example");
    EXPECT_EQ(restored->settingsConfig, before.settingsConfig);
    EXPECT_EQ(test::read_text(settings_file()), "{ \"env\": ");
    expect_current("old");
}

TEST_F(UpsertAndSwitch, RefusalsWriteNothing) {
    // Settings of the wrong shape for the client.
    Provider bad = group("bad", "https://bad.example");
    bad.settingsConfig = Json::array({"env"});
    ASSERT_FALSE(svc::upsert_and_switch_provider(*state, AppType::Claude, bad));
    EXPECT_FALSE(row("bad"));
    EXPECT_EQ(test::read_text(settings_file()), kUpsertUserSettings);

    // An unfinished write of the client that cannot be settled: the file it names has become a
    // folder, which no recovery can read.
    const fs::path unreadable = home.path() / ".claude" / "settings.local.json";
    fs::create_directories(unreadable);
    live::Pending pending{"switch",
                          {live::PendingFile{unreadable.string(), std::nullopt, std::nullopt, std::nullopt}},
                          live::new_live_apply_context("ghost"),
                          true};
    ASSERT_TRUE(live::update_live_state(home.data_dir(), "claude", pending));
    auto refused = svc::upsert_and_switch_provider(*state, AppType::Claude, group("g1", "https://one.example"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().key(), "mode.unsettled");
    EXPECT_FALSE(row("g1"));
    EXPECT_EQ(test::read_text(settings_file()), kUpsertUserSettings);
}

// The process dies inside the switch's live write; start-up recovery then leaves the client's
// file, the settings and the database telling one story: either the old provider everywhere or
// the new one everywhere.
TEST_F(UpsertAndSwitch, CrashInsideTheSwitchIsSettledAtStartUp) {
    ASSERT_TRUE(svc::upsert_and_switch_provider(*state, AppType::Claude, group("old", "https://old.example")));
    for (const char* step : {"journal", "staged", "published", "applied"}) {
        SCOPED_TRACE(step);
        const std::string id = std::string("new-") + step;
        live::fault::set_step_hook([step](std::string_view at) {
            if (at == step) throw UpsertSwitchCrash{};
        });
        EXPECT_THROW((void)svc::upsert_and_switch_provider(*state, AppType::Claude, group(id, "https://" + id)),
                     UpsertSwitchCrash);
        live::fault::set_step_hook(nullptr);

        (void)live::recover_live_operations(clients::shared::live_commit_services(state->db), home.data_dir(),
                                            clients::live_managed_files());
        EXPECT_FALSE(live::has_unsettled_live_operation(home.data_dir(), "claude"));
        const Json written = Json::parse(test::read_text(settings_file()));
        const std::string url = written["env"]["ANTHROPIC_BASE_URL"];
        auto current = *clients::shared::get_current_provider_for_app(*state, AppType::Claude);
        ASSERT_TRUE(current);
        EXPECT_EQ(*database::dao::query_current_provider_id(*state->db, "claude"), current);
        auto current_row = row(*current);
        ASSERT_TRUE(current_row);
        EXPECT_EQ(current_row->settingsConfig["env"]["ANTHROPIC_BASE_URL"], url);
        EXPECT_EQ(written["env"]["MY_TOOL"], "on");
        EXPECT_EQ(written["includeCoAuthoredBy"], false);
        // Back to a known state for the next step.
        ASSERT_TRUE(svc::upsert_and_switch_provider(*state, AppType::Claude, group("old", "https://old.example")));
    }
}

TEST_F(UpsertAndSwitch, FailedUndoIsReportedWithTheSwitchError) {
    break_settings();
    {
        auto lock = state->db->lock();
        ASSERT_TRUE(lock);
        ASSERT_TRUE(lock->conn().execute("CREATE TRIGGER upsert_switch_no_delete BEFORE DELETE ON providers "
                                         "BEGIN SELECT RAISE(ABORT, 'deletion refused'); END"));
    }
    auto result = svc::upsert_and_switch_provider(*state, AppType::Claude, group("new", "https://new.example"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AppError::Kind::Message);
    const std::string text = result.error().text();
    const auto joint = text.find("; 恢复分组失败: ");
    ASSERT_NE(joint, std::string::npos) << text;
    EXPECT_NE(text.find("deletion refused", joint), std::string::npos) << text;
    // The switch's own error comes first.
    EXPECT_GT(joint, 0u);
    EXPECT_EQ(text.find("deletion refused"), text.rfind("deletion refused")) << text;
}

} // namespace
} // namespace quvix
