#include "services/provider_endpoint.h"

#include <gtest/gtest.h>

namespace quvix::services {
namespace {

constexpr std::string_view kClaude[] = {"/env/ANTHROPIC_BASE_URL"};

TEST(ProviderEndpoint, FirstStringPointerDecidesTrimmed) {
    Json cfg = Json::parse(R"({"env":{"N":5,"URL":"  https://api.example.com/v1//  "}})");
    constexpr std::string_view ptrs[] = {"/missing", "/env/N", "/env/URL"};
    auto r = base_url_from_pointers(cfg, ptrs);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "https://api.example.com/v1//");
}

TEST(ProviderEndpoint, MissingBaseUrlCases) {
    struct Case {
        const char* settings;
        std::vector<std::string_view> pointers;
    };
    const Case cases[] = {
        // A blank string stops the search; the good URL after it is never tried.
        {R"({"env":{"A":"   ","B":"https://b"}})", {"/env/A", "/env/B"}},
        {R"({})", {kClaude[0]}},
        {R"({"env":{"ANTHROPIC_BASE_URL":42}})", {kClaude[0]}},
        {R"("text")", {kClaude[0]}},
        {R"({"env":{"x":"y"}})", {"not-a-pointer"}},
        {R"({"env":{}})", {}},
    };
    for (const auto& c : cases) {
        auto r = base_url_from_pointers(Json::parse(c.settings), c.pointers);
        ASSERT_FALSE(r.has_value()) << c.settings;
        EXPECT_EQ(r.error(), AppError::message("Missing base_url"));
    }
}

} // namespace
} // namespace quvix::services
