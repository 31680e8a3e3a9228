// The subscription quotas of the clients' own sign-ins through `get_subscription_quota` as the
// page calls it: the clients' credential files in a temporary home, and one server on
// 127.0.0.1 playing every vendor (the ChatGPT back end, Google's Code Assist service and
// token endpoint, the Grok billing service).

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "app/app_state.h"
#include "app/application.h"
#include "assembly/command_registry.h"
#include "clients/agy/agy_quota.h"
#include "clients/claude/accounts/account_store.h"
#include "clients/claude/signin/account_store.h"
#include "clients/claude/usage_probe.h"
#include "clients/claude/usage_probe_testing.h"
#include "clients/codex/signin/account_quota.h"
#include "clients/gemini/gemini_quota.h"
#include "clients/registry.h"
#include "clients/shared/vendor_http.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "network/loopback_servers.h"
#include "services/provider/usage/quota_sources.h"
#include "services/tray/tray_quota_refresh.h"
#include "settings/store.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCodexToken = "codex-secret-token-0123456789";
constexpr const char* kGeminiOld = "gemini-old-token-0123456789";
constexpr const char* kGeminiFresh = "gemini-fresh-token-0123456789";
constexpr const char* kGrokToken = "grok-secret-token-0123456789";

std::int64_t now_seconds() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
}

// ---- protobuf and gRPC-web pieces for the Grok replies ----
std::string pb_varint(std::uint64_t v) {
    std::string out;
    do {
        unsigned char b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out += static_cast<char>(b);
    } while (v);
    return out;
}
std::string pb_field_varint(int field, std::uint64_t v) {
    return pb_varint(static_cast<std::uint64_t>(field) << 3) + pb_varint(v);
}
std::string pb_field_float(int field, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    std::string out = pb_varint((static_cast<std::uint64_t>(field) << 3) | 5);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
    return out;
}
std::string pb_field_message(int field, const std::string& inner) {
    return pb_varint((static_cast<std::uint64_t>(field) << 3) | 2) + pb_varint(inner.size()) + inner;
}
std::string grpc_frame(bool trailer, const std::string& payload) {
    std::string out(1, static_cast<char>(trailer ? 0x80 : 0));
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int i = 3; i >= 0; --i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
    return out + payload;
}
// Used share at [1, 2, 1], renewal at [1, 5, 1].
std::string grok_credits_body(float percent, std::int64_t reset_at,
                              const std::string& trailers = "grpc-status: 0\r\n") {
    const std::string message =
        pb_field_message(1, pb_field_message(2, pb_field_float(1, percent)) +
                                pb_field_message(5, pb_field_varint(1, static_cast<std::uint64_t>(reset_at))));
    return grpc_frame(false, message) + grpc_frame(true, trailers);
}

struct StubReply {
    StubReply() = default;
    StubReply(int status_, std::string body_, std::string content_type_ = "application/json",
              httplib::Headers headers_ = {}, std::chrono::milliseconds delay_ = {})
        : status(status_), body(std::move(body_)), content_type(std::move(content_type_)), headers(std::move(headers_)),
          delay(delay_) {}
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    httplib::Headers headers;
    std::chrono::milliseconds delay{0};
};

// "2026-01-01T00:00:00Z" for a moment, to the second.
std::string utc_text(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

struct SeenRequest {
    std::string path;
    httplib::Headers headers;
    std::string body;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "<none>" : it->second;
    }
};

class SubscriptionQuotaCommand : public ::testing::Test {
  protected:
    SubscriptionQuotaCommand()
        : m_vendor([this](httplib::Server& s) {
              auto handler = [this](const httplib::Request& req, httplib::Response& res) {
                  StubReply reply;
                  {
                      std::lock_guard lock(m_mutex);
                      m_seen.push_back({req.path, req.headers, req.body});
                      auto it = m_replies.find(req.path);
                      if (it == m_replies.end()) {
                          res.status = 404;
                          return;
                      }
                      reply = it->second;
                  }
                  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
                  res.status = reply.status;
                  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
                  res.set_content(reply.body, reply.content_type);
              };
              s.Get(R"(/.*)", handler);
              s.Post(R"(/.*)", handler);
          }),
          m_elsewhere([this](httplib::Server& s) {
              s.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(m_mutex);
                  m_elsewhere_seen.push_back({req.path, req.headers, req.body});
                  res.set_content(R"({"plan_type":"pro"})", "application/json");
              });
          }) {}

    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto db = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(db.has_value()) << db.error().display();
        m_state = std::make_shared<app::AppState>(app::AppState{*db});
        m_app.manage(m_state);
        clients::shared::UsageVendorOrigins o;
        o.chatgpt_backend = m_vendor.url("");
        o.google_code_assist = m_vendor.url("");
        o.google_oauth = m_vendor.url("");
        o.grok_web = m_vendor.url("");
        o.anthropic_api = m_vendor.url("");
        m_origin_set = o;
        vendor_time_limit(kPatient);
        quvix::clients::gemini::detail::gemini_oauth_client.set(
            clients::gemini::GoogleOAuthClient{"test-client.apps", "test-secret"});
        // A Claude Code installed on this machine must never be the one a usage probe runs.
        stand_in("claude", "exit 0");
        m_home.env().set("PATH", (m_home.path() / "bin").string() + ":" + quvix::test::machine_commands_dir().string());
        clients::claude::reset_claude_usage_probe_throttle_for_testing();
    }
    void TearDown() override {
        quvix::clients::gemini::detail::gemini_oauth_client.set(std::nullopt);
        quvix::clients::claude::detail::claude_usage_probe_timeout.set(std::nullopt);
    }
    void stand_in(const std::string& tool, const std::string& body) {
        const auto path = m_home.path() / "bin" / tool;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    void reply(const std::string& path, StubReply r) {
        std::lock_guard lock(m_mutex);
        m_replies[path] = std::move(r);
    }
    void reply(const std::string& path, int status, std::string body) {
        reply(path, StubReply{status, std::move(body)});
    }
    void forget() {
        std::lock_guard lock(m_mutex);
        m_replies.clear();
        m_seen.clear();
    }
    std::vector<SeenRequest> seen(const std::string& path) {
        std::lock_guard lock(m_mutex);
        std::vector<SeenRequest> out;
        for (const auto& s : m_seen)
            if (s.path == path) out.push_back(s);
        return out;
    }
    void write(const std::filesystem::path& relative, const std::string& text) {
        const auto path = m_home.path() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string read(const std::filesystem::path& relative) {
        std::ifstream in(m_home.path() / relative, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::pair<bool, Json> quota(const std::string& tool) {
        return test::call_command(m_table, m_app, "get_subscription_quota", Json{{"tool", tool}});
    }
    // The quota's JSON with the query time taken out, which no test can know.
    static Json settled(Json q) {
        if (q.is_object() && q.contains("queriedAt")) q["queriedAt"] = q["queriedAt"].is_null() ? Json() : Json("T");
        return q;
    }
    static Json failed(const std::string& tool, const std::string& status, const std::string& message) {
        return Json{{"tool", tool},
                    {"credentialStatus", status},
                    {"credentialMessage", message},
                    {"success", false},
                    {"tiers", Json::array()},
                    {"extraUsage", nullptr},
                    {"error", message},
                    {"queriedAt", "T"}};
    }
    static Json not_found(const std::string& tool) {
        return Json{{"tool", tool},
                    {"credentialStatus", "not_found"},
                    {"credentialMessage", nullptr},
                    {"success", false},
                    {"tiers", Json::array()},
                    {"extraUsage", nullptr},
                    {"error", nullptr},
                    {"queriedAt", nullptr}};
    }
    void codex_signed_in(const std::string& last_refresh = "") {
        Json auth{{"auth_mode", "chatgpt"}, {"tokens", {{"access_token", kCodexToken}, {"account_id", "acct-7"}}}};
        if (!last_refresh.empty()) auth["last_refresh"] = last_refresh;
        write(".codex/auth.json", auth.dump());
    }

    test::TempHome m_home;
    std::mutex m_mutex;
    std::map<std::string, StubReply> m_replies;
    std::vector<SeenRequest> m_seen;
    std::vector<SeenRequest> m_elsewhere_seen;
    testing::StubServer m_vendor;
    testing::StubServer m_elsewhere;
    // A reply the stub holds back ends at a second; every other reply has ten, so that a loaded
    // machine answering on loopback is never taken for a time-out.
    static constexpr std::chrono::milliseconds kPatient{10'000}, kShort{1'000};
    void vendor_time_limit(std::chrono::milliseconds limit) {
        m_origins.reset();
        m_origin_set.timeout = limit;
        m_origins.emplace(m_origin_set);
    }
    clients::shared::UsageVendorOrigins m_origin_set;
    std::optional<clients::shared::ScopedUsageVendorOrigins> m_origins;
    shell::RecordingEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    std::shared_ptr<app::AppState> m_state;
    app::CommandTable m_table = assembly::build_command_table();
};

constexpr const char* kUsagePath = "/backend-api/wham/usage";
constexpr const char* kResetPath = "/backend-api/wham/rate-limit-reset-credits";

TEST_F(SubscriptionQuotaCommand, CodexReadsWindowsPlanCreditsAndResetCredits) {
    codex_signed_in();
    const std::int64_t r1 = 1'767'225'600; // 2026-01-01T00:00:00Z
    reply(kUsagePath, 200,
          Json{{"plan_type", " plus "},
               {"rate_limit",
                {{"primary_window", {{"used_percent", 12.5}, {"limit_window_seconds", 18000}, {"reset_at", r1}}},
                 {"secondary_window", {{"used_percent", 0}, {"limit_window_seconds", 172800}, {"reset_at", r1}}}}},
               {"credits", {{"has_credits", true}, {"unlimited", false}, {"balance", " 12.5 "}}}}
              .dump());
    const auto tomorrow = std::chrono::system_clock::now() + 24h;
    const auto yesterday = std::chrono::system_clock::now() - 24h;
    auto rfc = utc_text;
    reply(kResetPath, 200,
          R"({"credits":[{"status":"available"},{"status":"available","expires_at":")" + rfc(tomorrow) +
              R"("},{"status":"available","expires_at":")" + rfc(yesterday) + R"("},{"status":"used","expires_at":")" +
              rfc(tomorrow) + R"("}]})");

    auto [ok, q] = quota("codex");
    ASSERT_TRUE(ok) << q;
    std::string tomorrow_text = rfc(tomorrow);
    tomorrow_text.replace(tomorrow_text.size() - 1, 1, "+00:00");
    EXPECT_EQ(settled(q), Json::parse(R"({"tool":"codex","credentialStatus":"valid","credentialMessage":null,
        "success":true,"tiers":[{"name":"five_hour","utilization":12.5,"resetsAt":"2026-01-01T00:00:00+00:00"},
        {"name":"2_day","utilization":0.0,"resetsAt":null}],"extraUsage":null,
        "resetCredits":{"expiresAt":[")" +
                                      tomorrow_text + R"(",null]},"creditsBalance":12.5,"planName":"Plus",
        "error":null,"queriedAt":"T"})"));

    const auto usage_req = seen(kUsagePath);
    const auto reset_req = seen(kResetPath);
    ASSERT_EQ(usage_req.size(), 1u);
    ASSERT_EQ(reset_req.size(), 1u);
    EXPECT_EQ(usage_req[0].header("Authorization"), std::string("Bearer ") + kCodexToken);
    EXPECT_EQ(usage_req[0].header("ChatGPT-Account-Id"), "acct-7");
    EXPECT_EQ(usage_req[0].header("User-Agent"), "codex-cli");
    EXPECT_EQ(usage_req[0].header("OpenAI-Beta"), "<none>");
    EXPECT_EQ(reset_req[0].header("OpenAI-Beta"), "codex-1");

    // Announced, then kept for the tray under the client.
    const auto events = m_events.payloads_of("usage-cache-updated");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["kind"], "subscription");
    EXPECT_EQ(events[0]["appType"], "codex");
    EXPECT_EQ(events[0]["data"], q);
    std::vector<std::string> keys;
    for (const auto& [key, value] : events[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "appType", "data"}));
    EXPECT_TRUE(m_state->usage_cache->read_subscription_quota(AppType::Codex, [](const auto& c) { return c.success; }));
}

