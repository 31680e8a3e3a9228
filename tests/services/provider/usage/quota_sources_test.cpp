// The account-quota ways of the usage query, through `queryProviderUsage` as the page calls
// it. The sign-in areas and the subscription services are played by functions of the test;
// the Copilot usage request goes to a GitHub stand-in on 127.0.0.1.

#include "services/provider/usage/quota_sources.h"
#include "services/provider/usage/subscription_quota.h"
#include "services/provider/usage/usage_query.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/app_state.h"
#include "app/application.h"
#include "assembly/command_registry.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "network/loopback_servers.h"
#include "settings/store.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

using namespace std::chrono_literals;
using quvix::QuotaTier;
using quvix::SubscriptionQuota;
using services::provider::usage::AccountQuotaServices;
using services::provider::usage::CopilotUsage;

class AccountQuotaQueries : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto db = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(db.has_value()) << db.error().display();
        m_state = std::make_shared<app::AppState>(app::AppState{*db});
        m_app.manage(m_state);
        // Every service answers, and says whom it was asked about.
        m_services.copilot_default_account = [] { return std::optional<std::string>("gh-default"); };
        m_services.copilot_usage = [this](std::string_view account) -> std::expected<CopilotUsage, std::string> {
            asked.emplace_back("copilot " + std::string(account));
            return CopilotUsage{"business", "2026-01-01T00:00:00Z", 300, 320};
        };
        m_services.xai_default_account = [] { return std::optional<std::string>("x-default"); };
        m_services.xai_access_token = [this](std::string_view account) -> std::expected<std::string, std::string> {
            asked.emplace_back("xai token " + std::string(account));
            return "xat-" + std::string(account);
        };
        m_services.grok_credits = [this](std::string_view token, std::string_view tool,
                                         std::string_view hint) -> std::expected<SubscriptionQuota, std::string> {
            asked.emplace_back("grok " + std::string(token) + " " + std::string(tool) + " " + std::string(hint));
            return SubscriptionQuota{true, {QuotaTier{"credits", 25, "soon", {}, {}}}, {}, {}};
        };
        m_services.subscription_quota = [this](std::string_view tool) -> std::expected<SubscriptionQuota, std::string> {
            asked.emplace_back("subscription " + std::string(tool));
            return subscription;
        };
        services::provider::usage::set_account_quota_services(m_services);
    }
    void TearDown() override { services::provider::usage::set_account_quota_services(std::nullopt); }

    // A provider of `app` whose usage goes the way `template_type`, optionally bound to an
    // account of `auth_provider`.
    void add(const std::string& app, const std::string& id, const std::string& template_type, bool enabled = true,
             std::optional<std::pair<std::string, std::string>> binding = {}, bool xai = false) {
        Provider p;
        p.id = id;
        p.name = id;
        p.settingsConfig = Json{{"env", Json::object()}};
        p.meta = ProviderMeta{};
        UsageScript s;
        s.enabled = enabled;
        s.templateType = template_type;
        p.meta->usage_script = s;
        if (binding)
            p.meta->authBinding = AuthBinding{AuthBindingSource::ManagedAccount, binding->first, binding->second};
        if (xai) p.meta->providerType = "xai_oauth";
        ASSERT_TRUE(database::dao::upsert_provider_row(*m_state->db, app, p, database::dao::ReplaceEndpoints::No));
    }
    std::pair<bool, Json> query(const std::string& app, const std::string& id) {
        return test::call_command(m_table, m_app, "queryProviderUsage", Json{{"app", app}, {"providerId", id}});
    }

    std::vector<std::string> asked;
    SubscriptionQuota subscription{true, {QuotaTier{"five_hour", 40, "2026-01-01T05:00:00Z", {}, {}}}, {}, {}};
    test::TempHome m_home;
    AccountQuotaServices m_services;
    shell::RecordingEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    std::shared_ptr<app::AppState> m_state;
    app::CommandTable m_table = assembly::build_command_table();
};

