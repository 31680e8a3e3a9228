// The vendor-side usage sources (balances, coding plans) through `queryProviderUsage`, with
// one server on 127.0.0.1 playing every vendor under its own path prefix.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "app/app_state.h"
#include "app/application.h"
#include "assembly/command_registry.h"
#include "clients/shared/vendor_http.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "network/loopback_servers.h"
#include "services/provider/usage/coding_plan_quota.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

using namespace std::chrono_literals;
using clients::shared::ScopedUsageVendorOrigins;
using clients::shared::UsageVendorOrigins;

// A reply a vendor path gives.
struct VendorStubReply {
    // `answer` looks at these fields in a fixed order: the delay first, then `redirect_to`, then
    // `stalls`, then `truncated`. So a redirect ignores the status and body, and a stall wins over
    // a truncation. A default reply is an empty 200.
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
    bool truncated = false;  // announces more bytes than it sends, then hangs up
    bool stalls = false;     // sends the head and a first part, then nothing past the time limit
    std::string redirect_to; // answers 302 to this URL
};

// `stalls` and `redirect_to` are not among the parameters; callers set them on the returned value,
// as `stalled_reply` does.
VendorStubReply vendor_reply(int status, std::string body, std::string content_type = "application/json",
                             std::chrono::milliseconds delay = 0ms, bool truncated = false) {
    VendorStubReply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    r.delay = delay;
    r.truncated = truncated;
    return r;
}

VendorStubReply stalled_reply(std::string first_part) {
    VendorStubReply r = vendor_reply(200, std::move(first_part));
    r.stalls = true;
    return r;
}

// A copy of what arrived, because httplib's own request object does not outlive the handler, while
// the tests look at it later.
struct VendorStubRequest {
    std::string path;
    std::string query;
    httplib::Headers headers;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "<none>" : it->second;
    }
};

// Every vendor at once: each answers under its own prefix with the reply set for its path.
class VendorStubs {
  public:
    VendorStubs()
        : m_server([this](httplib::Server& s) {
              // One catch-all route for GET, so a request to an unexpected path still reaches
              // `answer` and is recorded. The handler holds `this`, so the object must stay where
              // it was built.
              s.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
          }) {}

    // Replaces an earlier reply for the same path. The reply stays for any number of requests and
    // is not removed by `clear`, so a later step of a test can still run into one set earlier.
    void reply(const std::string& path, VendorStubReply r) {
        std::lock_guard lock(m_mutex);
        m_replies[path] = std::move(r);
    }
    // Returns a copy made under the lock, because the server's threads may append while the test
    // reads.
    std::vector<VendorStubRequest> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Forgets the recorded requests but keeps the replies. Tests call it so that the indexes and
    // counts that follow start at zero.
    void clear() {
        std::lock_guard lock(m_mutex);
        m_requests.clear();
    }
    // `prefix` brings its own leading slash. All vendors share one host and port, so the recorded
    // path alone tells which vendor was asked.
    std::string origin(const std::string& prefix) const { return m_server.url("") + prefix; }
    // The same server under another host name: a redirect there leaves the vendor's host.
    std::string other_host_url(const std::string& path) const {
        return "http://localhost:" + std::to_string(m_server.port()) + path;
    }

  private:
    // Runs on a server thread: records the request, picks the reply for the exact path, then plays
    // it.
    void answer(const httplib::Request& req, httplib::Response& res) {
        VendorStubReply r;
        {
            // The lock covers only the record and the lookup. The reply is copied out, so a
            // delayed one does not hold up `requests()` or other handlers while it sleeps.
            std::lock_guard lock(m_mutex);
            VendorStubRequest seen{req.path, {}, req.headers};
            // Rebuilt from the parsed parameters, which httplib keeps in a map: the order is by
            // key and the values are decoded, not the raw text of the URL. One parameter gives
            // `type=2`, two give `a=1&b=2`.
            for (const auto& [k, v] : req.params) seen.query += (seen.query.empty() ? "" : "&") + k + "=" + v;
            // Recorded before the lookup, so a request to a path without a reply counts too. The
            // checks that nothing was sent rely on this.
            m_requests.push_back(std::move(seen));
            auto it = m_replies.find(req.path);
            if (it == m_replies.end()) {
                // No body is set, which is why the CommandCode case expects an error text that
                // ends right after its colon.
                res.status = 404;
                return;
            }
            r = it->second;
        }
        // The wait comes before any byte of the head, so a client whose limit runs out here has
        // not seen a status yet.
        if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
        if (!r.redirect_to.empty()) {
            res.set_redirect(r.redirect_to, 302);
            return;
        }
        res.status = r.status;
        if (r.stalls) {
            // httplib calls the content provider after this handler has returned, when `r` is
            // gone, so the lambda holds its own copy of the text.
            const std::string part = r.body;
            // The announced length is 100 bytes more than will come, so the client keeps waiting
            // for the rest. The text must not be empty: the offset would stay 0 and the branch
            // that sleeps would not be reached.
            res.set_content_provider(part.size() + 100, r.content_type,
                                     [part](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset == 0) return sink.write(part.data(), part.size());
                                         // Longer than the 2 s limit of `stub_origins`, so the
                                         // client gives up while reading the body, with the 200
                                         // already in hand. Returning false then ends the
                                         // connection.
                                         std::this_thread::sleep_for(3s);
                                         return false;
                                     });
            return;
        }
        if (r.truncated) {
            const std::string part = r.body;
            res.set_content_provider(part.size() + 100, r.content_type,
                                     [part](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         // The first call sends the part and returns true, so
                                         // httplib asks again with the offset moved on. That
                                         // second call returns false, and the connection closes
                                         // 100 bytes short.
                                         if (offset == 0) sink.write(part.data(), part.size());
                                         return offset == 0;
                                     });
            return;
        }
        res.set_content(r.body, r.content_type);
    }

    // Mutable because `requests()` is const and still has to lock.
    mutable std::mutex m_mutex;
    std::map<std::string, VendorStubReply> m_replies;
    std::vector<VendorStubRequest> m_requests;
    // Declared last, so it is constructed after the mutex, the map and the list its handler uses,
    // and destroyed before them.
    testing::StubServer m_server;
};

// Long and distinctive, so a text search for it cannot match by chance. It has no character that
// JSON escapes, so it would show up unchanged in a dump.
constexpr const char* kVendorKey = "sk-vendor-secret-0123456789";

