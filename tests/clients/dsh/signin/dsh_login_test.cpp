// The DeepSeek platform sign-in against a platform stub over HTTPS: the loopback callback's
// rules (what is a callback, what is answered 404 or 400 while the flow goes on), the code
// exchange and the redirect back to the platform, the login written into
// `.credentials.yaml`, and the end of a flow by poll, cancel, replacement or time-out.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "clients/dsh/dsh_account.h"
#include "clients/dsh/dsh_credentials.h"
#include "clients/dsh/signin/dsh_login.h"
#include "clients/dsh/signin/dsh_status.h"
#include "services/signin/signin_fixture.h"

namespace {

using namespace quvix;
namespace fs = std::filesystem;
namespace sd = quvix::clients::dsh::signin;
using quvix::testing::StubReply;
using quvix::testing::StubRequest;

// The shape of a successful platform answer: the payload sits under data.biz_data beside a code of
// 0. A body with code 0 but no data, as one case below sends, therefore fails for want of a token
// and not for its code.
Json envelope(const Json& biz) { return Json{{"code", 0}, {"data", {{"biz_data", biz}}}}; }

// Whether 127.0.0.1:port can be bound now (nothing else holds it).
bool port_is_free(int port) {
    // The probe sets no SO_REUSEADDR, so on Linux a port with connections in TIME_WAIT would also
    // count as taken. The tests that ask about a port make no browser connection to it beforehand.
    // A failed socket() reads as taken too, since bind on -1 fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return bound;
}

// Each test starts from a temporary home and a stub that answers both the init and the exchange
// with success; a test overrides only the answer it is about. start() stores the flow's id in
// m_flow, and callback() and poll_to_end() dereference it, so start() has to come first.
class DshLogin : public quvix::test::SigninFixture {
  protected:
    // With DSH_HOME unset, the login lands under the temporary home, where credentials() looks for
    // it. The platform origin has to be replaced before any start, or the flow would not talk to
    // the stub.
    DshLogin() {
        m_home.env().unset("DSH_HOME");
        quvix::clients::dsh::detail::dsh_platform_origin.set(stub().origin());
        serve_init(Json{{"authorize_url", stub().origin() + "/dsh/authorize?x=1"}, {"authorize_id", "az-1"}});
        serve_exchange(Json{{"token", "tok-1"}, {"authorized_url", stub().origin() + "/dsh/authorized?a=1"}});
    }
    // A test that stopped early may leave a flow open, so it is cancelled here, while the origin
    // still names the stub. The origin is shared by the whole process and has to be cleared for
    // the tests that follow.
    ~DshLogin() override {
        if (m_flow) sd::cancel_dsh_login_flow(*m_flow);
        quvix::clients::dsh::detail::dsh_platform_origin.set(std::nullopt);
    }

    // A later call takes the place of the earlier answer. The tests rely on this to change what
    // the constructor set up, and it affects only flows started afterwards.
    void serve_init(const Json& biz) { stub().reply("POST /auth-api/v0/dsh/auth_init", 200, envelope(biz).dump()); }
    void serve_exchange(const Json& biz) {
        stub().reply("POST /auth-api/v0/dsh/auth_exchange", 200, envelope(biz).dump());
    }

