// The unified sign-in commands' bodies for ChatGPT accounts: the provider check, the records
// the page reads, default and removal, and the arms that are not built here.

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/events.h"
#include "clients/codex/signin/account_quota.h"
#include "clients/codex/signin/chatgpt_auth_stub.h"
#include "clients/codex/signin/codex_oauth_state.h"
#include "clients/copilot/signin/copilot_auth.h"
#include "clients/copilot/signin/copilot_state.h"
#include "clients/grokbuild/signin/xai_oauth.h"
#include "clients/grokbuild/signin/xai_state.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "services/signin/unified.h"
#include "support/temp_home.h"

namespace quvix::services::signin {
namespace {

namespace codex = clients::codex::signin;
using codex::CodexOAuthState;
using codex::create_codex_oauth_state;

class UnifiedSignIn : public ::testing::Test {
  protected:
    test::TempHome home;
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    std::shared_ptr<CodexOAuthState> codex;
    database::SharedDatabase db;

    void SetUp() override {
        auto accounts = std::map<std::string, codex::CodexAccountData>{
            {"a",
             {"a", "ws-a", std::string("a@example.test"), "rt-a", 100, test::make_codex_id_token("user-a", "ws-a"), 1}},
            {"b", {"b", std::nullopt, std::nullopt, "rt-b", 200, std::nullopt, 1}},
            {"c", {"c", "ws-c", std::nullopt, "rt-c", 50, test::make_codex_id_token("user-c", "ws-c"), 1}},
        };
        test::write_text(home.data_dir() / "codex_oauth_auth.json", codex::render_codex_oauth_store(accounts, "a"));
        codex = create_codex_oauth_state(home.data_dir());
        app.manage(codex);
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened);
        db = *opened;
        app.manage(std::make_shared<app::AppState>(app::AppState{db}));
    }
    UnifiedSignInArgs args(std::string provider, std::optional<std::string> account = std::nullopt) {
        UnifiedSignInArgs a;
        a.auth_provider = std::move(provider);
        a.account_id = std::move(account);
        return a;
    }
};

TEST_F(UnifiedSignIn, StatusListsTheDefaultFirstInTheSnakeCaseRecord) {
    auto status = auth_get_status(app, args("codex_oauth"));
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(
        status->dump(),
        R"j({"provider":"codex_oauth","authenticated":true,"default_account_id":"a","migration_error":null,)j"
        R"j("accounts":[)j"
        R"j({"id":"a","provider":"codex_oauth","login":"a@example.test","avatar_url":null,"authenticated_at":100,)j"
        R"j("is_default":true,"github_domain":"github.com","reauth_required":false,"requires_reauth":false},)j"
        R"j({"id":"b","provider":"codex_oauth","login":"ChatGPT (b)","avatar_url":null,"authenticated_at":200,)j"
        R"j("is_default":false,"github_domain":"github.com","reauth_required":true,"requires_reauth":false},)j"
        R"j({"id":"c","provider":"codex_oauth","login":"ChatGPT (ws-c)","avatar_url":null,"authenticated_at":50,)j"
        R"j("is_default":false,"github_domain":"github.com","reauth_required":false,"requires_reauth":false}]})j");
    auto list = auth_list_accounts(app, args("codex_oauth"));
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (*status)["accounts"]);
}

