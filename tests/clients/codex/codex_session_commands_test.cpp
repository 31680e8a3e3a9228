/*
 * Drives the Codex session commands by name through the assembled command table, so that
 * registration, argument parsing and the JSON answer are checked together. A call yields a success
 * flag and a Json value; when it fails, the value holds the message as a string. Settings and the
 * .codex folder live in a temporary home, so a test starts with the switches off and no session
 * logs.
 */
#include "clients/codex/codex_session_commands.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

class CodexSessionCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // Settings are held process-wide, so they are read again from this test's home; otherwise
        // values from an earlier test could show through.
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        m_app.manage(std::make_shared<app::AppState>());
    }
    std::pair<bool, Json> call(const std::string& name, Json args = Json::object()) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }

    // Declaration order matters: the home is set up first and torn down last, and m_events must
    // exist before m_app is built from it.
    test::TempHome m_home;
    app::NullEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
};

TEST_F(CodexSessionCommands, SwitchAndStorageQueriesThroughTheDispatcher) {
    EXPECT_EQ(call("get_codex_session_compression"), std::make_pair(true, Json(false)));
    EXPECT_EQ(call("codex_forces_multi_agent_v2"), std::make_pair(true, Json(false)));
    EXPECT_EQ(call("get_codex_sessions_disk_usage"), std::make_pair(true, Json(0)));
    EXPECT_EQ(call("has_codex_unify_history_backup"), std::make_pair(true, Json(false)));

    // Called without arguments, the setter must fail with a message that names the missing key.
    auto [bad_ok, bad] = call("set_codex_session_compression");
    EXPECT_FALSE(bad_ok);
    EXPECT_NE(bad.get<std::string>().find("enabled"), std::string::npos) << bad;

    EXPECT_EQ(call("set_codex_session_compression", Json{{"enabled", true}}), std::make_pair(true, Json(true)));
    EXPECT_EQ(call("get_codex_session_compression"), std::make_pair(true, Json(true)));
    EXPECT_NE(test::read_text(m_home.path() / ".codex" / "config.toml").find("local_thread_store_compression"),
              std::string::npos);

    // 42 bytes of content must be reported as 42: the answer is the file's length, not the disk
    // blocks it takes.
    test::write_text(m_home.path() / ".codex" / "sessions" / "rollout.jsonl", std::string(42, 'x'));
    EXPECT_EQ(call("get_codex_sessions_disk_usage"), std::make_pair(true, Json(42)));
}

TEST_F(CodexSessionCommands, RestoreAnswersItsResultRecord) {
    EXPECT_EQ(call("restore_codex_unified_history"),
              std::make_pair(true, Json::parse(R"({"restoredJsonlFiles":0,"restoredStateRows":0,)"
                                               R"("skippedReason":"no_backup_ledger"})")));
    ASSERT_TRUE(settings::modify_settings([](settings::AppSettings& s) -> Result<void> {
                    s.unify_codex_session_history = true;
                    return {};
                }).has_value());
    // There is still no backup ledger here, so this reason shows that the toggle is checked before
    // the ledger.
    EXPECT_EQ(call("restore_codex_unified_history").second["skippedReason"], "unify_toggle_on");
}

} // namespace
} // namespace quvix