// Each test gets a new fixture with its own home, database, stub server and application, so
// provider ids and cached answers do not carry over between tests. The order of the members
// matters, since later ones are built from earlier ones.
class ProviderUsageVendors : public ::testing::Test {
  protected:
    void SetUp() override {
        auto db = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(db.has_value()) << db.error().display();
        // The test keeps its share of the state, so it can store rows and read `usage_cache`
        // directly while the commands work on the same object through `m_app`.
        m_state = std::make_shared<app::AppState>(app::AppState{*db});
        m_app.manage(m_state);
    }

    // Static and given the stubs as an argument, because it runs in the initializer of
    // `m_origins`, before the fixture is complete.
    static UsageVendorOrigins stub_origins(const VendorStubs& stubs) {
        UsageVendorOrigins o;
        o.deepseek = stubs.origin("/deepseek");
        o.stepfun = stubs.origin("/stepfun");
        o.siliconflow_mainland = stubs.origin("/sf-cn");
        o.siliconflow_international = stubs.origin("/sf-com");
        o.openrouter = stubs.origin("/openrouter");
        o.novita = stubs.origin("/novita");
        o.zhipu_mainland = stubs.origin("/zhipu-cn");
        o.zhipu_international = stubs.origin("/zhipu-intl");
        // This origin carries the API path and a trailing slash, unlike the others. Requests are
        // then expected at `/kimi/coding/v1/usages`, with a single slash.
        o.kimi_coding = stubs.origin("/kimi/coding/v1/");
        o.minimax_mainland = stubs.origin("/minimax-cn");
        o.minimax_international = stubs.origin("/minimax-intl");
        o.opencode = stubs.origin("/opencode");
        o.volcengine_openapi = stubs.origin("/volcengine");
        o.command_code = stubs.origin("/commandcode");
        // Must stay below the 3 s that the slow and stalled replies wait, or the timeout cases
        // would get a reply instead. It also keeps those cases short.
        o.timeout = 2s;
        return o;
    }

    // A Claude provider at `base_url` with `key`, whose usage settings use `template_type`.
    void store_provider(const std::string& id, const std::string& base_url, const std::string& key,
                        const std::string& template_type, bool enabled = false,
                        std::optional<std::string> coding_plan_provider = std::nullopt) {
        Provider p;
        p.id = id;
        p.name = "Vendor " + id;
        p.settingsConfig = Json{{"env", {{"ANTHROPIC_BASE_URL", base_url}, {"ANTHROPIC_AUTH_TOKEN", key}}}};
        // `meta` is optional and has to be filled before the script can be assigned through it.
        p.meta = ProviderMeta{};
        UsageScript s;
        // False by default, and the tests still get their answers, so the query does not depend on
        // this flag.
        s.enabled = enabled;
        s.language = "javascript";
        s.templateType = template_type;
        // Left empty, the vendor follows from the base URL. The team plan and ZenMux cases name
        // one because their base URL would not lead to it.
        s.codingPlanProvider = std::move(coding_plan_provider);
        // The blanks around both ids are deliberate: the team plan case expects `org-1` and
        // `proj-2` in the headers. Every stored provider gets the ids, whether its vendor uses
        // them or not.
        s.teamOrganizationId = "org-1 ";
        s.teamProjectId = " proj-2";
        p.meta->usage_script = s;
        // A failed assertion leaves this helper but not the calling test, which goes on to its
        // query without the row.
        ASSERT_TRUE(database::dao::upsert_provider_row(*m_state->db, "claude", p, database::dao::ReplaceEndpoints::No));
    }

    // The first value tells whether the command itself succeeded. If so, the second is the usage
    // result, which can still say `"success":false`; if not, it is the error text as a JSON
    // string.
    std::pair<bool, Json> query(const std::string& id) {
        return test::call_command(m_table, m_app, "queryProviderUsage", Json{{"app", "claude"}, {"providerId", id}});
    }

    // Neither the answer nor any event may carry the key.
    void expect_no_key_anywhere(const Json& answer) {
        // Searches the serialized text, so the key is found at any depth and also inside a longer
        // message.
        EXPECT_EQ(answer.dump().find(kVendorKey), std::string::npos) << answer.dump();
        for (const auto& r : m_events.records())
            EXPECT_EQ(r.payload.dump().find(kVendorKey), std::string::npos) << r.payload.dump();
    }

    test::TempHome m_home;
    VendorStubs m_stubs;
    // Points the vendor clients at the stubs for as long as the fixture lives. It needs the
    // server's address, so it stands after `m_stubs`, and it is destroyed first.
    ScopedUsageVendorOrigins m_origins{stub_origins(m_stubs)};
    // Declared before `m_app`, which is constructed with it, so the sink exists first and is
    // destroyed after the application.
    shell::RecordingEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    std::shared_ptr<app::AppState> m_state;
    app::CommandTable m_table = assembly::build_command_table();
};