TEST_F(AccountQuotaQueries, CopilotAnswersForTheBoundAccountOrTheDefault) {
    add("claude", "bound", "github_copilot", false, std::make_pair("github_copilot", "gh-bound"));
    add("claude", "unbound", "github_copilot", false);
    // One row, nothing clamped (remaining above the entitlement gives a negative `used`), the
    // reset date as GitHub sent it.
    const Json row = Json::parse(R"({"success":true,"data":[{"planName":"business",
        "extra":"Reset: 2026-01-01T00:00:00Z","isValid":true,"total":300.0,"used":-20.0,"remaining":320.0,
        "unit":"requests"}]})");
    EXPECT_EQ(query("claude", "bound"), std::make_pair(true, row));
    EXPECT_EQ(query("claude", "unbound"), std::make_pair(true, row));
    EXPECT_EQ(asked, (std::vector<std::string>{"copilot gh-bound", "copilot gh-default"}));

    m_services.copilot_default_account = [] { return std::optional<std::string>(); };
    m_services.copilot_usage = [](std::string_view) -> std::expected<CopilotUsage, std::string> {
        return std::unexpected(std::string("Copilot API 请求失败: 500"));
    };
    services::provider::usage::set_account_quota_services(m_services);
    EXPECT_EQ(query("claude", "unbound"),
              std::make_pair(false, Json("Failed to fetch Copilot usage: GitHub 令牌无效或已过期")));
    EXPECT_EQ(query("claude", "bound"),
              std::make_pair(false, Json("Failed to fetch Copilot usage: Copilot API 请求失败: 500")));
    EXPECT_EQ(m_events.payloads_of("usage-cache-updated").size(), 2u)
        << "query errors are neither announced nor cached";
}

TEST_F(AccountQuotaQueries, SubscriptionAsksWithTheProvidersOwnApp) {
    add("claude", "c", "official_subscription");
    add("codex", "x", "official_subscription");
    const Json rows = Json::parse(R"({"success":true,"data":[{"planName":"five_hour","extra":"2026-01-01T05:00:00Z",
        "isValid":true,"total":100.0,"used":40.0,"remaining":60.0,"unit":"%"}]})");
    EXPECT_EQ(query("claude", "c"), std::make_pair(true, rows));
    EXPECT_EQ(query("codex", "x"), std::make_pair(true, rows));
    EXPECT_EQ(asked, (std::vector<std::string>{"subscription claude", "subscription codex"}));

    struct Case {
        const char* name;
        SubscriptionQuota quota;
        Json answer;
    };
    const Case cases[] = {
        {"no tiers", {true, {}, {}, {}}, Json{{"success", true}}},
        {"error", {false, {}, "expired", "HTTP 401"}, Json{{"success", false}, {"error", "HTTP 401"}}},
        {"credential message only",
         {false, {}, "not signed in", {}},
         Json{{"success", false}, {"error", "not signed in"}}},
        {"neither", {false, {}, {}, {}}, Json{{"success", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        subscription = c.quota;
        EXPECT_EQ(query("claude", "c"), std::make_pair(true, c.answer));
    }
    m_services.subscription_quota = [](std::string_view) -> std::expected<SubscriptionQuota, std::string> {
        return std::unexpected(std::string("no credentials file"));
    };
    services::provider::usage::set_account_quota_services(m_services);
    EXPECT_EQ(query("claude", "c"),
              std::make_pair(false, Json("Failed to query subscription quota: no credentials file")));
}

// Switched off, the subscription way fails with a plain text without asking anything or taking
// a lock: nothing is announced and the provider's older cached answer stays.
TEST_F(AccountQuotaQueries, DisabledSubscriptionFailsAndKeepsTheCache) {
    add("claude", "off", "official_subscription", false, {}, true);
    const UsageQueryResult older = UsageQueryResult::failure(std::string("an older answer"));
    m_state->usage_cache->store_provider_usage(AppType::Claude, "off", older);
    std::unique_lock xai_signing_out(*m_services.xai_lock);
    auto answer = std::async(std::launch::async, [&] { return query("claude", "off"); });
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), std::make_pair(false, Json("Usage query is disabled")));
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(m_events.payloads_of("usage-cache-updated").empty());
    const auto cached = m_state->usage_cache->provider_usage(AppType::Claude, "off");
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, older);
}