TEST_F(UnifiedSignIn, UnknownProvidersAndMethodsAreRefusedWithTheirTexts) {
    for (const std::string& bad :
         std::vector<std::string>{"GITHUB_COPILOT", " codex_oauth", "codex_oauth ", "copilot", "codex", ""}) {
        auto status = auth_get_status(app, args(bad));
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), "Unsupported auth provider: " + bad);
        EXPECT_EQ(auth_list_accounts(app, args(bad)).error(), "Unsupported auth provider: " + bad);
        EXPECT_EQ(auth_poll_for_account(app, args(bad)).error(), "Unsupported auth provider: " + bad);
        EXPECT_EQ(auth_set_default_account(app, args(bad, "a")).error(), "Unsupported auth provider: " + bad);
    }
    // A method is matched exactly and per provider; a target is Codex's only, and a bad method
    // is reported before a target.
    struct Start {
        const char* provider;
        std::optional<std::string> method;
        std::optional<std::string> target;
        const char* refusal;
    };
    const char* kMethod = "Unsupported login method for this auth provider";
    const char* kTarget = "Targeted re-authentication is only supported for Codex OAuth";
    const Start starts[] = {
        {"xai_oauth", "browser", std::nullopt, kMethod},
        {"codex_oauth", "Browser", std::nullopt, kMethod},
        {"codex_oauth", "copy_link", std::nullopt, kMethod},
        {"claude_official", "browser", std::nullopt, kMethod},
        {"github_copilot", std::nullopt, "x", kTarget},
        {"xai_oauth", "device_code", "", kTarget},
        {"agy_oauth", std::nullopt, "x", kTarget},
        {"claude_official", "copy_link", "x", kTarget},
        {"xai_oauth", "browser", "x", kMethod},
    };
    for (const auto& s : starts) {
        SCOPED_TRACE(std::string(s.provider) + " " + s.method.value_or("-") + " " + s.target.value_or("-"));
        auto start = args(s.provider, s.target);
        start.login_method = s.method;
        EXPECT_EQ(auth_start_login(app, start, s.target.has_value()).error(), s.refusal);
    }
    EXPECT_EQ(auth_cancel_login(app, args("xai_oauth")).error(),
              "Login cancellation is only supported for Codex OAuth");
    EXPECT_EQ(auth_get_status(app, args("claude_official")).error(), "Claude accounts are not available");
    // Choosing a default Claude account needs no Claude state: it is refused before any is read.
    EXPECT_EQ(auth_set_default_account(app, args("claude_official", "u:o")).error(),
              "Claude accounts are used through the official provider card bound to them");
    EXPECT_EQ(auth_get_status(app, args("github_copilot")).error(), "Copilot sign-in is not available");
}

