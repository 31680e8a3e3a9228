// The start-up steps that register the services' managed states, as set-up runs them: in
// their order, each failure logged without an "initialized" line, and the steps after a
// failure still run.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/events.h"
#include "assembly/setup.h"
#include "clients/agy/signin/account_manager.h"
#include "clients/claude/signin/account_state.h"
#include "clients/codex/signin/codex_oauth_state.h"
#include "clients/copilot/signin/copilot_auth.h"
#include "clients/grokbuild/signin/xai_oauth.h"
#include "core/log/logging.h"
#include "services/desktop_app_manager/desktop_app_manager.h"
#include "services/skill/service_state.h"
#include "support/log_capture.h"
#include "support/setup_globals.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

class StartupManagedStates : public ::testing::Test {
  protected:
    test::TempHome home;
    test::TargetLogCapture log{"quvix_lib"};
    // Declared first so it acts last, once the application's threads have stopped.
    test::SetupGlobalsReset setup_globals;
    app::NullEventSink events;
    app::Application app{events, 1, 1};

    void SetUp() override { home.env().set("QUVIX_TEST_NO_OUTSIDE", "1"); }

    // Where the first line starting with `prefix` stands in the log, or -1.
    long position(const std::vector<std::string>& lines, const std::string& prefix) {
        auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
        return it == lines.end() ? -1 : static_cast<long>(it - lines.begin());
    }
};

TEST_F(StartupManagedStates, StepsRunInOrderAndAFailureDoesNotStopTheNext) {
    assembly::SetupOptions options;
    // The launch's links are taken once the stores are filled, before the running services.
    options.take_deep_links = [] {
        core::log::log_target("quvix_lib")->info("deep links taken here");
        return true;
    };
    const auto setup = assembly::setup_app(app, options);
    ASSERT_EQ(setup.outcome, assembly::SetupOutcome::Ready);
    EXPECT_TRUE(setup.startup_link);
    const auto lines = log.lines();
    // Each of these fails in this build but the desktop-app manager and the sign-in
    // managers, which come in the order set-up builds them: Copilot, Codex, xAI, then the
    // Antigravity accounts (the automatic sync workers start without a line); the last one
    // comes from the step that applies the global proxy, which must still run after all of them.
    const std::vector<std::string> in_order = {
        "warning 初始化 Updater 插件失败，已跳过：",
        "info Prompts table empty, importing from live configurations...",
        "info deep links taken here",
        "info ✓ Desktop-app manager initialized",
        "info ✓ CopilotAuthManager initialized",
        "info ✓ CodexOAuthManager initialized",
        "info ✓ XaiOAuthManager initialized",
        "info ✓ Antigravity account manager initialized",
        "info [GlobalProxy] Start-up proxy detection skipped",
    };
    long previous = -1;
    for (const auto& prefix : in_order) {
        const long at = position(lines, prefix);
        EXPECT_GT(at, previous) << prefix;
        previous = std::max(previous, at);
    }
    for (const char* never : {"debug ○ CopilotAuthManager not initialized", "debug ○ CodexOAuthManager not initialized",
                              "debug ○ XaiOAuthManager not initialized"})
        EXPECT_EQ(position(lines, never), -1) << never;

    // The manager and its recovery summary are handed to the commands; nothing that does not
    // exist is.
    EXPECT_NE(app.try_state<services::desktop_app_manager::ManagerState>(), nullptr);
    EXPECT_NE(app.try_state<services::desktop_app_manager::DesktopRecoverySummary>(), nullptr);
    // The Codex sign-in exists in every build, over the data directory's store.
    auto* codex = app.try_state<clients::codex::signin::CodexOAuthState>();
    ASSERT_NE(codex, nullptr);
    ASSERT_NE(codex->manager, nullptr);
    EXPECT_FALSE(codex->manager->store().codex_oauth_status().authenticated);
    // One manager over that store: the Codex live write's face in the application state is
    // the commands' manager's own.
    auto* state = app.try_state<app::AppState>();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->codex_oauth.get(), &codex->manager->live());
    // The Copilot and xAI managers are there, empty on a fresh home.
    auto* copilot = app.try_state<clients::copilot::signin::CopilotAuthState>();
    ASSERT_NE(copilot, nullptr);
    EXPECT_TRUE(copilot->manager->store().list_copilot_accounts().empty());
    auto* xai = app.try_state<clients::grokbuild::signin::XaiOAuthState>();
    ASSERT_NE(xai, nullptr);
    EXPECT_TRUE(xai->manager->store().xai_oauth_status().accounts.empty());
    auto* agy = app.try_state<clients::agy::signin::AgyAccountState>();
    ASSERT_NE(agy, nullptr);
    EXPECT_TRUE(agy->manager->list_agy_accounts_sorted().empty());
    EXPECT_EQ(position(lines, "debug ○ Claude account manager not initialized"), -1);
    auto* claude = app.try_state<clients::claude::signin::ClaudeAccountState>();
    ASSERT_NE(claude, nullptr);
    EXPECT_TRUE(claude->store.accounts.empty());
    // The skill commands' own state exists in every build.
    auto* skills = app.try_state<services::skill::SkillServiceState>();
    ASSERT_NE(skills, nullptr);
    EXPECT_TRUE(skills->entries.empty());
}

} // namespace
} // namespace quvix