    // A second start() overwrites m_flow, so a test that still needs the id of the replaced flow
    // copies it first.
    Json start() {
        auto started = sd::dsh_login_start();
        EXPECT_TRUE(started) << started.error();
        m_flow = (*started)["flowId"].get<std::string>();
        return *started;
    }
    // The port of the latest flow: the one its start named to the platform in `redirect_uri`.
    int flow_port() {
        const auto requests = stub().requests();
        // The stub keeps the requests of earlier flows too, and the exchange or a cancel may have
        // followed the init, so the search runs from the end and skips other paths.
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            if (it->path != "/auth-api/v0/dsh/auth_init") continue;
            const std::string uri = Json::parse(it->body)["redirect_uri"].get<std::string>();
            const std::string prefix = "http://127.0.0.1:";
            EXPECT_TRUE(uri.starts_with(prefix) && uri.ends_with("/oauth/callback")) << uri;
            return std::stoi(uri.substr(prefix.size()));
        }
        ADD_FAILURE() << "no flow was started";
        return 0;
    }
    // The client does not follow redirects unless told to, so a 302 reaches the test as it is. A
    // connection closed without a response gives a result that tests as false.
    httplib::Result get(const std::string& target) {
        httplib::Client client("127.0.0.1", flow_port());
        return client.Get(target.c_str());
    }
    // The flow's id doubles as the state parameter, which is what ties a browser request to this
    // flow.
    std::string callback(const std::string& code = "c-1") {
        return "/oauth/callback?state=" + *m_flow + "&code=" + code;
    }

    // Polls until the flow answers something but false (the exchange runs on its own thread).
    // The exchange runs on the listener's thread: on busy cores it may take a while, so the
    // bound is a generous wall-clock one, not a count of polls.
    std::expected<bool, std::string> poll_to_end() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            auto done = sd::poll_dsh_login_flow(*m_flow);
            // An error and a true both end the wait; only a false goes round again. The caller has
            // to keep the result, because a flow reports its end once and a further poll gives an
            // error.
            if (!done || *done) return done;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::unexpected(std::string("still waiting"));
    }
    fs::path credentials() const { return m_home.path() / ".dsh" / ".credentials.yaml"; }

    quvix::test::TempHome m_home;
    // Set by start() and reset by a test once its flow has ended, so that the destructor cancels
    // only a flow that may still be open.
    std::optional<std::string> m_flow;
};

TEST_F(DshLogin, OnlyAValidCallbackEndsTheFlowAndTheBrowserReturnsToThePlatform) {
    const Json started = start();
    EXPECT_EQ(started["authUrl"], stub().origin() + "/dsh/authorize?x=1");
    EXPECT_EQ(started["expiresIn"], 600);
    const std::string flow = *m_flow;

    // A path that differs, even by a trailing slash, or a callback with no query at all is 404.
    // The right path with a query is 400 when the state is missing, wrong or doubled, or the code
    // is empty or doubled; a doubled parameter is refused even when both values are the same.
    const std::vector<std::pair<std::string, int>> refused = {
        {"/favicon.ico", 404},
        {"/oauth/callback", 404},
        {"/oauth/callback/?state=" + flow + "&code=c", 404},
        {"/oauth/callback?code=c", 400},
        {"/oauth/callback?state=wrong&code=c", 400},
        {"/oauth/callback?state=" + flow + "&state=" + flow + "&code=c", 400},
        {"/oauth/callback?state=" + flow + "&code=c&code=d", 400},
        {"/oauth/callback?state=" + flow + "&code=", 400},
    };
    for (const auto& [target, status] : refused) {
        SCOPED_TRACE(target);
        auto reply = get(target);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, status);
        EXPECT_EQ(reply->body, "");
        // An expected that holds an error does not compare equal to false, so this checks both
        // that the flow is still alive and that it has not finished.
        EXPECT_EQ(sd::poll_dsh_login_flow(flow), false);
    }
    httplib::Client client("127.0.0.1", flow_port());
    // The callback's address is otherwise valid here, so the 404 can only come from the method.
    EXPECT_EQ(client.Post(callback().c_str(), "", "text/plain")->status, 404);
    // None of the requests so far may have used up the flow by sending a code to the platform.
    EXPECT_EQ(stub().count("POST /auth-api/v0/dsh/auth_exchange"), 0u);

    auto reply = get(callback());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 302);
    // The platform's URL already has a query, so login_source is joined to it with "&".
    EXPECT_EQ(reply->get_header_value("Location"), stub().origin() + "/dsh/authorized?a=1&login_source=web");
    EXPECT_EQ(reply->get_header_value("Cache-Control"), "no-store");
    // The callback's address carries the state and the code; without this header the browser could
    // pass it on as the referrer when it follows the redirect.
    EXPECT_EQ(reply->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(poll_to_end(), true);
    EXPECT_FALSE(sd::poll_dsh_login_flow(flow));
    m_flow.reset();

    // The exchange is expected to be the last request of a successful sign-in, and the init the
    // first, which is why the two are picked by position.
    const Json exchange = Json::parse(stub().requests().back().body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : exchange.items()) keys.push_back(key);
    // Json keeps keys in the order they were written, so this compares the order of the body's
    // fields as well as their names; a sorted object would put device_id before redirect_uri.
    EXPECT_EQ(keys, (std::vector<std::string>{"code", "code_verifier", "redirect_uri", "device_id", "device_model",
                                              "os_version"}));
    EXPECT_EQ(exchange["code"], "c-1");
    // In an OAuth code exchange the redirect address has to repeat the one given at the start,
    // port included.
    EXPECT_EQ(exchange["redirect_uri"], Json::parse(stub().requests()[0].body)["redirect_uri"]);
    EXPECT_EQ(exchange["device_model"], "win32-x64");
    EXPECT_EQ(exchange["os_version"], clients::dsh::dsh_client_info().os_version);
    auto login = clients::dsh::read_dsh_account_login();
    // Two levels are checked: that the file could be read, and that it holds a login.
    ASSERT_TRUE(login && *login);
    EXPECT_EQ((*login)->token, "tok-1");
    EXPECT_EQ(mode_of(credentials()), 0600u);
}