// One vendor per provider id, each found by its id, each taking its own login methods; only
// Codex takes a re-authentication target.
TEST_F(UnifiedSignIn, EachProviderIdNamesOneVendorWithItsLoginMethods) {
    struct Case {
        const char* provider;
        const char* methods; // the accepted ones among device_code, browser and copy_link
        bool target;
    };
    const Case cases[] = {
        {"codex_oauth", "device_code browser", true}, {"claude_official", "device_code copy_link", false},
        {"agy_oauth", "device_code", false},          {"github_copilot", "device_code", false},
        {"xai_oauth", "device_code", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        const auto* vendor = find_unified_sign_in_vendor(c.provider);
        ASSERT_NE(vendor, nullptr);
        EXPECT_EQ(vendor->auth_provider(), c.provider);
        const std::string accepted = std::string(" ") + c.methods + " ";
        for (const char* method : {"device_code", "browser", "copy_link"})
            EXPECT_EQ(vendor->accepts_login_method(method),
                      accepted.find(std::string(" ") + method + " ") != std::string::npos)
                << method;
        EXPECT_EQ(vendor->accepts_reauth_target(), c.target);
        for (const auto& other : cases) {
            if (&other == &c) continue;
            EXPECT_NE(find_unified_sign_in_vendor(other.provider), vendor) << other.provider;
        }
    }
}

// The Copilot and xAI arms answer through their own managers once those are handed over.
TEST_F(UnifiedSignIn, CopilotAndXaiAnswerThroughTheirManagers) {
    auto copilot = clients::copilot::signin::create_copilot_auth_manager(home.data_dir());
    ASSERT_TRUE(copilot);
    app.manage(std::make_shared<clients::copilot::signin::CopilotAuthState>(
        clients::copilot::signin::CopilotAuthState{.manager = *copilot}));
    auto xai = clients::grokbuild::signin::create_xai_oauth_manager(home.data_dir());
    ASSERT_TRUE(xai);
    app.manage(std::make_shared<clients::grokbuild::signin::XaiOAuthState>(
        clients::grokbuild::signin::XaiOAuthState{.manager = *xai}));
    for (const char* provider : {"github_copilot", "xai_oauth"}) {
        auto status = auth_get_status(app, args(provider));
        ASSERT_TRUE(status) << provider << ": " << status.error();
        EXPECT_EQ((*status)["provider"], provider);
        EXPECT_FALSE((*status)["authenticated"].get<bool>());
        EXPECT_EQ((*status)["accounts"], Json::array());
        EXPECT_EQ(*auth_list_accounts(app, args(provider)), Json::array());
        EXPECT_FALSE(auth_set_default_account(app, args(provider, "nobody")));
    }
    // Off macOS only the start is refused; a poll has no sign-in to find.
    EXPECT_EQ(
        auth_start_login(app, args("agy_oauth"), false).error(),
        "切换 Antigravity 账号目前只支持 macOS (Switching Antigravity accounts is only supported on macOS for now)");
    EXPECT_EQ(auth_poll_for_account(app, args("agy_oauth")).error(), "Antigravity sign-in is not available");
}

TEST_F(UnifiedSignIn, DefaultAndRemovalKeepTheFileInStep) {
    EXPECT_EQ(auth_set_default_account(app, args("codex_oauth", "nobody")).error(), "账号不存在: nobody");
    EXPECT_EQ((*auth_get_status(app, args("codex_oauth")))["default_account_id"], "a");
    EXPECT_EQ(auth_set_default_account(app, args("codex_oauth", "")).error(), "账号不存在: ");
    // The default again is saved again; an account that needs a new sign-in may be chosen.
    std::filesystem::remove(codex->manager->store().path());
    ASSERT_TRUE(auth_set_default_account(app, args("codex_oauth", "a")));
    EXPECT_EQ(codex::parse_codex_oauth_store(test::read_text(codex->manager->store().path()))->default_account_id, "a");
    ASSERT_TRUE(auth_set_default_account(app, args("codex_oauth", "b")));
    ASSERT_TRUE(auth_set_default_account(app, args("codex_oauth", "c")));
    EXPECT_EQ(codex::parse_codex_oauth_store(test::read_text(codex->manager->store().path()))->default_account_id, "c");
    // Removing the default: the most recent of the others takes its place, in the file too.
    ASSERT_TRUE(auth_remove_account(app, args("codex_oauth", "c")));
    auto stored = codex::parse_codex_oauth_store(test::read_text(codex->manager->store().path()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->default_account_id, "b");
    EXPECT_FALSE(stored->accounts.contains("c"));
    // Removing another account leaves the default where it is.
    ASSERT_TRUE(auth_remove_account(app, args("codex_oauth", "a")));
    stored = codex::parse_codex_oauth_store(test::read_text(codex->manager->store().path()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->default_account_id, "b");
    EXPECT_EQ(stored->accounts.size(), 1u);
    ASSERT_TRUE(auth_logout(app, args("codex_oauth")));
    EXPECT_FALSE(std::filesystem::exists(codex->manager->store().path()));
    EXPECT_FALSE((*auth_get_status(app, args("codex_oauth")))["authenticated"].get<bool>());
}

// Removal and sign-out unbind the Codex providers of the accounts that went, and only those;
// an unbinding that fails is reported while the accounts stay gone.
TEST_F(UnifiedSignIn, CodexProvidersOfAGoneAccountAreUnbound) {
    const auto put = [&](const std::string& id, const std::string& auth_provider, const std::string& account,
                         const std::string& settings) {
        Provider p;
        p.id = id;
        p.name = id;
        p.settingsConfig = Json::parse(settings);
        p.meta = ProviderMeta::from_json(Json::parse(R"({"authBinding":{"source":"managed_account","authProvider":")" +
                                                     auth_provider + R"(","accountId":")" + account + R"("}})"));
        ASSERT_TRUE(database::dao::upsert_provider_row(*db, "codex", p, database::dao::ReplaceEndpoints::No));
    };
    const auto binding = [&](const std::string& id) {
        auto p = database::dao::query_provider_by_id(*db, id, "codex");
        EXPECT_TRUE(p && *p && (*p)->meta);
        return (*p)->meta->authBinding;
    };
    const auto settings = [&](const std::string& id) {
        return (*database::dao::query_provider_by_id(*db, id, "codex"))->settingsConfig;
    };
    put("of-c", "codex_oauth", "c", R"({"auth":{"tokens":"t"},"config":"x"})");
    put("of-a", "codex_oauth", "a", R"({"auth":{"tokens":"t"}})");
    put("copilot-c", "github_copilot", "c", R"({"auth":{"tokens":"t"}})");

    ASSERT_TRUE(auth_remove_account(app, args("codex_oauth", "c")));
    EXPECT_EQ(binding("of-c"), std::nullopt);
    EXPECT_EQ(settings("of-c"), Json::parse(R"({"auth":{},"config":"x"})"));
    EXPECT_TRUE(binding("of-a"));
    EXPECT_TRUE(binding("copilot-c")) << "another provider's binding is not Codex's to drop";

    // A bound provider whose settings are not an object fails the unbinding, after the sign-out.
    put("broken", "codex_oauth", "b", "[1]");
    auto out = auth_logout(app, args("codex_oauth"));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "托管账号已登出，但 Codex 供应商解绑失败；请编辑供应商重新选择账号或切换供应商: "
                           "配置错误: 供应商 broken 的 settings_config 必须是对象");
    EXPECT_FALSE(std::filesystem::exists(codex->manager->store().path()));
    EXPECT_FALSE((*auth_get_status(app, args("codex_oauth")))["authenticated"].get<bool>());
    EXPECT_TRUE(binding("of-a")) << "one transaction: nothing unbound";
}