// Every way the ChatGPT back end can fail, against the same sign-in.
TEST_F(SubscriptionQuotaCommand, CodexVendorFailures) {
    codex_signed_in();
    const std::string relogin = "Authentication failed. Please re-login with Codex CLI.";
    struct Case {
        const char* name;
        StubReply usage;
        bool ok;
        Json answer; // for a failed quota; for an error, the start of its text
    };
    const std::string redirect_to = m_elsewhere.url(kUsagePath);
    const Case cases[] = {
        {"401", {401, "nope"}, true, failed("codex", "expired", relogin + " (HTTP 401 Unauthorized)")},
        {"403", {403, "nope"}, true, failed("codex", "expired", relogin + " (HTTP 403 Forbidden)")},
        {"429",
         {429, "slow down"},
         true,
         failed("codex", "valid", "API error (HTTP 429 Too Many Requests): slow down")},
        {"500 echoing the key",
         {500, std::string("bad token ") + kCodexToken},
         true,
         failed("codex", "valid", "API error (HTTP 500 Internal Server Error): bad token ***")},
        {"HTML", {200, "<html>login</html>", "text/html"}, true, Json("Failed to parse API response: ")},
        {"broken JSON", {200, R"({"plan_type":)"}, true, Json("Failed to parse API response: ")},
        {"wrong type",
         {200, R"({"rate_limit":{"primary_window":{"used_percent":5,"reset_at":1.5}}})"},
         true,
         Json("Failed to parse API response: ")},
        {"huge number",
         {200, R"({"rate_limit":{"primary_window":{"used_percent":1e400}}})"},
         true,
         Json("Failed to parse API response: ")},
        // The array form needs the rate limit and the credits; only the plan may be left off.
        {"array form of one value", {200, "[null]"}, true, Json("Failed to parse API response: invalid length 1")},
        {"array form of two values", {200, R"([{"primary_window":{"used_percent":3}},null])"}, true, Json("array")},
        {"rate limit array of one value",
         {200, R"({"rate_limit":[{"used_percent":3}]})"},
         true,
         Json("Failed to parse API response: invalid length 1")},
        // Credits are held as sent, whatever their shape.
        {"credits as text",
         {200, R"({"rate_limit":{"primary_window":{"used_percent":3}},"credits":"x"})"},
         true,
         Json("array")},
        {"credits as object",
         {200, R"({"rate_limit":{"primary_window":{"used_percent":3}},"credits":{"a":[]}})"},
         true,
         Json("array")},
        // A window as [used_percent, limit_window_seconds, reset_at]: all three are needed.
        {"window in array form", {200, R"({"rate_limit":{"primary_window":[3,604800,null]}})"}, true, Json("array")},
        {"short window array",
         {200, R"({"rate_limit":{"primary_window":[3,604800]}})"},
         true,
         Json("Failed to parse API response: invalid length 2")},
        // Followed, but without the sign-in: the other host answers a request it cannot tie to anyone.
        {"redirect to another host", {302, "", "text/plain", {{"Location", redirect_to}}}, true, Json("redirected")},
        {"time-out", {200, "{}", "application/json", {}, 2s}, false, Json("Network error: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget();
        reply(kUsagePath, c.usage);
        reply(kResetPath, 200, R"({"credits":[{"status":"available"}]})");
        vendor_time_limit(c.usage.delay.count() > 0 ? kShort : kPatient);
        auto [ok, q] = quota("codex");
        EXPECT_EQ(ok, c.ok) << q;
        if (c.answer == Json("redirected")) {
            EXPECT_EQ(q["planName"], "Pro 200") << q;
        } else if (c.answer == Json("array")) {
            EXPECT_EQ(q["tiers"].size(), 1u) << q;
            EXPECT_FALSE(q.contains("planName")) << q;
        } else if (c.answer.is_string()) {
            const std::string text = ok ? q.value("error", "") : q.get<std::string>();
            EXPECT_TRUE(text.starts_with(c.answer.get<std::string>())) << text;
            if (ok) {
                EXPECT_EQ(q["credentialStatus"], "valid");
            }
        } else {
            EXPECT_EQ(settled(q), c.answer);
        }
        EXPECT_EQ(q.dump().find(kCodexToken), std::string::npos);
    }
    ASSERT_EQ(m_elsewhere_seen.size(), 1u);
    EXPECT_EQ(m_elsewhere_seen[0].header("Authorization"), "<none>") << "the token never follows a redirect";
    for (const auto& e : m_events.payloads_of("usage-cache-updated"))
        EXPECT_EQ(e.dump().find(kCodexToken), std::string::npos);
    const bool clean =
        m_state->usage_cache
            ->read_subscription_quota(AppType::Codex,
                                      [](const quvix::SubscriptionQuota& c) {
                                          return to_json(c).dump().find(kCodexToken) == std::string::npos;
                                      })
            .value_or(false);
    EXPECT_TRUE(clean);
}

// Windows missing their share or their length, no rate limit at all, and a sign-in without a
// workspace: neither request then names one.
TEST_F(SubscriptionQuotaCommand, CodexPartialWindowsAndNoWorkspace) {
    write(".codex/auth.json", Json{{"auth_mode", "chatgpt"}, {"tokens", {{"access_token", kCodexToken}}}}.dump());
    reply(kUsagePath, 200,
          R"({"rate_limit":{"primary_window":{"limit_window_seconds":18000,"reset_at":1},)"
          R"("secondary_window":{"used_percent":7,"reset_at":1767225600}}})");
    reply(kResetPath, 200, R"({"credits":[]})");
    auto [ok, q] = quota("codex");
    ASSERT_TRUE(ok) << q;
    EXPECT_EQ(q["tiers"],
              Json::parse(R"([{"name":"unknown","utilization":7.0,"resetsAt":"2026-01-01T00:00:00+00:00"}])"));
    EXPECT_EQ(q["resetCredits"], Json::parse(R"({"expiresAt":[]})"));
    for (const char* path : {kUsagePath, kResetPath}) {
        ASSERT_EQ(seen(path).size(), 1u) << path;
        EXPECT_EQ(seen(path)[0].header("ChatGPT-Account-Id"), "<none>") << path;
    }

    forget();
    reply(kUsagePath, 200, R"({"plan_type":"unknown"})");
    reply(kResetPath, 200, "{}");
    auto [ok2, bare] = quota("codex");
    ASSERT_TRUE(ok2) << bare;
    EXPECT_EQ(bare["success"], true);
    EXPECT_EQ(bare["tiers"], Json::array());
    EXPECT_FALSE(bare.contains("planName")) << bare;
    EXPECT_EQ(bare["resetCredits"], Json::parse(R"({"expiresAt":[]})"));
}

TEST_F(SubscriptionQuotaCommand, CodexSignInStates) {
    reply(kUsagePath, 200, R"({"plan_type":"pro"})");
    reply(kResetPath, 404, "");
    struct Case {
        const char* name;
        std::optional<std::string> file;
        Json answer;
    };
    const std::string eight_days = utc_text(std::chrono::system_clock::now() - 192h - 5s);
    const Case cases[] = {
        {"not signed in", std::nullopt, not_found("codex")},
        {"API key sign-in", R"({"auth_mode":"apikey","OPENAI_API_KEY":"sk-x"})", not_found("codex")},
        {"no tokens", R"({"auth_mode":"chatgpt"})", failed("codex", "parse_error", "No tokens in Codex auth")},
        {"empty token", R"({"auth_mode":"chatgpt","tokens":{"access_token":""}})",
         failed("codex", "parse_error", "access_token is empty or missing")},
        {"not UTF-8", "{\"auth_mode\":\"chatgpt\",\"tokens\":{\"access_token\":\"t\xff\"}}",
         failed("codex", "parse_error", "Failed to read Codex auth file: stream did not contain valid UTF-8")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_home.path() / ".codex/auth.json");
        if (c.file) write(".codex/auth.json", *c.file);
        auto [ok, q] = quota("codex");
        ASSERT_TRUE(ok) << q;
        EXPECT_EQ(settled(q), c.answer);
    }
    // A duplicated key makes the file unreadable as a whole.
    write(".codex/auth.json", R"({"auth_mode":"chatgpt","auth_mode":"chatgpt"})");
    auto [ok, dup] = quota("codex");
    EXPECT_EQ(dup["credentialStatus"], "parse_error");
    EXPECT_TRUE(dup["error"].get<std::string>().starts_with("Failed to parse Codex auth JSON: ")) << dup;

    // A stale sign-in the back end still accepts is simply valid; refused, the staleness shows.
    codex_signed_in(eight_days);
    std::optional<test::TargetLogCapture> log(std::in_place, "quvix_lib::services::subscription");
    auto [ok2, fresh] = quota("codex");
    EXPECT_EQ(log->lines(), std::vector<std::string>{"debug Codex reset credits query failed: HTTP 404 Not Found"});
    log.reset();
    EXPECT_EQ(fresh["success"], true);
    EXPECT_EQ(fresh["planName"], "Pro 200");
    EXPECT_FALSE(fresh.contains("resetCredits")) << "the reset-credit endpoint failed";
    reply(kUsagePath, 401, "");
    auto [ok3, stale] = quota("codex");
    EXPECT_EQ(settled(stale), failed("codex", "expired", "Codex token may be stale (>8 days since last refresh)"));

    // A folder that cannot be looked into hides the file: no sign-in (root sees through it).
    namespace fs = std::filesystem;
    fs::permissions(m_home.path() / ".codex", fs::perms::none);
    auto [ok4, hidden] = quota("codex");
    const bool enforced = !std::ifstream(m_home.path() / ".codex/auth.json").is_open();
    fs::permissions(m_home.path() / ".codex", fs::perms::owner_all);
    if (enforced) {
        EXPECT_EQ(settled(hidden), not_found("codex"));
    }
}

constexpr const char* kTokenPath = "/token";
constexpr const char* kLoadPath = "/v1internal:loadCodeAssist";
constexpr const char* kQuotaPath = "/v1internal:retrieveUserQuota";

TEST_F(SubscriptionQuotaCommand, GeminiRenewsAnExpiredTokenForOneQueryAndFoldsBuckets) {
    const std::string creds =
        Json{{"access_token", kGeminiOld}, {"refresh_token", "refresh-abc-0123456789"}, {"expiry_date", 1000}}.dump();
    write(".gemini/oauth_creds.json", creds);
    reply(kTokenPath, 200, Json{{"access_token", kGeminiFresh}, {"expires_in", 3599}}.dump());
    reply(kLoadPath, 200, R"({"cloudaicompanionProject":{"projectId":"proj-9"},"currentTier":{"id":"free-tier"}})");
    reply(kQuotaPath, 200, R"({"buckets":[
        {"modelId":"gemini-2.5-flash-lite","remainingFraction":0.9},
        {"modelId":"gemini-2.5-flash","remainingFraction":0.8,"resetTime":"r-first"},
        {"modelId":"gemini-2.0-flash","remainingFraction":0.5},
        {"modelId":"gemini-2.5-pro","remainingFraction":1.4},
        {"modelId":"Gemini-Exp"},
        {"remainingFraction":-0.2}]})");
    auto [ok, q] = quota("gemini");
    ASSERT_TRUE(ok) << q;
    EXPECT_EQ(settled(q), Json::parse(R"({"tool":"gemini","credentialStatus":"valid","credentialMessage":null,
        "success":true,"tiers":[{"name":"gemini_pro","utilization":0.0,"resetsAt":null},
        {"name":"gemini_flash","utilization":50.0,"resetsAt":"r-first"},
        {"name":"gemini_flash_lite","utilization":9.999999999999998,"resetsAt":null},
        {"name":"Gemini-Exp","utilization":0.0,"resetsAt":null},
        {"name":"unknown","utilization":100.0,"resetsAt":null}],"extraUsage":null,"planName":"Free",
        "error":null,"queriedAt":"T"})"));

    const auto token_req = seen(kTokenPath);
    ASSERT_EQ(token_req.size(), 1u);
    EXPECT_EQ(token_req[0].body,
              "client_id=test-client.apps&client_secret=test-secret&refresh_token=refresh-abc-0123456789"
              "&grant_type=refresh_token");
    const auto load_req = seen(kLoadPath);
    ASSERT_EQ(load_req.size(), 1u);
    EXPECT_EQ(load_req[0].header("Authorization"), std::string("Bearer ") + kGeminiFresh);
    EXPECT_EQ(load_req[0].body, R"({"metadata":{"ideType":"GEMINI_CLI","pluginType":"GEMINI"}})");
    EXPECT_EQ(seen(kQuotaPath).at(0).body, R"({"project":"proj-9"})");
    EXPECT_EQ(read(".gemini/oauth_creds.json"), creds) << "the renewed token is never written back";
}

