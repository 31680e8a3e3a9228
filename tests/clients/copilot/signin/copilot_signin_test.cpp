// The GitHub Copilot sign-in against a GitHub stub: device flow on the public domain and on
// an Enterprise host, the account store, the Copilot token cache, usage, API base and models.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <algorithm>
#include <cerrno>

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/events.h"
#include "clients/copilot/signin/copilot_auth.h"
#include "clients/copilot/signin/copilot_records.h"
#include "clients/grokbuild/signin/xai_oauth.h"
#include "core/codec/json.h"
#include "platform/credential_store_testing.h"
#include "platform/fake/memory_credential_store.h"
#include "platform/secret_protection.h"
#include "services/signin/signin_fixture.h"
#include "services/signin/unified.h"
#include "settings/store.h"
#include "support/log_capture.h"

namespace {

using namespace quvix;
using namespace quvix::clients::copilot::signin;
using quvix::testing::StubReply;
using quvix::testing::StubRequest;
namespace fs = std::filesystem;

class CopilotSignin : public quvix::test::SigninFixture {
  protected:
    CopilotSignin()
        : m_endpoints(CopilotEndpoints{"localhost:" + std::to_string(stub().port()), stub().origin() + "/api",
                                       "PublicClientId000001", "EnterpriseClient0001", stub().origin() + "/copilot"}) {}

    std::shared_ptr<CopilotAuthManager> manager() {
        return CopilotAuthManager::create(
            data_dir(), {.http = [this] { return stub().client(); }, .now_seconds = [this] { return clock.load(); }});
    }
    std::string public_domain() const { return copilot_endpoints().github_domain; }
    // The unified sign-in commands' arguments for one provider id and account.
    static clients::UnifiedSignInArgs unified_args(std::string provider, std::string account = {}) {
        clients::UnifiedSignInArgs args;
        args.auth_provider = std::move(provider);
        args.account_id = std::move(account);
        return args;
    }

    // GitHub's user and token endpoints for one user on the public domain.
    void serve_public_user(const std::string& login, std::uint64_t id, std::int64_t expires_at) {
        stub().reply("GET /api/user", 200, Json{{"login", login}, {"id", id}, {"avatar_url", nullptr}}.dump());
        stub().on("GET /api/copilot_internal/v2/token", [this, expires_at](const StubRequest&) {
            return StubReply{200,
                             Json{{"token", "cop_" + std::to_string(++exchanges)}, {"expires_at", expires_at}}.dump()};
        });
    }

