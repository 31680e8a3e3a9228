// Volcengine's signed plan queries and CommandCode's four-step plan query, against one
// server on 127.0.0.1 playing both vendors.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <sstream>

#include "clients/shared/vendor_http.h"
#include "network/loopback_servers.h"
#include "services/provider/usage/command_code.h"
#include "services/provider/usage/usage_sources.h"
#include "services/provider/usage/volcengine.h"
#include "support/scoped_time_zone.h"

namespace quvix::services::usage {
namespace {

using namespace std::chrono_literals;

// Reads text of the form 2024-03-05T23:59:59, with no zone suffix, and takes it as UTC. timegm
// ignores the process's local zone, unlike mktime, so the instant stays the same while the signing
// test runs under a shifted zone.
std::chrono::system_clock::time_point utc(const char* text) {
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Signatures worked out apart from this code, with a general-purpose HMAC library.
TEST(VolcengineSigning, KnownSignatures) {
    // One signing input with its expected results. The query field serves as the expected output
    // of the query builder, and the secret is a std::string so that a row can build a long one by
    // repetition.
    struct Case {
        const char* host;
        const char* key_id;
        std::string secret;
        const char* region;
        const char* action;
        const char* time;
        const char* query;
        const char* authorization;
    };
    const Case cases[] = {
        {"open.volcengineapi.com", "AKLTexample", "c2VjcmV0LWtleS1leGFtcGxl", "cn-beijing", "GetAFPUsage",
         "2024-03-05T23:59:59", "Action=GetAFPUsage&Region=cn-beijing&Version=2024-01-01",
         "HMAC-SHA256 Credential=AKLTexample/20240305/cn-beijing/ark/request, "
         "SignedHeaders=host;x-date;x-content-sha256;content-type, "
         "Signature=369781b545ee07cd44baab4bb0814a89d52a06eb28973235217674d53760273b"},
        // A secret longer than the HMAC block.
        {"open.volcengineapi.com", "AKLTexample", std::string(100, 's'), "cn-shanghai", "GetCodingPlanUsage",
         "2025-12-31T00:00:00", "Action=GetCodingPlanUsage&Region=cn-shanghai&Version=2024-01-01",
         "HMAC-SHA256 Credential=AKLTexample/20251231/cn-shanghai/ark/request, "
         "SignedHeaders=host;x-date;x-content-sha256;content-type, "
         "Signature=34d2e089743e30a671eb56b3093414b35de1fc161610e5350cca94c4f1b043eb"},
        // A region with a port: encoded in the query, raw in the scope and the key chain.
        {"127.0.0.1:8443", "AK", "SK", "cn-beijing:8443", "GetAFPUsage", "2026-01-01T12:00:00",
         "Action=GetAFPUsage&Region=cn-beijing%3A8443&Version=2024-01-01",
         "HMAC-SHA256 Credential=AK/20260101/cn-beijing:8443/ark/request, "
         "SignedHeaders=host;x-date;x-content-sha256;content-type, "
         "Signature=c629705c9abd1578f2732d8fd025590e38b93b537e88ba997c95f1327d5c22e3"},
    };
#ifndef _WIN32
    // Eight hours ahead of UTC: 23:59:59 UTC is already the next day here, and must not show.
    test::ScopedLocalTimeZone zone("CST-8");
#endif
    // The query is built first and that built text, not the expected one, goes into the signature.
    // A change in parameter order or encoding therefore shows up both in the query check and in
    // the authorization check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const std::string query = provider::usage::build_volcengine_query(c.action, c.region);
        EXPECT_EQ(query, c.query);
        const auto signature =
            provider::usage::sign_volcengine_request(c.host, c.key_id, c.secret, c.region, query, "", utc(c.time));
        EXPECT_EQ(signature.authorization, c.authorization);
        // Ties the timestamp to the credential scope: the eight characters after the first slash
        // of the expected header are the day, such as 20240305, and must equal the start of xDate.
        // This relies on the key ids in the table holding no slash.
        EXPECT_EQ(signature.xDate.substr(0, 8),
                  std::string(c.authorization).substr(std::string(c.authorization).find('/') + 1, 8));
        // This is the SHA-256 digest of empty input, since each case signs an empty body.
        EXPECT_EQ(signature.contentSha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    }
    // The timestamp is in compact UTC form with a closing Z. If local time leaked in under the
    // zone set above, eight hours ahead, this would read 20240306T075959 and the scope would name
    // the wrong day.
    EXPECT_EQ(
        provider::usage::sign_volcengine_request("h", "AK", "SK", "cn-beijing", "", "", utc("2024-03-05T23:59:59"))
            .xDate,
        "20240305T235959Z");
    // A space becomes %20 rather than a plus sign, a slash is encoded too, é goes out as its two
    // UTF-8 bytes C3 A9, and the tilde stays as it is. The CommandCode URLs further down write a
    // space as a plus sign instead.
    EXPECT_EQ(provider::usage::percent_encode_component("a b/é~"), "a%20b%2F%C3%A9~");
}

// These readers work on text and parsed JSON alone, so the test needs no server. It pins how
// loosely each one accepts numbers as text, alternative field names and absent values.
TEST(VolcengineReaders, RegionsErrorsAndWindows) {
    // The region is the host label between "ark." and ".volces.com".
    EXPECT_EQ(provider::usage::volcengine_region_from_base_url("https://ark.cn-shanghai.volces.com/api/coding"),
              "cn-shanghai");
    // The same label is found when the base URL has no scheme.
    EXPECT_EQ(provider::usage::volcengine_region_from_base_url("ark.ap-southeast-1.volces.com/api/plan"),
              "ap-southeast-1");
    // With no region label in the host the result falls back to cn-beijing. The cn-north in the
    // path is there to show that path segments are not searched.
    EXPECT_EQ(provider::usage::volcengine_region_from_base_url("https://ark.volces.com/api/plan/cn-north"),
              "cn-beijing");

    // Both places for an error are filled. The one under ResponseMetadata wins as a whole: its
    // absent code is reported as empty and is not filled in with "Other" from the top level.
    auto error = provider::usage::read_volcengine_response_error(
        Json::parse(R"({"ResponseMetadata":{"Error":{"Message":"m"}},"Error":{"Code":"Other"}})"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, "");
    EXPECT_EQ(error->message, "m");
    // An error object with an empty code and no message counts as no error.
    EXPECT_FALSE(
        provider::usage::read_volcengine_response_error(Json::parse(R"({"ResponseMetadata":{"Error":{"Code":""}}})")));
    // ResponseMetadata is a number here, so the reader moves on to the top-level Error instead of
    // failing.
    EXPECT_TRUE(
        provider::usage::read_volcengine_response_error(Json::parse(R"({"ResponseMetadata":1,"Error":{"Code":"X"}})")));
    // Credential errors are recognised by code. A suffixed code such as InvalidAccessKeyId.Token
    // still counts, while InvalidParameter does not, although it also starts with "Invalid". The
    // distinction decides whether the query stops or goes on to the second action.
    EXPECT_TRUE(provider::usage::is_volcengine_auth_error_code("SignatureDoesNotMatch"));
    EXPECT_TRUE(provider::usage::is_volcengine_auth_error_code("InvalidAccessKeyId.Token"));
    EXPECT_FALSE(provider::usage::is_volcengine_auth_error_code("InvalidParameter"));

    // Three windows go in and two come out. The five-hour one has a quota of 0 and is dropped; the
    // weekly one has its quota as text and gives 50 / 200 = 25 percent; the monthly one has no
    // Used value and counts as 0 percent.
    const auto afp = provider::usage::parse_volcengine_afp_usage(Json::parse(R"({
        "AFPFiveHour":{"Quota":0,"Used":1},"AFPWeekly":{"Quota":"200","Used":50,"ResetTime":1700000000},
        "AFPMonthly":{"Quota":200}})"));
    // A fatal assertion, because the lines below index into the vector.
    ASSERT_EQ(afp.size(), 2u);
    EXPECT_EQ(afp[0].name, "weekly_limit");
    EXPECT_EQ(afp[0].utilization, 25);
    // A numeric reset time of 1700000000 is read as seconds since the epoch and written out as UTC
    // with an explicit offset.
    EXPECT_EQ(afp[0].resetsAt, "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(afp[1].utilization, 0);

    // QuotaUsage is an object rather than an array, so Usages is read. The window name may sit in
    // Level, Type, Label or Window: "5H" matches despite its capital, a numeric Level gives way to
    // Type, and "daily" names no known window, so four entries yield three tiers.
    const auto plan = provider::usage::parse_volcengine_coding_plan_usage(Json::parse(R"({"QuotaUsage":{},"Usages":[
        {"Level":"5H","Percent":12.5},{"Level":3,"Type":"weekly","UsedPercent":"40","ResetTimestamp":"soon"},
        {"Label":"daily","Percent":1},{"Window":"Month","ResetTime":null,"ResetTimestamp":5}]})"));
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[0].name, "five_hour");
    EXPECT_EQ(plan[0].utilization, 12.5);
    EXPECT_EQ(plan[1].name, "weekly_limit");
    // A reset value that is text is passed through unchanged, even when it is not a date.
    EXPECT_EQ(plan[1].resetsAt, "soon");
    EXPECT_EQ(plan[2].name, "monthly");
    EXPECT_EQ(plan[2].resetsAt, std::nullopt); // ResetTime present, so the timestamp is not read

    const std::string long_text(800, 'x');
    EXPECT_EQ(provider::usage::format_action_response_snippet("A", Json{{"k", "值"}}), R"(A={"k":"值"})");
    // The JSON text is 802 characters long, 800 plus two quotes, and is cut to 700. The other 2
    // are the "A=" prefix, which does not count towards the limit.
    EXPECT_EQ(provider::usage::format_action_response_snippet("A", Json(long_text)).size(), 2 + 700);
}

// What the stub saw of one request.
struct Seen {
    std::string method;
    std::string path;
    // Everything after the question mark, still encoded, because the signature covers these exact
    // characters. A decoded parameter map would hide differences in order and escaping.
    std::string query;
    httplib::Headers headers;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "<none>" : it->second;
    }
};

// The tables below fill this by position, so the order of the fields matters. An empty initializer
// means status 200 with an empty JSON-typed body.
struct StubReply {
    int status = 200;
    std::string body;
    bool truncated = false; // announces more bytes than it sends, then hangs up
    std::string content_type = "application/json";
};

// Each test sets replies by key, runs a query against the local server and then inspects what was
// recorded. The handler runs on the server's threads while the test body runs on its own, so the
// replies and the record are reached through methods that take the mutex.
class PlanVendors : public ::testing::Test {
  protected:
    PlanVendors()
        : m_server([this](httplib::Server& s) {
              auto handler = [this](const httplib::Request& req, httplib::Response& res) {
                  // Held for the whole handler, because the iterator into the reply map is used
                  // until the end and a concurrent clear() would invalidate it.
                  std::lock_guard lock(m_mutex);
                  Seen seen{req.method, req.path, {}, req.headers};
                  // The query as sent, in its order and encoding.
                  if (auto q = req.target.find('?'); q != std::string::npos) seen.query = req.target.substr(q + 1);
                  // Recorded before the reply is looked up, so a request that has no reply set
                  // still counts in the tests that check how many were sent.
                  m_seen.push_back(seen);
                  // Volcengine sends its actions to the root path and tells them apart by the
                  // Action parameter, so that is the key there. For any other path the path itself
                  // is the key.
                  const std::string key = req.path == "/" ? req.get_param_value("Action") : req.path;
                  auto it = m_replies.find(key);
                  // A key without a reply gets a 404 with an empty body, so a query sent to an
                  // unexpected path fails visibly.
                  if (it == m_replies.end()) {
                      res.status = 404;
                      return;
                  }
                  res.status = it->second.status;
                  if (it->second.truncated) {
                      // Copied because the provider below runs after this handler has returned and
                      // released the lock, when the map entry may already have been replaced or
                      // cleared.
                      const std::string part = it->second.body;
                      res.set_content_provider(part.size() + 100, "application/json",
                                               [part](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                                   // The first call, at offset 0, sends the whole body
                                                   // and returns true. The next call starts past it and
                                                   // returns false, which makes the library drop the
                                                   // connection with 100 announced bytes still unsent.
                                                   if (offset == 0) sink.write(part.data(), part.size());
                                                   return offset == 0;
                                               });
                      return;
                  }
                  res.set_content(it->second.body, it->second.content_type);
              };
              // Both methods share one handler and match any path. The stub does not refuse a
              // wrong method, so tests that care compare the recorded one.
              s.Post(R"(/.*)", handler);
              s.Get(R"(/.*)", handler);
          }) {}