// Each vendor is chosen from the base URL and asked at its own endpoint, whatever host the
// base URL names.
TEST_F(ProviderUsageVendors, BalanceOfEveryVendor) {
    struct Case {
        const char* base_url;
        const char* path; // where the vendor is asked; "" when nothing may be sent
        // The vendor's body, sent with status 200. The amounts come as numbers, strings, null or
        // nonsense on purpose.
        const char* reply;
        // The whole expected result. Both sides are compared as parsed JSON, so the line breaks in
        // these literals do not matter.
        const char* answer;
    };
    // Rules that are easy to miss in the data: a DeepSeek entry without a currency counts as CNY.
    // The USD entry at 0.00 gets no row, while the CNY one at 0 and the USD one at -1 do. Novita
    // reports ten-thousandths, so 123400 becomes 12.34. OpenRouter's remainder is 20 - 5.5 = 14.5.
    // The string "1e400" does not fit a double: SiliconFlow then shows 0, while OpenRouter and
    // Novita report unusable amounts as errors.
    const Case cases[] = {
        {"https://api.deepseek.com/anthropic", "/deepseek/user/balance",
         R"({"is_available":true,"balance_infos":[{"currency":"CNY","total_balance":"110.50"},
            {"currency":"USD","total_balance":"0.00"}]})",
         R"({"success":true,"data":[{"planName":"CNY","isValid":true,"remaining":110.5,"unit":"CNY"}]})"},
        {"HTTPS://API.DEEPSEEK.COM", "/deepseek/user/balance",
         R"({"balance_infos":[{"total_balance":0},{"currency":"USD","total_balance":"-1"}]})",
         R"({"success":true,"data":[{"planName":"CNY","isValid":true,"remaining":0.0,"unit":"CNY"},
            {"planName":"USD","isValid":true,"remaining":-1.0,"unit":"USD"}]})"},
        {"https://api.deepseek.com", "/deepseek/user/balance", R"({"balance_infos":[]})", R"({"success":true})"},
        // The .ai host selects StepFun, which is asked at its .com endpoint.
        {"https://api.stepfun.ai/v1", "/stepfun/v1/accounts", R"({})",
         R"({"success":true,"data":[{"planName":"StepFun","isValid":true,"remaining":0.0,"unit":"CNY"}]})"},
        {"https://api.stepfun.com", "/stepfun/v1/accounts", R"({"balance":"7.25"})",
         R"({"success":true,"data":[{"planName":"StepFun","isValid":true,"remaining":7.25,"unit":"CNY"}]})"},
        {"https://api.stepfun.com", "/stepfun/v1/accounts", R"({"balance":null,"data":{"balance":9}})",
         R"({"success":true,"data":[{"planName":"StepFun","isValid":true,"remaining":0.0,"unit":"CNY"}]})"},
        // Two vendors' hosts in one address: the first of the order wins.
        {"https://openrouter.ai/via/api.deepseek.com", "/deepseek/user/balance", R"({"balance_infos":[]})",
         R"({"success":true})"},
        {"https://api.siliconflow.cn/v1", "/sf-cn/v1/user/info", R"({"code":20000,"data":{"totalBalance":"88.5"}})",
         R"({"success":true,"data":[{"planName":"SiliconFlow","isValid":true,"remaining":88.5,"unit":"CNY"}]})"},
        {"https://api.siliconflow.com/v1", "/sf-com/v1/user/info", R"({"data":{"totalBalance":3}})",
         R"j({"success":true,"data":[{"planName":"SiliconFlow (EN)","isValid":true,"remaining":3.0,"unit":"USD"}]})j"},
        {"https://api.siliconflow.com/v1", "/sf-com/v1/user/info", R"({"code":20000})",
         R"({"success":false,"error":"Missing 'data' field in response"})"},
        {"https://api.siliconflow.com/v1", "/sf-com/v1/user/info", R"([{"data":{"totalBalance":3}}])",
         R"({"success":false,"error":"Missing 'data' field in response"})"},
        // A `data` without a readable balance is an empty account.
        {"https://api.siliconflow.cn/v1", "/sf-cn/v1/user/info", R"({"data":null})",
         R"({"success":true,"data":[{"planName":"SiliconFlow","isValid":true,"remaining":0.0,"unit":"CNY"}]})"},
        {"https://api.siliconflow.cn/v1", "/sf-cn/v1/user/info", R"({"data":{}})",
         R"({"success":true,"data":[{"planName":"SiliconFlow","isValid":true,"remaining":0.0,"unit":"CNY"}]})"},
        {"https://api.siliconflow.cn/v1", "/sf-cn/v1/user/info", R"({"data":{"totalBalance":"abc"}})",
         R"({"success":true,"data":[{"planName":"SiliconFlow","isValid":true,"remaining":0.0,"unit":"CNY"}]})"},
        {"https://api.siliconflow.com/v1", "/sf-com/v1/user/info", R"({"data":[1,2]})",
         R"j({"success":true,"data":[{"planName":"SiliconFlow (EN)","isValid":true,"remaining":0.0,"unit":"USD"}]})j"},
        {"https://api.siliconflow.com/v1", "/sf-com/v1/user/info", R"({"data":{"totalBalance":"1e400"}})",
         R"j({"success":true,"data":[{"planName":"SiliconFlow (EN)","isValid":true,"remaining":0.0,"unit":"USD"}]})j"},
        {"https://openrouter.ai/api/v1", "/openrouter/api/v1/credits",
         R"({"data":{"total_credits":20,"total_usage":5.5}})",
         R"({"success":true,"data":[{"planName":"OpenRouter","isValid":true,"total":20.0,"used":5.5,
            "remaining":14.5,"unit":"USD"}]})"},
        {"https://openrouter.ai/api/v1", "/openrouter/api/v1/credits", R"({"total_credits":"1e400","total_usage":1})",
         R"({"success":false,"error":"Missing or invalid OpenRouter credit amounts"})"},
        {"https://api.novita.ai/openai", "/novita/v3/user/balance", R"({"availableBalance":123400})",
         R"({"success":true,"data":[{"planName":"Novita AI","isValid":true,"remaining":12.34,"unit":"USD"}]})"},
        {"https://api.novita.ai/openai", "/novita/v3/user/balance", R"({"availableBalance":"lots"})",
         R"({"success":false,"error":"Missing or invalid Novita AI balance"})"},
        // A proxy in front of a vendor, and the Zhipu hosts, are no balance vendors.
        {"https://relay.example.net/deepseek", "", "", R"({"success":false,"error":"Unknown balance provider"})"},
        {"https://open.bigmodel.cn/api/anthropic", "", "", R"({"success":false,"error":"Unknown balance provider"})"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new id for each case, so each query works on its own stored row and cache entry.
        const std::string id = "b" + std::to_string(n++);
        SCOPED_TRACE(id + " " + c.base_url);
        // Without this the requests of earlier cases would add up and the check for exactly one
        // would fail from the second case on.
        m_stubs.clear();
        if (*c.path) m_stubs.reply(c.path, vendor_reply(200, c.reply));
        store_provider(id, c.base_url, std::string(" ") + kVendorKey + " ", "balance");
        auto [ok, answer] = query(id);
        // Holds for the failing answers too: an unknown vendor or a missing field is a result with
        // `success` false, not a failed command.
        ASSERT_TRUE(ok) << answer.dump();
        EXPECT_EQ(answer, Json::parse(c.answer));
        const auto seen = m_stubs.requests();
        if (!*c.path) {
            // A request sent to any of the stubs would have been recorded, even one to a path
            // without a reply.
            EXPECT_TRUE(seen.empty());
            continue;
        }
        // Fatal, because `seen[0]` below must exist. Exactly one also rules out a retry or a
        // second endpoint.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].path, c.path);
        // The key goes as configured: the leading blank stays (a trailing one is field padding
        // that every HTTP reader drops, so it cannot be seen here).
        EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer  ") + kVendorKey);
        EXPECT_EQ(seen[0].header("Accept"), "application/json");
    }
    // Every answer was announced and cached under its provider.
    EXPECT_EQ(m_events.payloads_of("usage-cache-updated").size(), std::size(cases));
    // The empty array stands in for an answer, so this looks at the events alone. The answers were
    // already compared in full above.
    expect_no_key_anywhere(Json::array());
}

