// The Quvix console: sign-in, sessions and console keys answered by the console state the
// C++ tests' in-process fake uses too, plus a small catalogue (two groups with pricing and
// models, the status page, today's statistics, a batch-image key and its job's archive) for the account
// "ada@example.com" with the password "correct horse". Routes are matched exactly, so each key's own routes are added
// when the key appears.

#include <memory>
#include <mutex>
#include <set>

#include "helpers/vendor_stub/quvix_console_state.h"
#include "helpers/vendor_stub/vendor_stub.h"

namespace quvix::testing::vendor_stub {

namespace {

// The console's groups, as "/api/user/self/groups" names them, with their pricing and models.
const char* const kQuvixGroups =
    R"({"success":true,"data":{"claude-vip":{"ratio":1.5,"desc":"Claude 专线"},"gpt-plus":{"ratio":2,"desc":"OpenAI 专线"}}})";
const char* const kQuvixPricing = R"({"success":true,"data":[
  {"model_name":"claude-sonnet-4-5","enable_groups":["claude-vip"]},
  {"model_name":"claude-opus-4-1","enable_groups":["claude-vip"]},
  {"model_name":"gpt-5","enable_groups":["gpt-plus"]}],
  "group_ratio":{"claude-vip":1.5,"gpt-plus":2}})";
const char* const kQuvixModels = R"({"success":true,"data":["claude-sonnet-4-5","claude-opus-4-1","gpt-5"]})";
const char* const kQuvixStatus = R"({"success":true,"data":{"quota_per_unit":500000}})";
// Today's statistics as rows: 1,000,000 quota units (¥2.0000), 12,345 tokens, 7 requests.
const char* const kQuvixToday = R"({"success":true,"data":[
  {"model_name":"claude-sonnet-4-5","quota":600000,"token_used":10000,"count":5},
  {"model_name":"gpt-5","quota":"400000","token_used":"2345","count":2}]})";

// The batch-image key (id 42, beyond the serials of the keys made here) the page's image
// checks use, and the archive of its job "b1".
const char* const kQuvixBatchKey = R"({"success":true,"data":{"id":42,"status":1,"key":"sk-batch0123456789abcdef",)"
                                   R"("group":{"platform":"gemini","allow_batch_image_generation":true}}})";
const char* const kQuvixBatchArchive = "PK\x03\x04"
                                       "dogs and puppies";

struct QuvixStub {
    QuvixConsoleState state;
    std::mutex mutex;
    std::set<std::string> routed; // key ids whose routes are in place
};

void route_to_state(SigninStub& stub, const std::shared_ptr<QuvixStub>& q, const std::string& route) {
    stub.on(route, [q](const StubRequest& request) { return q->state.handle(request); });
}

// Adds the routes of keys made since the last call (a key's detail, value and deletion).
void route_new_keys(SigninStub& stub, const std::shared_ptr<QuvixStub>& q) {
    std::lock_guard lock(q->mutex);
    for (const auto& key : q->state.keys()) {
        if (!q->routed.insert(key.id).second) continue;
        for (const std::string& route :
             {"GET /api/token/" + key.id, "POST /api/token/" + key.id + "/key", "DELETE /api/token/" + key.id})
            route_to_state(stub, q, route);
    }
}

// A catalogue reply for a signed-in request, the console's 401 otherwise.
void catalogue(SigninStub& stub, const std::shared_ptr<QuvixStub>& q, const std::string& route, const char* body) {
    stub.on(route, [q, body](const StubRequest& request) {
        if (!q->state.account_of(request)) return StubReply{401, R"({"success":false,"message":"unauthorized"})"};
        return StubReply{200, body};
    });
}

} // namespace

void add_quvix_routes(SigninStub& stub, StubControl&) {
    // Shared by every route handler of the console, which the stub keeps for the program's life.
    auto q = std::make_shared<QuvixStub>();
    q->state.add_account("ada@example.com", "correct horse");
    q->state.add_key("ada-laptop", "claude-vip");
    for (const char* route : {"POST /api/user/login", "POST /api/user/auth/refresh", "POST /api/user/auth/logout",
                              "GET /api/reset_password", "GET /api/user/self", "GET /api/token/", "PUT /api/token/"})
        route_to_state(stub, q, route);
    stub.on("POST /api/token/", [&stub, q](const StubRequest& request) {
        StubReply reply = q->state.handle(request);
        route_new_keys(stub, q);
        return reply;
    });
    route_new_keys(stub, q);
    catalogue(stub, q, "GET /api/user/self/groups", kQuvixGroups);
    catalogue(stub, q, "GET /api/pricing", kQuvixPricing);
    catalogue(stub, q, "GET /api/user/models", kQuvixModels);
    catalogue(stub, q, "GET /api/data/self", kQuvixToday);
    stub.reply("GET /api/status", 200, kQuvixStatus);
    catalogue(stub, q, "GET /api/token/42", kQuvixBatchKey);
    stub.on("GET /v1/images/batches/b1/download", [](const StubRequest&) {
        return StubReply{200, kQuvixBatchArchive, "application/zip"};
    });
}

} // namespace quvix::testing::vendor_stub