    // Shorthand for replies with the default content type. It must not lock, since the overload it
    // calls takes the same non-recursive mutex.
    void reply(const std::string& key, int status, std::string body, bool truncated = false) {
        reply(key, StubReply{status, std::move(body), truncated});
    }
    // Replaces an earlier reply for the same key. A reply stays in place until it is replaced or
    // cleared and serves repeated requests.
    void reply(const std::string& key, StubReply r) {
        std::lock_guard lock(m_mutex);
        m_replies[key] = std::move(r);
    }
    // Returns a copy, so the test can read it without holding the lock. Requests made later do not
    // appear in it.
    std::vector<Seen> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    // Separates the phases of a test: recorded requests count from 0 again, and a reply left over
    // from the previous phase cannot answer a request by accident. The redirected origins stay in
    // force.
    void clear() {
        std::lock_guard lock(m_mutex);
        m_seen.clear();
        m_replies.clear();
    }
    clients::shared::UsageVendorOrigins origins() {
        clients::shared::UsageVendorOrigins o;
        o.volcengine_openapi = m_server.url("");
        // The extra slash makes the URL builder prove that it joins base and path cleanly. A
        // doubled slash would change the path and miss the reply key.
        o.command_code = m_server.url("") + "/";
        o.zhipu_mainland = m_server.url("");
        // One server plays both regions of this vendor, so a path prefix is what shows which of
        // the two was asked.
        o.minimax_mainland = m_server.url("/mm-cn");
        o.minimax_international = m_server.url("/mm-intl");
        o.timeout = 2s;
        return o;
    }

