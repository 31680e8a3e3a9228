// The Codex model list of a ChatGPT account: the tolerant reading of the back end's reply.

#include <gtest/gtest.h>

#include "clients/codex/signin/codex_oauth_manager.h"
#include "clients/codex/signin/model_list.h"
#include "support/temp_home.h"

namespace quvix::clients::codex::signin {
namespace {

std::string codex_models_text(const std::vector<FetchedModel>& models) {
    std::string out;
    for (const auto& m : models) out += m.id + "/" + m.owned_by.value_or("-") + " ";
    return out;
}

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