// Without a client of the test's own, the renewal uses the settings: by default the Gemini
// CLI's public client, and what the user set instead once it is set.
TEST_F(SubscriptionQuotaCommand, GeminiRenewalSendsTheClientOfTheSettings) {
    quvix::clients::gemini::detail::gemini_oauth_client.set(std::nullopt);
    const std::string creds =
        Json{{"access_token", kGeminiOld}, {"refresh_token", "refresh-abc"}, {"expiry_date", 1000}}.dump();
    write(".gemini/oauth_creds.json", creds);
    reply(kTokenPath, 200, Json{{"access_token", kGeminiFresh}, {"expires_in", 3599}}.dump());
    reply(kLoadPath, 200, R"({"cloudaicompanionProject":{"projectId":"p"},"currentTier":{"id":"free-tier"}})");
    reply(kQuotaPath, 200, R"({"buckets":[]})");
    ASSERT_TRUE(quota("gemini").first);
    ASSERT_TRUE(settings::modify_settings([](settings::AppSettings& s) -> Result<void> {
        s.gemini_oauth_client_id = "mine.apps";
        s.gemini_oauth_client_secret = "my secret";
        // Not TLS: the refresh token is never sent there, the default origin stays.
        s.gemini_oauth_token_host = "http://example.invalid";
        return {};
    }));
    ASSERT_TRUE(quota("gemini").first);
    const auto token_req = seen(kTokenPath);
    ASSERT_EQ(token_req.size(), 2u);
    EXPECT_EQ(token_req[0].body, std::string("client_id=") + clients::gemini::kGeminiCliOAuthClientId +
                                     "&client_secret=" + clients::gemini::kGeminiCliOAuthClientSecret +
                                     "&refresh_token=refresh-abc&grant_type=refresh_token");
    EXPECT_EQ(token_req[1].body, "client_id=mine.apps&client_secret=my%20secret&refresh_token=refresh-abc"
                                 "&grant_type=refresh_token");
    EXPECT_EQ(read(".gemini/oauth_creds.json"), creds);
    ASSERT_TRUE(settings::modify_settings([](settings::AppSettings& s) -> Result<void> {
        s.gemini_oauth_client_id.reset();
        s.gemini_oauth_client_secret.reset();
        s.gemini_oauth_token_host.reset();
        return {};
    }));
}