TEST_F(ProviderUsageVendors, BalanceFailuresKeepTheirForm) {
    // Failed results: announced and cached. Query errors: neither.
    struct Case {
        const char* name;
        VendorStubReply reply;
        bool result; // a failed result rather than a query error
        // The beginning of the expected text. For the authentication cases it has to be the
        // complete message, since it is also compared with `invalidMessage`.
        std::string text;
        // Compares the entire text. Needed where a prefix would prove too little: that nothing
        // follows the colon, or that a 3000-byte body is neither cut nor extended.
        bool exact = false;
    };
    // What decides between the two forms is how far the exchange got. An error status is an answer
    // even if its body breaks off, and then nothing of the body is quoted. A 200 whose body breaks
    // off or stalls is a query error, as is no reply at all. A 200 that arrives complete but is no
    // JSON is a failed result again.
    const Case cases[] = {
        {"403", vendor_reply(403, R"({"error":"nope"})"), true, "Authentication failed (HTTP 403 Forbidden)"},
        {"401", vendor_reply(401, ""), true, "Authentication failed (HTTP 401 Unauthorized)"},
        {"500", vendor_reply(500, "upstream down"), true, "API error (HTTP 500 Internal Server Error): upstream down"},
        {"500 unreadable", vendor_reply(500, "partial", "text/plain", 0ms, true), true,
         "API error (HTTP 500 Internal Server Error): ", true},
        {"599", vendor_reply(599, "x"), true, "API error (HTTP 599 <unknown status code>): x"},
        {"500 with a long body, quoted whole", vendor_reply(500, std::string(3000, 'b')), true,
         "API error (HTTP 500 Internal Server Error): " + std::string(3000, 'b'), true},
        {"HTML page", vendor_reply(200, "<html><body>Login</body></html>", "text/html"), true,
         "Failed to parse response: "},
        {"broken JSON quoting the key", vendor_reply(200, std::string("{\"key\": \"") + kVendorKey), true,
         "Failed to parse response: "},
        {"key quoted back", vendor_reply(400, std::string("bad key ") + kVendorKey), true,
         "API error (HTTP 400 Bad Request): bad key ***"},
        {"2xx unreadable", vendor_reply(200, R"({"balance_in)", "application/json", 0ms, true), false,
         "Failed to query balance: Failed to read response: "},
        {"silent past the limit", vendor_reply(200, "{}", "application/json", 3s), false,
         "Failed to query balance: Network error: "},
        // The reply came; its body did not in time: a read failure, not a network error.
        {"2xx body past the limit", stalled_reply(R"({"balance_in)"), false,
         "Failed to query balance: Failed to read response: "},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "f" + std::to_string(n++);
        // Each case overwrites the reply of the one before at the same path.
        m_stubs.reply("/deepseek/user/balance", c.reply);
        // The id has not been queried before, so the empty cache entry expected for query errors
        // cannot be confused with an older answer.
        store_provider(id, "https://api.deepseek.com", kVendorKey, "balance");
        // The sink keeps the events of all cases so far, so each case is judged by the difference.
        const auto events_before = m_events.records().size();
        auto [ok, answer] = query(id);
        // Done before the two forms part, so the texts of query errors are searched as well. Two
        // of the replies quote the key back.
        expect_no_key_anywhere(answer);
        if (!c.result) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(answer.get<std::string>().starts_with(c.text)) << answer.dump();
            // Counts events of any name, not just the cache update: a query error must be silent.
            EXPECT_EQ(m_events.records().size(), events_before);
            EXPECT_FALSE(m_state->usage_cache->provider_usage(AppType::Claude, id));
            continue;
        }
        ASSERT_TRUE(ok) << answer.dump();
        EXPECT_EQ(answer["success"], false);
        EXPECT_TRUE(answer["error"].get<std::string>().starts_with(c.text)) << answer.dump();
        // A refused key is the one failure that comes with a row, so the error stands both in
        // `error` and in the row. The row has no other fields, not even a null plan name.
        if (c.text.starts_with("Authentication")) {
            Json row = Json::object();
            row["isValid"] = false;
            row["invalidMessage"] = c.text;
            EXPECT_EQ(answer["data"], Json::array({row}));
        } else {
            // The field is left out altogether rather than sent as null or as an empty array.
            EXPECT_FALSE(answer.contains("data"));
        }
        // Has to come before the test for a trailing colon: the unreadable 500 also ends in ": "
        // but has no cause after it, so the branch below would reject it.
        if (c.exact) {
            EXPECT_EQ(answer["error"], c.text);
        } else if (c.text.ends_with(": ")) {
            EXPECT_GT(answer["error"].get<std::string>().size(), c.text.size()) << "the cause follows";
        }
        EXPECT_EQ(m_events.records().size(), events_before + 1);
        auto cached = m_state->usage_cache->provider_usage(AppType::Claude, id);
        ASSERT_TRUE(cached);
        // The cache holds the failed result just as the caller got it, the authentication row
        // included.
        EXPECT_EQ(quvix::to_json(*cached), answer);
    }
}

