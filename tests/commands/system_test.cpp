/*
 * Checks how the portable-mode command is registered and what it answers as its surroundings
 * change. The helper sends a command through the dispatcher and waits for the responder to deliver
 * the result. The test points the executable and the profile at a temporary folder, then changes
 * one condition at a time: the test home first, the marker file last.
 */
#include <future>

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "assembly/command_registry.h"
#include "config/paths.h"
#include "platform/fake/testing.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

// The responder may run on another thread, so the result travels through a promise that the lambda
// shares, and get() blocks until it is set. A command that never answered would hang the test
// here.
Json call_ok(app::CommandTable& table, app::Application& app, const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<std::pair<bool, Json>>>();
    auto fut = promise->get_future();
    app::CommandInvocation inv;
    inv.name = name;
    inv.payload = Payload::from_json(std::move(args));
    inv.responder = std::make_shared<app::CommandResponder>([promise](bool ok, Json v) {
        promise->set_value({ok, std::move(v)});
    });
    EXPECT_TRUE(app::dispatch_command(table, app, std::move(inv)));
    auto [ok, value] = fut.get();
    EXPECT_TRUE(ok) << value.dump();
    return value;
}

TEST(SystemCommands, IsPortableModeIsATaskReadingNothing) {
    app::CommandTable table = assembly::build_command_table();
    const app::CommandEntry* e = table.find("is_portable_mode");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, app::CommandKind::Task);
    EXPECT_FALSE(e->reads_invocation());

    app::NullEventSink events;
    app::Application app{events, 2, 2};
    test::TempDir root("quvix-portable");
    platform::testing::ScopedOverrides overrides;
    platform::testing::set_executable_path_override(root.path() / "quvixhub");
    platform::testing::set_profile_dir_override(root.path() / "profile");
    test::write_text(root.path() / "portable.ini", "");

    {
        // The test home outranks portable mode.
        test::TempHome home;
        // The marker file is already there, so false can only come from the test home. The stray
        // argument must make no difference.
        EXPECT_EQ(call_ok(table, app, "is_portable_mode", Json{{"anything", 1}}), Json(false));
    }
    test::ScopedEnv env;
    env.unset("QUVIX_TEST_HOME");
    EXPECT_EQ(call_ok(table, app, "is_portable_mode", Json::object()), Json(true));
    // Same process and environment, only the marker is gone: the answer has to be worked out on
    // each call, not remembered.
    fs::remove(root.path() / "portable.ini");
    EXPECT_EQ(call_ok(table, app, "is_portable_mode", Json::object()), Json(false));
}

} // namespace
} // namespace quvix
