// The usage-query settings a provider carries: which keys are needed, which are written back,
// and what a damaged value is told as.

#include <gtest/gtest.h>

#include "records/usage_script.h"

namespace quvix::core::codec {
namespace {

std::string read_error(const Json& value) {
    auto read = usage_script_codec().read(value);
    return read ? "ok" : read.error().message;
}

TEST(UsageScriptRecord, TheThreeNeededKeysAloneRoundTrip) {
    const Json minimal = Json::parse(R"({"enabled":true,"language":"javascript","code":"return 1"})");
    auto read = usage_script_codec().read(minimal);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, (UsageScript{true, "javascript", "return 1"}));
    EXPECT_EQ(usage_script_codec().write(*read).dump(), minimal.dump());

    // Every key set is written back in its own order.
    const Json full = Json::parse(
        R"({"enabled":false,"language":"js","code":"c","timeout":10,"apiKey":"k","baseUrl":"u","accessToken":"t",)"
        R"("userId":"i","templateType":"token_plan","autoQueryInterval":5,"codingPlanProvider":"p",)"
        R"("accessKeyId":"a","secretAccessKey":"s","teamOrganizationId":"o","teamProjectId":"j"})");
    auto all = usage_script_codec().read(full);
    ASSERT_TRUE(all) << all.error().message;
    EXPECT_EQ(usage_script_codec().write(*all).dump(), full.dump());
}

TEST(UsageScriptRecord, BadValuesAreRefusedWithTheirCause) {
    const struct {
        const char* input;
        const char* error;
    } cases[] = {
        {R"({"language":"js","code":"c","timeout":1,"apiKey":"k","baseUrl":"u","accessToken":"t","userId":"i",)"
         R"("templateType":"x","autoQueryInterval":1,"codingPlanProvider":"p","accessKeyId":"a",)"
         R"("secretAccessKey":"s","teamOrganizationId":"o","teamProjectId":"j"})",
         "missing field `enabled`"},
        {R"({"enabled":true,"code":"c"})", "missing field `language`"},
        {R"({"enabled":true,"language":"js"})", "missing field `code`"},
        {R"({"enabled":true,"language":"js","code":"c","timeout":-5})", "invalid value: integer `-5`, expected u64"},
        {R"({"enabled":true,"language":"js","code":"c","autoQueryInterval":1.5})",
         "invalid type: floating point `1.5`, expected u64"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error(Json::parse(c.input)), c.error) << c.input;

    auto nulled =
        usage_script_codec().read(Json::parse(R"({"enabled":true,"language":"js","code":"c","timeout":null})"));
    ASSERT_TRUE(nulled);
    EXPECT_EQ(nulled->timeout, std::nullopt);

    auto twice = read_record_from_text(R"({"enabled":true,"language":"js","code":"c","apiKey":"a","apiKey":"b"})",
                                       usage_script_codec());
    ASSERT_FALSE(twice);
    EXPECT_TRUE(twice.error().text().starts_with("duplicate field `apiKey`")) << twice.error().text();
}

// Inside the legacy configuration file the record may be a sequence of its fifteen values.
TEST(UsageScriptRecord, TheLegacySequenceFormHasFifteenElements) {
    ScopedReadMode content(ReadMode::Content);
    Json sequence = Json::array({true, "js", "c"});
    for (int i = 0; i < 12; ++i) sequence.push_back(nullptr);
    auto read = usage_script_codec().read(sequence);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->code, "c");
    sequence.push_back(nullptr);
    EXPECT_EQ(read_error(sequence), "invalid length 16, expected 15 elements in sequence");
}

} // namespace
} // namespace quvix::core::codec
