// The built-in managed-key provider keeps its identity whatever the page sends.

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "database/database.h"
#include "network/endpoints.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

// Stores a provider through the upsert command and reads it back through the get command, so the
// checks see what was kept and not what was sent. Each test gets its own temporary home, database
// and app state, while the settings are reloaded around it. The same payload is saved under two
// endpoint settings, then once more as an unrelated provider.
class QuvixBuiltinProvider : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        m_app.manage(std::make_shared<app::AppState>(app::AppState{*opened}));
    }
    void TearDown() override {
        // The file goes before the reload: the test saves an endpoint choice, and reloading with
        // the file still there would carry that choice into the next test of this process.
        std::filesystem::remove(m_home.data_dir() / "settings.json");
        (void)settings::reload_settings_from_disk();
    }
    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }
    Json save_and_read(Json provider) {
        // The id is copied out first because the next line moves the provider away, and the read
        // still needs it.
        const std::string id = provider["id"].get<std::string>();
        auto saved = call("upsert_universal_provider", {{"provider", std::move(provider)}});
        EXPECT_TRUE(saved.first) << saved.second.dump();
        return call("get_universal_provider", {{"id", id}}).second;
    }
    static Json tollgate() {
        return Json{{"id", "quvix-tollgate"},
                    {"name", "My renamed key"},
                    {"providerType", "quvix_tollgate"},
                    {"apps", {{"claude", true}, {"codex", true}, {"gemini", false}, {"grokbuild", false}}},
                    {"baseUrl", "https://elsewhere.example"},
                    {"websiteUrl", "https://elsewhere.example/site"},
                    {"apiKey", "sk-managed"}};
    }

    test::TempHome m_home;
    app::NullEventSink m_events;
    // Built from m_events, so it has to stay declared after it: members are initialised in
    // declaration order.
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
};

TEST_F(QuvixBuiltinProvider, DisplayFieldsFollowTheServiceAndTheRestIsKept) {
    const auto endpoints = network::vendor_endpoints();
    Json stored = save_and_read(tollgate());
    EXPECT_EQ(stored["name"], "Quvix AI");
    EXPECT_EQ(stored["baseUrl"], endpoints.quvix_api_base_cf);
    EXPECT_EQ(stored["websiteUrl"], endpoints.quvix_website);
    EXPECT_EQ(stored["apiKey"], "sk-managed");
    EXPECT_EQ(stored["apps"], tollgate()["apps"]);

    // The second entry point once the user picks it.
    ASSERT_TRUE(settings::set_quvix_endpoint_setting(settings::QuvixEndpoint::ApiCn));
    EXPECT_EQ(save_and_read(tollgate())["baseUrl"], endpoints.quvix_api_base_cn);
    // Guards the check above: with two equal addresses it would pass even if the setting had no
    // effect.
    EXPECT_NE(endpoints.quvix_api_base_cf, endpoints.quvix_api_base_cn);

    // Any other provider is stored as sent.
    Json other = tollgate();
    // Id and type both change, so this case does not tell which of them decides.
    other["id"] = "relay";
    other["providerType"] = "custom";
    Json relay = save_and_read(other);
    EXPECT_EQ(relay["name"], "My renamed key");
    EXPECT_EQ(relay["baseUrl"], "https://elsewhere.example");
}

} // namespace
} // namespace quvix