    static SubscriptionQuota quota_of(const std::expected<provider::usage::CodingPlanAnswer, std::string>& answer) {
        // Separates two kinds of failure: a broken transport or read sits in the error side of the
        // answer, while a vendor's refusal arrives as a quota whose success is false. EXPECT is
        // used because the fatal ASSERT macros cannot appear in a function that returns a value.
        // The empty quota returned on error lets the caller's checks fail normally.
        EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error());
        if (!answer) return {};
        EXPECT_TRUE(std::holds_alternative<SubscriptionQuota>(*answer));
        return std::get<SubscriptionQuota>(*answer);
    }

    // Guards m_replies and m_seen, which the server threads and the test thread share.
    std::mutex m_mutex;
    std::map<std::string, StubReply> m_replies;
    std::vector<Seen> m_seen;
    // The declaration order matters. The handler uses the three members above, so they must exist
    // before the server and outlive it. The origins below are built from the server's URL, so they
    // come after it and are destroyed first.
    testing::StubServer m_server;
    clients::shared::ScopedUsageVendorOrigins m_origins{origins()};
};

TEST_F(PlanVendors, VolcengineAsksTheAgentPlanThenTheCodingPlan) {
    // The Agent Plan answers without a window: the Coding Plan is asked next.
    reply("GetAFPUsage", 200, R"({"Result":{"AFPFiveHour":{"Quota":0},"PlanType":"Pro"}})");
    reply("GetCodingPlanUsage", 200, R"({"Result":{"QuotaUsage":[{"Level":"session","Percent":30}]}})");
    const auto quota = quota_of(provider::usage::query_volcengine_coding_plan("cn-beijing", "AKID", "SECRETKEY"));
    EXPECT_TRUE(quota.success);
    ASSERT_EQ(quota.tiers.size(), 1u);
    EXPECT_EQ(quota.tiers[0].utilization, 30);
    // The label belongs to the plan that supplied the windows. The PlanType "Pro" of the first
    // answer is not carried over.
    EXPECT_EQ(quota.credentialMessage, "Coding Plan");

    const auto requests = seen();
    ASSERT_EQ(requests.size(), 2u);
    const Seen& first = requests[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.query, "Action=GetAFPUsage&Region=cn-beijing&Version=2024-01-01");
    EXPECT_EQ(first.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(first.header("X-Content-Sha256"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The signature covers the host the request went to and the date it carries.
    const std::string x_date = first.header("X-Date");
    // Eight digits of date, a T, six digits of time and a Z make 16 characters.
    ASSERT_EQ(x_date.size(), 16u);
    std::tm tm{};
    std::istringstream in(x_date);
    in >> std::get_time(&tm, "%Y%m%dT%H%M%SZ");
    // Signing the same inputs again must give the same header. The time comes from the request
    // itself, so the check does not depend on the clock, and the host includes the port because
    // the server listens on a non-default one.
    const auto again = provider::usage::sign_volcengine_request("127.0.0.1:" + std::to_string(m_server.port()), "AKID",
                                                                "SECRETKEY", "cn-beijing", first.query, "",
                                                                std::chrono::system_clock::from_time_t(timegm(&tm)));
    EXPECT_EQ(first.header("Authorization"), again.authorization);

    // An Agent Plan with windows ends the query with its trimmed plan label.
    clear();
    reply("GetAFPUsage", 200, R"({"Result":{"AFPWeekly":{"Quota":10,"Used":5},"PlanType":"  Pro "}})");
    const auto agent = quota_of(provider::usage::query_volcengine_coding_plan("cn-beijing", "AKID", "SECRETKEY"));
    EXPECT_EQ(agent.credentialMessage, "Agent Plan Pro");
    // A count of 1 shows that the second action was never sent. Had it been sent, the stub would
    // have answered 404 and still recorded it.
    EXPECT_EQ(seen().size(), 1u);
    // A plan type of blanks names no plan at all.
    clear();
    reply("GetAFPUsage", 200, R"({"Result":{"AFPWeekly":{"Quota":10,"Used":5},"PlanType":"   "}})");
    const auto unnamed = quota_of(provider::usage::query_volcengine_coding_plan("cn-beijing", "AKID", "SECRETKEY"));
    EXPECT_TRUE(unnamed.success);
    EXPECT_EQ(unnamed.credentialMessage, std::nullopt);
}

TEST_F(PlanVendors, VolcengineRefusalsAndEmptyAnswers) {
    const std::string hint =
        "Check the AccessKey ID / Secret are correct and the account has Ark usage-query (OpenAPI) permission.";
    // An empty afp or coding reply means a 200 without a body. An empty error means that just the
    // start of the message is compared, and requests tells whether the second action was tried.
    struct Case {
        const char* name;
        StubReply afp;
        StubReply coding;
        // Whether the credentials themselves were refused, which is seen by credentialMessage
        // being set.
        bool invalid_key;
        std::string error;
        std::size_t requests;
    };
    // A credential refusal ends the query after one request, since the same keys would sign the
    // second action. Other failures go on to the second action. When both fail, their messages are
    // joined with a semicolon; in "message only" the second reply merely lacks windows, so the
    // first error stands alone, with empty parentheses because it has neither a failing status nor
    // a code.
    const Case cases[] = {
        {"signature refused in a 200",
         {200, R"({"ResponseMetadata":{"Error":{"Code":"SignatureDoesNotMatch","Message":"bad"}}})"},
         {},
         true,
         "Authentication failed (SignatureDoesNotMatch): bad. " + hint,
         1},
        {"403", {403, "{}"}, {}, true, "Authentication failed (HTTP 403 Forbidden). " + hint, 1},
        {"both refused",
         {400, R"({"ResponseMetadata":{"Error":{"Code":"InvalidParameter","Message":"p"}}})"},
         {500, "<html>down</html>"},
         false,
         "GetAFPUsage: API error (HTTP 400 Bad Request, InvalidParameter): p; "
         "GetCodingPlanUsage: API error (HTTP 500 Internal Server Error): <html>down</html>",
         2},
        // An error page is read by the character set it declares.
        {"Latin-1 error page",
         {400,
          "\xE9"
          "chec",
          false, "text/plain; charset=ISO-8859-1"},
         {500, "x"},
         false,
         "GetAFPUsage: API error (HTTP 400 Bad Request): \u00E9chec; "
         "GetCodingPlanUsage: API error (HTTP 500 Internal Server Error): x",
         2},
        {"message only",
         {200, R"({"Error":{"Message":"only"}})"},
         {200, R"({"Result":{}})"},
         false,
         "GetAFPUsage: API error (): only",
         2},
        // A soft failure of the second action wins over the first action's reply without windows.
        {"coding plan fails softly",
         {200, R"({"Result":{}})"},
         {500, "x"},
         false,
         "GetCodingPlanUsage: API error (HTTP 500 Internal Server Error): x",
         2},
        {"no windows",
         {200, R"({"Result":null})"},
         {200, "[1]"},
         false,
         R"(No active subscription found (signature OK). Raw: GetAFPUsage={"Result":null} || GetCodingPlanUsage=[1])",
         2},
        {"not JSON", {200, "nope"}, {200, R"({"Result":{}})"}, false, "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the request count would add up across the cases.
        clear();
        reply("GetAFPUsage", c.afp);
        reply("GetCodingPlanUsage", c.coding);
        const auto quota = quota_of(provider::usage::query_volcengine_coding_plan("cn-beijing", "AKID", "SECRETKEY"));
        EXPECT_FALSE(quota.success);
        EXPECT_EQ(quota.credentialMessage.has_value(), c.invalid_key);
        if (!c.error.empty()) {
            EXPECT_EQ(quota.error, c.error);
        } else
            EXPECT_TRUE(quota.error->starts_with("GetAFPUsage: Failed to parse response: ")) << *quota.error;
        EXPECT_EQ(seen().size(), c.requests);
    }

    // A server that is not there is a transport failure named after the action.
    const int dead = testing::unused_loopback_port();
    clients::shared::UsageVendorOrigins o = origins();
    o.volcengine_openapi = "http://127.0.0.1:" + std::to_string(dead);
    clients::shared::ScopedUsageVendorOrigins gone(o);
    auto answer = provider::usage::query_volcengine_coding_plan("cn-beijing", "AKID", "SECRETKEY");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("GetAFPUsage: Network error: ")) << answer.error();
}

// The dispatcher picks the vendor's request from the base URL, sends the key as typed and
// reads the vendor's status by the shared rule.
TEST_F(PlanVendors, DispatchSendsTheInputsAsGivenToTheDetectedVendor) {
    // The prefix comes from the mainland origin set in the fixture, so a request to the
    // international one would find no reply.
    constexpr const char* kRemains = "/mm-cn/v1/api/openplatform/coding_plan/remains";
    // The vendor reports what remains, so 30 percent left becomes a utilization of 70. Its end
    // time is in milliseconds, and 1700000000000 gives the same moment as 1700000000 seconds
    // elsewhere.
    reply(kRemains, 200,
          R"({"base_resp":{"status_code":0},"model_remains":[{"model_name":"general",
              "current_interval_remaining_percent":30,"end_time":1700000000000}]})");
    provider::usage::CodingPlanQuery query;
    // The second mainland host still means the first mainland host is asked.
    query.base_url = "https://api.minimax.chat/v1";
    query.api_key = "  mm-key";
    auto quota = quota_of(provider::usage::query_coding_plan_quota(query));
    EXPECT_TRUE(quota.success);
    ASSERT_EQ(quota.tiers.size(), 1u);
    EXPECT_EQ(quota.tiers[0].name, "five_hour");
    EXPECT_EQ(quota.tiers[0].utilization, 70);
    EXPECT_EQ(quota.tiers[0].resetsAt, "2023-11-14T22:13:20+00:00");
    auto requests = seen();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, kRemains);
    // Three blanks: one from the scheme and two from the key as typed.
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer   mm-key"); // untrimmed
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_NE(requests[0].header("Accept"), "application/json");