// No credentials file is "not signed in", asked of nobody; an expired token with no refresh
// token is tried as it is; the project the quota is asked for follows the set-up reply's rules.
TEST_F(SubscriptionQuotaCommand, GeminiSignInStatesAndTheProjectSent) {
    auto [ok, none] = quota("gemini");
    ASSERT_TRUE(ok) << none;
    EXPECT_EQ(settled(none), not_found("gemini"));
    EXPECT_TRUE(seen(kLoadPath).empty());

    write(".gemini/oauth_creds.json", Json{{"access_token", kGeminiOld}, {"expiry_date", 1000}}.dump());
    reply(kLoadPath, 200, "{}");
    reply(kQuotaPath, 200, "{}");
    auto [ok_old, old] = quota("gemini");
    ASSERT_TRUE(ok_old) << old;
    EXPECT_EQ(old["success"], true) << old;
    EXPECT_EQ(old["credentialStatus"], "valid") << old;
    EXPECT_TRUE(seen(kTokenPath).empty());

    write(".gemini/oauth_creds.json", Json{{"access_token", kGeminiOld}}.dump());
    const std::pair<const char*, const char*> projects[] = {
        {R"({"cloudaicompanionProject":{"projectId":"p"}})", R"({"project":"p"})"},
        {R"({"cloudaicompanionProject":{"id":7,"projectId":"p"}})", "{}"},
        {R"({"cloudaicompanionProject":"plain"})", R"({"project":"plain"})"},
        {"{}", "{}"},
    };
    for (const auto& [load, sent] : projects) {
        SCOPED_TRACE(load);
        forget();
        reply(kLoadPath, 200, load);
        reply(kQuotaPath, 200, "{}");
        ASSERT_TRUE(quota("gemini").first);
        ASSERT_EQ(seen(kQuotaPath).size(), 1u);
        EXPECT_EQ(seen(kQuotaPath)[0].body, sent);
    }
}

TEST_F(SubscriptionQuotaCommand, GeminiFailures) {
    struct Case {
        const char* name;
        std::string creds;
        std::function<void()> arrange;
        bool ok;
        Json answer;
    };
    const std::string expired =
        Json{{"access_token", kGeminiOld}, {"refresh_token", "refresh-xyz-0123456789"}, {"expiry_date", 1000}}.dump();
    const std::string valid = Json{{"access_token", kGeminiOld}}.dump();
    const Case cases[] = {
        {"refused refresh and refused old token", expired,
         [&] {
             reply(kTokenPath, 400, R"({"error":"invalid_grant"})");
             reply(kLoadPath, 401, "");
         },
         true, failed("gemini", "expired", "Gemini access token has expired")},
        {"refresh answers a number", expired,
         [&] {
             reply(kTokenPath, 200, R"({"access_token":5})");
             reply(kLoadPath, 200, "{}");
             reply(kQuotaPath, 200, "{}");
         },
         true, Json("old token accepted")},
        {"refresh answers no JSON", expired,
         [&] {
             reply(kTokenPath, 200, "ok");
             reply(kLoadPath, 200, "{}");
             reply(kQuotaPath, 200, "{}");
         },
         true, Json("old token accepted")},
        // An empty token is still the answer: the quota is asked with it, not with the old one.
        {"refresh answers an empty token", expired,
         [&] {
             reply(kTokenPath, 200, R"({"access_token":""})");
             reply(kLoadPath, 200, "{}");
             reply(kQuotaPath, 200, "{}");
         },
         true, Json("empty token used")},
        {"load 403", valid, [&] { reply(kLoadPath, 403, "no"); }, true,
         failed("gemini", "expired", "Authentication failed (HTTP 403 Forbidden). Please re-login with Gemini CLI.")},
        {"quota 500", valid,
         [&] {
             reply(kLoadPath, 200, R"({"cloudaicompanionProject":{"id":7,"projectId":"p"}})");
             reply(kQuotaPath, 500, "boom");
         },
         true, failed("gemini", "valid", "retrieveUserQuota failed (HTTP 500 Internal Server Error): boom")},
        {"quota 429", valid,
         [&] {
             reply(kLoadPath, 200, "{}");
             reply(kQuotaPath, 429, "later");
         },
         true, failed("gemini", "valid", "retrieveUserQuota failed (HTTP 429 Too Many Requests): later")},
        {"quota refuses", valid,
         [&] {
             reply(kLoadPath, 200, "{}");
             reply(kQuotaPath, 401, "");
         },
         true, failed("gemini", "expired", "Authentication failed (HTTP 401 Unauthorized).")},
        {"load HTML", valid,
         [&] {
             reply(kLoadPath, StubReply{200, "<html/>", "text/html"});
         },
         true, Json("Failed to parse loadCodeAssist response: ")},
        {"quota wrong type", valid,
         [&] {
             reply(kLoadPath, 200, "{}");
             reply(kQuotaPath, 200, R"({"buckets":[{"remainingFraction":"half"}]})");
         },
         true, Json("Failed to parse quota response: ")},
        // Both replies have an array form of one value, which an empty array lacks.
        {"load empty array", valid, [&] { reply(kLoadPath, 200, "[]"); }, true,
         Json("Failed to parse loadCodeAssist response: invalid length 0")},
        {"quota empty array", valid,
         [&] {
             reply(kLoadPath, 200, "{}");
             reply(kQuotaPath, 200, "[]");
         },
         true, Json("Failed to parse quota response: invalid length 0")},
        {"load time-out", valid,
         [&] {
             reply(kLoadPath, StubReply{200, "{}", "application/json", {}, 2s});
         },
         false, Json("Network error (loadCodeAssist): ")},
        {"fractional expiry", R"({"access_token":"a","expiry_date":1.5})", [] {}, true,
         Json("Failed to parse Gemini credentials: ")},
        {"empty access token", R"({"access_token":"","refresh_token":"r"})", [] {}, true,
         failed("gemini", "parse_error", "access_token is empty or missing")},
        {"not UTF-8", "{\"access_token\":\"a\xff\"}", [] {}, true,
         failed("gemini", "parse_error", "Failed to read Gemini credentials: stream did not contain valid UTF-8")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget();
        write(".gemini/oauth_creds.json", c.creds);
        c.arrange();
        vendor_time_limit(std::string(c.name) == "load time-out" ? kShort : kPatient);
        auto [ok, q] = quota("gemini");
        EXPECT_EQ(ok, c.ok) << q;
        if (c.answer == Json("empty token used")) {
            EXPECT_EQ(q["success"], true) << q;
            ASSERT_FALSE(seen(kLoadPath).empty());
            EXPECT_EQ(seen(kLoadPath).at(0).header("Authorization").find(kGeminiOld), std::string::npos);
        } else if (c.answer == Json("old token accepted")) {
            EXPECT_EQ(q["success"], true) << q;
            EXPECT_EQ(seen(kLoadPath).at(0).header("Authorization"), std::string("Bearer ") + kGeminiOld);
        } else if (c.answer.is_string()) {
            const std::string text = ok ? q.value("error", "") : q.get<std::string>();
            EXPECT_TRUE(text.starts_with(c.answer.get<std::string>())) << text;
        } else {
            EXPECT_EQ(settled(q), c.answer);
        }
        if (std::string(c.name) == "empty access token") {
            EXPECT_TRUE(seen(kTokenPath).empty()) << "no renewal tried";
        }
    }
    // The request body for an `id` that is not text is the empty object.
    forget();
    write(".gemini/oauth_creds.json", valid);
    reply(kLoadPath, 200, R"({"cloudaicompanionProject":{"id":7,"projectId":"p"}})");
    reply(kQuotaPath, 200, "{}");
    quota("gemini");
    EXPECT_EQ(seen(kQuotaPath).at(0).body, "{}");
    std::filesystem::remove(m_home.path() / ".gemini/oauth_creds.json");
    EXPECT_EQ(settled(quota("gemini").second), not_found("gemini"));
}

// The project asked for is the text id, or an object's text `id` (which wins over
// `projectId`), else its text `projectId`; anything else asks with `{}`. A family keeps its
// smallest share and that bucket's reset; a refused load asks nothing more.
TEST_F(SubscriptionQuotaCommand, GeminiProjectBodiesFamilyFoldsAndARefusedLoad) {
    const std::string creds = Json{{"access_token", kGeminiOld}}.dump();
    const std::pair<const char*, const char*> bodies[] = {
        {"{}", "{}"},
        {R"({"cloudaicompanionProject":null})", "{}"},
        {R"({"cloudaicompanionProject":"p-text"})", R"({"project":"p-text"})"},
        {R"({"cloudaicompanionProject":{"id":"p-id","projectId":"p-other"}})", R"({"project":"p-id"})"},
        {R"({"cloudaicompanionProject":{"projectId":"p-only"}})", R"({"project":"p-only"})"},
        {R"({"cloudaicompanionProject":{"id":null,"projectId":"p-other"}})", "{}"},
    };
    for (const auto& [load, body] : bodies) {
        SCOPED_TRACE(load);
        forget();
        write(".gemini/oauth_creds.json", creds);
        reply(kLoadPath, 200, load);
        reply(kQuotaPath, 200, R"({"buckets":[]})");
        auto [ok, q] = quota("gemini");
        ASSERT_TRUE(ok) << q;
        EXPECT_EQ(q["success"], true);
        EXPECT_EQ(q["tiers"], Json::array());
        ASSERT_EQ(seen(kQuotaPath).size(), 1u);
        EXPECT_EQ(seen(kQuotaPath)[0].body, body);
    }

    forget();
    write(".gemini/oauth_creds.json", creds);
    reply(kLoadPath, 200, "{}");
    reply(kQuotaPath, 200, R"({"buckets":[{"modelId":"gemini-2.5-pro","remainingFraction":0.9,"resetTime":"late"},
        {"modelId":"gemini-3-pro-preview","remainingFraction":0.25,"resetTime":"soon"}]})");
    auto [ok, q] = quota("gemini");
    ASSERT_TRUE(ok) << q;
    EXPECT_EQ(q["tiers"], Json::parse(R"([{"name":"gemini_pro","utilization":75.0,"resetsAt":"soon"}])"));

    forget();
    write(".gemini/oauth_creds.json", creds);
    reply(kLoadPath, 403, "no");
    reply(kQuotaPath, 200, R"({"buckets":[]})");
    auto [refused_ok, refused] = quota("gemini");
    ASSERT_TRUE(refused_ok);
    EXPECT_EQ(refused["credentialStatus"], "expired");
    EXPECT_TRUE(seen(kQuotaPath).empty()) << "a refused load ends the query";
}