    std::atomic<std::int64_t> clock{1'800'000'000};
    std::atomic<int> exchanges{0};
    platform::MemoryCredentialStore keys;

  private:
    platform::testing::ScopedCredentialStoreOverride m_keys{keys};
    ScopedCopilotEndpoints m_endpoints;
};

TEST_F(CopilotSignin, DeviceFlowOnThePublicDomainStoresTheFirstAccountAsDefault) {
    stub().reply(
        "POST /login/device/code", 200,
        R"({"device_code":"dc1","user_code":"ABCD-1234","verification_uri":"https://example/device","expires_in":900,"interval":5})");
    serve_public_user("octo", 42, clock + 1800);
    auto m = manager();

    auto started = m->protocol().start_device_flow(std::nullopt);
    ASSERT_TRUE(started) << started.error().display();
    EXPECT_EQ(started->user_code, "ABCD-1234");
    EXPECT_EQ(started->interval, 5u);
    const auto device_request = stub().requests().back();
    EXPECT_EQ(device_request.body, "client_id=PublicClientId000001&scope=read%3Auser");
    EXPECT_EQ(device_request.headers.at("accept"), "application/json");

    // Pending and slow_down are both "not yet"; nothing is stored.
    for (const char* code : {"authorization_pending", "slow_down"}) {
        stub().reply("POST /login/oauth/access_token", 400, Json{{"error", code}}.dump());
        auto polled = m->protocol().poll_for_token(std::nullopt, "dc1");
        ASSERT_FALSE(polled);
        EXPECT_EQ(polled.error().kind, CopilotAuthError::Kind::AuthorizationPending) << code;
    }
    EXPECT_FALSE(fs::exists(m->storage_path()));

    stub().reply("POST /login/oauth/access_token", 200, R"({"access_token":"gho_secret","token_type":"bearer"})");
    auto account = m->protocol().poll_for_token(std::nullopt, "dc1");
    ASSERT_TRUE(account) << account.error().display();
    EXPECT_EQ(account->id, "42");
    // The user and token requests present the Copilot client's headers and send no body.
    int identified = 0;
    for (const auto& r : stub().requests()) {
        if (r.path != "/api/user" && r.path != "/api/copilot_internal/v2/token") continue;
        ++identified;
        EXPECT_EQ(r.headers.at("authorization"), "token gho_secret") << r.path;
        EXPECT_EQ(r.headers.at("user-agent"), "GitHubCopilotChat/0.38.2") << r.path;
        EXPECT_EQ(r.headers.at("editor-version"), "vscode/1.110.1") << r.path;
        EXPECT_EQ(r.headers.at("editor-plugin-version"), "copilot-chat/0.38.2") << r.path;
        EXPECT_TRUE(r.body.empty()) << r.path;
    }
    EXPECT_EQ(identified, 2);
    EXPECT_EQ(github_account_json(*account),
              Json::parse(R"({"id":"42","login":"octo","avatar_url":null,"authenticated_at":1800000000,)"
                          R"("github_domain":")" +
                          public_domain() + R"(","reauth_required":false})"));
    EXPECT_EQ(m->store().resolve_copilot_default_account_id(), "42");
    EXPECT_EQ(mode_of(m->storage_path()), 0600u);
    const Json file = Json::parse(read_file(m->storage_path()));
    EXPECT_EQ(file["version"], 3);
    EXPECT_EQ(file["default_account_id"], "42");
    EXPECT_FALSE(file.contains("github_token"));
    // The poll's exchange filled the cache: the token is served without another request.
    EXPECT_EQ(exchanges.load(), 1);
    EXPECT_EQ(*m->protocol().get_token_for_account("42"), "cop_1");
    EXPECT_EQ(exchanges.load(), 1);

    // The accounts come back after a restart.
    auto again = manager();
    ASSERT_EQ(again->store().list_copilot_accounts().size(), 1u);
    EXPECT_EQ(again->copilot_auth_status().username, "octo");
}

TEST_F(CopilotSignin, UnifiedArmsAnswerTheManagedRecords) {
    auto state = std::make_shared<CopilotAuthState>(CopilotAuthState{.manager = manager()});
    stub().reply(
        "POST /login/device/code", 200,
        R"({"device_code":"dc1","user_code":"AB","verification_uri":"https://v","expires_in":900,"interval":5})");
    auto started = copilot_login_start(*state, std::nullopt);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(
        clients::shared::signin::managed_device_code_json(*started),
        Json::parse(
            R"({"provider":"github_copilot","device_code":"dc1","user_code":"AB","verification_uri":"https://v","expires_in":900,"interval":5})"));
    EXPECT_EQ(copilot_login_start(*state, std::string("")).error(), "无效的 GitHub 域名: ");
    stub().reply("POST /login/oauth/access_token", 200, R"({"error":"slow_down"})");
    EXPECT_EQ(*copilot_poll_for_account(*state, "dc1", std::nullopt), Json(nullptr));
    stub().reply("POST /login/oauth/access_token", 200, R"({"access_token":"gho"})");
    serve_public_user("octo", 42, clock + 3600);
    auto account = copilot_poll_for_account(*state, "dc1", std::nullopt);
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ((*account)["is_default"], true);
    EXPECT_EQ((*account)["provider"], "github_copilot");
    // The same user again refreshes the one account; another user is not made the default.
    clock = clock + 100;
    stub().reply("POST /login/oauth/access_token", 200, R"({"access_token":"gho_again"})");
    auto again = copilot_poll_for_account(*state, "dc2", std::nullopt);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["authenticated_at"], clock.load());
    const auto accounts = state->manager->store().accounts_snapshot();
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts.at("42").github_token, "gho_again");
    serve_public_user("other", 43, clock + 3600);
    auto second = copilot_poll_for_account(*state, "dc3", std::nullopt);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)["is_default"], false);
    EXPECT_EQ(copilot_remove_account_arm(*state, "43"), std::nullopt);
    EXPECT_EQ(copilot_remove_account_arm(*state, "7"), "账号不存在: 7");
    EXPECT_EQ(copilot_remove_account_arm(*state, "42"), std::nullopt);
    EXPECT_EQ(copilot_sign_out(*state), std::nullopt);
    // Antigravity's arm of the same frame answers its platform refusal.
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    EXPECT_EQ(services::signin::auth_start_login(app, unified_args("agy_oauth"), false).error(),
              services::signin::auth_set_default_account(app, unified_args("agy_oauth", "x")).error());
}

TEST_F(CopilotSignin, EnterpriseHostUsesItsRestBaseAndItsCopilotApiHost) {
    stub().reply(
        "POST /login/device/code", 200,
        R"({"device_code":"g1","user_code":"G-1","verification_uri":"https://ghe.example.test/login/device","expires_in":900,"interval":5})");
    stub().reply("POST /login/oauth/access_token", 200, R"({"access_token":"ghe_token"})");
    stub().reply("GET /api/v3/user", 200, R"({"login":"mona","id":7})");
    stub().on("GET /api/v3/copilot_internal/user", [](const StubRequest& r) {
        EXPECT_EQ(r.headers.at("authorization"), "token ghe_token");
        return StubReply{200, R"({"copilot_plan":"business","quota_reset_date":"2027-01-01",
            "quota_snapshots":{"chat":{"entitlement":0,"remaining":0,"percent_remaining":100,"unlimited":true},
            "completions":{"entitlement":0,"remaining":0,"percent_remaining":100,"unlimited":true},
            "premium_interactions":{"entitlement":300,"remaining":120,"percent_remaining":40.0,"unlimited":false,"has_quota":true}},
            "endpoints":{"api":"https://copilot-api.ghe.example.test"},"extra":1})"};
    });
    stub().on("GET /models", [](const StubRequest& r) {
        EXPECT_EQ(r.host, "copilot-api.ghe.example.test");
        EXPECT_EQ(r.headers.at("authorization"), "Bearer ghe_token");
        return StubReply{200, R"({"data":[{"id":"gpt-x","name":"X","vendor":"v","model_picker_enabled":true,
            "capabilities":{"limits":{"max_prompt_tokens":0,"max_context_window_tokens":128000},
                            "supports":{"reasoning_effort":["low","High","medium","low"],"parallel_tool_calls":"true"}}},
            {"id":"hidden","name":"H","vendor":"v","model_picker_enabled":false}]})"};
    });
    auto m = manager();

    const std::optional<std::string> typed = "https://ghe.example.test/";
    ASSERT_TRUE(m->protocol().start_device_flow(typed));
    EXPECT_EQ(stub().requests().back().body, "client_id=EnterpriseClient0001&scope=read%3Auser");
    EXPECT_EQ(stub().requests().back().host, "ghe.example.test");
    auto account = m->protocol().poll_for_token(typed, "g1");
    ASSERT_TRUE(account) << account.error().display();
    EXPECT_EQ(account->id, "ghe.example.test:7");
    // No exchange on an Enterprise host, even with nothing cached: the OAuth token is the API token.
    EXPECT_EQ(*m->protocol().get_token_for_account("ghe.example.test:7"), "ghe_token");
    EXPECT_EQ(stub().count("GET /api/v3/copilot_internal/v2/token"), 0u);

    auto usage = m->api().get_usage_for_account("ghe.example.test:7");
    ASSERT_TRUE(usage) << usage.error().display();
    EXPECT_EQ(usage->premium_entitlement - usage->premium_remaining, 180);
    // Unknown keys are dropped, a missing sku stays out, a missing telemetry is null.
    EXPECT_FALSE(usage->json.contains("extra"));
    EXPECT_FALSE(usage->json.contains("access_type_sku"));
    EXPECT_FALSE(usage->json["quota_snapshots"]["chat"].contains("has_quota"));
    EXPECT_EQ(usage->json["quota_snapshots"]["premium_interactions"]["has_quota"], true);
    EXPECT_EQ(usage->json["endpoints"],
              Json::parse(R"({"api":"https://copilot-api.ghe.example.test","telemetry":null})"));

    // The models use the base the usage reply announced: no lookup of their own.
    auto models = m->api().get_models_for_account("ghe.example.test:7");
    ASSERT_TRUE(models) << models.error().display();
    EXPECT_EQ(copilot_model_list_json(*models),
              Json::parse(R"([{"id":"gpt-x","name":"X","vendor":"v","model_picker_enabled":true,
                  "context_window":128000,"reasoning_effort":["low","medium","low"]}])"));
    EXPECT_EQ(stub().count("GET /api/v3/copilot_internal/user"), 1u);
    // A second listing is served from the cache.
    ASSERT_TRUE(m->api().get_models_for_account("ghe.example.test:7"));
    EXPECT_EQ(stub().count("GET /models"), 1u);
}

