// Oh My Pi's mcp.json: entries with `enabled`, the disabled and enabled lists, entries changed
// by hand left alone, and the import's reading of the switches.

#include "clients/omp/omp_mcp.h"

#include <gtest/gtest.h>

#include "clients/omp/omp_files.h"
#include "database/dao/mcp_servers.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::omp {
namespace {

namespace dao = database::dao;

// Null pointers stand for absence: no current text means there is no file yet, no spec is the form
// the Remove cases use, and no expected entry means nothing is compared with what the file holds.
// The server id is fixed to "s", so each fixture that is to meet the plan must name its entry "s".
Result<std::optional<std::string>> omp_plan(const char* current, McpWriteMode mode, const char* spec,
                                            const char* expected = nullptr) {
    std::optional<std::string> bytes;
    // Assigned only when given, because building a std::string from a null pointer is undefined.
    if (current) bytes = current;
    OmpMcpWriteRequest request{mode, spec ? std::optional<Json>(parse_json(spec).value()) : std::nullopt,
                               expected ? std::optional<Json>(parse_json(expected).value()) : std::nullopt};
    return plan_omp_mcp_text(bytes, request, "s");
}

// Each row plans one write and compares the parsed result as dumped text, so key order counts.
// When an entry is rewritten, its transport members move behind the kept ones: with "timeout":9 in
// the file, disabling gives timeout, enabled, command, type. In the lists only the string "s" is
// touched; numbers, booleans and other names keep their order.
TEST(OmpMcpWrite, EntriesAndLists) {
    struct Case {
        const char* name;
        const char* current;
        McpWriteMode mode;
        const char* spec;
        const char* root; // none: nothing written
    };
    const Case cases[] = {
        {"new, with its type and a final newline", nullptr, McpWriteMode::Enable, R"({"command":"x","args":[]})",
         R"({"mcpServers":{"s":{"command":"x","args":[],"type":"stdio","enabled":true}}})"},
        {"removed from no file: only mcpServers", nullptr, McpWriteMode::Remove, nullptr, R"({"mcpServers":{}})"},
        {"disabled once in the list, out of the other",
         R"({"mcpServers":{"s":{"command":"x","type":"stdio","enabled":true,"timeout":9}},"disabledServers":["s",1,"s"],"enabledServers":["s","t"]})",
         McpWriteMode::Disable, R"({"command":"x"})",
         R"({"mcpServers":{"s":{"timeout":9,"enabled":false,"command":"x","type":"stdio"}},"disabledServers":[1,"s"],"enabledServers":["t"]})"},
        {"enabled: out of both lists, other names and non-strings kept",
         R"({"mcpServers":{"s":{"command":"x","type":"stdio","enabled":false}},"disabledServers":["s",2,"u"],"enabledServers":[true,"s"]})",
         McpWriteMode::Enable, R"({"command":"x"})",
         R"({"mcpServers":{"s":{"enabled":true,"command":"x","type":"stdio"}},"disabledServers":[2,"u"],"enabledServers":[true]})"},
        {"disabled: the list made when there is none",
         R"({"mcpServers":{"s":{"command":"x","type":"stdio","enabled":true}},"other":1})", McpWriteMode::Disable,
         R"({"command":"x"})",
         R"({"mcpServers":{"s":{"enabled":false,"command":"x","type":"stdio"}},"other":1,"disabledServers":["s"]})"},
        {"sse kept as sse", nullptr, McpWriteMode::Enable, R"({"type":"sse","url":"u"})",
         R"({"mcpServers":{"s":{"type":"sse","url":"u","enabled":true}}})"},
        {"as it already stands: nothing written",
         R"({"mcpServers":{"s":{"command":"x","type":"stdio","enabled":true}}})", McpWriteMode::Enable,
         R"({"command":"x"})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = omp_plan(c.current, c.mode, c.spec);
        ASSERT_TRUE(text) << text.error().display();
        // Success with no text inside differs from an error: the plan found the file already as
        // wanted, so the caller has nothing to write.
        if (!c.root) {
            EXPECT_FALSE(*text);
            continue;
        }
        ASSERT_TRUE(*text);
        // Checked on the raw text, since the parse and dump below would lose the final newline.
        EXPECT_TRUE((*text)->ends_with("}\n"));
        EXPECT_EQ(parse_json(**text).value().dump(), c.root);
    }
}

// The last argument is the entry we believe we wrote before. If the file's "s" no longer matches
// it, both enabling and removing are refused, each with its own message.
TEST(OmpMcpWrite, AnEntryChangedByHandIsLeftAlone) {
    const char* edited = R"({"mcpServers":{"s":{"url":"https://theirs","timeout":3}}})";
    auto text = omp_plan(edited, McpWriteMode::Enable, R"({"url":"https://ours"})", R"({"url":"https://ours"})");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().display(), "无效输入: Oh My Pi MCP 's' conflicts with an independently configured server; "
                                      "native configuration preserved");
    text = omp_plan(edited, McpWriteMode::Remove, nullptr, R"({"url":"https://ours"})");
    EXPECT_EQ(text.error().display(),
              "无效输入: Oh My Pi MCP 's' changed outside Tandro; native configuration preserved");
    // Extra keys and a missing type still match.
    text =
        omp_plan(edited, McpWriteMode::Enable, R"({"url":"https://x"})", R"({"type":"http","url":"https://theirs"})");
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(parse_json(**text).value()["mcpServers"]["s"].dump(),
              R"({"timeout":3,"url":"https://x","type":"http","enabled":true})");
    // Only the transport members of a spec reach a hand-kept entry; a description stays ours.
    text = omp_plan(edited, McpWriteMode::Enable, R"({"url":"https://x","description":"d","env":{"A":"1"}})",
                    R"({"type":"http","url":"https://theirs"})");
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(parse_json(**text).value()["mcpServers"]["s"].dump(),
              R"({"timeout":3,"url":"https://x","env":{"A":"1"},"type":"http","enabled":true})");
    // A list of the wrong JSON type is an error; it is not replaced by a fresh array.
    EXPECT_EQ(omp_plan(R"({"disabledServers":{}})", McpWriteMode::Disable, R"({"command":"x"})").error().display(),
              "配置错误: Oh My Pi MCP 'disabledServers' must be an array");
}

// The variables are cleared before the settings are reloaded and the path is asked for, so values
// from the surrounding shell cannot steer the test.
TEST(OmpMcpImport, TheListsDecideTheSwitch) {
    test::TempHome home;
    for (const char* name : {"PI_CODING_AGENT_DIR", "OMP_PROFILE", "PI_PROFILE", "PI_CONFIG_DIR"})
        home.env().unset(name);
    ASSERT_TRUE(settings::reload_settings_from_disk());
    auto db = database::open_main_database(home.data_dir()).value();
    test::write_text(get_omp_mcp_json_path().value(), R"({"mcpServers":{
      "listed": {"command": "a", "enabled": true},
      "word": {"command": "b", "enabled": "False"},
      "rescued": {"command": "c", "enabled": "0"},
      "no": {"command": "d", "enabled": "no"},
      "bad": {"args": []}
    }, "disabledServers": ["listed"], "enabledServers": ["rescued"]})");
    auto imported = import_mcp_from_omp(*db);
    // A partly successful import still returns an error, which names the skipped entry; the four
    // good servers are in the database all the same, as the lookups below show.
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().display(), "无效输入: Imported 4 Oh My Pi MCP servers; skipped 'bad': invalid transport "
                                          "configuration. Native configurations were preserved.");
    auto all = dao::query_all_mcp_servers(*db).value();
    std::map<std::string, McpServer> by_id(all.begin(), all.end());
    // The lists win over the entry: "listed" is off despite enabled true, and "rescued" is on
    // despite "0". Without a list, the text "False" switches off in any such spelling as this one,
    // while "no" is not taken for false and leaves the server on.
    EXPECT_FALSE(by_id.at("listed").apps.omp);
    EXPECT_FALSE(by_id.at("word").apps.omp);
    EXPECT_TRUE(by_id.at("rescued").apps.omp);
    EXPECT_TRUE(by_id.at("no").apps.omp);
    // The switch lives in the apps flags, so it is taken out of the stored server entry.
    EXPECT_FALSE(by_id.at("no").server.contains("enabled"));
}

} // namespace
} // namespace quvix::clients::omp