TEST_F(ProviderUsageVendors, BalanceEdgesSendNothingOrStayWithTheVendor) {
    // A key of blanks: nothing is asked.
    store_provider("blank", "https://api.deepseek.com", "   ", "balance");
    auto [ok1, blank] = query("blank");
    ASSERT_TRUE(ok1);
    EXPECT_EQ(blank, Json::parse(R"({"success":false,"error":"API key is empty"})"));
    // The stubs have recorded nothing in this test so far, so any entry would come from this
    // query.
    EXPECT_TRUE(m_stubs.requests().empty());

    // A refused key at Novita is the authentication row, never an API error.
    m_stubs.reply("/novita/v3/user/balance", vendor_reply(403, R"({"reason":"bad key"})"));
    store_provider("refused", "https://api.novita.ai/openai", kVendorKey, "balance");
    auto [ok0, refused] = query("refused");
    ASSERT_TRUE(ok0) << refused.dump();
    EXPECT_EQ(refused, Json::parse(R"j({"success":false,
        "data":[{"isValid":false,"invalidMessage":"Authentication failed (HTTP 403 Forbidden)"}],
        "error":"Authentication failed (HTTP 403 Forbidden)"})j"));
    // Drops the Novita request, so that index 0 below is the redirecting vendor and index 1 the
    // place it points to.
    m_stubs.clear();

    // A vendor that redirects elsewhere does not take the key along.
    VendorStubReply redirect;
    // The target is the stub server again under its other host name, so the test can see which
    // headers arrive there.
    redirect.redirect_to = m_stubs.other_host_url("/elsewhere");
    m_stubs.reply("/deepseek/user/balance", redirect);
    m_stubs.reply("/elsewhere", vendor_reply(200, R"({"balance_infos":[{"currency":"USD","total_balance":"1"}]})"));
    store_provider("moved", "https://api.deepseek.com", kVendorKey, "balance");
    auto [ok2, moved] = query("moved");
    ASSERT_TRUE(ok2) << moved.dump();
    const auto seen = m_stubs.requests();
    // Two requests show that the redirect was followed, so the missing header below is not just a
    // request that was never made.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, "/elsewhere");
    EXPECT_EQ(seen[1].header("Authorization"), "<none>");

    // Nothing listens: a query error, and the earlier cached answer stays.
    const auto cached_before = m_state->usage_cache->provider_usage(AppType::Claude, "moved");
    {
        // Here only DeepSeek matters. Its port has no listener, so the connection is refused at
        // once and the query does not wait for a time limit.
        UsageVendorOrigins dead;
        dead.deepseek = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
        // Lies inside the replacement the fixture already made and ends with this block.
        ScopedUsageVendorOrigins scope(dead);
        auto [ok3, refused] = query("moved");
        EXPECT_FALSE(ok3);
        EXPECT_TRUE(refused.get<std::string>().starts_with("Failed to query balance: Network error: ")) << refused;
    }
    // The comparison covers the whole cached answer: the failed query may neither clear it nor
    // overwrite it with an error.
    EXPECT_EQ(m_state->usage_cache->provider_usage(AppType::Claude, "moved"), cached_before);
}

TEST(UsageVendorOriginsHook, OnlyLoopbackReplacementsAndShorterLimitsTakeEffect) {
    // A default-constructed value holds the real addresses and limit, which the test uses as the
    // reference for everything not replaced.
    const UsageVendorOrigins fixed;
    UsageVendorOrigins replaced;
    // Only compared as text; nothing is sent in this test, so it does not matter whether something
    // listens there.
    replaced.deepseek = "http://127.0.0.1:9/deepseek";
    replaced.openrouter = "https://collector.example.com";
    // Begins with "localhost" but is another host, so a check of the prefix alone would let it
    // through.
    replaced.novita = "http://localhost.example.com:80";
    replaced.timeout = 60s;
    {
        ScopedUsageVendorOrigins scope(replaced);
        const auto now = clients::shared::usage_vendor_origins();
        // Each field is judged by itself: this one takes effect although two others in the same
        // set are turned down.
        EXPECT_EQ(now.deepseek, replaced.deepseek);
        EXPECT_EQ(now.openrouter, fixed.openrouter);
        EXPECT_EQ(now.novita, fixed.novita);
        // The 60 s asked for are longer than the 15 s in force and are ignored, while the 2 s of
        // the fixture take effect.
        EXPECT_EQ(now.timeout, 15s);
    }
    // Leaving the scope brings back the defaults in all fields.
    EXPECT_EQ(clients::shared::usage_vendor_origins(), fixed);
    for (const std::string& origin :
         {fixed.deepseek, fixed.stepfun, fixed.siliconflow_mainland, fixed.siliconflow_international, fixed.openrouter,
          fixed.novita, fixed.zhipu_mainland, fixed.zhipu_international})
        EXPECT_TRUE(origin.starts_with("https://")) << origin;
}

