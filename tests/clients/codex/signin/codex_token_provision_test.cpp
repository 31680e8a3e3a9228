// Refreshing a ChatGPT account's tokens: the request and its failures, the merge of tokens
// seen elsewhere, and the provision of access tokens with one refresh per account.

#include <atomic>
#include <map>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "clients/codex/codex_auth.h"
#include "clients/codex/codex_config.h"
#include "clients/codex/managed_auth.h"
#include "clients/codex/signin/browser_login.h"
#include "clients/codex/signin/chatgpt_auth_stub.h"
#include "clients/codex/signin/codex_oauth_manager.h"
#include "clients/codex/signin/token_refresh.h"
#include "database/database.h"
#include "network/http_client.h"
#include "support/bounded_run.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::codex::signin {
namespace {

namespace fs = std::filesystem;

class CodexTokenProvision : public ::testing::Test {
  protected:
    test::TempHome home;
    test::ChatGptAuthStub stub;
    std::atomic<std::int64_t> now{1'800'000'000'000};
    std::shared_ptr<CodexOAuthManager> manager;

    // One account that proves its user and workspace, with the given refresh token.
    void sign_in(const std::string& id, const std::string& refresh, std::int64_t updated_ms = 1000) {
        test::write_text(home.data_dir() / "codex_oauth_auth.json",
                         render_codex_oauth_store(
                             {{id, CodexAccountData{id, "ws-" + id, std::string(id + "@example.test"), refresh, 10,
                                                    test::make_codex_id_token("user-" + id, "ws-" + id), updated_ms}}},
                             std::nullopt));
        manager = CodexOAuthManager::create(home.data_dir(), [this] { return now.load(); });
    }
    CodexOAuthStore saved() {
        auto store = parse_codex_oauth_store(test::read_text(home.data_dir() / "codex_oauth_auth.json"));
        EXPECT_TRUE(store);
        return store ? *store : CodexOAuthStore{};
    }
};

TEST_F(CodexTokenProvision, TheRefreshRequestSendsItsFourFieldsAndClassifiesFailures) {
    struct Case {
        int status;
        std::string body;
        std::string expected; // display text of the failure; empty for success
    };
    const std::vector<Case> cases = {
        {401, "", "Refresh Token 失效或已过期"},
        {400, R"({"error":"invalid_grant"})", "Refresh Token 失效或已过期"},
        {400, R"({"error":{"code":"REFRESH_TOKEN_REUSED"}})", "Refresh Token 失效或已过期"},
        {400, R"({"error":{"message":"x"},"code":"refresh_token_expired"})", "Refresh Token 失效或已过期"},
        {403, R"({"error":"refresh_token_invalidated"})", "Refresh Token 失效或已过期"},
        {400, R"({"error":"invalid_request"})",
         R"(OAuth Token 获取失败: Refresh 失败: 400 Bad Request - {"error":"invalid_request"})"},
        {503, "<html>down</html>", "OAuth Token 获取失败: Refresh 失败: 503 Service Unavailable - <html>down</html>"},
        {429, "slow", "OAuth Token 获取失败: Refresh 失败: 429 Too Many Requests - slow"},
        {299, R"({"access_token":"a"})", ""},
        {300, R"({"access_token":"a"})",
         R"(OAuth Token 获取失败: Refresh 失败: 300 Multiple Choices - {"access_token":"a"})"},
        {200, R"({"refresh_token":"r"})", "解析错误: "},
        {200, R"({"access_token":"a","expires_in":1.5})", "解析错误: "},
        {200, "<html>", "解析错误: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        stub.set_token_reply({c.status, c.body});
        auto reply = request_codex_token_refresh("the token");
        if (c.expected.empty()) {
            ASSERT_TRUE(reply) << reply.error().display();
            EXPECT_EQ(reply->access_token, "a");
            EXPECT_FALSE(reply->refresh_token);
            EXPECT_FALSE(reply->id_token);
            EXPECT_FALSE(reply->expires_in);
            continue;
        }
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().display().starts_with(c.expected)) << reply.error().display();
    }
    const auto form = stub.token_forms().front();
    EXPECT_EQ(form.at("grant_type"), "refresh_token");
    EXPECT_EQ(form.at("refresh_token"), "the token");
    EXPECT_EQ(form.at("client_id"), kCodexOAuthClientId);
    EXPECT_EQ(form.at("scope"), "openid profile email");
    EXPECT_EQ(stub.last_user_agent(), "quvix-codex-oauth");

    // A refusal's body is read as text in the character set its reply names; the sign-in's
    // code exchange and the model list read theirs the same way.
    for (const auto& [content_type, body, shown] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"text/plain; charset=iso-8859-1", "caf\xe9", "caf\u00e9"},
             {"text/plain", "bad \xff byte", "bad \ufffd byte"},
         }) {
        stub.set_token_reply({400, body, content_type});
        auto refused = request_codex_token_refresh("the token");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().display(), "OAuth Token 获取失败: Refresh 失败: 400 Bad Request - " + shown);
        auto exchanged = exchange_codex_authorization_code("code", "verifier", "http://localhost:1455/auth/callback");
        ASSERT_FALSE(exchanged);
        EXPECT_EQ(exchanged.error().display(), "OAuth Token 获取失败: Token 交换失败: 400 Bad Request - " + shown);
    }

    // No token (one this machine could not open): spent, and nothing is sent.
    const auto sent = stub.token_forms().size();
    for (const char* blank : {"", " \n"}) {
        auto reply = request_codex_token_refresh(blank);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().kind, CodexOAuthError::Kind::RefreshTokenInvalid);
    }
    EXPECT_EQ(stub.token_forms().size(), sent);
}