    // Statuses by the shared rule: 401/403 are refused credentials, any other the vendor's error.
    struct Case {
        int status;
        CredentialStatus credential;
        const char* error;
    };
    // The body "busy" shows the difference between the branches: a 403 leaves it out of the
    // message, while the 599 appends it. 599 is not a registered status, so it also covers the
    // placeholder used when there is no reason phrase.
    for (const Case& c : {Case{403, CredentialStatus::Expired, "Authentication failed (HTTP 403 Forbidden)"},
                          Case{599, CredentialStatus::Valid, "API error (HTTP 599 <unknown status code>): busy"}}) {
        clear();
        reply(kRemains, c.status, "busy");
        quota = quota_of(provider::usage::query_coding_plan_quota(query));
        EXPECT_FALSE(quota.success) << c.status;
        EXPECT_EQ(quota.credentialStatus, c.credential) << c.status;
        EXPECT_EQ(quota.error, std::optional<std::string>(c.error)) << c.status;
        EXPECT_TRUE(quota.tiers.empty());
        // The time of the query is set on failures as well.
        EXPECT_TRUE(quota.queriedAt.has_value());
    }
    // An error page is read by the character set it declares, and the key stays out of it.
    clear();
    // The body repeats the key after three blanks and all three survive in the message, so the
    // trimmed key is what gets masked, not the typed one with its leading blanks. The literal is
    // split after \xE9 because the following c is a hex digit and would be read as part of the
    // escape.
    reply(kRemains, StubReply{502,
                              "\xE9"
                              "chec for   mm-key",
                              false, "text/plain; charset=ISO-8859-1"});
    quota = quota_of(provider::usage::query_coding_plan_quota(query));
    EXPECT_EQ(quota.error, std::optional<std::string>("API error (HTTP 502 Bad Gateway): \u00E9chec for   ***"));

