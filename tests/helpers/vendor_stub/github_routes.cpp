// GitHub: the device flow, the REST user, the Copilot API token and usage, and the Copilot
// models, on the public host (this stub's own origin) and on the Enterprise host
// `ghe.example.test`, whose REST API lies under /api/v3 and whose Copilot API is
// `copilot-api.ghe.example.test` (both pinned to the stub on port 443).
//
// identity github <login> <numeric id>

#include <ctime>
#include <map>

#include "helpers/vendor_stub/vendor_stub.h"

namespace quvix::testing::vendor_stub {

namespace {

// The login and numeric id that one sign-in hands out, kept so that later requests with its token
// are answered for the same user.
struct GitHubUser {
    std::string login;
    std::int64_t id = 0;
};

// Which user each handed-out token belongs to.
class GitHubTokens {
  public:
    // Called by the token route once a sign-in is approved. The lock is needed because the API
    // routes look tokens up in the same map.
    void add(const std::string& token, GitHubUser user) {
        std::lock_guard lock(m_mutex);
        m_users[token] = std::move(user);
    }
    // Takes what follows the first space as the token, so "Bearer gho_7" and "token gho_7" both
    // look up "gho_7", and a value without a space is taken whole. A missing header and an unknown
    // token both give nullopt, which the routes turn into a 401. The user is returned as a copy,
    // so the caller holds no reference into the map after the lock is released.
    std::optional<GitHubUser> user(const StubRequest& request) const {
        auto it = request.headers.find("authorization");
        if (it == request.headers.end()) return std::nullopt;
        const std::string& value = it->second;
        const auto space = value.find(' ');
        const std::string token = space == std::string::npos ? value : value.substr(space + 1);
        std::lock_guard lock(m_mutex);
        auto found = m_users.find(token);
        if (found == m_users.end()) return std::nullopt;
        return found->second;
    }

  private:
    mutable std::mutex m_mutex;
    std::map<std::string, GitHubUser> m_users;
};

// Compares the start only, so "ghe.example.test:443" matches as well. The Copilot host starts
// differently and does not count as Enterprise here.
bool is_enterprise(const StubRequest& request) { return request.host.starts_with(kGheHost); }

} // namespace

void add_github_routes(SigninStub& stub, StubControl& control) {
    // Static, so it outlives this function and the handlers below can use it without capturing it.
    static GitHubTokens tokens;
    const std::string origin = stub.origin();

    stub.on("POST /login/device/code", [&control, origin](const StubRequest& request) {
        const int n = control.next_serial();
        // The sign-in page stays on the host the client asked.
        const std::string site = is_enterprise(request) ? std::string("https://") + kGheHost : origin;
        // The remainder keeps the part after "GH" at two digits: serial 7 gives "GH17-1007" and
        // serial 95 gives "GH15-1095".
        return StubReply{200, Json{{"device_code", "github-device-" + std::to_string(n)},
                                   {"user_code", "GH" + std::to_string(10 + n % 90) + "-" + std::to_string(1000 + n)},
                                   {"verification_uri", site + "/login/device"},
                                   {"expires_in", control.lifetime("github", 900)},
                                   {"interval", 5}}
                                  .dump()};
    });
    // The device code in the request is not looked at; the control alone decides. A denial is
    // asked for before an approval, and without either the client has to keep polling. The errors
    // come with status 200, so a client must read the body to notice them.
    stub.on("POST /login/oauth/access_token", [&control](const StubRequest& request) {
        if (control.take_denial("github")) return StubReply{200, R"({"error":"access_denied"})"};
        if (!control.take_approval("github")) return StubReply{200, R"({"error":"authorization_pending"})"};
        // An identity given with a login only gets the id 42; a second word has to be a number,
        // since std::stoll throws otherwise.
        const auto who = control.identity("github", {"octo", "42"});
        GitHubUser user{who.at(0), who.size() > 1 ? std::stoll(who[1]) : 42};
        const std::string token = (is_enterprise(request) ? "ghe_" : "gho_") + std::to_string(control.next_serial());
        // Without this entry the user, token and usage routes would answer 401 to the new token.
        tokens.add(token, user);
        return StubReply{200, Json{{"access_token", token}, {"token_type", "bearer"}, {"scope", "read:user"}}.dump()};
    });

    const auto user_reply = [](const StubRequest& request) {
        auto user = tokens.user(request);
        if (!user) return StubReply{401, R"({"message":"Bad credentials"})"};
        return StubReply{200, Json{{"login", user->login}, {"id", user->id}, {"avatar_url", nullptr}}.dump()};
    };
    // Each known GitHub token gets the same Copilot token, with an expiry in Unix seconds, half an
    // hour after the request.
    const auto token_reply = [](const StubRequest& request) {
        if (!tokens.user(request)) return StubReply{401, R"({"message":"Bad credentials"})"};
        const auto now = static_cast<std::int64_t>(std::time(nullptr));
        return StubReply{200, Json{{"token", "copilot-api-token"}, {"expires_at", now + 1800}}.dump()};
    };
    const auto usage_reply = [origin](const StubRequest& request) {
        if (!tokens.user(request)) return StubReply{401, R"({"message":"Bad credentials"})"};
        // Tells the client where the Copilot API lies: under "/copilot" on the public origin,
        // which leads to "GET /copilot/models", or at the root of the Enterprise Copilot host,
        // which leads to "GET /models".
        const std::string api =
            is_enterprise(request) ? std::string("https://") + kGheCopilotHost : origin + "/copilot";
        // The figures belong together: 120 of 300 left is 40.0 percent.
        return StubReply{200, Json{{"copilot_plan", "individual"},
                                   {"quota_reset_date", "2027-01-01"},
                                   {"quota_snapshots",
                                    {{"premium_interactions",
                                      {{"entitlement", 300},
                                       {"remaining", 120},
                                       {"percent_remaining", 40.0},
                                       {"unlimited", false},
                                       {"has_quota", true}}}}},
                                   {"endpoints", {{"api", api}}}}
                                  .dump()};
    };
    // Gives "GET /api/user" for the public host and "GET /api/v3/user" for Enterprise, with the
    // same handlers behind both.
    for (const std::string prefix : {"/api", "/api/v3"}) {
        stub.on("GET " + prefix + "/user", user_reply);
        stub.on("GET " + prefix + "/copilot_internal/v2/token", token_reply);
        stub.on("GET " + prefix + "/copilot_internal/user", usage_reply);
    }
    const std::string models = R"({"data":[{"id":"gpt-5.6-sol","name":"GPT-5.6 Sol","vendor":"OpenAI",)"
                               R"("model_picker_enabled":true},{"id":"claude-sonnet-9","name":"Claude Sonnet 9",)"
                               R"("vendor":"Anthropic","model_picker_enabled":true}]})";
    // Fixed replies under both Copilot bases; no token is checked for them.
    stub.reply("GET /copilot/models", 200, models);
    stub.reply("GET /models", 200, models);
}

} // namespace quvix::testing::vendor_stub