// A window that cannot be told is logged; the answer is still kept and returned.
TEST_F(AccountQuotaQueries, AnAnswerThatCannotBeAnnouncedIsStillCached) {
    struct RefusingSink final : app::EventSink {
        void emit(std::string_view, const Json&) override { throw std::runtime_error("window closed"); }
        void emit_to(std::string_view, std::string_view, const Json&) override {}
    } refusing;
    add("claude", "sub", "official_subscription");
    test::TargetLogCapture log("quvix_lib::commands::provider");
    int redraws = 0;
    auto answer = services::provider::usage::query_provider_usage_and_emit(
        refusing, *m_state->db, *m_state->usage_cache, "claude", "sub", [&] { ++redraws; });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->success);
    EXPECT_EQ(redraws, 1) << "the tray still redraws";
    const auto cached = m_state->usage_cache->provider_usage(AppType::Claude, "sub");
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, *answer);
    bool logged = false;
    for (const auto& line : log.lines())
        logged |= line == "error emit usage-cache-updated (script) 失败: window closed";
    EXPECT_TRUE(logged);
}

// A subscription answer is the same: a client without a sign-in of its own is answered not
// found, logged when it cannot be announced, and kept under its app all the same.
TEST_F(AccountQuotaQueries, ASubscriptionAnswerThatCannotBeAnnouncedIsStillCached) {
    struct RefusingSink final : app::EventSink {
        void emit(std::string_view, const Json&) override { throw std::runtime_error("window closed"); }
        void emit_to(std::string_view, std::string_view, const Json&) override {}
    } refusing;
    // The dispatch itself: Copilot has no sign-in quota of its own.
    auto dispatched = services::provider::usage::get_subscription_quota_for_tool("copilot");
    ASSERT_TRUE(dispatched) << dispatched.error();
    subscription = *dispatched;
    test::TargetLogCapture log("quvix_lib::commands::subscription");
    int redraws = 0;
    auto answer = services::provider::usage::get_subscription_quota_and_emit(refusing, *m_state->usage_cache, "copilot",
                                                                             [&] { ++redraws; });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(redraws, 1) << "the tray still redraws";
    EXPECT_EQ(answer->tool, "copilot");
    EXPECT_EQ(answer->credentialStatus, CredentialStatus::NotFound);
    EXPECT_FALSE(answer->queriedAt);
    EXPECT_EQ(m_state->usage_cache->read_subscription_quota(AppType::Copilot, [](const auto& c) { return c.tool; }),
              std::optional<std::string>("copilot"));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"error emit usage-cache-updated (subscription) 失败: window closed"});
}

// The answer is announced before it is kept: a page reading the cache on the event finds the
// older entry still there, and the cache has the new one once the call returns.
TEST_F(AccountQuotaQueries, TheAnswerIsAnnouncedBeforeItIsCached) {
    struct CacheWatchingSink final : app::EventSink {
        app::UsageCache* cache = nullptr;
        std::optional<UsageQueryResult> seen;
        void emit(std::string_view, const Json&) override { seen = cache->provider_usage(AppType::Claude, "sub"); }
        void emit_to(std::string_view, std::string_view, const Json&) override {}
    } watching;
    watching.cache = m_state->usage_cache.get();
    add("claude", "sub", "official_subscription");
    const UsageQueryResult older = UsageQueryResult::failure(std::string("an older answer"));
    m_state->usage_cache->store_provider_usage(AppType::Claude, "sub", older);
    // The tray is asked last, when the cache already holds what it is to show.
    std::optional<UsageQueryResult> at_redraw;
    auto answer = services::provider::usage::query_provider_usage_and_emit(
        watching, *m_state->db, *m_state->usage_cache, "claude", "sub",
        [&] { at_redraw = m_state->usage_cache->provider_usage(AppType::Claude, "sub"); });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(watching.seen, older);
    EXPECT_EQ(m_state->usage_cache->provider_usage(AppType::Claude, "sub"), *answer);
    EXPECT_EQ(at_redraw, *answer);

    // The same order for a subscription quota.
    std::optional<std::string> tool_at_redraw;
    auto quota =
        services::provider::usage::get_subscription_quota_and_emit(m_events, *m_state->usage_cache, "claude", [&] {
            tool_at_redraw =
                m_state->usage_cache->read_subscription_quota(AppType::Claude, [](const auto& c) { return c.tool; });
        });
    ASSERT_TRUE(quota) << quota.error();
    EXPECT_EQ(tool_at_redraw, quota->tool);
}