TEST_F(CodexTokenProvision, ARejectedRefreshTokenIsLoggedWithStatusAndCodeButNeverItsBody) {
    test::TargetLogCapture log(kCodexOAuthLogTarget);
    stub.set_token_reply({401, ""});
    ASSERT_FALSE(request_codex_token_refresh("the token"));
    stub.set_token_reply({400, R"({"error":"invalid_grant","detail":"body-secret"})"});
    ASSERT_FALSE(request_codex_token_refresh("the token"));
    // Other failures are not logged here.
    stub.set_token_reply({400, R"({"error":"invalid_request"})"});
    ASSERT_FALSE(request_codex_token_refresh("the token"));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "warning [CodexOAuth] refresh token rejected: HTTP 401 Unauthorized, code=none",
                               "warning [CodexOAuth] refresh token rejected: HTTP 400 Bad Request, code=invalid_grant",
                           }));
}

TEST(CodexTokenExpiry, AnAbsentLifetimeIsAnHourAndNoLowerBoundApplies) {
    EXPECT_EQ(compute_access_token_expires_at_ms(std::nullopt, 1'000), 3'601'000);
    EXPECT_EQ(compute_access_token_expires_at_ms(0, 1'000), 1'000);
    EXPECT_EQ(compute_access_token_expires_at_ms(90, 1'000), 91'000);
    EXPECT_EQ(compute_access_token_expires_at_ms(-5, 10'000), 5'000);
}

TEST(CodexTokenTransport, AReplyWhoseBodyCouldNotBeReadIsNoMissingReply) {
    using network::TransportError;
    using network::TransportErrorKind;
    struct Case {
        TransportError error;
        std::string expected;
    };
    auto with_head = [](std::uint16_t status) {
        TransportError e{TransportErrorKind::Timeout, "timed out"};
        e.head_status = status;
        return e;
    };
    const Case cases[] = {
        {{TransportErrorKind::Timeout, "timed out"}, "网络错误: timed out"},
        {{TransportErrorKind::Connect, "refused"}, "网络错误: refused"},
        {{TransportErrorKind::BodyTooLarge, "too big"}, "解析错误: too big"},
        {with_head(200), "解析错误: timed out"},
        {with_head(401), "Refresh Token 失效或已过期"},
        {with_head(503), "OAuth Token 获取失败: Refresh 失败: 503 Service Unavailable - "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(codex_token_transport_error(c.error, "Refresh 失败: ").display(), c.expected) << c.error.message;
}

TEST_F(CodexTokenProvision, TheMergeAdoptsOnlyTokensKnownToBeNewer) {
    using O = CodexAccountUpdateOutcome;
    struct Case {
        const char* name;
        std::int64_t stored;
        std::string refresh;
        std::optional<std::int64_t> offered;
        bool force;
        O outcome;
        std::int64_t stored_after;
    };
    const std::int64_t t = now.load();
    const std::vector<Case> cases = {
        {"same tokens, no time yet", 0, "rt", std::nullopt, false, O::TimestampOnly, t},
        {"same tokens, time known", 500, "rt", std::nullopt, false, O::Unchanged, 500},
        {"other token, no stored time", 0, "rt2", 2000, false, O::OrderUnknown, 0},
        {"other token, newer", 1000, "rt2", 2000, false, O::Updated, 2000},
        {"other token, same time", 1000, "rt2", 1000, false, O::OrderUnknown, 1000},
        {"other token, older", 1000, "rt2", 500, false, O::IncomingOlder, 1000},
        {"forced older", 1000, "rt2", 500, true, O::Updated, t},
        {"forced at the end of time", std::numeric_limits<std::int64_t>::max(), "rt2", 5, true, O::Updated,
         std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sign_in("a", "rt", c.stored);
        manager->protocol().cache_access_token("a", CodexCachedAccessToken{"cached", t + 3'600'000, t});
        auto outcome =
            manager->protocol().update_account_after_refresh("a", c.refresh, std::string("  "), c.offered, c.force);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, c.outcome);
        EXPECT_EQ(manager->store().account("a")->token_updated_at_ms, c.stored_after);
        EXPECT_EQ(manager->store().account("a")->refresh_token, c.outcome == O::Updated ? c.refresh : "rt");
        if (c.outcome == O::Updated || c.outcome == O::TimestampOnly) {
            EXPECT_EQ(saved().accounts.at("a"), *manager->store().account("a"));
        }
        // Only adopted tokens drop the cached access token; a time brought up to date keeps it.
        const auto requests = stub.token_requests();
        if (c.outcome == O::Updated) stub.reply_token({200, test::codex_token_reply("access-new", "rt-next", "")});
        auto access = manager->protocol().refresh_account_tokens("a");
        ASSERT_TRUE(access) << access.error().display();
        EXPECT_EQ(*access, c.outcome == O::Updated ? "access-new" : "cached");
        EXPECT_EQ(stub.token_requests() - requests, c.outcome == O::Updated ? 1u : 0u);
    }
    EXPECT_EQ(*manager->protocol().update_account_after_refresh("nobody", "x", std::nullopt, 1, true),
              O::AccountMissing);
}

// One refresh mutex per account id exactly as written; a token that cannot name its user, or
// an account without a workspace id, is refused before any refresh.
TEST_F(CodexTokenProvision, RefreshLocksAreOnePerExactIdAndTheIdentityIsChecked) {
    sign_in("a", "rt");
    std::shared_ptr<CodexLock> first, second;
    std::thread other([&] { first = manager->protocol().refresh_lock("a"); });
    second = manager->protocol().refresh_lock("a");
    other.join();
    EXPECT_EQ(first, second);
    EXPECT_NE(manager->protocol().refresh_lock("A"), first);
    EXPECT_NE(manager->protocol().refresh_lock(" a"), first);

    const auto identity_of = [&](std::optional<std::string> workspace, std::optional<std::string> id_token) {
        test::write_text(
            home.data_dir() / "codex_oauth_auth.json",
            render_codex_oauth_store({{"a", CodexAccountData{"a", workspace, std::nullopt, "rt", 10, id_token, 1000}}},
                                     std::nullopt));
        manager = CodexOAuthManager::create(home.data_dir(), [this] { return now.load(); });
        auto checked = manager->protocol().check_codex_account_identity("a");
        return checked ? std::string("ok") : checked.error().display();
    };
    const std::string refusal = "解析错误: 账号 a 缺少 id_token 中可证明的用户身份或 workspace，请重新认证";
    EXPECT_EQ(identity_of(std::string(), test::make_codex_id_token("user-a", "ws-a")), "ok");
    EXPECT_EQ(identity_of(std::nullopt, test::make_codex_id_token("user-a", "ws-a")), refusal);
    EXPECT_EQ(identity_of(std::string("ws-a"), std::nullopt), refusal);
    EXPECT_EQ(identity_of(std::string("ws-a"), test::base64url(R"({"typ":"JWT"})") + "." +
                                                   test::base64url(R"({"sub":"user-a"})") + ".signature"),
              refusal);
    EXPECT_EQ(manager->protocol().check_codex_account_identity("nobody").error().display(), "账号不存在: nobody");
}

TEST_F(CodexTokenProvision, ConcurrentCallersShareOneRefreshAndTheRotatedTokenIsSaved) {
    sign_in("a", "rt-old");
    stub.reply_token({200, test::codex_token_reply("access-1", "rt-new", test::make_codex_id_token("user-a", "ws-a"))});
    std::vector<std::thread> callers;
    std::vector<std::string> tokens(20);
    for (int i = 0; i < 20; ++i)
        callers.emplace_back([&, i] {
            auto token = manager->protocol().refresh_account_tokens("a");
            tokens[i] = token ? *token : token.error().display();
        });
    for (auto& c : callers) c.join();
    for (const auto& token : tokens) EXPECT_EQ(token, "access-1");
    EXPECT_EQ(stub.token_requests(), 1u);
    EXPECT_EQ(saved().accounts.at("a").refresh_token, "rt-new");
    EXPECT_EQ(saved().accounts.at("a").token_updated_at_ms, now.load());

    // The cached token lasts until a minute before its end.
    now += 3600'000 - 60'000;
    EXPECT_EQ(*manager->protocol().refresh_account_tokens("a"), "access-1");
    now += 1;
    stub.set_token_reply({200, test::codex_token_reply("access-2", "", "")});
    EXPECT_EQ(*manager->protocol().refresh_account_tokens("a"), "access-2");
    EXPECT_EQ(stub.token_forms().back().at("refresh_token"), "rt-new");
    EXPECT_EQ(saved().accounts.at("a").refresh_token, "rt-new"); // a reply without one keeps it
}

TEST_F(CodexTokenProvision, AReplyOvertakenByAReLoginIsDropped) {
    sign_in("a", "rt-old");
    stub.reply_token({200, test::codex_token_reply("access-1", "rt-from-refresh", "")});
    stub.on_next_token_request([&] {
        auto relogin = *manager->store().account("a");
        relogin.refresh_token = "rt-relogin";
        manager->protocol().put_account(relogin);
        (void)manager->store().persist();
    });
    auto token = manager->protocol().refresh_account_tokens("a");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().display(), "OAuth Token 获取失败: 账号凭据已更新，已丢弃旧刷新响应");
    EXPECT_EQ(saved().accounts.at("a").refresh_token, "rt-relogin");
    EXPECT_FALSE(fs::exists(get_codex_auth_json_path()));
    // Nothing was cached: the next call refreshes with the re-login's token.
    stub.set_token_reply({200, test::codex_token_reply("access-2", "", "")});
    EXPECT_EQ(*manager->protocol().refresh_account_tokens("a"), "access-2");
    EXPECT_EQ(stub.token_forms().back().at("refresh_token"), "rt-relogin");
}

// A removal asked for while a refresh is on the wire waits for it; the refresh keeps its
// answer, and afterwards the account is gone for good.
TEST_F(CodexTokenProvision, ARemovalWaitsForTheRefreshInFlight) {
    sign_in("a", "rt-old");
    auto db = database::open_main_database(home.data_dir());
    ASSERT_TRUE(db);
    const app::AppState state{*db};
    stub.reply_token({200, test::codex_token_reply("access-1", "rt-new", "")});
    std::thread remover;
    std::string removal = "not run";
    stub.on_next_token_request([&] {
        remover = std::thread([&] {
            auto removed = manager->remove_codex_account(state, "a");
            removal = removed ? "removed" : removed.error().display();
        });
    });
    auto token = manager->protocol().refresh_account_tokens("a");
    remover.join();
    ASSERT_TRUE(token) << token.error().display();
    EXPECT_EQ(*token, "access-1");
    EXPECT_EQ(removal, "removed");
    EXPECT_FALSE(saved().accounts.contains("a"));
    auto after = manager->protocol().refresh_account_tokens("a");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().display(), "账号不存在: a");
    EXPECT_EQ(stub.token_requests(), 1u);
}

TEST_F(CodexTokenProvision, ARejectedTokenEndsTheProvisionAndAnUnprovenAccountNeverRefreshes) {
    sign_in("a", "rt");
    stub.reply_token({400, R"({"error":"invalid_grant"})"});
    auto token = manager->protocol().refresh_account_tokens("a");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().display(), "Refresh Token 失效或已过期");
    EXPECT_EQ(stub.token_requests(), 1u); // no live login to retry with

    auto missing = manager->protocol().refresh_account_tokens("b");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "账号不存在: b");

    test::write_text(home.data_dir() / "codex_oauth_auth.json",
                     render_codex_oauth_store({{"c", CodexAccountData{"c", "ws", std::nullopt, "rt", 1,
                                                                      std::string("no.identity.here"), 1}}},
                                              std::nullopt));
    manager = CodexOAuthManager::create(home.data_dir());
    auto unproven = manager->protocol().refresh_account_tokens("c");
    ASSERT_FALSE(unproven);
    EXPECT_EQ(unproven.error().display(), "解析错误: 账号 c 缺少 id_token 中可证明的用户身份或 workspace，请重新认证");
    EXPECT_EQ(stub.token_requests(), 1u);
}

// Codex's own login of account "a" in auth.json, owned through the marker.
void write_owned_live_login(const std::string& refresh, const std::string& last_refresh) {
    const Json auth = build_codex_chatgpt_auth_json("ws-a", "live-access", test::make_codex_id_token("user-a", "ws-a"),
                                                    refresh, last_refresh);
    test::write_text(get_codex_auth_json_path(), auth.dump(2));
    ASSERT_TRUE(write_codex_managed_auth_marker(auth, "a"));
}

// Codex signed in to another workspace of the same user: nothing is sent, nothing is taken in.
TEST_F(CodexTokenProvision, ALiveLoginOfAnotherWorkspaceStopsTheRefreshBeforeItsRequest) {
    sign_in("a", "rt-old");
    const Json auth =
        build_codex_chatgpt_auth_json("ws-other", "live-access", test::make_codex_id_token("user-a", "ws-other"),
                                      "rt-codex", "2030-01-01T00:00:00.000000000Z");
    test::write_text(get_codex_auth_json_path(), auth.dump(2));
    ASSERT_TRUE(write_codex_managed_auth_marker(auth, "a"));
    auto token = manager->protocol().refresh_account_tokens("a");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().display(),
              "OAuth Token 获取失败: Codex OAuth 账号 a 的 workspace 与磁盘凭据不一致，本次操作已取消");
    EXPECT_EQ(stub.token_requests(), 0u);
    EXPECT_EQ(saved().accounts.at("a").refresh_token, "rt-old");
}

// Codex's login cannot be brought up to date: a warning, and the refreshed token is still
// handed out and cached.
TEST_F(CodexTokenProvision, ALiveLoginThatCannotBeUpdatedOnlyWarns) {
    sign_in("a", "rt-old");
    write_owned_live_login("rt-old", "2020-01-01T00:00:00.000000000Z");
    stub.reply_token({200, test::codex_token_reply("access-1", "rt-new", "")});
    stub.on_next_token_request([&] {
        fs::remove(get_codex_auth_json_path());
        fs::create_directory(get_codex_auth_json_path());
    });
    test::TargetLogCapture log(kCodexOAuthLogTarget);
    auto token = manager->protocol().refresh_account_tokens("a");
    ASSERT_TRUE(token) << token.error().display();
    EXPECT_EQ(*token, "access-1");
    bool warned = false;
    for (const auto& line : log.lines())
        warned = warned || line.starts_with("warning [CodexOAuth] 同步刷新后的 Codex live auth 失败（account=a）: ");
    EXPECT_TRUE(warned);
    EXPECT_EQ(saved().accounts.at("a").refresh_token, "rt-new");
    EXPECT_EQ(*manager->protocol().refresh_account_tokens("a"), "access-1");
    EXPECT_EQ(stub.token_requests(), 1u);
}

// The stored refresh token refused: Codex's own, when it is another one, is taken (forced) and
// tried once; the same token in Codex's file is no second chance.
TEST_F(CodexTokenProvision, ARefusedTokenIsRetriedOnceWithCodexsOwn) {
    // Stored later than Codex's file says it refreshed: the first look does not take it.
    sign_in("a", "rt-old", now.load());
    write_owned_live_login("rt-codex", "2020-01-01T00:00:00.000000000Z");
    stub.reply_token({400, R"({"error":"invalid_grant"})"});
    stub.reply_token({200, R"({"access_token":"access-9","refresh_token":"  "})"});
    auto token = manager->protocol().refresh_account_tokens("a");
    ASSERT_TRUE(token) << token.error().display();
    EXPECT_EQ(*token, "access-9");
    ASSERT_EQ(stub.token_requests(), 2u);
    EXPECT_EQ(stub.token_forms()[0].at("refresh_token"), "rt-old");
    EXPECT_EQ(stub.token_forms()[1].at("refresh_token"), "rt-codex");
    // A blank refresh token in the reply keeps the adopted one; Codex's file follows.
    EXPECT_EQ(saved().accounts.at("a").refresh_token, "rt-codex");
    auto live = parse_json(test::read_text(get_codex_auth_json_path()));
    ASSERT_TRUE(live);
    EXPECT_EQ((*live)["tokens"]["access_token"], "access-9");
    EXPECT_EQ((*live)["tokens"]["refresh_token"], "rt-codex");
    // Without expires_in the token lasts an hour.
    now += 3600'000 - 60'000;
    EXPECT_EQ(*manager->protocol().refresh_account_tokens("a"), "access-9");
    EXPECT_EQ(stub.token_requests(), 2u);

    sign_in("b", "rt-same", now.load());
    const Json auth = build_codex_chatgpt_auth_json("ws-b", "live-access", test::make_codex_id_token("user-b", "ws-b"),
                                                    "rt-same", "2020-01-01T00:00:00.000000000Z");
    test::write_text(get_codex_auth_json_path(), auth.dump(2));
    ASSERT_TRUE(write_codex_managed_auth_marker(auth, "b"));
    stub.set_token_reply({400, R"({"error":"invalid_grant"})"});
    auto refused = manager->protocol().refresh_account_tokens("b");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Refresh Token 失效或已过期");
    EXPECT_EQ(stub.token_requests(), 3u);
}

TEST_F(CodexTokenProvision, TheLiveBundleIsRefusedWhenCodexRefreshedMeanwhileAndBuiltOnceAdopted) {
    sign_in("a", "rt-old");
    write_owned_live_login("rt-old", "2027-01-01T00:00:00.000000000Z");
    stub.reply_token({200, test::codex_token_reply("access-1", "rt-ours", "")});
    stub.reply_token({200, test::codex_token_reply("access-2", "rt-next", "")});
    // Codex rotates its token while our refresh is in flight, at a later time than ours.
    stub.on_next_token_request([&] { write_owned_live_login("rt-codex", "2030-01-01T00:00:00.000000000Z"); });

    auto mixed = manager->live().get_codex_account_tokens("a");
    ASSERT_FALSE(mixed);
    EXPECT_EQ(mixed.error().display(), "OAuth Token 获取失败: Codex CLI 账号 a 的磁盘凭据在准备写入期间已刷新；"
                                       "为避免写入混合 token bundle，本次操作已取消，请重试");
    EXPECT_EQ(saved().accounts.at("a").refresh_token, "rt-codex");

    auto bundle = manager->live().get_codex_account_tokens("a");
    ASSERT_TRUE(bundle) << bundle.error().display();
    EXPECT_EQ(bundle->access_token, "access-2");
    EXPECT_EQ(stub.token_forms().back().at("refresh_token"), "rt-codex");
    EXPECT_EQ(bundle->refresh_token, "rt-next");
}

// Two accounts that prove their user and workspace.
void store_two_accounts(const fs::path& data_dir) {
    std::map<std::string, CodexAccountData> accounts;
    for (const std::string id : {"a", "b"})
        accounts[id] = CodexAccountData{id,         "ws-" + id, std::string(id + "@example.test"),
                                        "rt-" + id, 10,         test::make_codex_id_token("user-" + id, "ws-" + id),
                                        1000};
    test::write_text(data_dir / "codex_oauth_auth.json", render_codex_oauth_store(accounts, std::nullopt));
}

// A live bundle holds the gate shared and its own account's refresh lock only: while its
// refresh request is on the wire, another account's bundle is built and the adoption of
// another account's live login runs; the account's own refresh lock stays taken.
TEST_F(CodexTokenProvision, ABundleInFlightHoldsUpNoOtherAccount) {
    store_two_accounts(home.data_dir());
    manager = CodexOAuthManager::create(home.data_dir(), [this] { return now.load(); });
    stub.reply_token({200, test::codex_token_reply("access-a", "", "")});
    stub.reply_token({200, test::codex_token_reply("access-b", "", "")});
    std::optional<CodexOAuthResult<CodexAccountTokens>> other;
    std::optional<CodexOAuthResult<CodexLiveAdoption>> adoption;
    bool own_lock_taken = false;
    stub.on_next_token_request([&] {
        test::finishes_within(std::chrono::seconds(60), "account b's bundle during a's refresh",
                              [&] { other = manager->live().get_codex_account_tokens("b"); });
        test::finishes_within(std::chrono::seconds(60), "account b's adoption during a's refresh",
                              [&] { adoption = adopt_codex_live_credentials(manager->live(), "b"); });
        auto own = manager->protocol().refresh_lock("a");
        own_lock_taken = !own->try_lock();
        if (!own_lock_taken) own->unlock();
    });
    auto bundle = manager->live().get_codex_account_tokens("a");
    ASSERT_TRUE(bundle) << bundle.error().display();
    EXPECT_EQ(bundle->access_token, "access-a");
    ASSERT_TRUE(other && *other) << (other ? other->error().display() : "not run");
    EXPECT_EQ((*other)->access_token, "access-b");
    ASSERT_TRUE(adoption && *adoption) << (adoption ? adoption->error().display() : "not run");
    EXPECT_EQ((*adoption)->kind, CodexLiveAdoption::Kind::NotOwned);
    EXPECT_TRUE(own_lock_taken);
    EXPECT_EQ(stub.token_requests(), 2u);
}

// The gate serves in arrival order: a removal that waits for a bundle in flight goes before a
// token request that came after it, which then finds the account gone.
TEST_F(CodexTokenProvision, ARemovalWaitingForTheGateGoesBeforeLaterTokenRequests) {
    store_two_accounts(home.data_dir());
    manager = CodexOAuthManager::create(home.data_dir(), [this] { return now.load(); });
    auto db = database::open_main_database(home.data_dir());
    ASSERT_TRUE(db);
    const app::AppState state{*db};
    stub.set_token_reply({200, test::codex_token_reply("access-a", "", "")});
    std::thread remover;
    std::thread asker;
    std::string removal = "not run";
    std::string asked = "not run";
    stub.on_next_token_request([&] {
        auto& gate = manager->protocol().account_gate();
        remover = std::thread([&] {
            auto removed = manager->remove_codex_account(state, "b");
            removal = removed ? "removed" : removed.error().display();
        });
        while (gate.waiting() != 1) std::this_thread::yield();
        asker = std::thread([&] {
            auto token = manager->protocol().refresh_account_tokens("b");
            asked = token ? *token : token.error().display();
        });
        while (gate.waiting() != 2) std::this_thread::yield();
    });
    auto bundle = manager->live().get_codex_account_tokens("a");
    remover.join();
    asker.join();
    ASSERT_TRUE(bundle) << bundle.error().display();
    EXPECT_EQ(removal, "removed");
    EXPECT_EQ(asked, "账号不存在: b");
    EXPECT_EQ(stub.token_requests(), 1u);
}

} // namespace
} // namespace quvix::clients::codex::signin
