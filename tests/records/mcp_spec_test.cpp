/*
 * Covers the check of a server's connection definition, the choice of its effective type, and the
 * reading of servers and definitions from JSON objects and arrays. The check and the effective
 * type are separate answers about the same JSON and may disagree: a definition can be refused and
 * still have a type to be laid out by. The reading tests mark where the codec is lenient, with
 * unknown members and absent defaults, and where it is strict, with wrong types, nulls and array
 * lengths.
 */
#include "records/mcp_spec.h"

#include <gtest/gtest.h>

namespace quvix {
namespace {

using core::codec::Codec;

// These hold the message without the prefix that display() puts in front; the table test adds it
// when comparing.
constexpr const char* kObjectMsg = "MCP 服务器连接定义必须为 JSON 对象";
constexpr const char* kTypeMsg = "MCP 服务器 type 必须是 'stdio'、'http' 或 'sse'（或省略表示 stdio）";
constexpr const char* kStdioMsg = "stdio 类型的 MCP 服务器缺少 command 字段";

TEST(McpSpec, CheckAndEffectiveTypeTable) {
    struct Case {
        const char* spec;
        const char* error; // nullptr: passes
        const char* effective;
    };
    // A type that is not a string counts as absent. So {"type":5,"url":...} is checked as stdio
    // and fails for want of a command, yet its effective type is http because there is a url and
    // no command. With both present and no type, stdio wins. A type given as a string comes back
    // unchanged, even an unsupported one such as "HTTP". A url is only checked for being blank,
    // not for its syntax.
    const Case cases[] = {
        {R"({"command":"npx","args":["-y","pkg"]})", nullptr, "stdio"},
        {R"({"type":"stdio","command":"   "})", kStdioMsg, "stdio"},
        {R"({})", kStdioMsg, "stdio"},
        // A URL alone does not make a stdio definition valid, though it is laid out as http.
        {R"({"url":"https://x"})", kStdioMsg, "http"},
        {R"({"type":5,"url":"https://x"})", kStdioMsg, "http"},
        {R"({"type":"HTTP","url":"https://x"})", kTypeMsg, "HTTP"},
        {R"({"type":"streamable-http","url":"https://x"})", kTypeMsg, "streamable-http"},
        {R"({"type":"sse","url":""})", "sse 类型的 MCP 服务器缺少 url 字段", "sse"},
        {R"({"type":"sse","url":"not even a url"})", nullptr, "sse"},
        {R"({"type":"http","url":" \t"})", "http 类型的 MCP 服务器缺少 url 字段", "http"},
        {R"({"type":"http","url":"https://x","command":"npx"})", nullptr, "http"},
        {R"({"command":"npx","url":"https://x"})", nullptr, "stdio"},
        {R"("npx")", kObjectMsg, "stdio"},
        {R"(["npx"])", kObjectMsg, "stdio"},
        {R"(null)", kObjectMsg, "stdio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        Json spec = Json::parse(c.spec);
        // Kept to show that validation leaves the definition as it was, whether it passes or not.
        const Json before = spec;
        auto r = validate_mcp_server_spec(spec);
        if (c.error == nullptr) {
            // The text after << is evaluated only when the check fails, so error() is not asked of
            // a successful result.
            EXPECT_TRUE(r.has_value()) << r.error().display();
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind(), AppError::Kind::McpValidation);
            EXPECT_EQ(r.error().display(), std::string("MCP 校验失败: ") + c.error);
        }
        EXPECT_EQ(spec, before);
        // Asked for refused definitions too, including a string, an array and null, which fall
        // back to stdio.
        EXPECT_EQ(effective_mcp_spec_type(spec), c.effective);
    }
}

// In array form members go by position. Only the last one, tags, may be left off: seven or eight
// elements are read, six or nine are refused.
TEST(McpSpec, ServerReadsArrayFormAndRefusesBadShapes) {
    auto seven = Codec<McpServer>::read(Json::parse(R"(["a","A",{"command":"x"},{"claude":true},null,null,"d"])"));
    ASSERT_TRUE(seven.has_value()) << seven.error().message;
    EXPECT_TRUE(seven->apps.claude);
    EXPECT_EQ(seven->docs, "d");
    EXPECT_TRUE(seven->tags.empty());
    // The flags may be an array as well, in the order in which they are written: [true,false,true]
    // sets mcode and dsh, and the flags past its end stay false. An array longer than the thirteen
    // flags is refused below.
    auto eight = Codec<McpServer>::read(Json::parse(R"(["a","A",null,[true,false,true],null,null,null,["t"]])"));
    ASSERT_TRUE(eight.has_value()) << eight.error().message;
    EXPECT_TRUE(eight->apps.mcode);
    EXPECT_TRUE(eight->apps.dsh);
    EXPECT_FALSE(eight->apps.omp);
    EXPECT_EQ(eight->tags, std::vector<std::string>{"t"});

    // Null does not stand for absent everywhere: apps and tags refuse it, though tags may be left
    // out. The string "true" is not converted to a flag.
    const char* refused[] = {
        R"(["a","A",{},{},null,null])",                 // six elements
        R"(["a","A",{},{},null,null,null,[],1])",       // nine elements
        R"({"id":"a","name":1,"server":{},"apps":{}})", // wrong type
        R"({"id":"a","name":"A","server":{},"apps":{"codex":"true"}})",
        R"({"id":"a","name":"A","server":{},"apps":null})",
        R"({"id":"a","name":"A","server":{},"apps":{},"tags":null})",
        R"({"id":"a","name":"A","server":{},"apps":[false,false,false,false,false,false,false,false,false,false,false,false,false,false]})",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Codec<McpServer>::read(Json::parse(text)).has_value());
    }
    // Both id and apps are missing here; the error names id, the earlier member.
    auto missing = Codec<McpServer>::read(Json::parse(R"({"name":"A","server":{}})"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "missing field `id`");
}

// Clients without a flag are accepted on reading but not remembered, so their keys are gone when
// the server is written again.
TEST(McpSpec, AppsWithoutFlagClientsAreIgnored) {
    auto s = Codec<McpServer>::read(Json::parse(
        R"({"id":"fs","name":"Files","server":{"command":"x"},"apps":{"openclaw":true,"claude":true,"claude-desktop":true}})"));
    ASSERT_TRUE(s.has_value()) << s.error().message;
    EXPECT_EQ(mcp_apps_enabled_list(s->apps), std::vector<AppType>{AppType::Claude});
    Json out = Codec<McpServer>::write(*s);
    EXPECT_FALSE(out["apps"].contains("openclaw"));
    EXPECT_EQ(out["apps"].size(), 13u);

    McpApps apps;
    apps.omp = true;
    apps.claude = true;
    EXPECT_EQ(mcp_apps_enabled_list(apps), (std::vector<AppType>{AppType::Claude, AppType::Omp}));
}

TEST(McpSpec, ConnectionSpecReadsDefaultsAndRefusesNonStrings) {
    auto spec =
        core::codec::read_connection_spec(Json::parse(R"({"url":"https://x","headers":{"A":"b"},"timeout":5})"));
    ASSERT_TRUE(spec.has_value()) << spec.error().message;
    // An absent type stays empty here; the reader does not fill in stdio. The unknown timeout
    // member is ignored.
    EXPECT_EQ(spec->type, std::nullopt);
    EXPECT_EQ(spec->command, std::nullopt);
    EXPECT_TRUE(spec->args.empty());
    EXPECT_TRUE(spec->env.empty());
    EXPECT_EQ(spec->headers, (std::map<std::string, std::string>{{"A", "b"}}));

    // Six elements, ending with the URL, are enough. The same array cut to five is among the
    // refused cases below.
    auto array_form = core::codec::read_connection_spec(Json::parse(R"(["sse",null,[],{},null,"https://x"])"));
    ASSERT_TRUE(array_form.has_value()) << array_form.error().message;
    EXPECT_EQ(array_form->type, "sse");

    // Values in env and headers must already be strings: 1 does not become "1". Args may be
    // absent, as above, but not null.
    for (const char* text : {R"({"env":{"A":1}})", R"({"headers":{"A":true}})", R"({"args":null})", R"("x")",
                             R"(["sse",null,[],{},null])"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(core::codec::read_connection_spec(Json::parse(text)).has_value());
    }
}

} // namespace
} // namespace quvix