    // Volcengine is asked with the key pair alone: an empty API key does not stop it.
    clear();
    reply("GetAFPUsage", 200, R"({"Result":{"AFPFiveHour":{"Quota":100,"Used":25}}})");
    provider::usage::CodingPlanQuery volc;
    volc.base_url = "https://ark.ap-southeast-1.volces.com/api/coding";
    volc.api_key = "";
    volc.access_key_id = " AKID ";
    volc.secret_access_key = "SECRETKEY";
    // The returned quota is ignored; the signed request alone is checked here. The region comes
    // from the base URL, although the request itself goes to the stub.
    provider::usage::query_coding_plan_quota(volc);
    requests = seen();
    ASSERT_FALSE(requests.empty());
    // The key id was given with blanks around it and is trimmed before signing, unlike the MiniMax
    // key above.
    EXPECT_NE(requests[0].header("Authorization").find("Credential=AKID/"), std::string::npos)
        << requests[0].header("Authorization");
    EXPECT_NE(requests[0].header("Authorization").find("/ap-southeast-1/"), std::string::npos)
        << requests[0].header("Authorization");
}

TEST_F(PlanVendors, ZhipuTeamPlanAsksTheMainlandWithBothTeamHeaders) {
    reply("/api/monitor/usage/quota/limit", 200,
          R"({"success":true,"data":{"limits":[{"type":"TOKENS_LIMIT","unit":3,"percentage":12.5}],"level":"team"}})");
    provider::usage::CodingPlanQuery query;
    // The international platform's base URL: the team plan is still asked on the mainland.
    query.base_url = "https://api.z.ai/api/anthropic";
    query.api_key = "tk-1";
    // The explicit provider takes precedence over what the base URL would suggest.
    query.coding_plan_provider = "zhipu_team";
    // The blanks are there to show that the organization id is trimmed before it becomes a header
    // value.
    query.team_organization_id = " org-1 ";
    query.team_project_id = "proj-1";
    const auto quota = quota_of(provider::usage::query_coding_plan_quota(query));
    EXPECT_TRUE(quota.success);
    ASSERT_EQ(quota.tiers.size(), 1u);
    EXPECT_EQ(quota.tiers[0].name, "five_hour");
    EXPECT_EQ(quota.credentialMessage, "team");

    const auto requests = seen();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/api/monitor/usage/quota/limit");
    EXPECT_EQ(requests[0].query, "type=2");
    EXPECT_EQ(requests[0].header("Authorization"), "tk-1"); // no "Bearer "
    EXPECT_EQ(requests[0].header("bigmodel-organization"), "org-1");
    EXPECT_EQ(requests[0].header("bigmodel-project"), "proj-1");
}