TEST_F(CopilotSignin, ConcurrentCallersMakeOneExchangePerAccount) {
    serve_public_user("octo", 42, clock + 30); // stale at once: 30 s left
    auto m = manager();
    ASSERT_TRUE(m->store().add_copilot_account("gho_a", GitHubUser{"octo", 42, {}}, public_domain()));
    stub().on("GET /api/copilot_internal/v2/token", [this](const StubRequest&) {
        return StubReply{200,
                         Json{{"token", "cop_" + std::to_string(++exchanges)}, {"expires_at", clock + 3600}}.dump()};
    });
    std::vector<std::thread> threads;
    std::vector<std::string> tokens(20);
    for (int i = 0; i < 20; ++i)
        threads.emplace_back([&, i] {
            auto t = m->protocol().get_token_for_account("42");
            tokens[i] = t ? *t : t.error().display();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(exchanges.load(), 1);
    for (const auto& t : tokens) EXPECT_EQ(t, "cop_1");

    // The 60-second margin: exactly 60 s left is served, 59 s is refreshed.
    clock = clock + 3600 - 60;
    EXPECT_EQ(*m->protocol().get_token_for_account("42"), "cop_1");
    clock = clock + 1;
    EXPECT_EQ(*m->protocol().get_token_for_account("42"), "cop_2");
    clock = clock + 7200; // already past
    EXPECT_EQ(*m->protocol().get_token_for_account("42"), "cop_3");
}

// A refused exchange never returns an older token and never overwrites the one it had.
TEST_F(CopilotSignin, RefusedExchangesKeepTheCachedTokenAndNameTheirCause) {
    auto m = manager();
    EXPECT_EQ(m->protocol().get_token().error().display(), "GitHub 令牌无效或已过期"); // no account at all
    serve_public_user("octo", 42, clock + 30);
    ASSERT_TRUE(m->store().add_copilot_account("gho_a", GitHubUser{"octo", 42, {}}, public_domain()));
    ASSERT_EQ(*m->protocol().get_token_for_account("42"), "cop_1");
    const auto cached = m->protocol().token_expires_at("42");
    const std::pair<int, std::string> refusals[] = {
        {403, "用户未订阅 Copilot"},
        {401, "GitHub 令牌无效或已过期"},
        {500, "Copilot 令牌获取失败: 500 Internal Server Error: "},
    };
    for (const auto& [status, text] : refusals) {
        stub().reply("GET /api/copilot_internal/v2/token", status, "");
        auto token = m->protocol().get_token_for_account("42");
        ASSERT_FALSE(token) << status;
        EXPECT_EQ(token.error().display(), text);
        EXPECT_EQ(m->protocol().token_expires_at("42"), cached) << status;
    }
    stub().reply("GET /api/copilot_internal/v2/token", 200, R"({"token":"cop_x"})");
    EXPECT_TRUE(m->protocol().get_token_for_account("42").error().display().starts_with("解析错误: "));
    // The models endpoint refusing the token is a failed listing, not a signed-out account.
    stub().reply("GET /api/copilot_internal/v2/token", 200,
                 Json{{"token", "cop_y"}, {"expires_at", clock + 3600}}.dump());
    stub().reply("GET /copilot/models", 401, "no");
    EXPECT_EQ(m->api().get_models_for_account("42").error().display(),
              "Copilot 令牌获取失败: 获取模型列表失败: 401 Unauthorized - no");
    // A refusal's body is read as text in the character set its reply names.
    const auto latin1 = [](const StubRequest&) {
        return StubReply{502, "d\xe9j\xe0 vu", "text/plain; charset=iso-8859-1", {}};
    };
    stub().on("GET /api/copilot_internal/user", latin1);
    EXPECT_EQ(m->api().get_usage_for_account("42").error().display(),
              "Copilot 令牌获取失败: 获取使用量失败: 502 Bad Gateway - d\u00e9j\u00e0 vu");
    stub().on("GET /api/copilot_internal/v2/token", latin1);
    clock += 3600;
    EXPECT_EQ(m->protocol().get_token_for_account("42").error().display(),
              "Copilot 令牌获取失败: 502 Bad Gateway: d\u00e9j\u00e0 vu");
}

// The models need an account: none at all is the invalid GitHub token, an unknown id is named.
// A listing fetched once, even an empty one, is what every later call gets, with no request
// and no token, so a token revoked since changes nothing.
TEST_F(CopilotSignin, ModelListsNeedAnAccountAndAreFetchedOnce) {
    auto m = manager();
    EXPECT_EQ(m->api().get_models().error().display(), "GitHub 令牌无效或已过期");
    EXPECT_EQ(m->api().get_models_for_account("9").error().display(), "账号不存在: 9");
    serve_public_user("octo", 42, clock + 3600);
    ASSERT_TRUE(m->store().add_copilot_account("gho_a", GitHubUser{"octo", 42, {}}, public_domain()));
    stub().reply("GET /copilot/models", 200, R"({"data":[]})");
    auto first = m->api().get_models();
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_TRUE(first->empty());
    stub().reply("GET /api/copilot_internal/v2/token", 401, "");
    const int exchanged = exchanges.load();
    auto again = m->api().get_models_for_account("42");
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_TRUE(again->empty());
    EXPECT_EQ(stub().count("GET /copilot/models"), 1u);
    EXPECT_EQ(exchanges.load(), exchanged);
}

// The token exchange and the API client keep their own caches: an account that goes away
// takes its Copilot token and its API base with it, one by one and all at a sign-out.
TEST_F(CopilotSignin, RemovalAndSignOutDropTheAccountsCachedTokenAndApiBase) {
    serve_public_user("octo", 42, clock + 3600);
    stub().reply(
        "GET /api/copilot_internal/user", 200,
        R"({"copilot_plan":"p","quota_reset_date":"d","quota_snapshots":{"chat":{"entitlement":1,"remaining":1,"percent_remaining":1,"unlimited":true},"completions":{"entitlement":1,"remaining":1,"percent_remaining":1,"unlimited":true},"premium_interactions":{"entitlement":1,"remaining":1,"percent_remaining":1,"unlimited":true}},"endpoints":{"api":"https://api.one.example"}})");
    auto m = manager();
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(m->store().add_copilot_account("gho_a", GitHubUser{"octo", 42, {}}, public_domain()));
        ASSERT_TRUE(m->protocol().get_token_for_account("42"));
        ASSERT_EQ(m->api().get_api_endpoint_for_account("42"), "https://api.one.example");
        EXPECT_TRUE(m->copilot_auth_status().expires_at);
        if (round == 0) {
            ASSERT_TRUE(m->store().remove_copilot_account("42"));
        } else
            ASSERT_TRUE(m->store().clear_copilot_auth());
        auto dropped = m->protocol().get_token_for_account("42");
        ASSERT_FALSE(dropped) << round;
        EXPECT_EQ(dropped.error().display(), "账号不存在: 42");
        EXPECT_EQ(m->api().get_api_endpoint_for_account("42"), stub().origin() + "/copilot") << round;
    }
    // Signed in again, the account exchanges afresh rather than reusing a dropped token.
    ASSERT_TRUE(m->store().add_copilot_account("gho_a", GitHubUser{"octo", 42, {}}, public_domain()));
    EXPECT_EQ(m->copilot_auth_status().expires_at, std::nullopt);
    EXPECT_EQ(*m->protocol().get_token_for_account("42"), "cop_3");
}

// The client ids in the code are placeholders; the settings carry the real registrations.
TEST_F(CopilotSignin, TheClientIdsOfTheSettingsReplaceThePlaceholders) {
    quvix::test::TempHome home;
    ASSERT_TRUE(settings::reload_settings_from_disk());
    auto set_ids = [](std::optional<std::string> pub, std::optional<std::string> ghe, std::optional<std::string> xai) {
        ASSERT_TRUE(settings::modify_settings([&](settings::AppSettings& s) -> Result<void> {
            s.github_oauth_client_id = pub;
            s.github_enterprise_oauth_client_id = ghe;
            s.xai_oauth_client_id = xai;
            return {};
        }));
    };
    stub().reply(
        "POST /login/device/code", 200,
        R"({"device_code":"d","user_code":"U-1","verification_uri":"https://example/device","expires_in":900,"interval":5})");
    auto m = manager();
    const std::optional<std::string> enterprise = "ghe.example.test";
    auto started_bodies = [&] {
        EXPECT_TRUE(m->protocol().start_device_flow(std::nullopt));
        const std::string pub = stub().requests().back().body;
        EXPECT_TRUE(m->protocol().start_device_flow(enterprise));
        return std::make_pair(pub, stub().requests().back().body);
    };
    set_ids(" Iv1.public-own ", "Iv1.ghe-own", "  11111111-2222-3333-4444-555555555555 ");
    EXPECT_EQ(started_bodies(), std::make_pair(std::string("client_id=Iv1.public-own&scope=read%3Auser"),
                                               std::string("client_id=Iv1.ghe-own&scope=read%3Auser")));
    EXPECT_EQ(quvix::clients::grokbuild::signin::xai_oauth_client_id(), "11111111-2222-3333-4444-555555555555");
    // Blank or unset: the placeholders.
    set_ids("  ", std::nullopt, "");
    EXPECT_EQ(started_bodies(), std::make_pair(std::string("client_id=PublicClientId000001&scope=read%3Auser"),
                                               std::string("client_id=EnterpriseClient0001&scope=read%3Auser")));
    EXPECT_EQ(quvix::clients::grokbuild::signin::xai_oauth_client_id(),
              quvix::clients::grokbuild::signin::xai_endpoints().client_id);
    set_ids(std::nullopt, std::nullopt, std::nullopt);
}

TEST_F(CopilotSignin, PollFailuresGiveTheirTextsAndStoreNothing) {
    struct Case {
        int status;
        std::string body;
        std::string text;
    };
    const std::vector<Case> cases = {
        {400, R"({"error":"expired_token"})", "设备码已过期"},
        {400, R"({"error":"access_denied"})", "用户拒绝授权"},
        {400, R"({"error":"unsupported_grant_type","error_description":"bad"})",
         "网络错误: unsupported_grant_type: bad"},
        {400, R"({"error":"incorrect_client_credentials"})", "网络错误: incorrect_client_credentials: "},
        {200, R"({"token_type":"bearer"})", "解析错误: 缺少 access_token"},
        {502, "<html>Bad gateway</html>", "解析错误: "},
    };
    auto m = manager();
    for (const auto& c : cases) {
        stub().reply("POST /login/oauth/access_token", c.status, c.body);
        auto polled = m->protocol().poll_for_token(std::nullopt, "dc");
        ASSERT_FALSE(polled) << c.body;
        EXPECT_TRUE(polled.error().display().starts_with(c.text)) << polled.error().display();
    }
    // A token reply whose body cannot be read is an unreadable answer, not a failed request.
    stub().on("POST /login/oauth/access_token", [](const StubRequest&) {
        return StubReply{200, "not gzip at all", "application/json", {{"Content-Encoding", "gzip"}}};
    });
    auto unread = m->protocol().poll_for_token(std::nullopt, "dc");
    ASSERT_FALSE(unread);
    EXPECT_TRUE(unread.error().display().starts_with("解析错误: ")) << unread.error().display();
    // A user without Copilot (403 at the token endpoint) is not added.
    stub().reply("POST /login/oauth/access_token", 200, R"({"access_token":"gho_x"})");
    stub().reply("GET /api/user", 200, R"({"login":"nocop","id":9})");
    stub().reply("GET /api/copilot_internal/v2/token", 403, "no");
    auto denied = m->protocol().poll_for_token(std::nullopt, "dc");
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().display(), "用户未订阅 Copilot");
    EXPECT_TRUE(m->store().list_copilot_accounts().empty());
    EXPECT_FALSE(fs::exists(m->storage_path()));
    // A device-code request refused by the host names the status and the body.
    stub().reply("POST /login/device/code", 500, "");
    EXPECT_EQ(m->protocol().start_device_flow(std::nullopt).error().display(),
              "网络错误: GitHub 设备码请求失败: 500 Internal Server Error - ");
    // A refusal whose body cannot be read is told the same way, with nothing after " - ".
    stub().on("POST /login/device/code", [](const StubRequest&) {
        return StubReply{502, "not gzip at all", "text/plain", {{"Content-Encoding", "gzip"}}};
    });
    EXPECT_EQ(m->protocol().start_device_flow(std::nullopt).error().display(),
              "网络错误: GitHub 设备码请求失败: 502 Bad Gateway - ");
}

TEST(CopilotDomains, NormalisationAndAccountIds) {
    ScopedCopilotEndpoints endpoints(CopilotEndpoints{});
    struct Case {
        const char* input;
        const char* expected; // nullptr: refused
    };
    for (const Case& c : std::vector<Case>{{"  https://GitHub.com/  ", "github.com"},
                                           {"HTTPS://ghe.example.test", "https:"},
                                           {"https://GHE.Example.Test/path?q#f", "ghe.example.test"},
                                           {"ghe.example.test:8443/x", "ghe.example.test:8443"},
                                           {"http://user@ghe.example.test", nullptr},
                                           {"   ", nullptr},
                                           {"https:///", nullptr}}) {
        auto r = normalize_github_domain(c.input);
        if (!c.expected) {
            ASSERT_FALSE(r) << c.input;
            EXPECT_EQ(r.error().display(), std::string("无效的 GitHub 域名: ") + c.input);
        } else {
            ASSERT_TRUE(r) << c.input;
            EXPECT_EQ(*r, c.expected);
        }
    }
    EXPECT_EQ(make_copilot_account_id("github.com", 5), "5");
    EXPECT_EQ(make_copilot_account_id("GitHub.com", 5), "GitHub.com:5");
    EXPECT_EQ(default_copilot_api_base("ghe.example.test"), "https://copilot-api.ghe.example.test");
}

TEST_F(CopilotSignin, AccountOrderDefaultRemovalAndLogout) {
    const std::string d = public_domain();
    write_file(data_dir() / "copilot_auth.json",
               Json{{"version", 3},
                    {"accounts",
                     {{"1", {{"github_token", "t1"}, {"user", {{"login", "a"}, {"id", 1}}}, {"authenticated_at", 100}}},
                      {"2",
                       {{"github_token", "t2"},
                        {"user", {{"login", "c"}, {"id", 2}}},
                        {"authenticated_at", 200},
                        {"github_domain", d}}},
                      {"3",
                       {{"github_token", "t3"},
                        {"user", {{"login", "b"}, {"id", 3}}},
                        {"authenticated_at", 200},
                        {"github_domain", d}}}}}}
                   .dump());
    auto m = manager();
    // No stored default: the latest sign-in, ties to the smaller id.
    EXPECT_EQ(m->store().resolve_copilot_default_account_id(), "2");
    std::vector<std::string> order;
    for (const auto& a : m->store().list_copilot_accounts()) order.push_back(a.id);
    EXPECT_EQ(order, (std::vector<std::string>{"2", "3", "1"}));
    // An account stored without a domain reads as the public domain.
    EXPECT_EQ(m->store().accounts_snapshot().at("1").github_domain, d);

    ASSERT_TRUE(m->store().set_copilot_default_account("1"));
    EXPECT_EQ(m->store().list_copilot_accounts().front().id, "1");
    EXPECT_EQ(m->store().set_copilot_default_account("nope").error().display(), "账号不存在: nope");
    ASSERT_TRUE(m->store().remove_copilot_account("1"));
    EXPECT_EQ(m->store().resolve_copilot_default_account_id(), "2");
    EXPECT_EQ(Json::parse(read_file(m->storage_path()))["default_account_id"], "2");

    // The default-account command reaches the same manager, through the unified frame that
    // checks the provider id first.
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    app.manage(std::make_shared<CopilotAuthState>(CopilotAuthState{.manager = m}));
    EXPECT_EQ(services::signin::auth_set_default_account(app, unified_args("github_copilot", "3")), Json(nullptr));
    EXPECT_EQ(m->store().resolve_copilot_default_account_id(), "3");
    for (const char* key : {"GitHub_Copilot", " github_copilot", "", "copilot"})
        EXPECT_EQ(services::signin::auth_set_default_account(app, unified_args(key, "3")).error(),
                  "Unsupported auth provider: " + std::string(key));
    EXPECT_EQ(
        services::signin::auth_set_default_account(app, unified_args("agy_oauth", "x")).error(),
        "切换 Antigravity 账号目前只支持 macOS (Switching Antigravity accounts is only supported on macOS for now)");

    // A store the disk refuses to replace or delete (its name now holds a folder with something
    // in it): the save and the sign-out say why in the system's words, once.
    fs::remove(m->storage_path());
    fs::create_directories(m->storage_path() / "inside");
    const std::string saved = m->store().set_copilot_default_account("2").error().display();
    EXPECT_TRUE(saved.starts_with("IO 错误: ")) << saved;
    EXPECT_EQ(saved.find("IO 错误: IO 错误"), std::string::npos) << saved;
    EXPECT_EQ(m->store().clear_copilot_auth().error().display(), "IO 错误: " + IoError::from_errno(ENOTEMPTY).text());
    fs::remove_all(m->storage_path());

    ASSERT_TRUE(m->store().clear_copilot_auth());
    EXPECT_FALSE(fs::exists(m->storage_path()));
    auto status = copilot_auth_status_json(m->copilot_auth_status());
    EXPECT_EQ(status, Json::parse(R"({"accounts":[],"default_account_id":null,"migration_error":null,)"
                                  R"("authenticated":false,"username":null,"expires_at":null})"));
}

// A default the file names but does not hold reads as the fallback, and the next save writes
// the fallback. An add keeps a default already set; the same user again replaces its account
// under the same id with a new time. Removing an unknown id writes nothing; removing the last
// account leaves a file with no default.
TEST_F(CopilotSignin, AddAndRemoveFollowTheDefaultRules) {
    const fs::path file = data_dir() / "copilot_auth.json";
    write_file(file, R"({"version":3,"default_account_id":"9",)"
                     R"("accounts":{"5":{"github_token":"t5","user":{"login":"e","id":5},"authenticated_at":50}}})");
    auto m = manager();
    EXPECT_EQ(m->copilot_auth_status().default_account_id, "5");
    const std::string before = read_file(file);
    EXPECT_EQ(m->store().remove_copilot_account("9").error().display(), "账号不存在: 9");
    EXPECT_EQ(read_file(file), before);

    clock = 1000;
    ASSERT_TRUE(m->store().add_copilot_account("t6", GitHubUser{"f", 6, {}}, public_domain()));
    EXPECT_EQ(Json::parse(read_file(file))["default_account_id"], "6");
    ASSERT_TRUE(m->store().set_copilot_default_account("6"));
    clock = 2000;
    auto again = m->store().add_copilot_account("t5b", GitHubUser{"e", 5, {}}, public_domain());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, "5");
    EXPECT_EQ(m->store().resolve_copilot_default_account_id(), "6");
    const auto stored = m->store().accounts_snapshot();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored.at("5").authenticated_at, 2000);
    EXPECT_EQ(stored.at("5").github_token, "t5b");

    ASSERT_TRUE(m->store().remove_copilot_account("6"));
    EXPECT_EQ(m->store().resolve_copilot_default_account_id(), "5");
    ASSERT_TRUE(m->store().remove_copilot_account("5"));
    EXPECT_EQ(m->store().resolve_copilot_default_account_id(), std::nullopt);
    const Json emptied = Json::parse(read_file(file));
    EXPECT_EQ(emptied["accounts"], Json::object());
    EXPECT_FALSE(emptied.contains("default_account_id"));
}

