/*
 * Checks how the pricing mode of an app is looked up and stored, calling the commands through the
 * application's full table on a temporary home. A lookup tries the app's settings key, then the
 * `pricing_model_source` column of `proxy_config`, then falls back to "response". Writing goes to
 * the settings key alone and accepts two modes. The tests reach past the commands into the
 * database to set up the older column, to read what was stored and to make the connection fail.
 */
#include "commands/pricing_model_source.h"
#include "services/pricing_model_source.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "database/dao/settings.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

class PricingModelSourceCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        m_db = *opened;
        m_app.manage(std::make_shared<app::AppState>(app::AppState{m_db}));
    }
    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }
    // Drops the success flag, so an error text would come back looking like a mode; the
    // comparisons in the tests would then fail.
    Json get(const std::string& app) { return call("get_pricing_model_source", Json{{"appType", app}}).second; }
    // Writes the older column directly. An app without a row is not an error: the update changes
    // nothing. The lock is released on return, before the next command needs the connection.
    void set_column(const std::string& app, const std::string& mode) {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock.has_value());
        ASSERT_TRUE((*lock)
                        ->execute("UPDATE proxy_config SET pricing_model_source = ?1 WHERE app_type = ?2", mode, app)
                        .has_value());
    }

    test::TempHome m_home;
    database::SharedDatabase m_db;
    app::NullEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
};

TEST_F(PricingModelSourceCommands, SettingsKeyWinsOverTheOlderColumnWhichWinsOverTheDefault) {
    set_column("claude", "request");
    EXPECT_EQ(get("claude"), Json("request"));    // no key yet: the column
    EXPECT_EQ(get("opencode"), Json("response")); // neither key nor row
    EXPECT_EQ(get("Claude"), Json("response"));   // not normalised: no row matches

    // The blanks are trimmed before the value is checked and stored. The column still says
    // "request", so the answer "response" below shows that the key now wins.
    EXPECT_EQ(call("set_pricing_model_source", Json{{"appType", "claude"}, {"value", " response "}}),
              std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(*database::dao::read_setting(*m_db, "pricing_model_source_claude"),
              std::optional<std::string>("response"));
    EXPECT_EQ(get("claude"), Json("response"));
    EXPECT_EQ(get("Claude"), Json("response"));

    // The app name becomes part of the key exactly as sent, so "Claude" and "claude" hold separate
    // values.
    EXPECT_TRUE(call("set_pricing_model_source", Json{{"appType", "Claude"}, {"value", "request"}}).first);
    EXPECT_EQ(get("Claude"), Json("request"));
    EXPECT_EQ(get("claude"), Json("response"));

    // A value written by other means comes back as stored.
    ASSERT_TRUE(database::dao::write_setting(*m_db, "pricing_model_source_codex", "both").has_value());
    EXPECT_EQ(get("codex"), Json("both"));
}

TEST_F(PricingModelSourceCommands, InvalidModesAreRefusedAndWriteNothing) {
    // Case matters, blank values are refused, and the whole text must match: neither "responses"
    // nor a valid word followed by a new line passes.
    for (const std::string bad : {"Request", "", " ", "responses", "request\nx"}) {
        auto [ok, message] = call("set_pricing_model_source", Json{{"appType", "gemini"}, {"value", bad}});
        EXPECT_FALSE(ok) << bad;
        // The message quotes the value as it was sent, including blanks and line breaks.
        EXPECT_EQ(message, Json(app_error_localized("error.invalidPricingMode", "无效计费模式: " + bad,
                                                    "Invalid pricing mode: " + bad)
                                    .display()));
    }
    // The outer result is a successful read and the inner value is empty: no key was created by
    // the refused calls.
    EXPECT_EQ(*database::dao::read_setting(*m_db, "pricing_model_source_gemini"), std::nullopt);
    EXPECT_FALSE(call("set_pricing_model_source", Json{{"appType", "gemini"}}).first);
}

TEST_F(PricingModelSourceCommands, APoisonedConnectionIsADatabaseError) {
    // A failed read must surface as an error; falling back to the default would hide it behind a
    // plausible mode.
    m_db->mark_poisoned();
    auto [ok, message] = call("get_pricing_model_source", Json{{"appType", "claude"}});
    EXPECT_FALSE(ok);
    EXPECT_TRUE(message.get<std::string>().find("Mutex lock failed") != std::string::npos) << message.dump();
}

} // namespace
} // namespace quvix
