// The rules every JSON MCP file shares: member order on edits, matching, the written form.

#include "clients/shared/mcp_json_file.h"

#include <gtest/gtest.h>

#include "clients/mcp_chain_part.h"
#include "config/paths.h"
#include "support/temp_home.h"

namespace quvix::clients::shared {
namespace {

// Removal is a swap with the last member, not a shift: taking b out of a, b, c, d puts d in its
// place and gives a, d, c. Code that writes these files must expect that order. The return value
// tells whether the member existed.
TEST(McpJsonMembers, RemovalMovesTheLastMemberIntoTheGap) {
    Json object = parse_json(R"({"a":1,"b":2,"c":3,"d":4})").value();
    EXPECT_TRUE(json_remove_member(object, "b"));
    EXPECT_EQ(object.dump(), R"({"a":1,"d":4,"c":3})");
    EXPECT_TRUE(json_remove_member(object, "c")); // the last one just goes
    EXPECT_EQ(object.dump(), R"({"a":1,"d":4})");
    EXPECT_FALSE(json_remove_member(object, "zz"));
    // The list may name members the object lacks; "x" is neither added nor an error.
    constexpr std::string_view keep[] = {"d", "x"};
    json_keep_members(object, keep);
    EXPECT_EQ(object.dump(), R"({"d":4})");
}

// Array order counts, integer 1 differs from 1.0, and an absent member is not the same as one set
// to null. The last case has the extra member on the right, so checking just the left side's
// members would wrongly match.
TEST(McpJsonMembers, MatchingIgnoresMemberOrderButNotNumberKinds) {
    struct Case {
        const char* a;
        const char* b;
        bool match;
    };
    for (const Case c :
         {Case{R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true}, Case{R"({"a":[1,2]})", R"({"a":[2,1]})", false},
          Case{R"({"t":1})", R"({"t":1.0})", false}, Case{R"({"t":-1})", R"({"t":-1})", true},
          Case{R"({"a":{}})", R"({"a":null})", false}, Case{R"({"a":1})", R"({"a":1,"b":null})", false}}) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(json_values_match(parse_json(c.a).value(), parse_json(c.b).value()), c.match);
    }
}

// Comparison drops timeout, so specs differing there are equal, and adds the type that a url
// implies. Inference turns "streamable-http" into "http" and lets url win over command when both
// are present. A type it does not recognise, such as upper-case "HTTP", is kept, and a value that
// is no object comes back unchanged.
TEST(McpJsonMembers, TransportIsMadeExplicitAndComparedOnSpecKeysOnly) {
    EXPECT_EQ(comparable_mcp_spec(parse_json(R"({"url":"u","timeout":5})").value()).dump(),
              R"({"url":"u","type":"http"})");
    EXPECT_EQ(infer_mcp_transport_type(parse_json(R"({"type":"streamable-http"})").value()).dump(),
              R"({"type":"http"})");
    EXPECT_EQ(infer_mcp_transport_type(parse_json(R"({"command":"x","url":"u"})").value())["type"], "http");
    EXPECT_EQ(infer_mcp_transport_type(parse_json(R"({"type":"HTTP"})").value())["type"], "HTTP");
    EXPECT_EQ(infer_mcp_transport_type(Json("text")), Json("text"));
}

TEST(McpJsonWrite, PrettyTwoSpacesUtf8AndNoFinalNewline) {
    Json root = parse_json(R"({"mcpServers":{},"名字":"\"引号\"\n","list":[]})").value();
    EXPECT_EQ(render_mcp_json(root).value(),
              "{\n  \"mcpServers\": {},\n  \"名字\": \"\\\"引号\\\"\\n\",\n  \"list\": []\n}");
    Json bad = Json::object();
    // These two bytes cannot occur in UTF-8. Rendering must report them as a configuration error
    // instead of throwing or writing a damaged file.
    bad["x"] = std::string("\xff\xfe");
    auto refused = render_mcp_json(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Config);
}

TEST(McpJsonRead, MissingBlankAndMisshapenFiles) {
    // The flag decides what blank text means: with true it gives a fresh root holding an empty
    // mcpServers, with false it is a parse failure. The two texts keep unparsable JSON apart from
    // JSON of the wrong shape.
    const McpJsonShape shape{true, "bad json", "bad servers"};
    EXPECT_EQ(parse_mcp_json_root(std::nullopt, shape).value().dump(), R"({"mcpServers":{}})");
    EXPECT_EQ(parse_mcp_json_root(std::string(" \n"), shape).value().dump(), R"({"mcpServers":{}})");
    // White space is Unicode white space: an ideographic space and a no-break space are blank too.
    EXPECT_EQ(parse_mcp_json_root(std::string("\u3000\u00a0\t"), shape).value().dump(), R"({"mcpServers":{}})");
    // A root without mcpServers is accepted and the member is not added, whereas one that is
    // present but null or an array is refused.
    EXPECT_EQ(parse_mcp_json_root(std::string(R"({"other":1})"), shape).value().dump(), R"({"other":1})");
    for (const char* text : {"[]", R"({"mcpServers":null})", R"({"mcpServers":[]})"})
        EXPECT_EQ(parse_mcp_json_root(std::string(text), shape).error().display(), "配置错误: bad servers") << text;
    EXPECT_EQ(parse_mcp_json_root(std::string("{,"), shape).error().display(), "配置错误: bad json");
    const McpJsonShape strict{false, "bad json", "bad servers"};
    EXPECT_EQ(parse_mcp_json_root(std::string("  "), strict).error().display(), "配置错误: bad json");
}

// The files are read as text: bytes that are not UTF-8 fail as a read of that file, in a direct
// write and in the chained write's plan alike, and never reach the parser.
TEST(McpJsonRead, TextThatIsNotUtf8IsAReadErrorNamingTheFile) {
    test::TempHome home;
    const std::filesystem::path path = home.path() / "mcp.json";
    // The bad byte sits inside a string value, where the JSON around it is still well formed, so
    // the failure comes from the encoding.
    test::write_text(path, "{\"mcpServers\":{\"a\":{\"command\":\"\xff\"}}}");
    const std::string expected = "IO 错误: " + config::path_to_text(path) + ": stream did not contain valid UTF-8";
    auto read = read_mcp_file(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), expected);
    bool planned = false;
    auto group = single_file_group(path, [&](const std::optional<std::string>&) -> Result<std::optional<std::string>> {
        planned = true;
        return std::optional<std::string>("{}");
    });
    auto plan = group.plan({test::read_text(path)});
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().display(), expected);
    // The plan must fail before the rewrite callback sees the text. This is checked ahead of the
    // next plan, which has no text to refuse.
    EXPECT_FALSE(planned);
    EXPECT_TRUE(group.plan({std::nullopt})); // a missing file is no text at all
}

} // namespace
} // namespace quvix::clients::shared