// Without a default the list runs newest first, equal times by login; a default goes first.
TEST(CopilotAccountList, DefaultFirstThenNewestThenLogin) {
    ScopedCopilotEndpoints endpoints(CopilotEndpoints{});
    const auto account = [](const char* login, std::uint64_t id, std::int64_t at) {
        return GitHubAccountData{"t", GitHubUser{login, id, {}}, at, "github.com"};
    };
    const std::map<std::string, GitHubAccountData> accounts = {
        {"1", account("a", 1, 100)}, {"2", account("zz", 2, 200)}, {"3", account("bb", 3, 200)}};
    const auto ids = [&](const std::optional<std::string>& default_id) {
        std::vector<std::string> out;
        for (const auto& a : build_copilot_account_list(accounts, default_id)) out.push_back(a.id);
        return out;
    };
    EXPECT_EQ(ids(std::nullopt), (std::vector<std::string>{"3", "2", "1"}));
    EXPECT_EQ(ids("1"), (std::vector<std::string>{"1", "3", "2"}));
}

// GitHub tokens are sealed on disk and plain in memory; a plain file of an older run reads as
// it is and is sealed at its next save. One this machine cannot open reads as absent with one
// warning, is sent nowhere, and is written back as it was.
TEST_F(CopilotSignin, TokensAreSealedOnDiskAndPlainInMemory) {
    const auto account = [](const std::string& token, int id) {
        return Json{{"github_token", token},
                    {"user", {{"login", "u" + std::to_string(id)}, {"id", id}}},
                    {"authenticated_at", 100 + id}};
    };
    const fs::path file = data_dir() / "copilot_auth.json";
    write_file(file,
               Json{{"version", 3}, {"accounts", {{"1", account("gho_plain_1", 1)}, {"2", account("gho_plain_2", 2)}}}}
                   .dump());
    auto m = manager();
    EXPECT_EQ(m->store().find_account("1")->github_token, "gho_plain_1");
    ASSERT_TRUE(m->store().set_copilot_default_account("1"));
    const std::string bytes = read_file(file);
    EXPECT_EQ(bytes.find("gho_plain"), std::string::npos);
    auto on_disk = parse_copilot_store(bytes, public_domain());
    ASSERT_TRUE(on_disk);
    EXPECT_TRUE(platform::is_protected_secret(on_disk->accounts.at("2").github_token));
    EXPECT_EQ(bytes, copilot_store_text(on_disk->accounts, on_disk->default_account_id));
    m = manager();
    EXPECT_EQ(m->store().find_account("1")->github_token, "gho_plain_1");
    EXPECT_EQ(m->store().find_account("2")->github_token, "gho_plain_2");
    EXPECT_EQ(m->store().resolve_copilot_default_account_id(), "1");

    platform::MemoryCredentialStore elsewhere;
    std::string foreign;
    {
        platform::testing::ScopedCredentialStoreOverride other(elsewhere);
        foreign = platform::protect_secret("gho_x").value();
    }
    write_file(file,
               Json{{"version", 3}, {"accounts", {{"7", account(foreign, 7)}, {"8", account("gho_p", 8)}}}}.dump());
    const std::string text = read_file(file);
    {
        quvix::test::TargetLogCapture log("quvix_lib::accounts::copilot_auth");
        m = manager();
        std::size_t warnings = 0;
        for (const auto& line : log.lines()) {
            if (!line.starts_with("warning ")) continue;
            ++warnings;
            EXPECT_NE(line.find("1 个令牌无法解密"), std::string::npos) << line;
        }
        EXPECT_EQ(warnings, 1u);
    }
    EXPECT_EQ(m->store().find_account("7")->github_token, "");
    EXPECT_EQ(m->store().find_account("8")->github_token, "gho_p");
    EXPECT_EQ(read_file(file), text);
    EXPECT_TRUE(files_starting("copilot_auth.json.broken-").empty());
    EXPECT_EQ(m->protocol().get_token_for_account("7").error().kind, CopilotAuthError::Kind::GitHubTokenInvalid);
    EXPECT_TRUE(stub().requests().empty());
    ASSERT_TRUE(m->store().set_copilot_default_account("8"));
    auto saved = parse_copilot_store(read_file(file), public_domain()).value();
    EXPECT_EQ(saved.accounts.at("7").github_token, foreign);
    EXPECT_EQ(platform::unprotect_secret(saved.accounts.at("8").github_token).value(), "gho_p");

    // On an Enterprise host the GitHub token itself is the Copilot token: one that reads as
    // blank is no token to hand out, and is refused as invalid rather than returned.
    Json enterprise = account(foreign, 9);
    enterprise["github_domain"] = "ghe.example.test";
    write_file(file, Json{{"version", 3}, {"accounts", {{"ghe.example.test:9", enterprise}}}}.dump());
    m = manager();
    EXPECT_EQ(m->protocol().get_token_for_account("ghe.example.test:9").error().kind,
              CopilotAuthError::Kind::GitHubTokenInvalid);
    EXPECT_TRUE(stub().requests().empty());
}

