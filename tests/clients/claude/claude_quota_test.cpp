// Claude's subscription usage: the reply read into ordered windows, and the endpoint's
// answers played by a server on 127.0.0.1.

#include <gmock/gmock.h> // before loopback_servers.h: its quvix::testing must not shadow gmock's own
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "clients/claude/claude_quota.h"
#include "clients/claude/signin/account_quota.h"
#include "clients/shared/vendor_http.h"
#include "network/loopback_servers.h"
#include "records/quota_answer.h"

namespace quvix::clients::claude {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> names(const SubscriptionQuota& q) {
    std::vector<std::string> out;
    for (const auto& t : q.tiers) out.push_back(t.name);
    return out;
}

TEST(ClaudeUsageReply, WindowsScopedLimitsAndExtraUsage) {
    const auto q = clients::claude::parse_claude_usage_reply(Json::parse(R"({
        "seven_day_sonnet":{"utilization":3},"B":{"utilization":1},"five_hour":{"utilization":null},
        "seven_day":{"utilization":20,"resets_at":"r7"},"A":{"utilization":2},"note":"text",
        "seven_day_opus":{"utilization":35},
        "limits":[
          {"kind":"weekly_scoped","group":"weekly","scope":{"model":{"display_name":" Opus "}},"percent":40,
           "resets_at":"ro"},
          {"kind":"weekly_scoped","group":"weekly","scope":{"model":{"display_name":"opus"}},"percent":70},
          {"kind":"weekly_scoped","group":"weekly","scope":{"model":{"display_name":"Claude Opus"}},"percent":9},
          {"kind":"weekly_scoped","group":"weekly","scope":{"surface":"web","model":{"display_name":"fable"}},"percent":9},
          {"kind":"weekly_scoped","group":"weekly","scope":{"model":{"display_name":"fable"}},"percent":-1},
          {"kind":"weekly_scoped","group":"weekly","scope":{"model":{"display_name":"Fable"}},"percent":12}],
        "extra_usage":{"monthly_limit":50}})"),
                                                             7);
    EXPECT_EQ(names(q), (std::vector<std::string>{"seven_day", "seven_day_fable", "seven_day_opus", "seven_day_sonnet",
                                                  "B", "A"}));
    EXPECT_EQ(q.tiers[2].utilization, 40);
    EXPECT_EQ(q.tiers[2].resetsAt, "ro");
    EXPECT_EQ(q.tiers[1].utilization, 12);
    ASSERT_TRUE(q.extraUsage);
    EXPECT_FALSE(q.extraUsage->isEnabled);
    EXPECT_EQ(q.extraUsage->monthlyLimit, 50);
    EXPECT_EQ(q.queriedAt, 7);
    EXPECT_EQ(to_json(q)["credentialStatus"], "valid");

    EXPECT_FALSE(clients::claude::parse_claude_usage_reply(Json::parse(R"({"extra_usage":null})"), 0).extraUsage);
    EXPECT_TRUE(clients::claude::parse_claude_usage_reply(Json("x"), 0).success);
}

