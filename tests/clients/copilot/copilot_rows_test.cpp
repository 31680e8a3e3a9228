/*
 * Checks that clearing the live-managed mark touches nothing else in a Copilot row, and that the
 * Pi current-state record is written in a fixed form. The first test works on a real database and
 * reads the row back both by id and through the listing.
 */
#include "clients/copilot/copilot_rows.h"

#include <gtest/gtest.h>

#include "database/dao/providers.h"
#include "records/pi_state.h"
#include "support/temp_home.h"

namespace quvix::clients::copilot {
namespace {

TEST(CopilotRows, ClearingLiveManagementKeepsTheRestOfTheRow) {
    test::TempHome home;
    auto opened = database::open_main_database(home.data_dir());
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    app::AppState state{*opened};

    // No such Copilot row: nothing written, success.
    ASSERT_TRUE(clear_copilot_provider_live_managed(state, "absent"));
    EXPECT_TRUE(database::dao::query_providers_of_app(**opened, "copilot")->empty());

    Provider p;
    p.id = "c1";
    p.name = "Copilot";
    p.settingsConfig = Json{{"env", {{"COPILOT_MODEL", "m"}}}};
    ASSERT_TRUE(upsert_copilot_provider_row(state, p));
    // The endpoint is stored separately from the provider row, so a clear that replaced endpoints
    // along with the row would lose it.
    ASSERT_TRUE(database::dao::insert_provider_endpoint(**opened, "copilot", "c1", "https://e.example"));
    // The same id under another app is not the Copilot row.
    ASSERT_TRUE(database::dao::upsert_provider_row(**opened, "claude", p, database::dao::ReplaceEndpoints::No));

    ASSERT_TRUE(clear_copilot_provider_live_managed(state, "c1"));
    auto stored = *database::dao::query_provider_by_id(**opened, "c1", "copilot");
    ASSERT_TRUE(stored && stored->meta);
    // The mark must be present and false, not merely absent.
    EXPECT_EQ(stored->meta->liveConfigManaged, false);
    EXPECT_EQ(stored->settingsConfig, p.settingsConfig);
    // Endpoint rows are left as they were.
    auto listed = database::dao::query_providers_of_app(**opened, "copilot");
    ASSERT_TRUE(listed && listed->size() == 1u);
    ASSERT_TRUE(listed->front().second.meta);
    EXPECT_EQ(listed->front().second.meta->custom_endpoints.count("https://e.example"), 1u);
    auto other = *database::dao::query_provider_by_id(**opened, "c1", "claude");
    EXPECT_FALSE(other->meta && other->meta->liveConfigManaged);
}

TEST(PiCurrentStateRecord, WritesBothKeysInOrder) {
    // Both keys are written even when there is nothing to record: an empty list gives [] and a
    // missing default gives null, so a reader finds the same two keys in either case.
    EXPECT_EQ(to_json_compact(write_pi_current_state({})), R"({"enabledProviderIds":[],"defaultProviderId":null})");
    EXPECT_EQ(to_json_compact(write_pi_current_state({{"a", "b"}, std::string("b")})),
              R"({"enabledProviderIds":["a","b"],"defaultProviderId":"b"})");
}

} // namespace
} // namespace quvix::clients::copilot
