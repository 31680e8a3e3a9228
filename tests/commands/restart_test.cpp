#include "commands/restart.h"

#include <future>

#include <gtest/gtest.h>

#include "app/events.h"
#include "assembly/command_registry.h"
#include "services/exit_preparations.h"
#include "services/restart.h"
#include "services/restart_testing.h"
#include "support/command_call.h"

namespace quvix {
namespace {

TEST(RestartCommand, KeepsTheWindowStateAnswersAtOnceAndRequestsTheRestartAMomentLater) {
    using Clock = std::chrono::steady_clock;
    auto requested = std::make_shared<std::promise<Clock::time_point>>();
    services::testing::set_restart_request_hook([requested] { requested->set_value(Clock::now()); });
    {
        app::NullEventSink events;
        app::Application app(events, 2, 2);
        auto steps = std::make_shared<services::ExitPreparations>();
        int saved = 0;
        steps->save_window_state = [&saved] { ++saved; };
        app.manage(steps);
        app::CommandTable table = assembly::build_command_table();
        const auto start = Clock::now();
        auto [ok, value] = test::call_command(table, app, "restart_app", Json::object());
        EXPECT_TRUE(ok);
        EXPECT_EQ(value, Json(true));
        EXPECT_EQ(saved, 1); // before the answer, so before the restart's wait begins
        auto when = requested->get_future();
        ASSERT_EQ(when.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_GE(when.get() - start, std::chrono::milliseconds(100));
        EXPECT_FALSE(services::restart_requested()); // the hook stood in for the real request
    }
    services::testing::set_restart_request_hook({});
}

} // namespace
} // namespace quvix