constexpr const char* kGrokPath = "/grok_api_v2.GrokBuildBilling/GetGrokCreditsConfig";

TEST_F(SubscriptionQuotaCommand, GrokBuildCreditsOverGrpcWeb) {
    write(".grok/auth.json", Json{{"https://accounts.x.ai/sign-in", {{"key", "secondary-key"}}},
                                  {"https://auth.x.ai::cli", {{"key", kGrokToken}}}}
                                 .dump());
    const std::int64_t reset = now_seconds() + 7 * 86'400;
    // A zero status in the headers and in the trailers is no failure.
    reply(kGrokPath,
          StubReply{200, grok_credits_body(37.5f, reset), "application/grpc-web+proto", {{"grpc-status", "0"}}});
    auto [ok, q] = quota("grokbuild");
    ASSERT_TRUE(ok) << q;
    EXPECT_EQ(q["success"], true) << q;
    ASSERT_EQ(q["tiers"].size(), 1u);
    EXPECT_EQ(q["tiers"][0]["name"], "weekly_limit");
    EXPECT_EQ(q["tiers"][0]["utilization"], 37.5);
    EXPECT_TRUE(q["tiers"][0]["resetsAt"].get<std::string>().ends_with("+00:00"));
    const auto req = seen(kGrokPath);
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].header("Authorization"), std::string("Bearer ") + kGrokToken);
    EXPECT_EQ(req[0].header("Content-Type"), "application/grpc-web+proto");
    EXPECT_EQ(req[0].header("Referer"), m_vendor.url("") + "/?_s=usage");
    EXPECT_EQ(req[0].body, std::string(5, '\0'));

    const std::string hint = "Please re-login with `grok login`.";
    struct Case {
        const char* name;
        StubReply reply;
        bool ok;
        Json answer;
    };
    const Case cases[] = {
        {"401",
         {401, ""},
         true,
         failed("grokbuild", "expired", "Authentication failed (HTTP 401 Unauthorized). " + hint)},
        {"408", {408, ""}, false, Json("Transient HTTP failure (HTTP 408 Request Timeout)")},
        {"503 with a long body",
         {503, std::string(1000, 'x')},
         true,
         failed("grokbuild", "valid", "API error (HTTP 503 Service Unavailable): " + std::string(400, 'x'))},
        {"header status 16",
         {200, "ignored", "application/grpc-web+proto", {{"grpc-status", "16"}}},
         true,
         failed("grokbuild", "expired", "Grok credentials were rejected (grpc-status 16). " + hint)},
        // The status in the headers decides before any of the body is read, however much follows.
        {"header status 16 before a body past the reply limit",
         {200, std::string(5 * 1024 * 1024, 'x'), "application/grpc-web+proto", {{"grpc-status", "16"}}},
         true,
         failed("grokbuild", "expired", "Grok credentials were rejected (grpc-status 16). " + hint)},
        {"header +4",
         {200, "", "application/grpc-web+proto", {{"grpc-status", "+4"}, {"grpc-message", "busy%20now"}}},
         false,
         Json("Transient gRPC failure (grpc-status 4): busy now")},
        {"header 4x does not count, the trailers decide",
         {200, grpc_frame(true, "grpc-status: 16\n"), "application/grpc-web+proto", {{"grpc-status", "4x"}}},
         true,
         failed("grokbuild", "expired", "Grok credentials were rejected (grpc-status 16). " + hint)},
        {"header +-4 (two signs) does not count, the trailers decide",
         {200, grpc_frame(true, "grpc-status: 16\n"), "application/grpc-web+proto", {{"grpc-status", "+-4"}}},
         true,
         failed("grokbuild", "expired", "Grok credentials were rejected (grpc-status 16). " + hint)},
        {"header 1 with an escaped time-out message",
         {200, "", "application/grpc-web+proto", {{"grpc-status", "1"}, {"grpc-message", "deadline%20exceeded"}}},
         false,
         Json("Transient gRPC failure (grpc-status 1): deadline exceeded")},
        {"trailer rejects the token",
         {200,
          grok_credits_body(1, reset, "grpc-status: 7\r\ngrpc-message: access token is invalid\r\n"),
          "application/grpc-web+proto",
          {{"grpc-status", "0"}}},
         true,
         failed("grokbuild", "expired", "Grok credentials were rejected (grpc-status 7). " + hint)},
        {"no personal team",
         {200, grpc_frame(true, "grpc-status: 9\ngrpc-message:  NO PERSONAL TEAM. \n"), "application/grpc-web+proto"},
         true,
         failed("grokbuild", "valid", "Grok team usage is not available from the billing API yet")},
        {"empty body",
         {200, "", "application/grpc-web+proto"},
         true,
         failed("grokbuild", "valid",
                "Failed to parse API response: Grok billing response contained no protobuf payload")},
        {"HTML",
         {200, "<html></html>", "text/html"},
         true,
         failed("grokbuild", "valid",
                "Failed to parse API response: Grok billing response contained no protobuf payload")},
        {"time-out", {200, "", "application/grpc-web+proto", {}, 2s}, false, Json("Network error: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget();
        reply(kGrokPath, c.reply);
        vendor_time_limit(c.reply.delay.count() > 0 ? kShort : kPatient);
        auto [ok2, answer] = quota("grokbuild");
        EXPECT_EQ(ok2, c.ok) << answer;
        if (!ok2) {
            EXPECT_TRUE(answer.get<std::string>().starts_with(c.answer.get<std::string>())) << answer;
        } else {
            EXPECT_EQ(settled(answer), c.answer);
        }
    }
}

TEST_F(SubscriptionQuotaCommand, GrokBuildSignInStates) {
    reply(kGrokPath, 401, "");
    const std::string hint = "Please re-login with `grok login`.";
    struct Case {
        const char* name;
        std::optional<std::string> file;
        Json answer;
    };
    const Case cases[] = {
        {"not signed in", std::nullopt, not_found("grokbuild")},
        {"root not an object", "[]", failed("grokbuild", "parse_error", "Grok auth.json root is not an object")},
        {"not UTF-8", "{\"\xff\": 1}",
         failed("grokbuild", "parse_error", "Failed to read Grok auth file: stream did not contain valid UTF-8")},
        {"no usable member", R"({"https://auth.x.ai::cli":{"key":""},"other":{"key":"k"}})",
         failed("grokbuild", "parse_error", "Grok auth.json contains no usable access token")},
        {"expired without renewal",
         R"({"https://auth.x.ai::cli":{"key":"grok-expired-0123","expires_at":"2020-01-01 00:00:00Z","refresh_token":""}})",
         failed("grokbuild", "expired", "Grok OAuth token has expired " + hint)},
        {"expired, Grok renews it",
         R"({"https://auth.x.ai::cli":{"key":"grok-expired-0123","expires_at":"2020-01-01T00:00:00","refresh_token":"r"}})",
         failed("grokbuild", "refresh_pending", "Access token has expired; Grok refreshes it the next time it runs")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_home.path() / ".grok/auth.json");
        if (c.file) write(".grok/auth.json", *c.file);
        auto [ok, q] = quota("grokbuild");
        ASSERT_TRUE(ok) << q;
        EXPECT_EQ(settled(q), c.answer);
    }
    // An expired token the billing service still accepts: simply valid.
    reply(kGrokPath, StubReply{200, grok_credits_body(10, now_seconds() + 30 * 86'400), "application/grpc-web+proto"});
    auto [ok, q] = quota("grokbuild");
    ASSERT_TRUE(ok) << q;
    EXPECT_EQ(q["success"], true) << q;
    EXPECT_EQ(q["credentialStatus"], "valid");
    EXPECT_EQ(q["tiers"][0]["name"], "monthly");
    EXPECT_EQ(seen(kGrokPath).back().header("Authorization"), "Bearer grok-expired-0123");
}

// The Antigravity client stands in as a script on PATH.
TEST_F(SubscriptionQuotaCommand, AntigravityProbeRunsTheClientsUsageCommand) {
    const auto bin = m_home.path() / "bin";
    std::filesystem::create_directories(bin);
    m_home.env().set("PATH", bin.string());
    m_home.env().set("GEMINI_API_KEY", "gk-should-not-pass");
    m_home.env().set("GOOGLE_GEMINI_BASE_URL", "https://gemini.example.invalid");
    m_home.env().set("KEEP_ME", "kept");
    auto script = [&](const std::string& body) {
        const auto path = bin / "agy";
        {
            std::ofstream out(path);
            out << "#!/bin/sh\n" << body << "\n";
        }
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    };
    const std::string output = R"({"status":"SUCCESS","command":{"data":{"groups":[{"buckets":[
        {"id":"3p-weekly","remaining_fraction":0.5},{"id":"gemini-weekly","remaining_fraction":1.5},
        {"id":"other","remaining_fraction":0.1},{"id":"gemini-5h","remaining_fraction":0.25,"reset_time":"soon"},
        {"id":"3p-5h","remaining_fraction":-0.2},{"id":"gemini-argon-wtu-weekly"}]}]}}})";
    const std::string no_quota = "Antigravity did not return quota. Sign in with agy and try again.";

    EXPECT_EQ(settled(quota("agy").second), not_found("agy"));

    script("[ -n \"$GEMINI_API_KEY\" ] && exit 7\n[ -n \"$GOOGLE_GEMINI_BASE_URL\" ] && exit 6\n"
           "[ \"$KEEP_ME\" = kept ] || exit 8\n"
           "[ \"$1 $2 $3 $4\" = '--print /usage --output-format json' ] || exit 9\nprintf '%s' '" +
           output + "'");
    auto [ok, q] = quota("agy");
    ASSERT_TRUE(ok) << q;
    EXPECT_EQ(settled(q), Json::parse(R"({"tool":"agy","credentialStatus":"valid","credentialMessage":null,
        "success":true,"tiers":[{"name":"agy_gemini_five_hour","utilization":75.0,"resetsAt":"soon"},
        {"name":"agy_gemini_weekly","utilization":0.0,"resetsAt":null},
        {"name":"agy_third_party_five_hour","utilization":100.0,"resetsAt":null},
        {"name":"agy_third_party_weekly","utilization":50.0,"resetsAt":null}],"extraUsage":null,
        "error":null,"queriedAt":"T"})"));

    struct Case {
        const char* name;
        std::string body;
        bool ok;
        Json answer;
    };
    const Case cases[] = {
        {"exit 1 with quota", "printf '%s' '" + output + "'; exit 1", true, failed("agy", "valid", no_quota)},
        {"status in other case", R"(printf '{"status":"success","command":{"data":{"groups":[]}}}')", true,
         failed("agy", "valid", no_quota)},
        {"not JSON", "echo hello", true, failed("agy", "valid", no_quota)},
        // A wrong type anywhere makes the output unusable, even where nothing is read.
        {"mistyped bucket",
         R"(printf '{"status":"SUCCESS","command":{"data":{"groups":[{"buckets":[{"id":"gemini-5h","remaining_fraction":0.5},{"id":"x","remaining_fraction":"0.5"}]}]}}}')",
         true, failed("agy", "valid", no_quota)},
        {"null bucket list", R"(printf '{"status":"SUCCESS","command":{"data":{"groups":[{"buckets":null}]}}}')", true,
         failed("agy", "valid", no_quota)},
        {"success without a bucket", R"(printf '{"status":"SUCCESS","command":{"data":{"groups":[{"buckets":[]}]}}}')",
         true, failed("agy", "valid", no_quota)},
        {"hangs", "exec /bin/sleep 30", false, Json("Antigravity quota query timed out")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.body);
        // Only the script that hangs meets the short limit: a loaded machine may take longer than
        // half a second to start the others.
        quvix::clients::agy::detail::agy_probe_timeout.set(std::string(c.name) == "hangs" ? std::optional(500ms)
                                                                                          : std::nullopt);
        auto [ok2, answer] = quota("agy");
        EXPECT_EQ(ok2, c.ok);
        EXPECT_EQ(settled(answer), c.answer);
    }
    quvix::clients::agy::detail::agy_probe_timeout.set(std::nullopt);

    // A client that is there but cannot be started counts as no client, like a missing one.
    script("exit 0");
    std::filesystem::permissions(bin / "agy", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(settled(quota("agy").second), not_found("agy"));
}