TEST_F(CopilotSignin, OldSingleAccountFileMigratesAtTheFirstStatus) {
    const std::string legacy = R"({"version":1,"github_token":"gho_old","authenticated_at":5,"accounts":{}})";
    write_file(data_dir() / "copilot_auth.json", legacy);
    serve_public_user("veteran", 11, clock + 3600);
    auto m = manager();
    EXPECT_FALSE(m->store().has_accounts());
    auto status = m->copilot_auth_status();
    EXPECT_TRUE(m->store().has_accounts());
    ASSERT_EQ(status.accounts.size(), 1u);
    EXPECT_EQ(status.accounts[0].id, "11");
    EXPECT_EQ(status.expires_at, clock + 3600);
    EXPECT_EQ(Json::parse(read_file(m->storage_path()))["version"], 3);
    // The old file is kept aside, owner-only, before the new one replaced it.
    auto kept = files_starting("copilot_auth.json.legacy-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(data_dir() / kept[0]), legacy);
    EXPECT_EQ(mode_of(data_dir() / kept[0]), 0600u);
}

// A current file that still carries an old top-level token: its accounts load, the token is
// not taken for a pending migration (nothing asks GitHub for its user) and a save drops it.
TEST_F(CopilotSignin, ACurrentFileKeepsItsAccountsAndIgnoresAnOldToken) {
    write_file(data_dir() / "copilot_auth.json",
               R"({"version":2,"github_token":"gho_old","authenticated_at":5,)"
               R"("accounts":{"4":{"github_token":"t4","user":{"login":"d","id":4},"authenticated_at":9}}})");
    serve_public_user("old", 11, clock + 3600);
    auto m = manager();
    auto status = m->copilot_auth_status();
    ASSERT_EQ(status.accounts.size(), 1u);
    EXPECT_EQ(status.accounts[0].id, "4");
    EXPECT_EQ(stub().count("GET /api/user"), 0u);
    ASSERT_TRUE(m->store().set_copilot_default_account("4"));
    const Json saved = Json::parse(read_file(m->storage_path()));
    EXPECT_EQ(saved["version"], 3);
    EXPECT_FALSE(saved.contains("github_token"));
    EXPECT_FALSE(saved.contains("authenticated_at"));
}

TEST_F(CopilotSignin, LegacyTokenIsDroppedOnlyWhenGitHubRejectsIt) {
    write_file(data_dir() / "copilot_auth.json", R"({"github_token":"gho_old"})");
    stub().reply("GET /api/user", 503, "busy");
    auto m = manager();
    auto status = m->copilot_auth_status();
    EXPECT_EQ(status.migration_error, "Legacy Copilot auth migration failed: GitHub 令牌无效或已过期");
    EXPECT_TRUE(status.accounts.empty());
    // A server failure keeps the token: the next use tries again and succeeds.
    serve_public_user("back", 12, clock + 3600);
    EXPECT_EQ(m->copilot_auth_status().accounts.size(), 1u);
    EXPECT_EQ(m->copilot_auth_status().migration_error, std::nullopt);
}

TEST_F(CopilotSignin, LegacyTokenRejectedWithUnauthorizedIsDropped) {
    const std::string legacy = R"({"version":0,"github_token":"gho_revoked"})";
    write_file(data_dir() / "copilot_auth.json", legacy);
    stub().reply("GET /api/user", 401, "");
    auto m = manager();
    (void)m->copilot_auth_status();
    serve_public_user("never", 13, clock + 3600);
    EXPECT_TRUE(m->copilot_auth_status().accounts.empty());
    EXPECT_EQ(stub().count("GET /api/user"), 1u);
    // The old file stays as it was.
    EXPECT_EQ(read_file(m->storage_path()), legacy);
}

TEST_F(CopilotSignin, UnreadableStoreIsMovedAsideAndTheNextSaveStartsAfresh) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"duplicate key", [](const fs::path& p) { write_file(p, R"({"version":3,"version":3})"); }},
        {"wrong type", [](const fs::path& p) { write_file(p, R"({"version":"3"})"); }},
        {"missing key",
         [](const fs::path& p) {
             write_file(p, R"({"version":3,"accounts":{"1":{"user":{"login":"a","id":1},"authenticated_at":1}}})");
         }},
        {"trailing text", [](const fs::path& p) { write_file(p, R"({"version":3} x)"); }},
        {"directory", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"100 MB",
         [](const fs::path& p) {
             write_file(p, "{");
             fs::resize_file(p, 100ull * 1024 * 1024);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(data_dir())) fs::remove_all(e.path());
        const fs::path store = data_dir() / "copilot_auth.json";
        c.make(store);
        write_file(data_dir() / "copilot_auth.json.tmp.1.2.3", "leftover");
        quvix::test::TargetLogCapture log("quvix_lib::accounts::copilot_auth");
        auto m = manager();
        EXPECT_TRUE(m->store().list_copilot_accounts().empty());
        const auto lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with("warning [CopilotAuth] 加载存储失败: ");
        }));
        EXPECT_FALSE(fs::exists(store));
        EXPECT_EQ(files_starting("copilot_auth.json.broken-").size(), 1u);
        EXPECT_TRUE(files_starting("copilot_auth.json.tmp.").empty());
        ASSERT_TRUE(m->store().add_copilot_account("t", GitHubUser{"new", 1, {}}, public_domain()));
        EXPECT_EQ(Json::parse(read_file(store))["accounts"].size(), 1u);
        EXPECT_EQ(files_starting("copilot_auth.json.broken-").size(), 1u);
    }
}