TEST_F(PlanVendors, CommandCodeFourStepsIntoTiers) {
    reply("/alpha/whoami", 200, R"({"org":{"id":"ORG 1"}})");
    // Several fallbacks meet here. The purchased balance is text and counts as 10, the negative
    // free balance counts as 0, and the top-level windowLimits is used rather than the one inside
    // credits. The five-hour window gives 2 / 8 = 25 percent, while the weekly one has a cap of 0
    // and yields no tier.
    reply("/alpha/billing/credits", 200, R"({"credits":{"monthlyCredits":50,"purchasedCredits":"10","freeCredits":-3,
        "planId":"credits-plan","windowLimits":{"limited":true}},"windowLimits":{"limited":true,
        "fiveHour":{"used":2,"cap":8,"resetAt":1700000000},"weekly":{"used":5,"cap":0}}})");
    reply("/alpha/billing/subscriptions", 200,
          R"({"data":{"currentPeriodStart":"2026-12-01T00:00:00Z","currentPeriodEnd":1700000000,"planId":"pro"}})");
    reply("/alpha/usage/summary", 200, R"({"totalCost":"15"})");
    const auto quota = quota_of(provider::usage::query_command_code_coding_plan("cc-key-123456"));
    EXPECT_TRUE(quota.success);
    // The plan id of the subscription wins over the "credits-plan" found in the credits.
    EXPECT_EQ(quota.credentialMessage, "pro");
    ASSERT_EQ(quota.tiers.size(), 2u);
    EXPECT_EQ(quota.tiers[0].name, "five_hour");
    EXPECT_EQ(quota.tiers[0].utilization, 25);
    EXPECT_EQ(quota.tiers[0].resetsAt, "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(quota.tiers[1].name, "monthly");
    EXPECT_EQ(quota.tiers[1].utilization, 20); // 15 spent of 50 + 10 + 0 + 15
    EXPECT_EQ(quota.tiers[1].resetsAt, "2023-11-14T22:13:20+00:00");

    const auto requests = seen();
    ASSERT_EQ(requests.size(), 4u);
    // The steps depend on each other: whoami supplies the organisation for the later calls, and
    // the subscription supplies the period start that the summary sends as since. Query values are
    // form-encoded, so the blank in "ORG 1" becomes a plus sign and each colon becomes %3A.
    EXPECT_EQ(requests[0].query, "limits=1");
    EXPECT_EQ(requests[1].query, "orgId=ORG+1");
    EXPECT_EQ(requests[3].query, "since=2026-12-01T00%3A00%3A00Z&orgId=ORG+1");
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("Authorization"), "Bearer cc-key-123456");
        EXPECT_EQ(r.header("Accept"), "application/json");
    }

    // Without an organisation the billing calls carry no query and the summary only the period.
    clear();
    reply("/alpha/whoami", 200, "{}");
    reply("/alpha/billing/credits", 200, R"({"credits":{}})");
    reply("/alpha/billing/subscriptions", 200, R"({"data":{"currentPeriodStart":"2026-12-01"}})");
    reply("/alpha/usage/summary", 200, R"({"totalCost":0})");
    ASSERT_TRUE(quota_of(provider::usage::query_command_code_coding_plan("cc-key-123456")).success);
    const auto without_org = seen();
    ASSERT_EQ(without_org.size(), 4u);
    EXPECT_EQ(without_org[1].query, "");
    EXPECT_EQ(without_org[2].query, "");
    // The period start is passed on as the vendor wrote it, so a bare date is not extended with a
    // time.
    EXPECT_EQ(without_org[3].query, "since=2026-12-01");
}