// The three pieces of the reply as records: each row a value and what it reads as (written
// back compactly) or the reading error.
TEST(ClaudeUsageReply, PiecesReadAsRecords) {
    struct Row {
        std::string text;
        std::string result;
    };
    auto rows = [](auto record, const std::vector<Row>& table) {
        using R = decltype(record);
        for (const auto& [text, result] : table) {
            auto read = core::codec::Codec<R>::read(Json::parse(text));
            EXPECT_EQ(read ? to_json_compact(core::codec::Codec<R>::write(*read)) : read.error().message, result)
                << text;
        }
    };
    rows(ApiUsageWindow{}, {
                               {"{}", R"({"utilization":null,"resets_at":null})"},
                               {R"({"utilization":42})", R"({"utilization":42.0,"resets_at":null})"},
                               {R"({"utilization":"42"})", R"(invalid type: string "42", expected f64)"},
                               {R"({"resets_at":5})", "invalid type: integer `5`, expected a string"},
                               {"[1.5,null]", R"({"utilization":1.5,"resets_at":null})"},
                               {"[1.5]", "invalid length 1, expected struct ApiUsageWindow with 2 elements"},
                           });
    rows(ApiScopedUsageWindow{}, {
                                     {"{}", "missing field `percent`"},
                                     {R"({"percent":null})", "invalid type: null, expected f64"},
                                     {"[40]", "invalid length 1, expected struct ApiScopedUsageWindow with 2 elements"},
                                     {R"([40,"r"])", R"({"percent":40.0,"resets_at":"r"})"},
                                 });
    rows(ApiExtraUsage{},
         {
             {"{}",
              R"({"is_enabled":null,"monthly_limit":null,"used_credits":null,"utilization":null,"currency":null})"},
             {R"({"is_enabled":false})",
              R"({"is_enabled":false,"monthly_limit":null,"used_credits":null,"utilization":null,"currency":null})"},
             {R"({"is_enabled":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
             {R"({"currency":1})", "invalid type: integer `1`, expected a string"},
             {R"([true,10,2.5,25,"USD"])",
              R"({"is_enabled":true,"monthly_limit":10.0,"used_credits":2.5,"utilization":25.0,"currency":"USD"})"},
         });
    // A window or extra usage that does not read is left out of the answer, the rest kept.
    const auto q = parse_claude_usage_reply(
        Json::parse(R"({"five_hour":{"utilization":"9"},"seven_day":[30,"r"],"extra_usage":{"currency":1}})"), 0);
    EXPECT_EQ(names(q), (std::vector<std::string>{"seven_day"}));
    EXPECT_EQ(q.tiers[0].resetsAt, "r");
    EXPECT_FALSE(q.extraUsage);
}

TEST(ClaudeUsageReply, CachedSnapshotStandsInWhenFresh) {
    SubscriptionQuota failed = new_subscription_quota_error("claude", CredentialStatus::Expired, "old");
    const clients::claude::ClaudeUsageSnapshot snapshot{Json::parse(R"({"five_hour":{"utilization":5}})"), 1'000'000};
    EXPECT_EQ(clients::claude::apply_cached_claude_usage(failed, snapshot, 1'645'000).tiers.size(), 1u);
    EXPECT_EQ(clients::claude::apply_cached_claude_usage(failed, snapshot, 1'645'000).queriedAt, 1'000'000);
    EXPECT_EQ(clients::claude::apply_cached_claude_usage(failed, snapshot, 1'645'001), failed);
    EXPECT_EQ(clients::claude::apply_cached_claude_usage(failed, std::nullopt, 0), failed);
    EXPECT_TRUE(clients::claude::apply_cached_claude_usage(failed, snapshot, 0).success); // fetched "in the future"
}

class ClaudeUsageEndpoint : public ::testing::Test {
  protected:
    ClaudeUsageEndpoint()
        : m_server([this](httplib::Server& s) {
              s.Get("/api/oauth/usage", [this](const httplib::Request& req, httplib::Response& res) {
                  m_auth = req.get_header_value("Authorization");
                  m_beta = req.get_header_value("anthropic-beta");
                  m_accept = req.get_header_value("Accept");
                  if (m_hold.valid()) m_hold.wait();
                  res.status = m_status;
                  res.set_content(m_body, "application/json");
              });
          }) {}
    clients::shared::UsageVendorOrigins origins() {
        clients::shared::UsageVendorOrigins o;
        o.anthropic_api = m_server.url("");
        o.timeout = 2s;
        return o;
    }
    int m_status = 200;
    std::string m_body = "{}";
    std::string m_auth, m_beta, m_accept;
    // Set: the handler answers only once the test lets it, past the client's time limit.
    std::shared_future<void> m_hold;
    testing::StubServer m_server;
    clients::shared::ScopedUsageVendorOrigins m_origins{origins()};
};

TEST_F(ClaudeUsageEndpoint, RepliesAndCredentialVerdicts) {
    struct Case {
        int status;
        std::string body;
        bool success;
        CredentialStatus credential;
        std::string error; // prefix
    };
    const Case cases[] = {
        {200, "{}", true, CredentialStatus::Valid, ""},
        {200, "ok", false, CredentialStatus::Valid, "Failed to parse API response: "},
        {403, "{}", false, CredentialStatus::Expired,
         "Authentication failed (HTTP 403 Forbidden). Please re-login with Claude CLI."},
        {429, "rate limited", false, CredentialStatus::Valid, "API error (HTTP 429 Too Many Requests): rate limited"},
        {500, "busy", false, CredentialStatus::Valid, "API error (HTTP 500 Internal Server Error): busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        m_status = c.status;
        m_body = c.body;
        auto q = clients::claude::fetch_claude_oauth_usage("tok-123456");
        ASSERT_TRUE(q) << q.error();
        EXPECT_EQ(q->success, c.success);
        EXPECT_EQ(q->credentialStatus, c.credential);
        EXPECT_EQ(q->tool, "claude");
        if (!c.error.empty()) {
            EXPECT_TRUE(q->error && q->error->starts_with(c.error)) << q->error.value_or("");
        }
    }
    EXPECT_EQ(m_auth, "Bearer tok-123456");
    EXPECT_EQ(m_beta, "oauth-2025-04-20");
    EXPECT_EQ(m_accept, "application/json");

    // An expired token is tried; a refusal shows the file's own verdict, a success stands.
    clients::claude::ClaudeCredentials pending{std::string("tok-123456"), CredentialStatus::RefreshPending,
                                               std::string("renews later")};
    m_status = 401;
    auto refused = clients::claude::query_claude_subscription_quota(pending);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->credentialStatus, CredentialStatus::RefreshPending);
    EXPECT_EQ(refused->error, "renews later");
    m_status = 200;
    m_body = R"({"five_hour":{"utilization":1}})";
    EXPECT_TRUE(clients::claude::query_claude_subscription_quota(pending)->success);
    EXPECT_EQ(
        clients::claude::query_claude_subscription_quota({std::nullopt, CredentialStatus::NotFound, std::string("x")})
            ->error,
        std::nullopt);
    EXPECT_EQ(
        clients::claude::query_claude_subscription_quota({std::nullopt, CredentialStatus::ParseError, std::nullopt})
            ->error,
        "Failed to parse credentials");
    // An expired sign-in without a token is not sent: its verdict carries the reader's text or the default.
    m_auth.clear();
    for (const auto& [message, shown] : {std::pair<std::optional<std::string>, std::string>{"token gone", "token gone"},
                                         {std::nullopt, "OAuth token has expired"}}) {
        auto expired =
            clients::claude::query_claude_subscription_quota({std::nullopt, CredentialStatus::Expired, message});
        ASSERT_TRUE(expired);
        EXPECT_FALSE(expired->success);
        EXPECT_EQ(expired->credentialStatus, CredentialStatus::Expired);
        EXPECT_EQ(expired->credentialMessage, shown);
        EXPECT_EQ(expired->error, shown);
    }
    EXPECT_EQ(m_auth, "");

    clients::shared::UsageVendorOrigins gone = origins();
    gone.anthropic_api = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
    clients::shared::ScopedUsageVendorOrigins dead(gone);
    auto error = clients::claude::fetch_claude_oauth_usage("tok-123456");
    ASSERT_FALSE(error);
    EXPECT_TRUE(error.error().starts_with("Network error: ")) << error.error();
}

// A saved account's quota: its own token first; Claude Code's cached usage only after the token
// proved expired, and only while that usage is at most 645 seconds old.
TEST_F(ClaudeUsageEndpoint, ASavedAccountFallsBackToTheCachedUsageOnlyAfterAnExpiredToken) {
    struct Case {
        const char* name;
        std::optional<ClaudeCredentials> credentials;
        int status;
        std::int64_t cached_age_ms; // < 0: nothing cached
        bool cache_asked;
        bool success;
        CredentialStatus credential;
    };
    const ClaudeCredentials valid{std::string("tok-123456"), CredentialStatus::Valid, std::nullopt};
    const ClaudeCredentials lapsed{std::string("tok-123456"), CredentialStatus::RefreshPending, std::string("later")};
    const Case cases[] = {
        {"valid token answers without the cache", valid, 200, 1000, false, true, CredentialStatus::Valid},
        {"valid token refused by a server error", valid, 500, 1000, false, false, CredentialStatus::Valid},
        {"lapsed token refused, fresh cache", lapsed, 401, 1000, true, true, CredentialStatus::Valid},
        {"lapsed token refused, stale cache", lapsed, 401, 646'000, true, false, CredentialStatus::RefreshPending},
        {"lapsed token refused, no cache", lapsed, 401, -1, true, false, CredentialStatus::RefreshPending},
        {"no saved credentials", std::nullopt, 200, 1000, false, false, CredentialStatus::NotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_status = c.status;
        m_body = R"({"five_hour":{"utilization":5}})";
        const std::int64_t fetched_at = now_unix_millis() - c.cached_age_ms;
        int asked = 0;
        signin::ClaudeAccountQuotaSources sources;
        sources.credentials =
            [&](std::string_view key) -> std::expected<std::optional<ClaudeCredentials>, std::string> {
            EXPECT_EQ(key, "u:o");
            return c.credentials;
        };
        sources.cached_usage = [&](std::string_view) -> std::optional<ClaudeUsageSnapshot> {
            ++asked;
            if (c.cached_age_ms < 0) return std::nullopt;
            return ClaudeUsageSnapshot{Json::parse(R"({"seven_day":{"utilization":40}})"), fetched_at};
        };
        auto q = signin::query_claude_account_quota(sources, " u:o ");
        ASSERT_TRUE(q) << q.error();
        EXPECT_EQ(asked > 0, c.cache_asked);
        EXPECT_EQ(q->success, c.success);
        EXPECT_EQ(q->credentialStatus, c.credential);
        if (c.cache_asked && c.success) {
            ASSERT_EQ(q->tiers.size(), 1u);
            EXPECT_EQ(q->tiers[0].name, "seven_day");
            EXPECT_EQ(q->queriedAt, fetched_at);
        }
    }
}

// A server that says nothing within the time limit is a network error, not a quota.
TEST_F(ClaudeUsageEndpoint, SilentServerIsANetworkError) {
    std::promise<void> release;
    m_hold = release.get_future().share();
    clients::shared::UsageVendorOrigins quick = origins();
    quick.timeout = 200ms;
    clients::shared::ScopedUsageVendorOrigins limited(quick);
    auto answer = clients::claude::fetch_claude_oauth_usage("tok-123456");
    release.set_value();
    ASSERT_FALSE(answer) << "a quota was answered";
    EXPECT_TRUE(answer.error().starts_with("Network error: ")) << answer.error();
}

} // namespace
} // namespace quvix::clients::claude
