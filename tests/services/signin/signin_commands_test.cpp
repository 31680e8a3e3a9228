// The Copilot, xAI and default-account commands through the dispatcher, with the managers
// registered as start-up registers them, and the hooks the usage queries and the stream check use.

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "assembly/startup_managed_states.h"
#include "clients/copilot/signin/copilot_auth.h"
#include "clients/copilot/signin/copilot_hooks.h"
#include "clients/grokbuild/signin/xai_hooks.h"
#include "clients/grokbuild/signin/xai_oauth.h"
#include "services/provider/usage/quota_sources.h"
#include "services/stream_check_sources.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace {

using namespace quvix;
namespace copilot = clients::copilot::signin;
namespace xai = clients::grokbuild::signin;

TEST(SigninCommands, CopilotCommandsAskTheManager) {
    test::TempHome home;
    home.env().unset("COPILOT_HOME");
    const auto data = home.data_dir();
    test::write_text(data / "copilot_auth.json", R"({"version":3,"accounts":{
        "1":{"github_token":"t","user":{"login":"octo","id":1},"authenticated_at":5},
        "ghe.corp.example:7":{"github_token":"t7","user":{"login":"octo","id":7},"authenticated_at":1,
                              "github_domain":"ghe.corp.example"}}})");
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();

    // Without a manager the commands say so rather than answering a made-up state.
    EXPECT_EQ(test::call_command(table, app, "copilot_list_accounts", Json::object()),
              std::make_pair(false, Json("Copilot sign-in is not available")));

    auto state = std::make_shared<copilot::CopilotAuthState>(
        copilot::CopilotAuthState{.manager = *copilot::create_copilot_auth_manager(data)});
    app.manage(state);
    // The file is no longer read: the CLI's account is matched against the manager's accounts.
    std::filesystem::remove(data / "copilot_auth.json");
    test::write_text(home.path() / ".copilot" / "config.json",
                     R"({"lastLoggedInUser":{"login":"OCTO","host":"https://ghe.corp.example"}})");
    EXPECT_EQ(test::call_command(table, app, "copilot_cli_signed_in_account", Json::object()).second,
              Json::parse(R"({"login":"OCTO","githubDomain":"ghe.corp.example","accountId":"ghe.corp.example:7"})"));

    auto listed = test::call_command(table, app, "copilot_list_accounts", Json::object());
    ASSERT_TRUE(listed.first);
    EXPECT_EQ(listed.second.size(), 2u);
    EXPECT_EQ(listed.second[0]["id"], "1");
    EXPECT_EQ(
        test::call_command(table, app, "copilot_get_token_for_account", Json{{"accountId", "ghe.corp.example:7"}}),
        std::make_pair(true, Json("t7")));
    EXPECT_EQ(test::call_command(table, app, "copilot_get_token_for_account", Json{{"accountId", "nope"}}),
              std::make_pair(false, Json("账号不存在: nope")));
    EXPECT_EQ(test::call_command(table, app, "copilot_is_authenticated", Json::object()),
              std::make_pair(true, Json(true)));
    EXPECT_EQ(test::call_command(table, app, "copilot_set_default_account", Json{{"accountId", "nope"}}),
              std::make_pair(false, Json("账号不存在: nope")));
    EXPECT_EQ(test::call_command(table, app, "auth_set_default_account",
                                 Json{{"authProvider", "github_copilot"}, {"accountId", "ghe.corp.example:7"}}),
              std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(state->manager->store().resolve_copilot_default_account_id(), "ghe.corp.example:7");
    EXPECT_EQ(
        test::call_command(table, app, "auth_set_default_account", Json{{"authProvider", "xai"}, {"accountId", "a"}}),
        std::make_pair(false, Json("Unsupported auth provider: xai")));
    auto missing = test::call_command(table, app, "auth_set_default_account", Json{{"authProvider", "xai_oauth"}});
    EXPECT_FALSE(missing.first);
    EXPECT_TRUE(missing.second.get<std::string>().starts_with(
        "invalid args `accountId` for command `auth_set_default_account`"))
        << missing.second;
    EXPECT_EQ(test::call_command(table, app, "copilot_logout", Json::object()), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(test::call_command(table, app, "copilot_get_token", Json::object()),
              std::make_pair(false, Json("GitHub 令牌无效或已过期")));
}

TEST(SigninCommands, UsageAndStreamCheckHooksUseTheManagers) {
    test::TempHome home;
    const auto data = home.data_dir();
    test::write_text(data / "copilot_auth.json", R"({"version":3,"accounts":{
        "ghe.corp.example:7":{"github_token":"t7","user":{"login":"octo","id":7},"authenticated_at":1,
                              "github_domain":"ghe.corp.example"}}})");
    test::write_text(
        data / "xai_oauth_auth.json",
        R"({"version":1,"accounts":{"u":{"account_id":"u","refresh_token":"r","authenticated_at":1,"requires_reauth":true}}})");
    auto copilot_state = std::make_shared<copilot::CopilotAuthState>(
        copilot::CopilotAuthState{.manager = *copilot::create_copilot_auth_manager(data)});
    auto xai_state =
        std::make_shared<xai::XaiOAuthState>(xai::XaiOAuthState{.manager = *xai::create_xai_oauth_manager(data)});
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    app.manage(std::make_shared<clients::shared::signin::CopilotAccountReaders>(
        copilot::copilot_account_readers(copilot_state)));
    app.manage(std::make_shared<clients::shared::signin::XaiAccountReaders>(xai::xai_account_readers(xai_state)));
    assembly::install_signed_in_account_readers(app);

    auto services = services::provider::usage::account_quota_services();
    EXPECT_EQ(services.copilot_lock, copilot_state->lock);
    EXPECT_EQ(services.copilot_default_account(), "ghe.corp.example:7");
    // The only xAI account must sign in again: no default, and its token is refused.
    EXPECT_EQ(services.xai_default_account(), std::nullopt);
    EXPECT_EQ(services.xai_access_token("u").error(), "账号需要重新登录: u");
    // An unknown account is reported by the manager, without a request.
    EXPECT_EQ(services.copilot_usage("9").error(), "账号不存在: 9");
    // The stream check takes the bound account's base; with none cached and the host
    // unreachable, the Enterprise default.
    const Json meta{
        {"authBinding", {{"source", "managed_account"}, {"authProvider", "github_copilot"}, {"accountId", "nobody"}}}};
    services::stream_check::DatabaseStreamCheckSources sources(nullptr);
    services::stream_check::ProviderView provider;
    provider.meta = meta;
    EXPECT_EQ(sources.copilot_api_endpoint(provider), copilot::default_copilot_api_base("github.com"));

    services::stream_check::set_copilot_api_base_reader(nullptr);
    services::provider::usage::set_account_quota_services(std::nullopt);
    provider.meta = Json::object();
    EXPECT_EQ(sources.copilot_api_endpoint(provider), "https://api.githubcopilot.com");
}

} // namespace
