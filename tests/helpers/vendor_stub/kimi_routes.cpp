// Kimi Code: the device sign-in, the account lookup, the models and the coding-plan quota. The
// stub plays both regions at once: the mainland on "localhost", the international one on
// "127.0.0.1" (same port), so a sign-in's requests show which region it went to.
//
// identity kimi <user id> <nickname>

#include <ctime>

#include "helpers/vendor_stub/vendor_stub.h"

namespace quvix::testing::vendor_stub {

namespace {

// The port is ignored, and any other host counts as the mainland.
bool kimi_global(const StubRequest& request) { return request.host.starts_with("127.0.0.1"); }

std::string kimi_tokens(StubControl& control, const StubRequest& request) {
    const int n = control.next_serial();
    const std::string region = kimi_global(request) ? "global" : "cn";
    return Json{{"access_token", "kimi-access-" + region + "-" + std::to_string(n)},
                {"refresh_token", "kimi-refresh-" + region + "-" + std::to_string(n)},
                {"expires_in", 3600},
                {"scope", "kimi-code"},
                {"token_type", "Bearer"}}
        .dump();
}

} // namespace

void add_kimi_routes(SigninStub& stub, StubControl& control) {
    stub.on("POST /api/oauth/device_authorization", [&control](const StubRequest& request) {
        const int n = control.next_serial();
        // Serial 7 gives "KIMI-1007".
        const std::string code = "KIMI-" + std::to_string(1000 + n);
        // Both addresses repeat the host of the request, so the sign-in page stays in the region
        // the client chose. The second one carries the user code, so it need not be typed.
        return StubReply{200,
                         Json{{"device_code", "kimi-device-" + std::to_string(n)},
                              {"user_code", code},
                              {"verification_uri", "https://" + request.host + "/kimi/device"},
                              {"verification_uri_complete", "https://" + request.host + "/kimi/device?code=" + code},
                              {"expires_in", control.lifetime("kimi", 600)},
                              {"interval", 1}}
                             .dump()};
    });
    stub.on("POST /api/oauth/token", [&control](const StubRequest& request) {
        // Answered before the denial and the approval are asked for, so a refresh uses up neither.
        // The refresh token itself is not checked.
        if (form_field(request.body, "grant_type") == "refresh_token")
            return StubReply{200, kimi_tokens(control, request)};
        // Unlike GitHub's token route, this one sends its errors, the pending state included, with
        // status 400.
        if (control.take_denial("kimi")) return StubReply{400, R"({"error":"access_denied"})"};
        if (!control.take_approval("kimi")) return StubReply{400, R"({"error":"authorization_pending"})"};
        return StubReply{200, kimi_tokens(control, request)};
    });
    // Answers without looking at a token. An identity of one word serves as both user id and
    // nickname.
    stub.on("GET /coding/v1/me", [&control](const StubRequest&) {
        const auto who = control.identity("kimi", {"kimi-user-1", "Moon"});
        return StubReply{200, Json{{"user_id", who.at(0)},
                                   {"nickname", who.size() > 1 ? who[1] : who[0]},
                                   {"user_level_name", "Allegretto"}}
                                  .dump()};
    });
    stub.reply("GET /coding/v1/models", 200,
               Json{{"data", Json::array({Json{{"id", "kimi-for-coding"},
                                               {"display_name", "Kimi for Coding"},
                                               {"limit", {{"context", 262144}}},
                                               {"reasoning", {{"type", "both"}}}}})}}
                   .dump());
    // The amounts are text, not numbers, so a client has to convert them: 60 of 100 left overall
    // and 90 of 100 in the one limit.
    stub.reply("GET /coding/v1/usages", 200,
               Json{{"usage", {{"limit", "100"}, {"remaining", "60"}}},
                    {"limits", Json::array({Json{{"detail", {{"limit", "100"}, {"remaining", "90"}}}}})}}
                   .dump());
}

} // namespace quvix::testing::vendor_stub