TEST_F(DshLogin, APlatformAnswerOutsideItsRulesGivesAPageButNoRedirect) {
    struct Case {
        Json biz;
        std::string page;
        std::optional<std::string> error;
    };
    // The first two cases still sign in: an authorized_url of another origin, or none, costs only
    // the redirect. In the other three the token itself is unusable, with a space, a number
    // instead of text, or a letter outside ASCII, so the flow fails.
    const std::vector<Case> cases = {
        {Json{{"token", "tok"}, {"authorized_url", "https://elsewhere.example/dsh/authorized"}}, sd::dsh_success_page(),
         std::nullopt},
        {Json{{"token", "tok"}}, sd::dsh_success_page(), std::nullopt},
        {Json{{"token", "t k"}}, sd::dsh_not_completed_page(), "platform returned no token"},
        {Json{{"token", 5}}, sd::dsh_not_completed_page(), "platform returned no token"},
        {Json{{"token", "tök"}}, sd::dsh_not_completed_page(), "platform returned no token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.biz.dump());
        serve_exchange(c.biz);
        start();
        auto reply = get(callback());
        ASSERT_TRUE(reply);
        // Success and failure both answer 200; only the page's text tells them apart.
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, c.page);
        auto done = poll_to_end();
        if (c.error) {
            ASSERT_FALSE(done);
            EXPECT_NE(done.error().find(*c.error), std::string::npos) << done.error();
        } else {
            EXPECT_EQ(done, true);
        }
        m_flow.reset();
    }
}

