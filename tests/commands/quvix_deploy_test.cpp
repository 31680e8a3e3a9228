// The endpoint switch command: its argument read with the legacy names, its answer's shape.

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "database/database.h"
#include "platform/powershell.h"
#include "platform/powershell_testing.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

class QuvixDeployCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        m_app.manage(std::make_shared<app::AppState>(app::AppState::create(*opened)));
    }
    void TearDown() override {
        std::filesystem::remove(m_home.data_dir() / "settings.json");
        (void)settings::reload_settings_from_disk();
    }
    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }

    test::TempHome m_home;
    app::NullEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
};

TEST_F(QuvixDeployCommands, SetEndpointTakesLegacyNamesAndRefusesOthers) {
    auto switched = call("set_quvix_endpoint", {{"endpoint", "hk"}});
    ASSERT_TRUE(switched.first) << switched.second.dump();
    EXPECT_EQ(switched.second,
              Json::parse(R"({"endpoint":"apiCn","updatedProviderCount":0,"requiresClientRestart":false})"));
    EXPECT_EQ(call("get_quvix_endpoint", Json::object()).second, "apiCn");

    auto refused = call("set_quvix_endpoint", {{"endpoint", "eu"}});
    EXPECT_FALSE(refused.first);
    EXPECT_TRUE(
        refused.second.get<std::string>().starts_with("invalid args `endpoint` for command `set_quvix_endpoint`"))
        << refused.second.dump();
    EXPECT_EQ(call("get_quvix_endpoint", Json::object()).second, "apiCn");
}

// A removal whose job died gives the job's error, and the next removal runs instead of being
// refused as busy.
class ThrowingPowerShell final : public platform::PowerShellRunner {
  public:
    Result<std::filesystem::path> executable() const override { return std::filesystem::path("ps.exe"); }
    Result<platform::ProcessOutput> run(const std::vector<std::string>&) const override {
        ++runs;
        throw std::runtime_error("the worker went away");
    }
    mutable int runs = 0;
};

TEST_F(QuvixDeployCommands, ADisableThatDiedLeavesTheNextOneFree) {
    ThrowingPowerShell ps;
    platform::testing::ScopedPowerShellOverride use(ps);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        auto [ok, error] = call("quvix_acceleration", {{"action", "Disable"}});
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, "the worker went away") << "attempt " << attempt;
        EXPECT_EQ(ps.runs, attempt);
    }
}

} // namespace
} // namespace quvix
