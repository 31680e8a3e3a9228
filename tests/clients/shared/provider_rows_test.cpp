// Putting a provider's row back after the write into its client's files failed: the row
// returns to what it was, unless the live engine still holds an unfinished write of that
// client, which will settle the files to match the row as saved.

#include "clients/shared/provider_rows.h"

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "database/dao/providers.h"
#include "database/database.h"
#include "live/live_state.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::shared {
namespace {

// The URL is the one field that varies, so the URL read back from the database tells which version
// of the row is stored.
Provider rows_provider(const std::string& url) {
    Provider p;
    p.id = "p1";
    p.name = "P1";
    p.settingsConfig = Json{{"env", {{"ANTHROPIC_BASE_URL", url}}}};
    return p;
}

TEST(RestoreProviderAfterLiveFailure, PutsTheRowBackUnlessAWriteIsUnsettled) {
    struct Case {
        const char* what;
        // Whether the write into the client's files is reported as successful.
        bool live_ok;
        // Whether an earlier version of the row is handed over; without one, undoing the save
        // means deleting the row.
        bool previous;
        // Whether the live state holds a pending write for the client when the failure is handled.
        bool unsettled;
        std::optional<std::string> row_url; // the stored row's URL afterwards; none: no row
    };
    const Case cases[] = {
        {"write succeeded", true, true, false, "https://saved"},
        {"failed, earlier row restored", false, true, false, "https://before"},
        {"failed, new row deleted", false, false, false, std::nullopt},
        {"failed, unsettled write keeps the saved row", false, true, true, "https://saved"},
        {"failed, unsettled write keeps the new row", false, false, true, "https://saved"},
    };
    for (const auto& c : cases) {
        // Each case gets its own home and database, so a row or a pending write left by one case
        // cannot decide the next.
        test::TempHome home;
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        app::AppState state{*opened};
        const Provider before = rows_provider("https://before");
        ASSERT_TRUE(database::dao::upsert_provider_row(*state.db, "claude", rows_provider("https://saved"),
                                                       database::dao::ReplaceEndpoints::No));
        if (c.unsettled) {
            // The entry is filed under "claude", the same client key as the row. The test never
            // creates x.json: the case needs only the pending entry to be on record.
            live::Pending pending{
                "apply",
                {live::PendingFile{(home.path() / "x.json").string(), std::nullopt, std::nullopt, std::nullopt}},
                live::new_live_apply_context("p1"),
                true};
            ASSERT_TRUE(live::update_live_state(home.data_dir(), "claude", pending));
        }
        // The outcome of the live write is made up here and passed in, so no client file has to be
        // broken to reach the failure branch.
        Result<void> live_result = c.live_ok ? Result<void>(ok()) : Result<void>(AppError::message("disk full"));
        auto answer = restore_provider_after_live_failure(state, AppType::Claude, "p1",
                                                          c.previous ? std::optional<Provider>(before) : std::nullopt,
                                                          std::move(live_result));
        if (c.live_ok) {
            ASSERT_TRUE(answer) << c.what;
            EXPECT_TRUE(*answer) << c.what;
        } else {
            ASSERT_FALSE(answer) << c.what;
            // The caller gets the original error back whether the row was restored, deleted or
            // kept.
            EXPECT_EQ(answer.error().display(), "disk full") << c.what;
        }
        auto row = database::dao::query_provider_by_id(*state.db, "p1", "claude");
        // The outer result says that the query ran, the inner optional whether a row was found; a
        // deleted row is a successful query with an empty optional.
        ASSERT_TRUE(row) << c.what;
        if (!c.row_url) {
            EXPECT_FALSE(row->has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(row->has_value()) << c.what;
        EXPECT_EQ((*row)->settingsConfig["env"]["ANTHROPIC_BASE_URL"], *c.row_url) << c.what;
    }
}

} // namespace
} // namespace quvix::clients::shared