// Only a published answer asks the tray to redraw: a tool that names no client, an error
// text and a query that could not run publish nothing and ask nothing.
TEST_F(AccountQuotaQueries, OnlyAPublishedAnswerAsksForARedraw) {
    int redraws = 0;
    const auto count = [&] { ++redraws; };
    for (const char* tool : {"codex_oauth", "unknown"}) {
        auto answer =
            services::provider::usage::get_subscription_quota_and_emit(m_events, *m_state->usage_cache, tool, count);
        ASSERT_TRUE(answer) << answer.error();
    }
    EXPECT_EQ(redraws, 0);
    EXPECT_TRUE(m_events.payloads_of("usage-cache-updated").empty());

    m_services.subscription_quota = [](std::string_view) -> std::expected<SubscriptionQuota, std::string> {
        return std::unexpected(std::string("Network error: refused"));
    };
    services::provider::usage::set_account_quota_services(m_services);
    EXPECT_FALSE(
        services::provider::usage::get_subscription_quota_and_emit(m_events, *m_state->usage_cache, "claude", count));
    add("claude", "sub", "official_subscription");
    EXPECT_FALSE(services::provider::usage::query_provider_usage_and_emit(m_events, *m_state->db, *m_state->usage_cache,
                                                                          "claude", "sub", count));
    EXPECT_FALSE(services::provider::usage::query_provider_usage_and_emit(m_events, *m_state->db, *m_state->usage_cache,
                                                                          "nope", "sub", count));
    EXPECT_EQ(redraws, 0);
    EXPECT_TRUE(m_events.payloads_of("usage-cache-updated").empty());
}

// An answer that says the query failed is still an answer: announced under the app's canonical
// key (the caller named it by an alias) and kept in place of the older one.
TEST_F(AccountQuotaQueries, AFailedAnswerIsAnnouncedUnderTheCanonicalAppAndCached) {
    add("copilot", "cp", "official_subscription");
    m_state->usage_cache->store_provider_usage(AppType::Copilot, "cp",
                                               UsageQueryResult::failure(std::string("an older answer")));
    subscription = SubscriptionQuota{false, {}, "expired", "HTTP 401"};
    auto answer = services::provider::usage::query_provider_usage_and_emit(
        m_events, *m_state->db, *m_state->usage_cache, "copilot-cli", "cp", [] {});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_FALSE(answer->success);
    EXPECT_EQ(asked, std::vector<std::string>{"subscription copilot"});
    const auto payloads = m_events.payloads_of("usage-cache-updated");
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0].dump(),
              R"({"kind":"script","appType":"copilot","providerId":"cp","data":{"success":false,"error":"HTTP 401"}})");
    EXPECT_EQ(m_state->usage_cache->provider_usage(AppType::Copilot, "cp"), *answer);
}

