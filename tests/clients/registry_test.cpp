#include "clients/registry.h"

#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quvix::clients {
namespace {

// A label is the client's name as its messages give it; written with hyphens instead of spaces
// it must still name its own client.
std::string label_as_alias(std::string_view label) {
    std::string out(label);
    for (char& c : out)
        if (c == ' ') c = '-';
    return out;
}

TEST(ClientRegistry, OneModulePerAppInDeclarationOrder) {
    const auto& modules = all_client_modules();
    ASSERT_EQ(modules.size(), kAppTypeCount);
    std::set<const ClientModule*> distinct(modules.begin(), modules.end());
    EXPECT_EQ(distinct.size(), kAppTypeCount);
    for (std::size_t i = 0; i < kAppTypeCount; ++i) {
        const AppType app = all_app_types()[i];
        EXPECT_EQ(modules[i], &client_module(app)) << app_type_as_str(app);
        EXPECT_EQ(client_module(app).app(), app) << app_type_as_str(app);
    }
}

TEST(ClientRegistry, KeysAndLabelsNameTheirOwnClient) {
    for (const ClientModule* client : all_client_modules()) {
        const std::string key(client->key());
        auto by_key = parse_app_type(key);
        ASSERT_TRUE(by_key) << key;
        EXPECT_EQ(*by_key, client->app()) << key;
        auto by_label = parse_app_type(label_as_alias(client->label()));
        ASSERT_TRUE(by_label) << client->label();
        EXPECT_EQ(*by_label, client->app()) << client->label();
        EXPECT_FALSE(client->log_name().empty()) << key;
    }
}

TEST(ClientRegistry, AdditiveClientsAreTheAdditiveApps) {
    for (const ClientModule* client : all_client_modules())
        EXPECT_EQ(client->additive(), is_additive_app(client->app())) << client->key();
}

// The answers the provider services branch on. A wrong answer sends a switch, a delete or a
// re-synchronisation down another client's path, so each set is held here whole.
// The services choose how to resync, delete and switch from these answers alone, so the
// answers of one client must fit together: a client whose live files hold every managed
// provider side by side is additive and takes its entry out before the row; one switched by a
// live operation holds a single provider, resyncs only the current one and cannot lose it by
// a delete; one that guards its files with the client's own lock keeps them in line itself.
TEST(ClientRegistry, ServicePathsOfEachClientFitTogether) {
    std::size_t additive = 0, live_operation = 0;
    for (AppType app : all_app_types()) {
        const ClientModule& client = client_module(app);
        // Every client keeps providers: the services reach them through both facets.
        ASSERT_NE(client.provider_live(), nullptr) << client.key();
        ASSERT_NE(client.provider_workflow(), nullptr) << client.key();
        const auto& flow = *client.provider_workflow();
        if (flow.resync_step() == ResyncStep::EveryManagedProvider) {
            EXPECT_TRUE(client.additive()) << client.key();
            EXPECT_EQ(flow.delete_rule(), DeleteRule::LiveEntryFirst) << client.key();
            EXPECT_EQ(flow.switch_path(), SwitchPath::LiveApply) << client.key();
        }
        if (flow.switch_path() != SwitchPath::LiveApply) {
            ++live_operation;
            EXPECT_FALSE(client.additive()) << client.key();
            EXPECT_EQ(flow.resync_step(), ResyncStep::CurrentProvider) << client.key();
            EXPECT_EQ(flow.delete_rule(), DeleteRule::RefuseCurrent) << client.key();
        }
        if (client.holds_client_config_lock()) {
            EXPECT_EQ(flow.resync_step(), ResyncStep::OwnServices) << client.key();
        }
        if (client.additive()) ++additive;
    }
    // Both kinds exist, so neither rule above holds vacuously.
    EXPECT_GE(additive, 3u);
    EXPECT_GE(live_operation, 5u);
}

// A client added to AppType must come with a module of its own: the registry table is indexed
// by the enum, so a missing line leaves a hole (or shifts every later client by one).
TEST(ClientRegistry, EveryAppTypeHasItsOwnModule) {
    ASSERT_EQ(all_app_types().size(), kAppTypeCount);
    const auto& modules = all_client_modules();
    ASSERT_EQ(modules.size(), kAppTypeCount);
    for (std::size_t i = 0; i < kAppTypeCount; ++i) {
        const AppType app = all_app_types()[i];
        ASSERT_NE(modules[i], nullptr) << "no module for " << app_type_as_str(app);
        EXPECT_EQ(modules[i]->app(), app) << app_type_as_str(app);
        EXPECT_EQ(modules[i]->key(), app_type_as_str(app));
    }
}

// The answers that come in sets: a client with a common configuration snippet cuts, strips and
// recognises it; one without leaves settings alone. A table row per client that has one.
TEST(ClientRegistry, CommonConfigAnswersAgreeWithTheSnippetFormat) {
    const std::pair<AppType, SnippetFormat> with_snippet[] = {
        {AppType::Claude, SnippetFormat::Json},
        {AppType::Codex, SnippetFormat::Toml},
        {AppType::Gemini, SnippetFormat::Json},
    };
    const Json settings = {{"env", {{"A", "1"}}}, {"config", "a = 1\n"}, {"options", {{"x", 1}}}};
    for (const ClientModule* client : all_client_modules()) {
        SnippetFormat expected = SnippetFormat::None;
        for (const auto& [app, format] : with_snippet)
            if (app == client->app()) expected = format;
        EXPECT_EQ(client->provider_live()->common_config_format(), expected) << client->key();
        if (expected != SnippetFormat::None) {
            // Only clients with one current provider share a snippet between their cards.
            EXPECT_FALSE(client->additive()) << client->key();
            continue;
        }
        auto stripped = client->provider_live()->strip_common_config(settings, "{\"A\": \"1\"}");
        ASSERT_TRUE(stripped) << client->key();
        EXPECT_EQ(*stripped, settings) << client->key();
        EXPECT_FALSE(client->provider_live()->holds_common_config(settings, "{\"A\": \"1\"}")) << client->key();
    }
}

// Every additive client reads its own file to tell whether a provider is in it: a new additive
// client that forgets its reader would refuse every strict update or delete.
TEST(ClientRegistry, AdditiveClientsReadTheirOwnFiles) {
    test::TempHome home;
    for (const ClientModule* client : all_client_modules()) {
        auto held = client->provider_live()->live_file_holds("registry-probe", true);
        if (!client->additive()) {
            ASSERT_TRUE(held) << client->key();
            EXPECT_FALSE(*held) << client->key();
            continue;
        }
        if (!held) {
            EXPECT_EQ(held.error().display().find("not supported yet"), std::string::npos) << client->key();
        }
        auto lenient = client->provider_live()->live_file_holds("registry-probe", false);
        ASSERT_TRUE(lenient) << client->key();
        EXPECT_FALSE(*lenient) << client->key();
    }
}

// The folder answers the page shows for "open folder" and the set-up badge, for every client
// in a home where nothing is set up. A client the platform does not have says so instead.
TEST(ClientRegistry, EveryClientNamesItsFolderInAnEmptyHome) {
    test::TempHome home;
    for (const ClientModule* client : all_client_modules()) {
        auto dir = client->config_dir();
        if (!dir) {
            EXPECT_NE(dir.error().display().find("not supported on this platform"), std::string::npos)
                << client->key() << ": " << dir.error().display();
            continue;
        }
        EXPECT_FALSE(dir->empty()) << client->key();
        auto status = client->config_status();
        ASSERT_TRUE(status) << client->key() << ": " << status.error().display();
        EXPECT_FALSE(status->exists) << client->key();
    }
}

} // namespace
} // namespace quvix::clients