TEST_F(CopilotSignin, AnnouncedApiBaseIsCachedOnlyWhenSafe) {
    auto m = manager();
    // No account at all: the default's usage cannot be asked for, and nothing is sent.
    EXPECT_EQ(m->api().get_usage().error().display(), "GitHub 令牌无效或已过期");
    EXPECT_TRUE(stub().requests().empty());
    ASSERT_TRUE(m->store().add_copilot_account("gho", GitHubUser{"o", 42, {}}, public_domain()));
    const auto usage_with = [](const std::string& api) {
        return Json{
            {"copilot_plan", "pro"},
            {"quota_reset_date", "d"},
            {"quota_snapshots",
             {{"chat", {{"entitlement", 1}, {"remaining", 1}, {"percent_remaining", 96.5}, {"unlimited", false}}},
              {"completions", {{"entitlement", 1}, {"remaining", 1}, {"percent_remaining", 96}, {"unlimited", false}}},
              {"premium_interactions",
               {{"entitlement", 1}, {"remaining", 1}, {"percent_remaining", 1}, {"unlimited", false}}}}},
            {"endpoints", {{"api", api}}}}
            .dump();
    };
    for (const std::string bad : {"http://copilot.example", "https://user@copilot.example", "https://x.example/?q=1",
                                  "https://x.example/#f", "javascript:alert(1)"}) {
        stub().reply("GET /api/copilot_internal/user", 200, usage_with(bad));
        ASSERT_TRUE(m->api().get_usage_for_account("42")) << bad;
        EXPECT_EQ(m->api().get_api_endpoint_for_account("42"), stub().origin() + "/copilot") << bad;
    }
    stub().reply("GET /api/copilot_internal/user", 200, usage_with("https://good.example/"));
    ASSERT_TRUE(m->api().get_usage_for_account("42"));
    const auto asked = stub().count("GET /api/copilot_internal/user");
    // The usage reply's base is served as announced, trailing slash kept, with no lookup of its own.
    EXPECT_EQ(m->api().get_api_endpoint_for_account("42"), "https://good.example/");
    EXPECT_EQ(stub().count("GET /api/copilot_internal/user"), asked);
    // A reply without endpoints leaves the base an earlier reply announced.
    stub().reply(
        "GET /api/copilot_internal/user", 200,
        R"({"copilot_plan":"p","quota_reset_date":"d","quota_snapshots":{"chat":{"entitlement":1,"remaining":1,"percent_remaining":96.5,"unlimited":true},"completions":{"entitlement":1,"remaining":1,"percent_remaining":96,"unlimited":true},"premium_interactions":{"entitlement":1,"remaining":1,"percent_remaining":1,"unlimited":true}}})");
    ASSERT_TRUE(m->api().get_usage_for_account("42"));
    EXPECT_EQ(m->api().get_api_endpoint_for_account("42"), "https://good.example/");

    // A fractional count is not a count.
    stub().reply(
        "GET /api/copilot_internal/user", 200,
        R"({"copilot_plan":"p","quota_reset_date":"d","quota_snapshots":{"chat":{"entitlement":1,"remaining":12.0,"percent_remaining":1,"unlimited":true},"completions":{"entitlement":1,"remaining":1,"percent_remaining":1,"unlimited":true},"premium_interactions":{"entitlement":1,"remaining":1,"percent_remaining":1,"unlimited":true}}})");
    EXPECT_TRUE(m->api().get_usage_for_account("42").error().display().starts_with("解析错误: "));
    stub().reply("GET /api/copilot_internal/user", 401, "");
    EXPECT_EQ(m->api().get_usage_for_account("42").error().display(), "GitHub 令牌无效或已过期");
    stub().reply("GET /api/copilot_internal/user", 403, "x");
    EXPECT_EQ(m->api().get_usage_for_account("42").error().display(),
              "Copilot 令牌获取失败: 获取使用量失败: 403 Forbidden - x");
    stub().reply("GET /api/copilot_internal/user", 500, "");
    EXPECT_EQ(m->api().get_usage_for_account("42").error().display(),
              "Copilot 令牌获取失败: 获取使用量失败: 500 Internal Server Error - ");
    // A reply whose body cannot be read (a coding it does not have) is judged by its status.
    const struct {
        int status;
        const char* text;
    } unreadable[] = {
        {401, "GitHub 令牌无效或已过期"},
        {503, "Copilot 令牌获取失败: 获取使用量失败: 503 Service Unavailable - "},
        {200, "解析错误: "},
    };
    for (const auto& c : unreadable) {
        stub().on("GET /api/copilot_internal/user", [status = c.status](const StubRequest&) {
            return StubReply{status, "not gzip at all", "application/json", {{"Content-Encoding", "gzip"}}};
        });
        EXPECT_TRUE(m->api().get_usage_for_account("42").error().display().starts_with(c.text)) << c.status;
    }
    EXPECT_EQ(m->api().get_usage_for_account("9").error().display(), "账号不存在: 9");
}

