// The serialised forms of a prompt and of Pi's prompt-file kind and state: what the page sends
// with `upsert_prompt` and the Pi commands, and what it receives back.

#include "records/prompt.h"

#include <gtest/gtest.h>

#include "records/pi_prompt_file.h"

namespace quvix {
namespace {

std::string read_outcome(const char* text) {
    auto parsed = parse_json(text);
    EXPECT_TRUE(parsed) << text;
    auto read = core::codec::read_prompt(*parsed);
    return read ? core::codec::write_prompt(*read).dump() : "error: " + read.error().message;
}

TEST(PromptForm, ReadsAndWritesByItsOwnRules) {
    struct Case {
        const char* text;
        std::string expected; // the record written back, or "error: " and a part of the message
    };
    const Case cases[] = {
        // Only the three required keys: disabled, the optional keys left out when written.
        {R"({"id":"p","name":"P","content":""})", R"({"id":"p","name":"P","content":"","enabled":false})"},
        {R"({"content":"c","createdAt":null,"description":null,"enabled":true,"name":"N","id":"i","updatedAt":-5,"x":1})",
         R"({"id":"i","name":"N","content":"c","enabled":true,"updatedAt":-5})"},
        {R"({"id":"i","name":"N","content":"c","description":"d","createdAt":9223372036854775807})",
         R"({"id":"i","name":"N","content":"c","description":"d","enabled":false,"createdAt":9223372036854775807})"},
        // The array form holds all seven values in key order.
        {R"(["i","N","c",null,true,1,2])",
         R"({"id":"i","name":"N","content":"c","enabled":true,"createdAt":1,"updatedAt":2})"},
        {R"(["i","N","c",null,true,1])", "error: "},
        {R"({"name":"N"})", "error: missing field `id`"},
        {R"({"id":"i","content":"c"})", "error: missing field `name`"},
        {R"({"id":"i","name":"N"})", "error: missing field `content`"},
        {R"({"id":"i","name":"N","content":"c","createdAt":1.5})", "error: invalid type"},
        {R"({"id":"i","name":"N","content":"c","updatedAt":9223372036854775808})", "error: invalid value"},
        {R"({"id":"i","name":"N","content":"c","enabled":null})", "error: invalid type"},
        {R"({"id":1,"name":"N","content":"c"})", "error: invalid type"},
        {R"("prompt")", "error: invalid type"},
    };
    for (const Case& c : cases) {
        const std::string got = read_outcome(c.text);
        if (c.expected.rfind("error: ", 0) == 0) {
            EXPECT_EQ(got.rfind(c.expected, 0), 0u) << c.text << " -> " << got;
        } else
            EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST(PiPromptFileForm, KindsAreTheExactNamesAndTheStateKeepsItsKeyOrder) {
    EXPECT_EQ(core::codec::Codec<PiPromptFileKind>::read(Json("system_override")), PiPromptFileKind::SystemOverride);
    EXPECT_EQ(core::codec::Codec<PiPromptFileKind>::read(Json("system_append")), PiPromptFileKind::SystemAppend);
    for (const char* wrong : {"SYSTEM_OVERRIDE", "system-append", "system", ""}) {
        auto read = core::codec::Codec<PiPromptFileKind>::read(Json(wrong));
        ASSERT_FALSE(read) << wrong;
        EXPECT_NE(read.error().message.find("unknown variant"), std::string::npos) << read.error().message;
        EXPECT_NE(read.error().message.find("expected `system_override` or `system_append`"), std::string::npos)
            << read.error().message;
    }
    EXPECT_EQ(pi_prompt_file_name(PiPromptFileKind::SystemOverride), "SYSTEM.md");
    EXPECT_EQ(pi_prompt_file_name(PiPromptFileKind::SystemAppend), "APPEND_SYSTEM.md");
    EXPECT_EQ(core::codec::write_pi_prompt_file_state({false, "missing", ""}).dump(),
              R"({"exists":false,"revision":"missing","content":""})");
}

} // namespace
} // namespace quvix