// The tiers made of the three documents: what remains and what was spent, and the switch of
// the spending windows.
TEST(CommandCodeQuota, TiersFromBalancesSpendingAndWindows) {
    // The three documents as text, with the tiers expected in order. Rows that leave out
    // monthly_reset expect no reset time.
    struct Case {
        const char* name;
        const char* credits;
        const char* subscriptions;
        const char* summary;
        std::vector<std::pair<std::string, double>> tiers;
        std::optional<std::string> monthly_reset;
    };
    // The balances are what is left, so the total is balances plus spending: the first row gives
    // 30 / (70 + 30) = 30 percent, and the third 12.5 / (37.5 + 0 + 12.5) = 25. Windows appear
    // only when limited is the boolean true, not the text "true". A top-level windowLimits hides
    // the one inside credits even when it is not an object.
    const Case cases[] = {
        {"30 spent of 70",
         R"({"credits":{"monthlyCredits":50,"purchasedCredits":10,"freeCredits":10}})",
         "{}",
         R"({"totalCost":30})",
         {{"monthly", 30}}},
        {"negative spending counts 0",
         R"({"credits":{"monthlyCredits":50}})",
         "{}",
         R"({"totalCost":-5})",
         {{"monthly", 0}}},
        {"spending as text, a negative balance counts 0",
         R"({"credits":{"monthlyCredits":37.5,"purchasedCredits":-10}})",
         "{}",
         R"({"totalCost":"12.5"})",
         {{"monthly", 25}}},
        {"windows off",
         R"({"credits":{},"windowLimits":{"limited":false,"fiveHour":{"used":2,"cap":8}}})",
         "{}",
         R"({"totalCost":0})",
         {{"monthly", 0}}},
        {"limited as text",
         R"({"credits":{},"windowLimits":{"limited":"true","fiveHour":{"used":2,"cap":8}}})",
         "{}",
         R"({"totalCost":0})",
         {{"monthly", 0}}},
        {"top-level setting not an object",
         R"({"credits":{"windowLimits":{"limited":true,"fiveHour":{"used":1,"cap":2}}},"windowLimits":5})",
         "{}",
         R"({"totalCost":0})",
         {{"monthly", 0}}},
        {"setting inside the credits",
         R"({"credits":{"windowLimits":{"limited":true,"fiveHour":{"used":1,"cap":2}}}})",
         "{}",
         R"({"totalCost":0})",
         {{"five_hour", 50}, {"monthly", 0}}},
        {"text period end copied",
         R"({"credits":{}})",
         R"({"data":{"currentPeriodEnd":"at month end"}})",
         R"({"totalCost":0})",
         {{"monthly", 0}},
         "at month end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json subscriptions = Json::parse(c.subscriptions);
        // The subscriptions go in by pointer because they are optional, and a null pointer is
        // accepted too. The document is kept in a local so that the pointer stays valid during the
        // call.
        const auto quota =
            provider::usage::build_command_code_quota(Json::parse(c.credits), &subscriptions, Json::parse(c.summary));
        ASSERT_TRUE(quota.success);
        std::vector<std::pair<std::string, double>> tiers;
        for (const auto& t : quota.tiers) tiers.emplace_back(t.name, t.utilization);
        EXPECT_EQ(tiers, c.tiers);
        // The monthly tier comes last in each expected list, so back() is the one that carries the
        // period end.
        EXPECT_EQ(quota.tiers.back().resetsAt, c.monthly_reset);
    }
}

TEST_F(PlanVendors, CommandCodeStopsAtTheFirstRefusal) {
    // The requests field shows the step at which the query ended: 1 for whoami, 2 for credits, 3
    // for subscriptions, 4 for the summary.
    struct Case {
        const char* name;
        const char* path;
        StubReply refusal;
        std::string error;
        bool invalid_key;
        std::size_t requests;
    };
    // Only the 401 row sets invalid_key; a 403 is reported with its body like other errors, unlike
    // at the dispatcher's vendor above. The last row breaks the second reply yet counts four
    // requests: its JSON is valid, so the missing field is noticed once all documents are in and
    // the quota is built.
    const Case cases[] = {
        {"401", "/alpha/billing/credits", {401, "whatever"}, "Authentication failed (HTTP 401 Unauthorized)", true, 2},
        {"403 is a plain refusal",
         "/alpha/billing/subscriptions",
         {403, "no plan"},
         "API error (HTTP 403 Forbidden): no plan",
         false,
         3},
        {"not JSON", "/alpha/whoami", {200, "<html>"}, "", false, 1},
        {"no totalCost",
         "/alpha/usage/summary",
         {200, R"({"totalCost":null})"},
         "Missing 'totalCost' field in response",
         false,
         4},
        {"no credits",
         "/alpha/billing/credits",
         {200, R"({"credit":{}})"},
         "Missing 'credits' field in response",
         false,
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        reply("/alpha/whoami", 200, "{}");
        reply("/alpha/billing/credits", 200, R"({"credits":{}})");
        reply("/alpha/billing/subscriptions", 200, "{}");
        reply("/alpha/usage/summary", 200, R"({"totalCost":0})");
        // Overrides one of the four good replies set just before, so it must come after them. Only
        // status and body are taken over.
        reply(c.path, c.refusal.status, c.refusal.body);
        const auto quota = quota_of(provider::usage::query_command_code_coding_plan("cc-key-123456"));
        EXPECT_FALSE(quota.success);
        if (!c.error.empty()) {
            EXPECT_EQ(quota.error, c.error);
        } else
            EXPECT_TRUE(quota.error->starts_with("Failed to parse response: ")) << *quota.error;
        EXPECT_EQ(quota.credentialMessage.has_value(), c.invalid_key);
        EXPECT_EQ(seen().size(), c.requests);
    }
    // No organisation and no period: no query but the whoami's; all zero gives 0, not a division error.
    const auto requests = seen();
    EXPECT_EQ(requests[1].query, "");
    EXPECT_EQ(requests[3].query, "");
    // A credits key that is present but null is accepted as having no balances, in contrast to the
    // absent key in the table.
    EXPECT_EQ(provider::usage::build_command_code_quota(Json::parse(R"({"credits":null})"), nullptr,
                                                        Json::parse(R"({"totalCost":0})"))
                  .tiers.at(0)
                  .utilization,
              0);

    // An error reply whose body breaks off is a read failure, not an API error without text.
    clear();
    // The stub announces 107 bytes and sends the 7 of "partial". The failure has to be noticed
    // while the body is read, although the status line already says 500.
    reply("/alpha/whoami", 500, "partial", true);
    const auto broken = provider::usage::query_command_code_coding_plan("cc-key-123456");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("Failed to read response: ")) << broken.error();

    // All trailing slashes of the base are dropped before the path is added.
    auto url = provider::usage::build_command_code_url("https://x.test///", "/alpha/whoami", {{"q", "a b"}});
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "https://x.test/alpha/whoami?q=a+b");
    // Text that cannot be parsed as a URL yields no value, so callers have to test the result
    // before using it.
    EXPECT_FALSE(provider::usage::build_command_code_url("not a url", "/p", {}));
}

} // namespace
} // namespace quvix::services::usage