// A refused exchange fails the flow with the platform's words and writes nothing; a connection
// that sends nothing does not hold up the browser's callback. A flow that has answered the
// browser but was not polled yet is still withdrawn at the platform when cancelled.
TEST_F(DshLogin, ARefusedExchangeFailsTheFlowAndASilentConnectionHoldsNothingUp) {
    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    // A 401 and a 200 whose body has code 40003 must end in the same words. In the third case the
    // code is fine but there is no data to take a token from.
    const std::vector<Case> cases = {
        {401, "{}", "rejected this account token"},
        {200, R"({"code":40003})", "rejected this account token"},
        {200, R"({"code":0})", "platform returned no token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        stub().reply("POST /auth-api/v0/dsh/auth_exchange", c.status, c.body);
        start();
        // This connection is made before the browser's, so a listener that served one connection
        // to its end before taking the next would be stuck on it when the callback arrives.
        const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(flow_port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        auto reply = get(callback());
        ::close(silent);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, sd::dsh_not_completed_page());
        auto done = poll_to_end();
        ASSERT_FALSE(done);
        EXPECT_NE(done.error().find(c.error), std::string::npos) << done.error();
        m_flow.reset();
    }
    // value_or turns a failed read into an empty optional, the same as a file without a login.
    EXPECT_FALSE(clients::dsh::read_dsh_account_login().value_or(std::nullopt));

    serve_exchange(Json{{"token", "tok-2"}});
    start();
    ASSERT_TRUE(get(callback()));
    // Only the increase matters, as the stub's count covers the flows of the rounds above as well.
    const auto cancels = stub().count("POST /auth-api/v0/dsh/auth_cancel");
    sd::cancel_dsh_login_flow(*m_flow);
    m_flow.reset();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The withdrawal may reach the stub after cancel_dsh_login_flow has returned, so the count is
    // polled instead of read once.
    while (stub().count("POST /auth-api/v0/dsh/auth_cancel") == cancels && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(stub().count("POST /auth-api/v0/dsh/auth_cancel"), cancels + 1);
}

TEST_F(DshLogin, ACancelOrANewStartFreesThePortAtOnce) {
    start();
    // Both are taken before the second start(), after which m_flow and flow_port() refer to the
    // new flow.
    const std::string first = *m_flow;
    const int first_port = flow_port();
    serve_init(Json{{"authorize_url", stub().origin() + "/dsh/authorize"}, {"authorize_id", "az-2"}});
    start();
    // There is no waiting here: the replaced flow's listener has to be closed by the time start()
    // returns. The same holds for the cancel below.
    EXPECT_TRUE(port_is_free(first_port));
    EXPECT_FALSE(sd::poll_dsh_login_flow(first));

    const int port = flow_port();
    // Shows that port_is_free does see a listening flow, without which the checks for a free port
    // would prove nothing.
    EXPECT_FALSE(port_is_free(port));
    sd::cancel_dsh_login_flow(*m_flow);
    EXPECT_TRUE(port_is_free(port));
    auto ended = sd::poll_dsh_login_flow(*m_flow);
    ASSERT_FALSE(ended);
    EXPECT_NE(ended.error().find("has ended"), std::string::npos);
    m_flow.reset();
    EXPECT_FALSE(clients::dsh::read_dsh_account_login().value_or(std::nullopt));
    sd::cancel_dsh_login_flow("no such flow"); // nothing to do
}

TEST_F(DshLogin, AFlowPastItsTimeOutEndsExpired) {
    serve_init(
        Json{{"authorize_url", stub().origin() + "/dsh/authorize"}, {"authorize_id", "az-3"}, {"expires_in", 0.05}});
    // The answer gives whole seconds, so a lifetime of 0.05 is reported as 0.
    EXPECT_EQ(start()["expiresIn"], 0);
    const int port = flow_port();
    // Starts as a plain false so that the loop polls at least once; it leaves on an error or on
    // true, and only the error passes the check below.
    std::expected<bool, std::string> done = false;
    while (done && !*done) {
        std::this_thread::yield();
        done = sd::poll_dsh_login_flow(*m_flow);
    }
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("timed out"), std::string::npos) << done.error();
    EXPECT_TRUE(port_is_free(port));
    m_flow.reset();
}

// The flow's time covers the exchange: running out while the platform answers ends the flow
// expired, writes no login and leaves the browser without a reply.
TEST_F(DshLogin, ATimeOutDuringTheExchangeEndsExpiredWithoutAReply) {
    serve_init(
        Json{{"authorize_url", stub().origin() + "/dsh/authorize"}, {"authorize_id", "az-4"}, {"expires_in", 1}});
    // Taken before start(), so the flow's own second begins slightly later than this. Answering at
    // 1500 ms leaves about half a second for that difference.
    const auto started_at = std::chrono::steady_clock::now();
    stub().on("POST /auth-api/v0/dsh/auth_exchange", [started_at](const StubRequest&) {
        // The platform answers only once the flow's second has passed.
        while (std::chrono::steady_clock::now() < started_at + std::chrono::milliseconds(1500))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The late answer is a valid one, so a missing login can only be due to the time-out.
        return StubReply{200, envelope(Json{{"token", "tok-late"}}).dump()};
    });
    start();
    EXPECT_FALSE(get(callback())) << "the browser got an answer";
    auto done = poll_to_end();
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("timed out"), std::string::npos) << done.error();
    EXPECT_FALSE(clients::dsh::read_dsh_account_login().value_or(std::nullopt));
    m_flow.reset();
}

