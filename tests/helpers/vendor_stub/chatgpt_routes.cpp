// ChatGPT: the sign-in service of the Codex accounts (browser code exchange, device code,
// refresh) and the Codex back end's model list and usage windows.
//
// identity chatgpt <subject> <workspace> <email>

#include <ctime>

#include "helpers/vendor_stub/vendor_stub.h"

namespace quvix::testing::vendor_stub {

namespace {

// Builds one token answer for both grants. The identity is read again on each call, so a test can
// change the account between sign-in and refresh.
Json chatgpt_tokens(StubControl& control) {
    const auto who = control.identity("chatgpt", {"user-ada", "ws-ada", "ada@example.test"});
    const std::string subject = who.at(0);
    // Fields left out follow from the subject: with only "u1" given, the workspace is "ws-u1" and
    // the email starts with "u1". The subject itself is required, since at(0) throws on an empty
    // list.
    const std::string workspace = who.size() > 1 ? who[1] : "ws-" + subject;
    const std::string email = who.size() > 2 ? who[2] : subject + "@example.test";
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    const Json auth = {{"chatgpt_account_id", workspace}, {"chatgpt_user_id", subject}, {"chatgpt_plan_type", "plus"}};
    const Json id_claims = {
        {"sub", subject}, {"email", email}, {"iat", now}, {"exp", now + 3600}, {"https://api.openai.com/auth", auth}};
    // Times are in whole seconds, so two access tokens issued within one second would be identical
    // without this number. The refresh token carries the same one, which lets a test match the
    // pair.
    const int n = control.next_serial();
    const Json access_claims = {
        {"sub", subject}, {"iat", now}, {"exp", now + 3600}, {"jti", n}, {"https://api.openai.com/auth", auth}};
    return {{"access_token", unsigned_jwt(access_claims)},
            {"refresh_token", "chatgpt-refresh-" + std::to_string(n)},
            {"id_token", unsigned_jwt(id_claims)},
            {"expires_in", 3600},
            {"token_type", "Bearer"}};
}

} // namespace

// The handlers keep a reference to control, so it must outlive the stub.
void add_chatgpt_routes(SigninStub& stub, StubControl& control) {
    stub.on("POST /oauth/token", [&control](const StubRequest& request) {
        const std::string grant = form_field(request.body, "grant_type");
        // Checked before the grant type is judged, so a missing code gives invalid_request. The
        // refresh grant is answered without looking at the refresh token.
        if (grant == "authorization_code" && form_field(request.body, "code").empty())
            return StubReply{400, R"({"error":"invalid_request"})"};
        if (grant != "authorization_code" && grant != "refresh_token")
            return StubReply{400, R"({"error":"unsupported_grant_type"})"};
        return StubReply{200, chatgpt_tokens(control).dump()};
    });
    stub.on("POST /api/accounts/deviceauth/usercode", [&control](const StubRequest&) {
        // One serial feeds both codes: 7 gives "chatgpt-device-7" and "CGPT-1007".
        const int n = control.next_serial();
        return StubReply{200, Json{{"device_auth_id", "chatgpt-device-" + std::to_string(n)},
                                   {"user_code", "CGPT-" + std::to_string(1000 + n)},
                                   {"interval", "5"},
                                   {"expires_in", control.lifetime("chatgpt", 900)}}
                                  .dump()};
    });
    stub.on("POST /api/accounts/deviceauth/token", [&control](const StubRequest&) {
        // Denial is asked first, so it wins if a test has set both. With neither set, the poll
        // gets 403 and the client is expected to ask again.
        if (control.take_denial("chatgpt")) return StubReply{410, R"({"error":"expired_token"})"};
        if (!control.take_approval("chatgpt")) return StubReply{403, R"({"error":"authorization_pending"})"};
        const int n = control.next_serial();
        // This is a code, not a token: the client still has to exchange it at /oauth/token, which
        // accepts any code that is not empty.
        return StubReply{200, Json{{"authorization_code", "chatgpt-device-code-" + std::to_string(n)},
                                   {"code_verifier", std::string(64, 'v')},
                                   {"code_challenge", "stub"}}
                                  .dump()};
    });
    stub.on("GET /backend-api/wham/usage", [](const StubRequest&) {
        // Worked out per request, so the windows never look expired: the 5-hour one resets in 2
        // hours, the 7-day one a day later, in 26 hours.
        const auto reset = static_cast<std::int64_t>(std::time(nullptr)) + 2 * 3600;
        return StubReply{
            200,
            Json{{"plan_type", "plus"},
                 {"rate_limit",
                  {{"primary_window", {{"used_percent", 25}, {"limit_window_seconds", 18000}, {"reset_at", reset}}},
                   {"secondary_window",
                    {{"used_percent", 40}, {"limit_window_seconds", 604800}, {"reset_at", reset + 86400}}}}}}
                .dump()};
    });
    // This reply and the next are fixed and do not depend on the signed-in account.
    stub.reply("GET /backend-api/wham/rate-limit-reset-credits", 200, R"({"credits":[]})");
    stub.reply("GET /backend-api/codex/models", 200,
               R"({"models":[{"slug":"gpt-5.6-sol","display_name":"GPT-5.6 Sol"},)"
               R"({"slug":"gpt-5.6-sol-mini","display_name":"GPT-5.6 Sol mini"}]})");
}

} // namespace quvix::testing::vendor_stub