TEST_F(UnifiedSignIn, TheAccountQuotaSortsTokenFailuresIntoCachedAndUncached) {
    test::ChatGptAuthStub stub;
    app::UsageCache cache;
    // No usable identity: a failed quota, kept.
    auto unproven = codex->manager->api().quota(cache, std::string(" b "));
    ASSERT_TRUE(unproven);
    EXPECT_TRUE(unproven->stored);
    EXPECT_EQ(quvix::to_json(unproven->quota)["credentialStatus"], "expired");
    // The token endpoint down: an error, nothing kept.
    stub.set_token_reply({503, "down"});
    auto down = codex->manager->api().quota(cache, std::string("a"));
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), "Codex OAuth token unavailable: OAuth Token 获取失败: Refresh 失败: 503 Service "
                            "Unavailable - down");
    const auto message = [](const SubscriptionQuota& q) { return quvix::to_json(q)["error"]; };
    // The trimmed id is the key; what failed to be fetched keeps no entry.
    EXPECT_TRUE(cache.read_codex_account_quota("b", message));
    EXPECT_FALSE(cache.read_codex_account_quota(" b ", message));
    EXPECT_FALSE(cache.read_codex_account_quota("a", message));
    // A blank id names no account: a failed quota, kept under the empty id.
    auto blank = codex->manager->api().quota(cache, std::string("  "));
    ASSERT_TRUE(blank);
    EXPECT_EQ(quvix::to_json(blank->quota)["error"], "Codex OAuth token unavailable: 账号不存在: ");
    EXPECT_EQ(cache.read_codex_account_quota("", message), Json("Codex OAuth token unavailable: 账号不存在: "));
    // A revoked refresh token: a failed quota, kept.
    stub.set_token_reply({400, R"({"error":"invalid_grant"})"});
    auto revoked = codex->manager->api().quota(cache, std::string("c"));
    ASSERT_TRUE(revoked);
    EXPECT_TRUE(revoked->stored);
    const Json revoked_text("Codex OAuth token unavailable: Refresh Token 失效或已过期");
    EXPECT_EQ(cache.read_codex_account_quota("c", message), revoked_text);
    // The network down: an error, and the account's earlier quota stays.
    {
        auto offline = network::vendor_endpoints();
        offline.chatgpt_auth_issuer = "https://127.0.0.1:9";
        network::ScopedVendorEndpoints unreachable(offline);
        auto failed = codex->manager->api().quota(cache, std::string("c"));
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().starts_with("Codex OAuth token unavailable: 网络错误: ")) << failed.error();
    }
    EXPECT_EQ(cache.read_codex_account_quota("c", message), revoked_text);
    // No account at all and none asked for: the not-found quota, nothing kept, no tray redraw.
    ASSERT_TRUE(auth_logout(app, args("codex_oauth")));
    auto none = codex->manager->api().quota(cache, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->stored);
    EXPECT_EQ(quvix::to_json(none->quota)["tool"], "codex_oauth");
    EXPECT_EQ(quvix::to_json(none->quota)["credentialStatus"], "not_found");
}

