// The clients' own steps as set-up runs them: each module's hooks are called at set-up's
// points, the ones set-up posts to the blocking pool included.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/application.h"
#include "app/events.h"
#include "assembly/setup.h"
#include "support/log_capture.h"
#include "support/setup_globals.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

TEST(StartupClientSteps, SetUpRunsTheClientsOwnMigrationsInTheBackground) {
    test::TempHome home;
    home.env().set("QUVIX_TEST_NO_OUTSIDE", "1");
    test::TargetLogCapture log{"quvix_lib"};
    test::SetupGlobalsReset setup_globals;
    app::NullEventSink events;
    {
        app::Application app{events, 1, 1};
        ASSERT_EQ(assembly::setup_app(app).outcome, assembly::SetupOutcome::Ready);
    } // the pools finish what set-up posted before the application goes

    // Codex's history migrations each say what they did, skipped or failed.
    std::vector<std::string> codex_history;
    for (const auto& line : log.lines())
        if (line.find("Codex history provider bucket migration") != std::string::npos) codex_history.push_back(line);
    EXPECT_EQ(codex_history.size(), 1u) << ::testing::PrintToString(log.lines());
}

} // namespace
} // namespace quvix