// Names that are not a dispatch tool: not-found for that text, kept only when it names a client.
TEST_F(SubscriptionQuotaCommand, OtherToolNames) {
    EXPECT_EQ(settled(quota("opencode").second), not_found("opencode"));
    EXPECT_EQ(settled(quota("Claude").second), not_found("Claude"));
    EXPECT_EQ(settled(quota("unknown").second), not_found("unknown"));
    EXPECT_EQ(settled(quota("codex_oauth").second), not_found("codex_oauth"));
    const auto events = m_events.payloads_of("usage-cache-updated");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["appType"], "opencode");
    EXPECT_EQ(events[1]["appType"], "claude");
    EXPECT_TRUE(m_state->usage_cache->read_subscription_quota(AppType::Claude, [](const auto& c) { return c.tool; }) ==
                std::optional<std::string>("Claude"));
    EXPECT_FALSE(m_state->usage_cache->read_subscription_quota(AppType::Codex, [](const auto& c) { return c.tool; }));
}

// Claude Code's own cached usage stands in for a refused sign-in while it is fresh.
TEST_F(SubscriptionQuotaCommand, ClaudeFallsBackToTheUsageClaudeCodeCached) {
    write(".claude/.credentials.json", R"({"claudeAiOauth":{"accessToken":"claude-token-0123456789","expiresAt":1}})");
    reply("/api/oauth/usage", 401, "");
    const auto fetched = quvix::now_unix_millis() - 5 * 60'000;
    auto state = [&](std::int64_t at, const char* uuid) {
        write(".claude.json", Json{{"oauthAccount", {{"accountUuid", "u-1"}}},
                                   {"cachedUsageUtilization",
                                    {{"accountUuid", uuid},
                                     {"utilization", {{"five_hour", {{"utilization", 33}}}}},
                                     {"fetchedAtMs", at}}}}
                                  .dump());
    };
    state(fetched, "u-1");
    auto [ok, q] = quota("claude");
    ASSERT_TRUE(ok) << q;
    EXPECT_EQ(q["success"], true) << q;
    EXPECT_EQ(q["queriedAt"], fetched);
    EXPECT_EQ(q["tiers"][0]["utilization"], 33.0);

    // With a folder of the user's choosing, Claude Code's default state is not this sign-in's:
    // the refusal stands, though the same fresh usage is cached there.
    const auto config_dir = [](std::optional<std::string> dir) {
        ASSERT_TRUE(settings::modify_settings([&](settings::AppSettings& s) -> Result<void> {
            s.claude_config_dir = dir;
            return {};
        }));
    };
    config_dir((m_home.path() / ".claude").string());
    auto [chosen_ok, chosen] = quota("claude");
    config_dir(std::nullopt);
    ASSERT_TRUE(chosen_ok) << chosen;
    EXPECT_EQ(chosen["success"], false) << chosen;
    EXPECT_EQ(chosen["credentialStatus"], "expired") << chosen;

    state(quvix::now_unix_millis() - 11 * 60'000, "u-1");
    EXPECT_EQ(quota("claude").second["success"], false);
    state(fetched, "someone-else");
    EXPECT_EQ(quota("claude").second["success"], false);

    // A folder that cannot be looked into hides the file: no sign-in (root sees through it).
    namespace fs = std::filesystem;
    fs::permissions(m_home.path() / ".claude", fs::perms::none);
    auto [hidden_ok, hidden] = quota("claude");
    const bool enforced = !std::ifstream(m_home.path() / ".claude/.credentials.json").is_open();
    fs::permissions(m_home.path() / ".claude", fs::perms::owner_all);
    if (enforced) {
        EXPECT_EQ(settled(hidden), not_found("claude"));
    }

    // The file is read as text: bytes that are not UTF-8 are a failed read, not bad JSON.
    write(".claude/.credentials.json", "{\"claudeAiOauth\":{\"accessToken\":\"t\xff\"}}");
    EXPECT_EQ(settled(quota("claude").second),
              failed("claude", "parse_error", "Failed to read credentials file: stream did not contain valid UTF-8"));
}

// A saved Claude account is asked with its own sign-in; once that is refused, Claude Code is
// run in the account's folder to refresh the usage it caches there, and that stands in.
TEST_F(SubscriptionQuotaCommand, ClaudeAccountReadsItsOwnSignInThenTheUsageClaudeCodeCachedForIt) {
    namespace account = clients::claude::accounts;
    const std::string local_id = "0123456789abcdef0123456789abcdef";
    const std::string key = "acc-uuid:org-uuid";
    account::StoreFile store;
    store.accounts[key] = account::AccountData{local_id, {}, {}, {}, {}, 1};
    store.accounts["bad:id"] = account::AccountData{"../../escape", {}, {}, {}, {}, 1};
    ASSERT_TRUE(::quvix::clients::claude::signin::save_claude_accounts_changed(m_home.data_dir(), store));
    const auto dir = account::claude_account_config_dir(m_home.data_dir(), local_id);
    const auto credentials = dir / ".credentials.json";
    auto sign_in = [&](const std::string& text) {
        std::filesystem::create_directories(dir);
        std::ofstream(credentials, std::ios::binary) << text;
    };
    auto ask = [&](const std::string& k) {
        return clients::client_module(AppType::Claude).tray()->official_account_quota(k);
    };

    // Unknown accounts, an unusable local id and a missing or blank sign-in: not found.
    for (const char* k : {"nobody:org", "bad:id", "acc-uuid:org-uuid"}) {
        auto q = ask(k);
        ASSERT_TRUE(q) << k;
        EXPECT_EQ(settled(to_json(*q)), not_found("claude")) << k;
    }
    sign_in(" \n");
    EXPECT_EQ(settled(to_json(*ask(key))), not_found("claude"));

    // A valid token is the account's own, sent as it is.
    sign_in(R"({"claudeAiOauth":{"accessToken":"acct-claude-token-0123"}})");
    reply("/api/oauth/usage", 200, R"({"five_hour":{"utilization":7}})");
    auto q = ask(" " + key + " ");
    ASSERT_TRUE(q) << q.error();
    EXPECT_TRUE(q->success);
    EXPECT_EQ(seen("/api/oauth/usage").at(0).header("Authorization"), "Bearer acct-claude-token-0123");

    // Expired, Claude Code would renew it: the vendor refuses, the probe refreshes the cache.
    sign_in(R"({"claudeAiOauth":{"accessToken":"acct-claude-token-0123","expiresAt":1,"refreshToken":"r"}})");
    reply("/api/oauth/usage", 401, "");
    m_home.env().set("ANTHROPIC_BASE_URL", "http://127.0.0.1:9/leak");
    m_home.env().set("ANTHROPIC_DEFAULT_SONNET_MODEL", "m");
    m_home.env().set("CLAUDE_CODE_USE_BEDROCK", "1");
    m_home.env().set("CLAUDE_CONFIG_DIR", (m_home.path() / "elsewhere").string());
    const auto runs = m_home.path() / "probe-runs";
    stand_in("claude",
             "echo run >> '" + runs.string() +
                 "'\n"
                 "[ -n \"$ANTHROPIC_BASE_URL$ANTHROPIC_DEFAULT_SONNET_MODEL$CLAUDE_CODE_USE_BEDROCK\" ] && exit 3\n"
                 "[ \"$CLAUDE_CONFIG_DIR\" = '" +
                 dir.string() +
                 "' ] || exit 4\n"
                 "[ \"$DISABLE_TELEMETRY$DISABLE_AUTOUPDATER$CLAUDE_CODE_DISABLE_AUTO_MEMORY\" = 111 ] || exit 5\n"
                 "[ $# = 10 ] && [ \"$*\" = '-p /usage --output-format json --tools  --strict-mcp-config "
                 "--setting-sources  --no-session-persistence' ] || exit 6\n"
                 "[ \"$(pwd -P)\" = '" +
                 std::filesystem::canonical(m_home.path()).string() +
                 "' ] || exit 7\n"
                 "printf '{\"cachedUsageUtilization\":{\"accountUuid\":\"acc-uuid\",\"fetchedAtMs\":%s,"
                 "\"utilization\":{\"seven_day\":{\"utilization\":12}}}}' \"$(date +%s%3N)\" > "
                 "\"$CLAUDE_CONFIG_DIR/.claude.json\"");
    const auto before = quvix::now_unix_millis();
    q = ask(key);
    ASSERT_TRUE(q) << q.error();
    EXPECT_TRUE(q->success) << to_json(*q);
    ASSERT_EQ(q->tiers.size(), 1u);
    EXPECT_EQ(q->tiers[0].name, "seven_day");
    EXPECT_GE(*q->queriedAt, before - 1000) << "the cache's own fetch time";

    // Within ten minutes the account is not probed again; the cache it left still serves.
    EXPECT_TRUE(ask(key)->success);
    EXPECT_EQ(test::read_text(runs), "run\n");

    // Usage cached for another account of the same folder, or too old, changes nothing.
    const auto expired =
        failed("claude", "refresh_pending", "Access token has expired; Claude Code refreshes it the next time it runs");
    test::write_text(dir / ".claude.json", Json{{"cachedUsageUtilization",
                                                 {{"accountUuid", "someone-else"},
                                                  {"fetchedAtMs", quvix::now_unix_millis()},
                                                  {"utilization", Json::object()}}}}
                                               .dump());
    EXPECT_EQ(settled(to_json(*ask(key))), expired);
    test::write_text(dir / ".claude.json", Json{{"cachedUsageUtilization",
                                                 {{"accountUuid", "acc-uuid"},
                                                  {"fetchedAtMs", quvix::now_unix_millis() - 646'000},
                                                  {"utilization", Json::object()}}}}
                                               .dump());
    EXPECT_EQ(settled(to_json(*ask(key))), expired);

    // A probe that hangs is ended at its time limit, and the refused answer stays.
    clients::claude::reset_claude_usage_probe_throttle_for_testing();
    quvix::clients::claude::detail::claude_usage_probe_timeout.set(300ms);
    stand_in("claude", "sleep 30");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(settled(to_json(*ask(key))), expired);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// The provider usage query reaches the same dispatch for an official subscription.
TEST_F(SubscriptionQuotaCommand, ProviderUsageOfAnOfficialSubscription) {
    codex_signed_in();
    reply(kUsagePath, 200, R"({"rate_limit":{"primary_window":{"used_percent":40,"limit_window_seconds":604800}}})");
    reply(kResetPath, 404, "");
    Provider p;
    p.id = "official";
    p.name = "official";
    p.settingsConfig = Json{{"env", Json::object()}};
    p.meta = ProviderMeta{};
    UsageScript s;
    s.enabled = true;
    s.templateType = "official_subscription";
    p.meta->usage_script = s;
    ASSERT_TRUE(database::dao::upsert_provider_row(*m_state->db, "codex", p, database::dao::ReplaceEndpoints::No));
    auto [ok, answer] =
        test::call_command(m_table, m_app, "queryProviderUsage", Json{{"app", "codex"}, {"providerId", "official"}});
    ASSERT_TRUE(ok) << answer;
    EXPECT_EQ(answer, Json::parse(R"({"success":true,"data":[{"planName":"seven_day","isValid":true,"total":100.0,
        "used":40.0,"remaining":60.0,"unit":"%"}]})"));
}

} // namespace
} // namespace quvix