// How each vendor's account becomes the page's row: a Codex account needs a new sign-in unless
// its id token names a user and it has a workspace; a short xAI id is shown whole; an
// Enterprise host stays the account's domain; `browser_opened` is written only when true, last.
TEST(ManagedAccountRows, LabelsFlagsDomainsAndTheBrowserKey) {
    struct CodexCase {
        std::optional<std::string> workspace;
        std::optional<std::string> email;
        std::optional<std::string> id_token;
        const char* login;
        bool reauth;
    };
    const CodexCase codex_cases[] = {
        {"ws", std::string("e@x"), test::make_codex_id_token("user", "ws"), "e@x", false},
        {"ws", std::string("e@x"), std::string("not-a-token"), "e@x", true},
        {"ws", std::string("e@x"), std::nullopt, "e@x", true},
        {std::nullopt, std::nullopt, test::make_codex_id_token("user", "ws"), "ChatGPT (acc)", true},
    };
    for (const auto& c : codex_cases) {
        const auto row = codex::summarize_codex_account({"acc", c.workspace, c.email, "rt", 1, c.id_token, 1});
        EXPECT_EQ(row.login, c.login);
        EXPECT_EQ(row.reauth_required, c.reauth) << c.login << " / " << c.id_token.value_or("(none)");
        EXPECT_EQ(row.github_domain, "github.com");
    }

    namespace xai = clients::grokbuild::signin;
    EXPECT_EQ(xai::xai_account_summary({"abcde", std::nullopt, "r", 1, false}).login, "xAI (abcde)");
    EXPECT_EQ(
        xai::xai_account_summary({"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9x",
                                  std::nullopt, "r", 1, false})
            .login,
        "xAI (\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9)");

    clients::shared::signin::GitHubAccount enterprise{"ghe.example.test:7", "octo", std::nullopt, 5,
                                                      "ghe.example.test",   true};
    const Json row = clients::copilot::signin::copilot_managed_account_json(enterprise, "ghe.example.test:7");
    EXPECT_EQ(row["github_domain"], "ghe.example.test");
    EXPECT_EQ(row["is_default"], true);
    EXPECT_EQ(row["reauth_required"], false);
    EXPECT_EQ(row["avatar_url"], nullptr);

    clients::shared::signin::ManagedAuthDeviceCode code{"codex_oauth", "d", "", "https://v", 600, 5, false};
    EXPECT_FALSE(clients::shared::signin::managed_device_code_json(code).contains("browser_opened"));
    code.browser_opened = true;
    const Json opened = clients::shared::signin::managed_device_code_json(code);
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(std::prev(opened.end()).key(), "browser_opened");
    EXPECT_EQ(opened["browser_opened"], true);
}

} // namespace
} // namespace quvix::services::signin