TEST_F(CopilotSignin, ApiBaseLookupFallsBackUncachedAndOnceAtATime) {
    auto m = manager();
    ASSERT_TRUE(m->store().add_copilot_account("gho", GitHubUser{"o", 42, {}}, public_domain()));
    stub().reply("GET /api/copilot_internal/user", 401, "");
    EXPECT_EQ(m->api().get_api_endpoint_for_account("42"), stub().origin() + "/copilot");
    EXPECT_EQ(m->api().get_api_endpoint_for_account("42"), stub().origin() + "/copilot");
    EXPECT_EQ(stub().count("GET /api/copilot_internal/user"), 2u); // a failure is not cached
    // An Enterprise account whose lookup fails gets its own host's default, not the public one.
    ASSERT_TRUE(m->store().add_copilot_account("ghe", GitHubUser{"mona", 7, {}}, "ghe.example.test"));
    stub().reply("GET /api/v3/copilot_internal/user", 500, "");
    EXPECT_EQ(m->api().get_api_endpoint_for_account("ghe.example.test:7"), "https://copilot-api.ghe.example.test");
    EXPECT_EQ(stub().count("GET /api/v3/copilot_internal/user"), 1u);
    // An unknown account asks nothing and gets the public base.
    EXPECT_EQ(m->api().get_api_endpoint_for_account("nobody"), stub().origin() + "/copilot");
    EXPECT_EQ(stub().count("GET /api/copilot_internal/user"), 2u);

    // A reply without endpoints caches the domain's default; concurrent callers share one lookup.
    stub().reply(
        "GET /api/copilot_internal/user", 200,
        R"({"copilot_plan":"p","quota_reset_date":"d","quota_snapshots":{"chat":{"entitlement":1,"remaining":1,"percent_remaining":1,"unlimited":true},"completions":{"entitlement":1,"remaining":1,"percent_remaining":1,"unlimited":true},"premium_interactions":{"entitlement":1,"remaining":1,"percent_remaining":1,"unlimited":true}}})");
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back(
            [&] { EXPECT_EQ(m->api().get_api_endpoint_for_account("42"), stub().origin() + "/copilot"); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(stub().count("GET /api/copilot_internal/user"), 3u);
}

TEST_F(CopilotSignin, TokenBearingRequestsFollowNoRedirect) {
    // The "other origin" is the stub under its address instead of its name.
    const std::string elsewhere = "https://127.0.0.1:" + std::to_string(stub().port()) + "/leak";
    for (const char* route : {"GET /api/user", "GET /api/copilot_internal/user", "GET /api/copilot_internal/v2/token"})
        stub().on(route, [&](const StubRequest&) {
            return StubReply{302, "", "text/plain", {{"Location", elsewhere}}};
        });
    auto m = manager();
    ASSERT_TRUE(m->store().add_copilot_account("gho_secret", GitHubUser{"o", 42, {}}, public_domain()));
    EXPECT_FALSE(m->protocol().fetch_github_user("gho_secret", public_domain()));
    EXPECT_FALSE(m->api().get_usage_for_account("42"));
    EXPECT_FALSE(m->protocol().get_token_for_account("42"));
    EXPECT_EQ(stub().count("GET /leak"), 0u);
}

} // namespace
