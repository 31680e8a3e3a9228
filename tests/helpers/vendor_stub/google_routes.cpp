// Google for Antigravity: the token endpoint (authorization code and refresh, the refresh
// token rotated each time), userinfo, and Cloud Code's loadCodeAssist and quota summary,
// all under paths of the stub's origin ("/google/…", "/cloudcode/v1internal:…").
//
// identity google <sub> <email> <name>
// deny google                       the next refresh answers invalid_grant
// next google token <shape>         no_refresh, no_id_token, no_access_token, id_without_sub,
//                                   not_json, huge, server_error, invalid_grant
// next google assist <shape>        unauthorized, server_error, ineligible, ultra
// next google quota <shape>         unauthorized, forbidden, no_windows, not_json, huge, odd_types

#include <ctime>

#include "helpers/vendor_stub/vendor_stub.h"

namespace quvix::testing::vendor_stub {

namespace {

// Feeds both the id token and the userinfo reply, so the two name the same user as long as the
// identity is not changed in between. The subject is required, while the email and the name are
// left out when the identity has fewer words.
Json google_claims(StubControl& control) {
    const auto who = control.identity("google", {"g-ada", "ada@gmail.example.test", "Ada"});
    Json claims{{"sub", who.at(0)}, {"iat", static_cast<std::int64_t>(std::time(nullptr))}};
    if (who.size() > 1) claims["email"] = who[1];
    if (who.size() > 2) claims["name"] = who[2];
    return claims;
}

// Builds a complete reply first and then bends it to the shape ordered for this request. Both
// tokens carry the same serial, so serial 7 gives "g-at-7" and "g-rt-7", and a refresh gets a new
// pair too.
StubReply google_tokens(StubControl& control) {
    const int n = control.next_serial();
    Json reply{{"access_token", "g-at-" + std::to_string(n)},
               {"expires_in", 3599},
               {"token_type", "Bearer"},
               {"refresh_token", "g-rt-" + std::to_string(n)},
               {"id_token", unsigned_jwt(google_claims(control))}};
    // Reached only after the route has accepted the request, so a rejected one does not use up the
    // shape. Shapes that alter a member fall through to the common return, those that replace the
    // whole answer return at once, and an unknown word leaves the reply as it is.
    if (auto shape = control.take_next("google", "token")) {
        if (*shape == "no_refresh") reply.erase("refresh_token");
        if (*shape == "no_id_token") reply.erase("id_token");
        if (*shape == "no_access_token") reply.erase("access_token");
        if (*shape == "id_without_sub") reply["id_token"] = unsigned_jwt(Json{{"email", "nosub@example.test"}});
        if (*shape == "not_json") return StubReply{200, "<html>oops</html>", "text/html"};
        // The body grows past 70,000 bytes but stays valid JSON, so only its size is unusual.
        if (*shape == "huge") reply["padding"] = std::string(70000, 'x');
        if (*shape == "server_error") return StubReply{500, R"({"error":"backend_error"})"};
        if (*shape == "invalid_grant") return StubReply{400, R"({"error":"invalid_grant"})"};
    }
    return StubReply{200, reply.dump()};
}

// Only the form of the token is tested, as issued tokens are not remembered. An access token from
// before a refresh therefore still passes.
bool google_bearer(const StubRequest& request) {
    auto it = request.headers.find("authorization");
    return it != request.headers.end() && it->second.starts_with("Bearer g-at-");
}

} // namespace

void add_google_routes(SigninStub& stub, StubControl& control) {
    stub.on("POST /google/token", [&control](const StubRequest& request) {
        const std::string grant = form_field(request.body, "grant_type");
        // Checked before the grant type, so a request without client data gets 401 whatever it
        // asks for. The values themselves are not compared.
        if (form_field(request.body, "client_id").empty() || form_field(request.body, "client_secret").empty())
            return StubReply{401, R"({"error":"invalid_client"})"};
        if (grant == "refresh_token") {
            // Asked for in the refresh branch only, so a code exchange does not spend a denial
            // meant for the next refresh.
            if (control.take_denial("google")) return StubReply{400, R"({"error":"invalid_grant"})"};
            // An earlier refresh token is still accepted after a rotation, because only its prefix
            // counts.
            if (!form_field(request.body, "refresh_token").starts_with("g-rt-"))
                return StubReply{400, R"({"error":"invalid_grant"})"};
            return google_tokens(control);
        }
        if (grant != "authorization_code" || form_field(request.body, "code").empty() ||
            form_field(request.body, "code_verifier").size() != 43 ||
            !form_field(request.body, "redirect_uri").starts_with("http://127.0.0.1:"))
            return StubReply{400, R"({"error":"invalid_request"})"};
        return google_tokens(control);
    });
    stub.on("GET /google/v1/userinfo", [&control](const StubRequest& request) {
        if (!google_bearer(request)) return StubReply{401, R"({"error":"invalid_token"})"};
        return StubReply{200, google_claims(control).dump()};
    });
    stub.on("POST /cloudcode/v1internal:loadCodeAssist", [&control](const StubRequest& request) {
        if (!google_bearer(request)) return StubReply{401, R"({"error":{"message":"no"}})"};
        // Taken after the bearer check, so a 401 for a bad token leaves the shape for the next
        // request. With no shape waiting, the comparisons below are all false and the ordinary
        // answer is sent.
        const auto shape = control.take_next("google", "assist");
        if (shape == "unauthorized") return StubReply{401, R"({"error":{"message":"expired"}})"};
        if (shape == "server_error") return StubReply{500, R"({"error":{"message":"backend"}})"};
        // The spaces around the reason are part of the data, as are those in " proj-1 " below; a
        // client that does not trim will show them.
        if (shape == "ineligible")
            return StubReply{200, R"({"currentTier":null,"ineligibleTiers":[{"tierId":"free-tier",)"
                                  R"("reasonMessage":"  Not available in your country  "}]})"};
        // Here the project is an object with a "projectId", while the ordinary answer gives it as
        // plain text, so a client has to read both forms.
        if (shape == "ultra")
            return StubReply{200, R"({"cloudaicompanionProject":{"projectId":"proj-u"},)"
                                  R"("paidTier":{"id":"g1-ultra-tier","name":"Google AI Ultra"}})"};
        return StubReply{200, R"({"cloudaicompanionProject":" proj-1 ","currentTier":{"id":"standard-tier",)"
                              R"("name":"Standard"},"allowedTiers":[{"id":"free-tier"}]})"};
    });
    stub.on("POST /cloudcode/v1internal:retrieveUserQuotaSummary", [&control](const StubRequest& request) {
        if (!google_bearer(request)) return StubReply{401, R"({"error":{"message":"no"}})"};
        const auto shape = control.take_next("google", "quota");
        if (shape == "unauthorized") return StubReply{401, R"({"error":{"message":"expired"}})"};
        if (shape == "forbidden") return StubReply{403, R"({"error":{"message":"Permission denied"}})"};
        // A successful answer whose one bucket has neither a familiar id nor a fraction.
        if (shape == "no_windows") return StubReply{200, R"({"groups":[{"buckets":[{"bucketId":"unknown"}]}]})"};
        if (shape == "not_json") return StubReply{200, "groups: none", "text/plain"};
        // The text after the padding closes the string and the object, so the body is valid JSON
        // of more than 300,000 bytes.
        if (shape == "huge") return StubReply{200, R"({"groups":[],"pad":")" + std::string(300000, 'x') + "\"}"};
        // The bucket id is one the ordinary answer uses, but the fraction is text instead of a
        // number.
        if (shape == "odd_types")
            return StubReply{200, R"({"groups":[{"buckets":[{"bucketId":"gemini-5h","remainingFraction":"half"}]}]})"};
        // Fractions say what is left: 0.4 means 60 percent of the week is used, and 0.75 means 25
        // percent of the five hours.
        return StubReply{200, R"({"groups":[{"buckets":[{"bucketId":"gemini-weekly","remainingFraction":0.4,)"
                              R"("resetTime":"2030-01-08T00:00:00Z"},{"bucketId":"gemini-5h","remainingFraction":0.75,)"
                              R"("resetTime":"2030-01-01T05:00:00Z"}]}]})"};
    });
}

} // namespace quvix::testing::vendor_stub