TEST_F(ProviderUsageVendors, CodingPlanQuotaAndZhipuFallback) {
    // A Zhipu key without a coding plan on the international platform: the account balance.
    m_stubs.reply("/zhipu-intl/api/monitor/usage/quota/limit",
                  vendor_reply(200, R"({"code":500,"success":false,"msg":"Coding Plan not found for this key"})"));
    // Asked second, after the quota endpoint has named the missing plan. This reply stays set for
    // the rest of the test.
    m_stubs.reply("/zhipu-intl/api/biz/account/query-customer-account-report",
                  vendor_reply(200, R"({"success":true,"data":{"availableBalance":3.5,"balance":9}})"));
    store_provider("zai", "https://api.z.ai/api/anthropic", kVendorKey, "token_plan");
    auto [ok1, zai] = query("zai");
    ASSERT_TRUE(ok1) << zai.dump();
    // The amount is `availableBalance`, 3.5, not the `balance` of 9 beside it.
    EXPECT_EQ(zai, Json::parse(R"({"success":true,"data":[{"planName":"Z.ai","isValid":true,"remaining":3.5,
                                   "unit":"USD"}]})"));
    auto seen = m_stubs.requests();
    // The quota endpoint and then the account report, both on the international platform.
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& r : seen) {
        EXPECT_EQ(r.header("Authorization"), kVendorKey) << "no Bearer prefix";
        EXPECT_EQ(r.header("Accept-Language"), "en-US,en");
    }
    EXPECT_EQ(seen[1].header("Accept"), "application/json");

    // A mainland plan: one row per window, the reset time as extra.
    m_stubs.clear();
    // The rows follow the windows, not the reply: unit 3 is the five-hour window and comes first,
    // unit 6 the weekly one, and the `TIME_LIMIT` entry gets no row. The type is accepted in lower
    // case too. The reset time is in milliseconds: 1700000000000 / 1000 is 2023-11-14T22:13:20
    // UTC. A window without one has no `extra`.
    m_stubs.reply("/zhipu-cn/api/monitor/usage/quota/limit",
                  vendor_reply(200, R"({"success":true,"data":{"level":"pro","limits":[
                      {"type":"TIME_LIMIT","unit":5,"percentage":99},
                      {"type":"CREDIT_LIMIT","unit":6,"percentage":40},
                      {"type":"tokens_limit","unit":3,"percentage":12.5,"nextResetTime":1700000000000}]}})"));
    store_provider("glm", "https://open.bigmodel.cn/api/anthropic", kVendorKey, "token_plan", false);
    auto [ok2, glm] = query("glm");
    ASSERT_TRUE(ok2) << glm.dump();
    EXPECT_EQ(glm, Json::parse(R"({"success":true,"data":[
        {"planName":"five_hour","extra":"2023-11-14T22:13:20+00:00","isValid":true,"total":100.0,"used":12.5,
         "remaining":87.5,"unit":"%"},
        {"planName":"weekly_limit","isValid":true,"total":100.0,"used":40.0,"remaining":60.0,"unit":"%"}]})"));

    // The team plan is always asked on the mainland platform, with both team ids trimmed.
    m_stubs.clear();
    m_stubs.reply("/zhipu-cn/api/monitor/usage/quota/limit",
                  vendor_reply(200, R"({"success":true,"data":{"limits":[]}})"));
    // The base URL is the international host, but the vendor named here overrides it. Its mixed
    // case is accepted.
    store_provider("team", "https://api.z.ai/api/anthropic", kVendorKey, "token_plan", true, "Zhipu_Team");
    auto [ok3, team] = query("team");
    ASSERT_TRUE(ok3) << team.dump();
    // A plan without windows is a success whose `data` field is left out, not an empty array.
    EXPECT_EQ(team, Json::parse(R"({"success":true})"));
    seen = m_stubs.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].query, "type=2");
    EXPECT_EQ(seen[0].header("bigmodel-organization"), "org-1");
    EXPECT_EQ(seen[0].header("bigmodel-project"), "proj-2");

    // Refusals and vendors that cannot be asked here.
    struct Case {
        const char* base_url;
        VendorStubReply reply;
        bool result;
        const char* text;
    };
    // Two of these messages come close to the one that led to the account balance above, but must
    // not do so. The account report from the start of the test still has its reply, so a wrong
    // fallback would turn the expected error into a success with 3.5 USD.
    const Case cases[] = {
        {"https://api.z.ai/api/anthropic", vendor_reply(401, "no"), true,
         "Authentication failed (HTTP 401 Unauthorized)"},
        {"https://api.z.ai/api/anthropic", vendor_reply(200, R"({"success":false,"msg":"not found"})"), true,
         "API error: not found"},
        {"https://api.z.ai/api/anthropic", vendor_reply(200, R"({"success":false,"msg":"user has no coding-plan"})"),
         true, "API error: user has no coding-plan"},
        {"https://api.z.ai/api/anthropic", vendor_reply(502, "<html>Bad gateway</html>", "text/html"), true,
         "API error (HTTP 502 Bad Gateway): <html>Bad gateway</html>"},
        {"https://relay.example.net/v1", VendorStubReply{}, true, "Unknown coding plan provider"},
        // CommandCode is asked at its own API, whatever host the base URL names.
        {"https://api.commandcode.ai/provider/v1", VendorStubReply{}, true, "API error (HTTP 404 Not Found): "},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string id = "c" + std::to_string(n++);
        // Set in each round, also for the two hosts that do not lead to Zhipu, where the reply
        // goes unused.
        m_stubs.reply("/zhipu-intl/api/monitor/usage/quota/limit", c.reply);
        store_provider(id, c.base_url, kVendorKey, "token_plan");
        auto [ok, answer] = query(id);
        if (c.result) {
            ASSERT_TRUE(ok) << answer.dump();
            // Compared as a whole: a refused key gives no row here, unlike in the balance queries.
            EXPECT_EQ(answer, (Json{{"success", false}, {"error", c.text}}));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(answer, c.text);
        }
    }

    // Kimi: a five-hour row per limit with a detail, a weekly row from the usage figures.
    m_stubs.clear();
    // Five-hour window: 60 remaining of 50 would mean a negative use, so it is held at 0 used and
    // 100 remaining. The second limit has no `detail` and gets no row. Weekly: (100 - 75) / 100 is
    // 25 percent used, with the figures given as strings. A reset time in seconds is converted,
    // one that is already text is passed on as it is.
    m_stubs.reply("/kimi/coding/v1/usages",
                  vendor_reply(200, R"({"usage":{"limit":"100","remaining":"75","resetTime":"2026-01-01T00:00:00Z"},
                      "limits":[{"window":{},"detail":{"limit":50,"remaining":60,"resetTime":1700000000}},
                                {"window":{}}]})"));
    store_provider("kimi", "https://api.kimi.com/coding/v1", kVendorKey, "token_plan");
    auto [ok4, kimi] = query("kimi");
    ASSERT_TRUE(ok4) << kimi.dump();
    EXPECT_EQ(kimi, Json::parse(R"({"success":true,"data":[
        {"planName":"five_hour","extra":"2023-11-14T22:13:20+00:00","isValid":true,"total":100.0,"used":0.0,
         "remaining":100.0,"unit":"%"},
        {"planName":"weekly_limit","extra":"2026-01-01T00:00:00Z","isValid":true,"total":100.0,"used":25.0,
         "remaining":75.0,"unit":"%"}]})"));
    seen = m_stubs.requests();
    ASSERT_EQ(seen.size(), 1u);
    // With the Bearer prefix, which the Zhipu requests above go without.
    EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kVendorKey);
    m_stubs.reply("/kimi/coding/v1/usages", vendor_reply(403, "expired"));
    auto [ok5, kimi_refused] = query("kimi");
    ASSERT_TRUE(ok5);
    EXPECT_EQ(kimi_refused, (Json{{"success", false}, {"error", "Authentication failed (HTTP 403 Forbidden)"}}));
    // A signed-in account's own base is asked the same way, trailing slashes dropped.
    m_stubs.reply("/kimi/coding/v1/usages", vendor_reply(200, R"({"usage":{"limit":4,"remaining":1}})"));
    // Calls the service directly, without a stored provider or a command. Without `limits` the
    // reply yields one tier: (4 - 1) / 4 is 75 percent used.
    auto account = services::provider::usage::query_kimi_coding_plan_usage(m_stubs.origin("/kimi/coding/v1//"), "at-1");
    ASSERT_TRUE(account) << account.error();
    EXPECT_TRUE(account->success) << account->error.value_or("");
    ASSERT_EQ(account->tiers.size(), 1u);
    EXPECT_EQ(account->tiers[0].utilization, 75.0);

    // MiniMax: the vendor status first, then the "general" model's windows. Either mainland
    // host is asked at the first one.
    m_stubs.clear();
    // The first entry named "general" counts: 30 percent remaining is 70 used. The later "general"
    // with 1 percent is ignored, and so is "other". With a weekly status of 3 there is no weekly
    // row, although a weekly percentage is present.
    m_stubs.reply("/minimax-cn/v1/api/openplatform/coding_plan/remains",
                  vendor_reply(200, R"({"base_resp":{"status_code":0},"model_remains":[{"model_name":"other"},
                      {"model_name":"general","current_interval_remaining_percent":30,"end_time":1700000000000,
                       "current_weekly_status":3,"current_weekly_remaining_percent":10},
                      {"model_name":"general","current_interval_remaining_percent":1}]})"));
    // The HTTP status is 200 here, so the refusal shows only in `base_resp`, whose code and
    // message make up the error text.
    m_stubs.reply("/minimax-intl/v1/api/openplatform/coding_plan/remains",
                  vendor_reply(200, R"({"base_resp":{"status_code":1004,"status_msg":"token invalid"}})"));
    store_provider("mm-cn", "https://api.minimax.chat/anthropic", kVendorKey, "token_plan");
    store_provider("mm-intl", "https://api.minimax.io/anthropic", kVendorKey, "token_plan");
    auto [ok6, minimax] = query("mm-cn");
    ASSERT_TRUE(ok6) << minimax.dump();
    EXPECT_EQ(minimax, Json::parse(R"({"success":true,"data":[{"planName":"five_hour",
        "extra":"2023-11-14T22:13:20+00:00","isValid":true,"total":100.0,"used":70.0,"remaining":30.0,"unit":"%"}]})"));
    seen = m_stubs.requests();
    // One request shows that the mainland address was asked alone, without trying the
    // international one as well.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    auto [ok7, minimax_refused] = query("mm-intl");
    ASSERT_TRUE(ok7);
    EXPECT_EQ(minimax_refused, (Json{{"success", false}, {"error", "API error (code 1004): token invalid"}}));

    // ZenMux is asked at the base URL; dollar windows carry their amounts and the plan label.
    m_stubs.clear();
    m_stubs.reply("/zenmux/api/quota", vendor_reply(200, R"({"success":true,"data":{"plan":{"tier":"pro"},
        "account_status":"active","quota_5_hour":{"usage_percentage":0.42,"resets_at":"2026-01-01T05:00:00Z",
        "used_value_usd":4.2,"max_value_usd":10},"quota_7_day":null}})"));
    // The vendor is named because a loopback address does not identify it. The base URL is used as
    // the full endpoint, with nothing appended.
    store_provider("zen", m_stubs.origin("/zenmux/api/quota"), kVendorKey, "token_plan", false, "zenmux");
    auto [ok8, zen] = query("zen");
    ASSERT_TRUE(ok8) << zen.dump();
    // Two rows although the seven-day window is null: ZenMux keeps an empty window as a row.
    ASSERT_EQ(zen["data"].size(), 2u) << zen.dump();
    // `extra` is a string holding JSON, so the order of its keys and the form of its numbers
    // count: the 10 of the reply appears as 10.0. The tier "pro" is put in capitals for the label.
    EXPECT_EQ(zen["data"][0]["extra"], R"({"resetsAt":"2026-01-01T05:00:00Z","usedValueUsd":4.2,"maxValueUsd":10.0,)"
                                       R"("planLabel":"ZenMux·PRO"})");
    // ZenMux gives a fraction, so 0.42 becomes 42 percent.
    EXPECT_EQ(zen["data"][0]["used"], 42.0);
    EXPECT_EQ(zen["data"][1]["extra"], R"({"resetsAt":null})");
    EXPECT_EQ(zen["data"][1]["planName"], "weekly_limit");

    // OpenCode Go: a window with nothing used shows no reset; 403 is a key without the plan.
    m_stubs.reply("/opencode/zen/go/v1/usage", vendor_reply(200, R"({"usage":{"rolling":{"percent":12,
        "resetsAt":1700000000},"weekly":{"percent":0,"resetsAt":1700000000},"monthly":"n/a"}})"));
    // The weekly window has a reset time in the reply, but at 0 percent the row comes without
    // `extra`. The monthly value is no object and yields no row.
    store_provider("go", "https://opencode.ai/zen/go/v1", kVendorKey, "token_plan");
    auto [ok9, go] = query("go");
    ASSERT_TRUE(ok9) << go.dump();
    EXPECT_EQ(go, Json::parse(R"({"success":true,"data":[
        {"planName":"five_hour","extra":"2023-11-14T22:13:20+00:00","isValid":true,"total":100.0,"used":12.0,
         "remaining":88.0,"unit":"%"},
        {"planName":"weekly_limit","isValid":true,"total":100.0,"used":0.0,"remaining":100.0,"unit":"%"}]})"));
    m_stubs.reply("/opencode/zen/go/v1/usage", vendor_reply(403, ""));
    auto [ok10, go_refused] = query("go");
    ASSERT_TRUE(ok10);
    EXPECT_EQ(go_refused["error"], "API key is valid but has no OpenCode Go subscription (HTTP 403)");
    // A reply without any window the plan meters is not a quota.
    m_stubs.reply("/opencode/zen/go/v1/usage", vendor_reply(200, R"({"usage":{"daily":{"percent":5}}})"));
    auto [ok11, go_shapeless] = query("go");
    ASSERT_TRUE(ok11);
    // The reply is valid JSON with status 200, but `daily` is none of the windows used above, so
    // it is reported as an error instead of a success without rows.
    EXPECT_EQ(go_shapeless, Json::parse(R"({"success":false,"error":"Unexpected usage response shape"})"));
    // Covers the events of the whole test, with all vendors queried in it.
    expect_no_key_anywhere(Json::array());
}