namespace quvix {
namespace {

// The tray's refresh of one app puts each source's answer where the tray reads it.
TEST_F(SubscriptionQuotaCommand, TrayRefreshCachesEachSourceWhereTheTrayReadsIt) {
    using services::tray::TrayQuotaSource;
    auto tool = [](const quvix::SubscriptionQuota& q) { return to_json(q); };
    reply(kUsagePath, 200, R"({"plan_type":"plus"})");
    reply(kResetPath, 200, R"({"credits":[]})");

    // No Codex account store in this build: a bound account is not signed in.
    services::tray::refresh_tray_app_quota(m_app, {TrayQuotaSource::Kind::CodexAccount, " acct-1 "}, AppType::Codex,
                                           "p");
    auto cached = m_state->usage_cache->read_codex_account_quota("acct-1", tool);
    ASSERT_TRUE(cached);
    EXPECT_EQ(settled(*cached), failed("codex_oauth", "expired", "Codex OAuth token unavailable: 账号不存在: acct-1"));
    EXPECT_TRUE(seen(kUsagePath).empty());

    // A signed-in account is asked with its own token and workspace; a transient sign-in
    // failure caches nothing.
    namespace codex = clients::codex::signin;
    codex::CodexAccountQuotaSources sources;
    sources.account_token =
        [](std::string_view account) -> std::expected<codex::CodexAccountToken, codex::CodexSignInError> {
        if (account == "down") return std::unexpected(codex::CodexSignInError{true, "网络错误: offline"});
        if (account == "revoked") return std::unexpected(codex::CodexSignInError{false, "Refresh Token 失效或已过期"});
        if (account == "no-ws")
            return std::unexpected(
                codex::CodexSignInError{false, "解析错误: 账号缺少 chatgpt_account_id，请重新认证", true});
        return codex::CodexAccountToken{"acct-token-0123456789", "ws-" + std::string(account)};
    };
    sources.default_account = [] { return std::optional<std::string>("acct-2"); };
    codex::set_codex_account_quota_sources(sources);
    services::tray::refresh_tray_app_quota(m_app, {TrayQuotaSource::Kind::CodexAccount, ""}, AppType::Codex, "p");
    cached = m_state->usage_cache->read_codex_account_quota("acct-2", tool);
    ASSERT_TRUE(cached);
    EXPECT_EQ((*cached)["tool"], "codex_oauth");
    EXPECT_EQ((*cached)["planName"], "Plus");
    EXPECT_EQ(seen(kUsagePath).at(0).header("ChatGPT-Account-Id"), "ws-acct-2");
    {
        test::TargetLogCapture log("quvix_lib::tray");
        services::tray::refresh_tray_app_quota(m_app, {TrayQuotaSource::Kind::CodexAccount, "down"}, AppType::Codex,
                                               "p");
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{
                      "debug [Tray] 刷新Codex供应商 p 用量失败: Codex OAuth token unavailable: 网络错误: offline"}));
    }
    EXPECT_FALSE(m_state->usage_cache->read_codex_account_quota("down", tool));
    // A revoked sign-in is a failed answer, kept for the tray to show.
    services::tray::refresh_tray_app_quota(m_app, {TrayQuotaSource::Kind::CodexAccount, "revoked"}, AppType::Codex,
                                           "p");
    cached = m_state->usage_cache->read_codex_account_quota("revoked", tool);
    ASSERT_TRUE(cached);
    EXPECT_EQ(settled(*cached),
              failed("codex_oauth", "expired", "Codex OAuth token unavailable: Refresh Token 失效或已过期"));
    // A token without a readable workspace: an error as it stands, nothing cached.
    std::string no_ws = "no-ws";
    auto no_workspace = clients::codex::signin::query_bound_codex_account_quota(no_ws);
    ASSERT_TRUE(no_workspace && !*no_workspace);
    EXPECT_EQ(no_workspace->error(), "解析错误: 账号缺少 chatgpt_account_id，请重新认证");
    services::tray::refresh_tray_app_quota(m_app, {TrayQuotaSource::Kind::CodexAccount, "no-ws"}, AppType::Codex, "p");
    EXPECT_FALSE(m_state->usage_cache->read_codex_account_quota("no-ws", tool));
    codex::set_codex_account_quota_sources(std::nullopt);