TEST_F(DshLogin, StatusShowsTheProfileWalletsAndWhatFailed) {
    // Signed out: every key, in the answer's order, the absent ones as null.
    EXPECT_EQ(sd::dsh_account_status()->dump(),
              R"({"signedIn":false,"expired":false,"issuer":null,"profile":null,"wallets":[],"bonusWallets":[],)"
              R"("usageUrl":null,"topUpUrl":null,"error":null})");
    // Without a stored login there is no token to ask with, so the platform is not contacted.
    EXPECT_TRUE(stub().requests().empty());
    ASSERT_TRUE(clients::dsh::store_dsh_account_grant("tok-9", stub().origin() + "/"));

    const Json profile = Json{{"id", "p1"},
                              {"mobile", ""},
                              {"mobile_number", "138"},
                              {"id_profile", {{"name", "Ann"}, {"picture", "https://a/p.png"}}}};
    // The first normal wallet is kept even at 0.00, and the second is dropped for having no
    // currency. A bonus wallet has to have a text balance that reads as a number above zero:
    // "inf", "2.5", "1e1" and "+3" stay, while "0.00", "x", "-1", "+-3" and the bare number 12.5
    // go. "1e-400" goes as well, being too small for a double.
    const Json summary = Json{
        {"normal_wallets", Json::array({Json{{"currency", "CNY"}, {"balance", "0.00"}}, Json{{"balance", "1"}}})},
        {"bonus_wallets",
         Json::array({Json{{"currency", "CNY"}, {"balance", "0.00"}}, Json{{"currency", "CNY"}, {"balance", "x"}},
                      Json{{"currency", "CNY"}, {"balance", "inf"}}, Json{{"currency", "CNY"}, {"balance", 12.5}},
                      Json{{"currency", "USD"}, {"balance", "2.5"}}, Json{{"currency", "EUR"}, {"balance", "1e1"}},
                      Json{{"currency", "CNY"}, {"balance", "-1"}}, Json{{"currency", "CNY"}, {"balance", "1e-400"}},
                      Json{{"currency", "GBP"}, {"balance", "+3"}}, Json{{"currency", "CNY"}, {"balance", "+-3"}}})}};
    struct Case {
        const char* name;
        std::pair<int, std::string> profile;
        std::pair<int, std::string> summary;
        bool expired;
        Json error;
    };
    // A 401 marks the login expired and gives no error text, whereas a 403 is an ordinary failure.
    // When both requests fail, their messages are joined with "; ", the profile's first, and two
    // equal messages are shown once. A 302 counts as a failure and is not followed.
    const std::vector<Case> cases = {
        {"both answer", {200, envelope(profile).dump()}, {200, envelope(summary).dump()}, false, nullptr},
        {"token rejected", {401, ""}, {200, envelope(summary).dump()}, true, nullptr},
        {"two failures", {500, ""}, {200, R"({"code":5})"}, false, "HTTP 500; unexpected response code 5"},
        {"the same failure", {502, ""}, {502, ""}, false, "HTTP 502"},
        {"a redirect and a refusal", {302, ""}, {403, ""}, false, "HTTP 302; HTTP 403"},
    };
    // The login stored above serves every round. A rejected token must leave it in place, or the
    // rounds after that one would answer signedIn as false.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stub().reply("GET /auth-api/v0/users/current", c.profile.first, c.profile.second);
        stub().reply("GET /api/v0/users/get_user_summary", c.summary.first, c.summary.second);
        auto status = sd::dsh_account_status();
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ((*status)["signedIn"], true);
        EXPECT_EQ((*status)["issuer"], stub().origin() + "/");
        EXPECT_EQ((*status)["expired"], c.expired);
        EXPECT_EQ((*status)["error"], c.error);
        // The issuer was stored with a trailing slash and is shown that way, but the usage URL
        // must not end up with two slashes.
        EXPECT_EQ((*status)["usageUrl"], stub().origin() + "/usage");
        if (c.expired) {
            EXPECT_EQ((*status)["profile"], nullptr);
        }
        // Wallets are checked in each round where the summary answered, including the one whose
        // profile request was rejected: an expired login still shows them. The test on the body's
        // start works because envelope() writes code first.
        if (c.summary.first == 200 && c.summary.second.starts_with(R"({"code":0)")) {
            EXPECT_EQ((*status)["wallets"], Json::parse(R"([{"currency":"CNY","balance":"0.00"}])"));
            // Balances come back as the text the platform sent, so "1e1" does not become 10 and
            // "+3" keeps its sign.
            EXPECT_EQ((*status)["bonusWallets"],
                      Json::parse(R"([{"currency":"CNY","balance":"inf"},{"currency":"USD","balance":"2.5"},)"
                                  R"({"currency":"EUR","balance":"1e1"},{"currency":"GBP","balance":"+3"}])"));
        }
    }
    EXPECT_EQ(stub().requests().back().headers.at("x-dsh-auth-token"), "tok-9");
    // The profile's contact is its first non-empty text; a payload of null still gives a profile.
    const std::pair<Json, Json> profiles[] = {
        {profile, Json{{"id", "p1"}, {"name", "Ann"}, {"contact", "138"}, {"avatarUrl", "https://a/p.png"}}},
        {nullptr, Json{{"id", nullptr}, {"name", nullptr}, {"contact", nullptr}, {"avatarUrl", nullptr}}},
        {Json{{"mobile", ""}, {"email", "a@x"}},
         Json{{"id", nullptr}, {"name", nullptr}, {"contact", "a@x"}, {"avatarUrl", nullptr}}},
    };
    for (const auto& [payload, expected] : profiles) {
        stub().reply("GET /auth-api/v0/users/current", 200, envelope(payload).dump());
        stub().reply("GET /api/v0/users/get_user_summary", 200, envelope(summary).dump());
        auto status = sd::dsh_account_status();
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ((*status)["profile"], expected) << payload.dump();
    }

    // Wallets given as an object instead of a list are none.
    stub().reply("GET /api/v0/users/get_user_summary", 200,
                 envelope(Json{{"normal_wallets", {{"currency", "CNY"}, {"balance", "1"}}}}).dump());
    auto unlisted = sd::dsh_account_status();
    ASSERT_TRUE(unlisted) << unlisted.error();
    EXPECT_EQ((*unlisted)["wallets"], Json::array());

    // A login of another issuer is never sent anywhere.
    ASSERT_TRUE(clients::dsh::store_dsh_account_grant("tok-9", "https://elsewhere.example"));
    // Counted right before the call, so an equal count afterwards shows that the refusal came
    // before any request. The trailing slash accepted earlier is a mere spelling of the same
    // origin; this issuer is another host, and the whole status fails instead of carrying an error
    // field.
    const auto sent = stub().requests().size();
    auto refused = sd::dsh_account_status();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("issuer"), std::string::npos);
    EXPECT_EQ(stub().requests().size(), sent);
}

} // namespace