TEST_F(AccountQuotaQueries, XaiBoundProvidersReadTheirGrokCredits) {
    add("grokbuild", "bound", "official_subscription", true, std::make_pair("xai_oauth", " x-bound "), true);
    add("grokbuild", "unbound", "official_subscription", true, {}, true);
    const Json credits = Json::parse(R"({"success":true,"data":[{"planName":"credits","extra":"soon","isValid":true,
        "total":100.0,"used":25.0,"remaining":75.0,"unit":"%"}]})");
    EXPECT_EQ(query("grokbuild", "bound"), std::make_pair(true, credits));
    EXPECT_EQ(asked,
              (std::vector<std::string>{"xai token x-bound", "grok xat-x-bound xai_oauth Please re-login via quvix."}));

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::pair<bool, Json> answer;
    };
    const Case cases[] = {
        {"no signed-in account",
         [&] { m_services.xai_default_account = [] { return std::optional<std::string>(); }; },
         {true, Json{{"success", false}}}},
        {"no usable token",
         [&] {
             m_services.xai_access_token = [](std::string_view) -> std::expected<std::string, std::string> {
                 return std::unexpected(std::string("refresh token revoked"));
             };
         },
         {true, Json{{"success", false}, {"error", "xAI OAuth token unavailable: refresh token revoked"}}}},
        {"credits query error",
         [&] {
             m_services.grok_credits = [](std::string_view, std::string_view,
                                          std::string_view) -> std::expected<SubscriptionQuota, std::string> {
                 return std::unexpected(std::string("Grok credits request failed: 502"));
             };
         },
         {false, Json("Grok credits request failed: 502")}},
    };
    const AccountQuotaServices answering = m_services;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_services = answering;
        c.arrange();
        services::provider::usage::set_account_quota_services(m_services);
        EXPECT_EQ(query("grokbuild", "unbound"), c.answer);
    }
}

// The read side of the Copilot sign-in lock is held through the request to GitHub: two queries
// wait for GitHub together, and signing an account out waits until both have their answer.
TEST_F(AccountQuotaQueries, CopilotQueriesHoldTheSignInLockThroughTheRequest) {
    std::mutex m;
    std::condition_variable cv;
    int waiting = 0;
    bool release = false;
    testing::StubServer github([&](httplib::Server& s) {
        s.Get("/copilot_internal/user", [&](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(m);
            ++waiting;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
            res.set_content(R"({"copilot_plan":"individual","quota_reset_date":"2026-02-01",
                "quota_snapshots":{"premium_interactions":{"entitlement":50,"remaining":10}}})",
                            "application/json");
        });
    });
    m_services.copilot_usage = [&](std::string_view) -> std::expected<CopilotUsage, std::string> {
        httplib::Client client("127.0.0.1", github.port());
        client.set_read_timeout(20, 0);
        auto res = client.Get("/copilot_internal/user");
        if (!res || res->status != 200) return std::unexpected(std::string("Copilot API 请求失败"));
        Json body = Json::parse(res->body);
        const Json& premium = body["quota_snapshots"]["premium_interactions"];
        return CopilotUsage{body["copilot_plan"].get<std::string>(), body["quota_reset_date"].get<std::string>(),
                            premium["entitlement"].get<std::int64_t>(), premium["remaining"].get<std::int64_t>()};
    };
    services::provider::usage::set_account_quota_services(m_services);
    add("copilot", "cp", "github_copilot", false);

    auto first = std::async(std::launch::async, [&] { return query("copilot", "cp"); });
    auto second = std::async(std::launch::async, [&] { return query("copilot", "cp"); });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return waiting == 2; })) << "the readers share the lock";
    }
    std::atomic<bool> signed_out{false};
    auto sign_out = std::async(std::launch::async, [&] {
        std::unique_lock writer(*m_services.copilot_lock);
        signed_out = true;
    });
    EXPECT_EQ(sign_out.wait_for(100ms), std::future_status::timeout);
    EXPECT_FALSE(signed_out);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    const Json row = Json::parse(R"({"success":true,"data":[{"planName":"individual","extra":"Reset: 2026-02-01",
        "isValid":true,"total":50.0,"used":40.0,"remaining":10.0,"unit":"requests"}]})");
    EXPECT_EQ(first.get(), std::make_pair(true, row));
    EXPECT_EQ(second.get(), std::make_pair(true, row));
    sign_out.get();
    EXPECT_TRUE(signed_out);
}

} // namespace
} // namespace quvix
