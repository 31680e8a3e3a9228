// The address lookup the clients' reachability rules share: the first listed place holding a
// string decides.

#include "clients/shared/reachability.h"

#include <initializer_list>

#include <gtest/gtest.h>

namespace quvix::clients::shared {
namespace {

Result<std::string> reachability_lookup(const char* settings, std::initializer_list<const char*> pointers) {
    return reachability_first_string(Json::parse(settings), pointers);
}

TEST(ReachabilityFirstString, FirstStringPointerDecidesTrimmed) {
    EXPECT_EQ(reachability_lookup(R"({"env":{"N":5,"URL":"  https://api.example.com/v1//  "}})",
                                  {"/missing", "/env/N", "/env/URL"}),
              "https://api.example.com/v1//");
    EXPECT_EQ(reachability_lookup("{\"u\":\"\u3000https://a\u00a0\"}", {"/u"}), "https://a");
}

TEST(ReachabilityFirstString, MissingBaseUrlCases) {
    const Result<std::string> missing[] = {
        // A blank string stops the search; the good URL after it is never tried.
        reachability_lookup(R"({"env":{"A":"   ","B":"https://b"}})", {"/env/A", "/env/B"}),
        // Ideographic and no-break blanks are white space too.
        reachability_lookup("{\"env\":{\"A\":\"\u3000\u00a0\",\"B\":\"https://b\"}}", {"/env/A", "/env/B"}),
        reachability_lookup(R"({})", {"/env/ANTHROPIC_BASE_URL"}),
        reachability_lookup(R"({"env":{"ANTHROPIC_BASE_URL":42}})", {"/env/ANTHROPIC_BASE_URL"}),
        reachability_lookup(R"("text")", {"/env/ANTHROPIC_BASE_URL"}),
        reachability_lookup(R"({"env":{"x":"y"}})", {"not-a-pointer"}),
        reachability_lookup(R"({"env":{}})", {}),
    };
    for (const auto& r : missing) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), AppError::message("Missing base_url"));
    }
}

// The single-place lookup of the OpenClaw, Hermes, Copilot and OpenCode rules trims the same
// white space as the first-string lookup.
TEST(ReachabilityNonBlank, TrimsAnyWhiteSpaceAndRefusesBlanks) {
    const Json settings = Json::parse("{\"a\":\"\u3000https://a\u00a0\",\"b\":\" \u3000\",\"c\":7}");
    EXPECT_EQ(reachability_non_blank(settings, "/a"), std::optional<std::string>("https://a"));
    for (const char* pointer : {"/b", "/c", "/missing", "bad"})
        EXPECT_EQ(reachability_non_blank(settings, pointer), std::nullopt) << pointer;
}

} // namespace
} // namespace quvix::clients::shared
