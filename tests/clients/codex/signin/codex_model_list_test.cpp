// The Codex model list of a ChatGPT account: the tolerant reading of the back end's reply.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <httplib.h>

#include "clients/codex/signin/chatgpt_auth_stub.h"
#include "clients/codex/signin/codex_oauth_manager.h"
#include "clients/codex/signin/model_list.h"
#include "clients/shared/vendor_http.h"
#include "network/loopback_servers.h"
#include "support/temp_home.h"

namespace quvix::clients::codex::signin {
namespace {

std::string codex_models_text(const std::vector<FetchedModel>& models) {
    std::string out;
    for (const auto& m : models) out += m.id + "/" + m.owned_by.value_or("-") + " ";
    return out;
}

// One signed-in ChatGPT account "a" (workspace "ws-a") whose back end is `backend`.
struct SignedInAgainst {
    SignedInAgainst(test::TempHome& home, const testing::StubServer& backend) : scoped(origins_of(backend)) {
        test::write_text(
            home.data_dir() / "codex_oauth_auth.json",
            render_codex_oauth_store({{"a", CodexAccountData{"a", "ws-a", std::nullopt, "rt", 10,
                                                             test::make_codex_id_token("user-a", "ws-a"), 1}}},
                                     std::nullopt));
        manager = CodexOAuthManager::create(home.data_dir());
    }
    static clients::shared::UsageVendorOrigins origins_of(const testing::StubServer& backend) {
        clients::shared::UsageVendorOrigins origins;
        origins.chatgpt_backend = backend.url("");
        return origins;
    }
    const clients::shared::ScopedUsageVendorOrigins scoped;
    std::shared_ptr<CodexOAuthManager> manager;
};

TEST(CodexModelList, ReadsEveryShapeSortsAndKeepsTheFirstOfEachId) {
    struct Case {
        const char* reply;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {R"({"data":[{"slug":" b ","owned_by":"openai"},"a",{"id":"  "},7]})", "a/Codex b/openai "},
        {R"({"items":[{"model":"m","vendor":"v"}],"models":{"k":{"name":"m","owner":"late"},"x":null}})",
         "m/v x/Codex "},
        {R"(["z","y",{"name":"y","category":"c"}])", "y/Codex z/Codex "},
        {R"({"models":{"b-model":{},"a-model":{"x":1}}})", "a-model/Codex b-model/Codex "},
        {R"(["x","x"," "])", "x/Codex "},
        {R"([{"id":" ","name":"n1"},{"slug":5,"id":"m2"}])", "m2/Codex n1/Codex "},
        {R"({"data":[{"id":" m1 ","provider":" acme "}]})", "m1/acme "},
        {R"({"data":[{"id":"m","owned_by":"acme"}],"models":{"m":{}}})", "m/acme "},
        {R"({"models":{"z":{"id":"m","owned_by":"first"},"a":{"id":"m","owned_by":"second"}}})", "m/first "},
        {R"({"data":{"id":"m"}})", ""},
        {R"({"data":"not a list"})", ""},
        {R"(42)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(codex_models_text(parse_codex_model_list(Json::parse(c.reply))), c.expected);
    }
}

TEST(CodexModelList, WithoutAnyAccountNothingIsAsked) {
    test::TempHome home;
    auto manager = CodexOAuthManager::create(home.data_dir());
    for (const std::optional<std::string>& id : {std::optional<std::string>(), std::optional<std::string>("  ")})
        EXPECT_EQ(manager->api().models(id).error(), "No ChatGPT account available");
}

// The back end refuses: its status with the reason phrase, and the body cut to 512 characters.
TEST(CodexModelList, ARefusalNamesTheStatusAndTheStartOfTheBody) {
    test::TempHome home;
    test::ChatGptAuthStub auth;
    std::mutex mutex;
    std::vector<httplib::Request> seen;
    testing::StubServer backend([&](httplib::Server& s) {
        s.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex);
                seen.push_back(req);
            }
            res.status = 401;
            res.set_content(std::string(2000, 'e'), "text/plain");
        });
    });
    const SignedInAgainst signed_in(home, backend);
    auto& manager = signed_in.manager;
    auth.reply_token({200, test::codex_token_reply("access-1", "", "")});
    auto models = manager->api().models(std::string(" a "));
    ASSERT_FALSE(models);
    EXPECT_EQ(models.error(), "HTTP 401 Unauthorized: " + std::string(512, 'e') + "...");
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/backend-api/codex/models");
    EXPECT_EQ(seen[0].get_param_value("client_version"), "0.159.0");
    EXPECT_EQ(seen[0].get_header_value("Authorization"), "Bearer access-1");
    EXPECT_EQ(seen[0].get_header_value("originator"), "codex_cli_rs");
    EXPECT_EQ(seen[0].get_header_value("version"), "0.159.0");
    EXPECT_EQ(seen[0].get_header_value("chatgpt-account-id"), "ws-a");
}

// A reply whose body breaks off: a refusal is told with an empty body, a success as a reply
// that cannot be read; only a request that got no head at all "failed".
TEST(CodexModelList, ABodyThatBreaksOffIsAnUnreadableReplyNotAFailedRequest) {
    test::TempHome home;
    test::ChatGptAuthStub auth;
    std::atomic<int> status{502};
    testing::StubServer backend([&](httplib::Server& s) {
        s.Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
            res.status = status.load();
            res.set_content_provider(100, "application/json",
                                     [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset == 0) sink.write("{\"data\"", 7);
                                         return offset == 0;
                                     });
        });
    });
    const SignedInAgainst signed_in(home, backend);
    auto& manager = signed_in.manager;
    auth.reply_token({200, test::codex_token_reply("access-1", "", "")});
    auto refused = manager->api().models(std::string("a"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "HTTP 502 Bad Gateway: ");
    status = 200;
    auto unreadable = manager->api().models(std::string("a"));
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().starts_with("Failed to parse response: ")) << unreadable.error();
}

TEST(CodexModelList, ErrorBodiesAreCutAt512Characters) {
    EXPECT_EQ(truncate_error_body(std::string(512, 'x')), std::string(512, 'x'));
    std::string chinese;
    for (int i = 0; i < 513; ++i) chinese += "字";
    const std::string cut = truncate_error_body(chinese);
    EXPECT_TRUE(cut.ends_with("..."));
    EXPECT_EQ(cut.size(), 512 * 3 + 3);
}

} // namespace
} // namespace quvix::clients::codex::signin
