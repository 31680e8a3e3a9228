#include "clients/registry.h"

#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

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
TEST(ClientRegistry, ServicePathsOfEachClient) {
    struct Case {
        AppType app;
        bool holds_lock;
        ResyncStep resync;
        std::optional<DeleteRule> deletion; // none: the client deletes by itself
        SwitchPath path;
    };
    using enum ResyncStep;
    const Case cases[] = {
        {AppType::Claude, false, CurrentProvider, DeleteRule::RefuseCurrent, SwitchPath::LiveOperationFromPrevious},
        {AppType::ClaudeDesktop, false, CurrentProvider, DeleteRule::RefuseCurrent, SwitchPath::LiveOperation},
        {AppType::Codex, false, CurrentProvider, DeleteRule::RefuseCurrent, SwitchPath::LiveOperationFromPrevious},
        {AppType::Gemini, false, CurrentProvider, DeleteRule::RefuseCurrent, SwitchPath::LiveOperation},
        {AppType::Grokbuild, false, CurrentProvider, DeleteRule::RefuseCurrent,
         SwitchPath::LiveOperationFromPrevious},
        {AppType::Opencode, false, EveryManagedProvider, DeleteRule::LiveEntryFirst, SwitchPath::LiveApply},
        {AppType::Openclaw, false, EveryManagedProvider, DeleteRule::LiveEntryFirst, SwitchPath::LiveApply},
        {AppType::Hermes, false, EveryManagedProvider, DeleteRule::LiveEntryFirst, SwitchPath::LiveApply},
        {AppType::Pi, false, OwnServices, std::nullopt, SwitchPath::LiveApply},
        {AppType::Mcode, true, OwnServices, DeleteRule::LiveEntryFirst, SwitchPath::LiveApply},
        {AppType::Kimi, true, OwnServices, std::nullopt, SwitchPath::LiveApply},
        {AppType::Dsh, true, OwnServices, std::nullopt, SwitchPath::LiveApply},
        {AppType::Agy, false, CurrentProvider, DeleteRule::RowOnly, SwitchPath::LiveApply},
        {AppType::Omp, false, OwnServices, std::nullopt, SwitchPath::LiveApply},
        {AppType::Copilot, true, OwnServices, std::nullopt, SwitchPath::LiveApply},
    };
    ASSERT_EQ(std::size(cases), kAppTypeCount);
    for (const auto& c : cases) {
        const ClientModule& client = client_module(c.app);
        EXPECT_EQ(client.holds_client_config_lock(), c.holds_lock) << client.key();
        EXPECT_EQ(client.resync_step(), c.resync) << client.key();
        if (c.deletion) EXPECT_EQ(client.delete_rule(), *c.deletion) << client.key();
        EXPECT_EQ(client.switch_path(), c.path) << client.key();
    }
}

} // namespace
} // namespace quvix::clients