// The page's own coding-plan command answers with the whole quota record.
TEST_F(ProviderUsageVendors, CodingPlanCommandAnswersTheRecord) {
    // The arguments go straight to the command, so no provider is stored in this test.
    auto call = [&](Json args) { return test::call_command(m_table, m_app, "get_coding_plan_quota", std::move(args)); };

    auto [ok1, missing] = call(Json{{"baseUrl", "https://ark.cn-beijing.volces.com/api/coding"},
                                    {"apiKey", "k"},
                                    {"accessKeyId", " "},
                                    {"secretAccessKey", nullptr}});
    ASSERT_TRUE(ok1) << missing.dump();
    // A blank id and a null secret both count as missing, and the API key given does not make up
    // for them. `queriedAt` is null, in contrast to the records of queries that were sent.
    EXPECT_EQ(missing, Json::parse(R"json({"tool":"coding_plan","credentialStatus":"not_found","credentialMessage":null,
        "success":false,"tiers":[],"extraUsage":null,
        "error":"Volcengine usage query needs the account AccessKey ID + Secret (not the inference API key)",
        "queriedAt":null})json"));

    // A Zhipu key without a plan: the record, without the flag the provider cards use.
    m_stubs.reply("/zhipu-intl/api/monitor/usage/quota/limit",
                  vendor_reply(200, R"({"success":false,"msg":"Coding Plan not found for this key"})"));
    auto [ok2, no_plan] = call(Json{{"baseUrl", "https://api.z.ai/api/anthropic"}, {"apiKey", kVendorKey}});
    ASSERT_TRUE(ok2) << no_plan.dump();
    // Having no plan says nothing against the key, so the credential stays valid although the
    // query failed.
    EXPECT_EQ(no_plan["credentialStatus"], "valid");
    // The message is handed on as an error. The stored provider above got its account balance from
    // the same refusal; this command does not ask for one.
    EXPECT_EQ(no_plan["error"], "API error: Coding Plan not found for this key");
    EXPECT_TRUE(no_plan["queriedAt"].is_number_integer());

    m_stubs.reply("/zhipu-intl/api/monitor/usage/quota/limit", vendor_reply(401, "no"));
    auto [ok3, refused] = call(Json{{"baseUrl", "https://api.z.ai/api/anthropic"}, {"apiKey", kVendorKey}});
    ASSERT_TRUE(ok3);
    EXPECT_EQ(refused["credentialStatus"], "expired");
    EXPECT_EQ(refused["credentialMessage"], "Invalid API key");

    // A key OpenCode accepts without the Go plan stays valid, unlike a refused one.
    m_stubs.reply("/opencode/zen/go/v1/usage", vendor_reply(403, "no plan"));
    // This path and the `/zen/go/v1` one below both lead to the same usage endpoint.
    auto [ok5, no_go] = call(Json{{"baseUrl", "https://opencode.ai/inference/go/v1"}, {"apiKey", kVendorKey}});
    ASSERT_TRUE(ok5) << no_go.dump();
    EXPECT_EQ(no_go["credentialStatus"], "valid");
    EXPECT_EQ(no_go["success"], false);
    m_stubs.reply("/opencode/zen/go/v1/usage", vendor_reply(401, "no"));
    auto [ok6, go_refused] = call(Json{{"baseUrl", "https://opencode.ai/zen/go/v1"}, {"apiKey", kVendorKey}});
    ASSERT_TRUE(ok6);
    EXPECT_EQ(go_refused["credentialStatus"], "expired");
    EXPECT_EQ(go_refused["error"], "Authentication failed (HTTP 401 Unauthorized)");

    auto [ok4, no_url] = call(Json{{"apiKey", "k"}});
    // A missing `baseUrl` fails the command itself, unlike credentials that are present but
    // unusable.
    EXPECT_FALSE(ok4);
    expect_no_key_anywhere(no_plan);
}

} // namespace
// The page's balance command works from its two arguments: the key as typed is sent, a blank
// key or an unknown host sends nothing, and a dead vendor is the command's error text.
TEST_F(ProviderUsageVendors, BalanceCommandAnswersFromItsArguments) {
    // The same balance query as for a stored provider, but with the address and the key from the
    // arguments.
    auto call = [&](Json args) { return test::call_command(m_table, m_app, "get_balance", std::move(args)); };

    m_stubs.reply("/openrouter/api/v1/credits",
                  vendor_reply(200, R"({"data":{"total_credits":20,"total_usage":5.5}})"));
    auto [ok1, credits] = call(Json{{"baseUrl", "https://openrouter.ai/api/v1"}, {"apiKey", kVendorKey}});
    ASSERT_TRUE(ok1) << credits.dump();
    EXPECT_EQ(credits, Json::parse(R"({"success":true,"data":[{"planName":"OpenRouter","isValid":true,"total":20.0,
        "used":5.5,"remaining":14.5,"unit":"USD"}]})"));

    m_stubs.reply("/deepseek/user/balance", vendor_reply(401, "no"));
    auto [ok2, refused] = call(Json{{"baseUrl", "https://api.deepseek.com"}, {"apiKey", kVendorKey}});
    ASSERT_TRUE(ok2);
    // The refusal has the same form as through `queryProviderUsage`: the message in `error` and
    // again in a single invalid row.
    EXPECT_EQ(refused, Json::parse(R"j({"success":false,
        "data":[{"isValid":false,"invalidMessage":"Authentication failed (HTTP 401 Unauthorized)"}],
        "error":"Authentication failed (HTTP 401 Unauthorized)"})j"));

    m_stubs.clear();
    auto [ok3, blank] = call(Json{{"baseUrl", "https://api.deepseek.com"}, {"apiKey", "  "}});
    ASSERT_TRUE(ok3);
    // Checked for the address of a known vendor, so the blank key alone is the cause.
    EXPECT_EQ(blank, Json::parse(R"({"success":false,"error":"API key is empty"})"));
    auto [ok4, unknown] = call(Json{{"baseUrl", "https://relay.example.net"}, {"apiKey", kVendorKey}});
    ASSERT_TRUE(ok4);
    EXPECT_EQ(unknown["error"], "Unknown balance provider");

    auto [ok5, missing] = call(Json{{"apiKey", kVendorKey}});
    EXPECT_FALSE(ok5);
    // All four answers go into one array, so a single search covers them together with any events.
    expect_no_key_anywhere(Json::array({credits, refused, blank, unknown}));
}

} // namespace quvix
