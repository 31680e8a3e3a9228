// xAI: discovery on the issuer's own name (pinned to the stub on port 443), device sign-in,
// token refresh, the model list and the Grok Build credits (gRPC-web).
//
// identity xai <subject> <email>

#include <ctime>

#include "helpers/vendor_stub/vendor_stub.h"

namespace quvix::testing::vendor_stub {

namespace {

std::string xai_tokens(StubControl& control) {
    const auto who = control.identity("xai", {"xai-ada", "ada@x.example.test"});
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    const Json claims = {
        {"sub", who.at(0)}, {"email", who.size() > 1 ? who[1] : who[0]}, {"iat", now}, {"exp", now + 3600}};
    return Json{{"access_token", unsigned_jwt(claims)},
                {"refresh_token", "xai-refresh-" + std::to_string(control.next_serial())},
                {"id_token", unsigned_jwt(claims)},
                {"expires_in", 3600},
                {"token_type", "Bearer"}}
        .dump();
}

// One gRPC-web data frame whose message holds field 1 (fixed32): the credits used, in percent.
std::string credits_frame(float percent) {
    std::string message("\x0d", 1);
    message.append(reinterpret_cast<const char*>(&percent), 4);
    std::string frame(1, '\0');
    for (int shift : {24, 16, 8, 0}) frame += static_cast<char>((message.size() >> shift) & 0xff);
    return frame + message;
}

} // namespace

void add_xai_routes(SigninStub& stub, StubControl& control) {
    const std::string issuer = std::string("https://") + kXaiIssuerHost;
    stub.reply("GET /.well-known/openid-configuration", 200,
               Json{{"issuer", issuer + "/"},
                    {"token_endpoint", issuer + "/oauth2/token"},
                    {"device_authorization_endpoint", issuer + "/oauth2/device"}}
                   .dump());
    stub.on("POST /oauth2/device", [&control, issuer](const StubRequest&) {
        const int n = control.next_serial();
        const std::string code = "XAI-" + std::to_string(1000 + n);
        return StubReply{200, Json{{"device_code", "xai-device-" + std::to_string(n)},
                                   {"user_code", code},
                                   {"verification_uri", issuer + "/device"},
                                   {"verification_uri_complete", issuer + "/device?user_code=" + code},
                                   {"expires_in", control.lifetime("xai", 900)},
                                   {"interval", 5}}
                                  .dump()};
    });
    stub.on("POST /oauth2/token", [&control](const StubRequest& request) {
        const std::string grant = form_field(request.body, "grant_type");
        if (grant == "refresh_token") return StubReply{200, xai_tokens(control)};
        if (control.take_denial("xai")) return StubReply{400, R"({"error":"access_denied"})"};
        if (!control.take_approval("xai")) return StubReply{400, R"({"error":"authorization_pending"})"};
        return StubReply{200, xai_tokens(control)};
    });
    stub.reply("GET /v1/models", 200, R"({"data":[{"id":"grok-5","owned_by":"xai"},{"id":"grok-5-mini"}]})");
    stub.on("POST /grok_api_v2.GrokBuildBilling/GetGrokCreditsConfig", [](const StubRequest&) {
        return StubReply{200, credits_frame(37.5f), "application/grpc-web+proto"};
    });
}

} // namespace quvix::testing::vendor_stub