    // An unknown Claude account: the not-found answer, cached under its key.
    services::tray::refresh_tray_app_quota(m_app, {TrayQuotaSource::Kind::ClaudeAccount, "u-1:org"}, AppType::Claude,
                                           "p");
    cached = m_state->usage_cache->read_claude_account_quota("u-1:org", tool);
    ASSERT_TRUE(cached);
    EXPECT_EQ(settled(*cached), not_found("claude"));

    // The client's own subscription: announced and kept under the app.
    codex_signed_in();
    services::tray::refresh_tray_app_quota(m_app, {TrayQuotaSource::Kind::ToolSubscription, ""}, AppType::Codex, "p");
    cached = m_state->usage_cache->read_subscription_quota(AppType::Codex, tool);
    ASSERT_TRUE(cached);
    EXPECT_EQ((*cached)["tool"], "codex");
    EXPECT_EQ((*cached)["success"], true);
    const auto events = m_events.payloads_of("usage-cache-updated");
    ASSERT_EQ(events.size(), 1u) << "only the subscription answer is announced";
    EXPECT_EQ(events[0]["kind"], "subscription");

    // Claude Desktop's own subscription is asked under its own key, which no reader answers.
    services::tray::refresh_tray_app_quota(m_app, {TrayQuotaSource::Kind::ToolSubscription, ""}, AppType::ClaudeDesktop,
                                           "p");
    cached = m_state->usage_cache->read_subscription_quota(AppType::ClaudeDesktop, tool);
    ASSERT_TRUE(cached);
    EXPECT_EQ(settled(*cached), not_found("claude-desktop"));
}

} // namespace
} // namespace quvix
