// The DeepSeek platform for DeepSeek Harness: opening an authorization (its page carries the
// state and the loopback address, so the test can play the browser coming back), the code
// exchange, the profile and wallets of the signed-in token, withdrawal and sign-out.
//
// identity dsh <name> <email>

#include <cctype>

#include "helpers/vendor_stub/vendor_stub.h"

namespace quvix::testing::vendor_stub {

namespace {

// Wraps a payload the way the client unpacks it, under data.biz_data with code 0. A null payload
// still gives the full wrapper, as the cancel and logout replies use it.
Json dsh_envelope(const Json& biz) { return Json{{"code", 0}, {"data", {{"biz_data", biz}}}}; }

std::string dsh_query_escape(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a negative char would be undefined for isalnum and would index
    // hex out of range. ':' is 0x3A and becomes "%3A"; a two-byte UTF-8 letter becomes two such
    // groups.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The token the request carries, when the stub issued it.
bool dsh_signed_in(const StubRequest& request) {
    // Only the prefix is compared and no list of issued tokens is kept, so a token keeps working
    // after the logout route has answered.
    auto it = request.headers.find("x-dsh-auth-token");
    return it != request.headers.end() && it->second.starts_with("dsh-token-");
}

// The HTTP status is 200 here as well, so a client has to read the code in the body to notice the
// refusal.
StubReply dsh_refused() { return StubReply{200, R"({"code":40003,"msg":"token invalid"})"}; }

} // namespace

void add_dsh_routes(SigninStub& stub, StubControl& control) {
    // Copied into the handlers by value, while control is held by reference and must outlive the
    // stub.
    const std::string origin = stub.origin();
    stub.on("POST /auth-api/v0/dsh/auth_init", [&control, origin](const StubRequest& request) {
        // With exceptions turned off, broken JSON yields a discarded value that is not an object,
        // so state and redirect become empty and the reply is still 200.
        const Json body = Json::parse(request.body, nullptr, false);
        const std::string state = body.is_object() ? body.value("state", "") : "";
        const std::string redirect = body.is_object() ? body.value("redirect_uri", "") : "";
        return StubReply{
            200, dsh_envelope(Json{{"authorize_url", origin + "/dsh/authorize?state=" + dsh_query_escape(state) +
                                                         "&redirect_uri=" + dsh_query_escape(redirect)},
                                   {"authorize_id", "dsh-az-" + std::to_string(control.next_serial())},
                                   {"expires_in", control.lifetime("dsh", 600)}})
                     .dump()};
    });
    // The request is not looked at, so any code is accepted, and each exchange issues a new token.
    stub.on("POST /auth-api/v0/dsh/auth_exchange", [&control, origin](const StubRequest&) {
        return StubReply{200, dsh_envelope(Json{{"token", "dsh-token-" + std::to_string(control.next_serial())},
                                                {"authorized_url", origin + "/dsh/authorized"}})
                                  .dump()};
    });
    stub.reply("POST /auth-api/v0/dsh/auth_cancel", 200, dsh_envelope(nullptr).dump());
    stub.reply("POST /auth-api/v0/users/logout", 200, dsh_envelope(nullptr).dump());
    stub.on("GET /auth-api/v0/users/current", [&control](const StubRequest& request) {
        if (!dsh_signed_in(request)) return dsh_refused();
        const auto who = control.identity("dsh", {"Whale", "whale@deepseek.example.test"});
        // With only a name configured, that name also fills the email field; the id stays the same
        // for any identity.
        return StubReply{200, dsh_envelope(Json{{"id", "dsh-user-1"},
                                                {"email", who.size() > 1 ? who[1] : who[0]},
                                                {"id_profile", {{"name", who.at(0)}}}})
                                  .dump()};
    });
    stub.on("GET /api/v0/users/get_user_summary", [](const StubRequest& request) {
        if (!dsh_signed_in(request)) return dsh_refused();
        // Balances are strings, as decimal amounts. CNY appears in both lists, 42.50 and 5.00, so
        // a client that adds them shows 47.50, and the USD entry covers a wallet with nothing in
        // it.
        return StubReply{
            200, dsh_envelope(Json{{"normal_wallets", Json::array({Json{{"currency", "CNY"}, {"balance", "42.50"}}})},
                                   {"bonus_wallets", Json::array({Json{{"currency", "CNY"}, {"balance", "5.00"}},
                                                                  Json{{"currency", "USD"}, {"balance", "0"}}})}})
                     .dump()};
    });
}

} // namespace quvix::testing::vendor_stub
