// Import links through the dispatcher, as the page calls them once the user confirmed the
// dialog, on a throwaway home: MCP servers join (and only ever add clients to) the managed
// list, a prompt arrives disabled unless asked, a skill repository joins the list; the first
// fault of a request is refused before anything is stored.

#include "commands/deeplink.h"

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "assembly/command_registry.h"
#include "database/dao/mcp_servers.h"
#include "database/dao/prompts.h"
#include "database/dao/skills.h"
#include "services/mcp/mcp_service.h"
#include "settings/store.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

// Base64 of a small text, as a link would carry it.
std::string base64(std::string_view text) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Declared outside the loop because the tail needs it: afterwards it points at the first of
    // the zero, one or two bytes left over.
    std::size_t i = 0;
    // Written as an addition, since size() - 2 would wrap around to a huge number for texts
    // shorter than two bytes.
    for (; i + 2 < text.size(); i += 3) {
        // The casts keep bytes of 0x80 and above from being sign-extended, which would overwrite
        // the bits of their neighbours.
        const unsigned n = (static_cast<unsigned char>(text[i]) << 16) |
                           (static_cast<unsigned char>(text[i + 1]) << 8) | static_cast<unsigned char>(text[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
    }
    // One byte left gives 8 bits, enough for two characters and two padding signs: "a" becomes
    // "YQ==".
    if (i + 1 == text.size()) {
        const unsigned n = static_cast<unsigned char>(text[i]) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == text.size()) {
        // Two bytes left give 16 bits, which take three characters and one padding sign: "hi"
        // becomes "aGk=".
        const unsigned n = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8);
        for (int shift : {18, 12, 6}) out += kAlphabet[(n >> shift) & 63];
        out += "=";
    }
    return out;
}

// Gives each test its own home, database and application. Requests go in through the command
// table, while results are read directly from the database, so the tests compare what was stored
// and not only what the command answered.
class DeepLinkImports : public ::testing::Test {
  protected:
    void SetUp() override {
        // These variables could point a client's folder outside the throwaway home. They are
        // removed before anything is read or written, and the checks for files under .claude
        // depend on that.
        for (const char* name : {"COPILOT_HOME", "DSH_HOME", "HERMES_HOME", "KIMI_CODE_HOME", "PI_CODING_AGENT_DIR",
                                 "XDG_DATA_HOME", "CLAUDE_CONFIG_DIR", "CODEX_HOME", "GEMINI_CLI_HOME"})
            m_home.env().unset(name);
        // Comes after the environment has settled, so the settings are those of this home and not
        // ones loaded earlier in the process.
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        m_state = std::make_shared<app::AppState>();
        m_state->db = *opened;
        // The commands find the state through the application, so it is registered with its
        // database already set. The fixture keeps its own pointer for direct queries.
        m_app.manage(m_state);
    }

    // The command expects its argument under the key "request", so the tests write only the inner
    // object. The result is a success flag with either the answer or the error.
    std::pair<bool, Json> import(Json request) {
        return test::call_command(m_table, m_app, "import_from_deeplink_unified",
                                  Json{{"request", std::move(request)}});
    }
    // Passes a copy on to import() because the request is still needed for the failure message. An
    // error that is not a string is returned as its JSON text, so the comparison still shows it.
    std::string refused(Json request) {
        auto [ok, out] = import(request);
        EXPECT_FALSE(ok) << request << " was imported: " << out;
        return out.is_string() ? out.get<std::string>() : out.dump();
    }

    // The home comes first so that the other members are created inside it and destroyed before
    // it; the event sink must likewise outlive the application that refers to it.
    test::TempHome m_home;
    shell::RecordingEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
    std::shared_ptr<app::AppState> m_state;
};

TEST_F(DeepLinkImports, McpServersJoinAndOnlyGainClients) {
    // A server the user already has, under an id that the link uses too, with a different command
    // and only Claude switched on.
    McpServer mine;
    mine.id = "docs";
    mine.name = "My docs";
    mine.server = Json{{"command", "my-docs"}};
    mcp_apps_set_enabled(mine.apps, parse_app_type("claude").value(), true);
    ASSERT_TRUE(services::mcp::upsert_managed_mcp_server(*m_state->db, mine));

    const std::string config =
        base64(R"({"mcpServers":{"docs":{"command":"other"},"fetch":{"command":"uvx","args":["mcp-fetch"]}}})");
    // The blanks around the names must be trimmed, and "grok" is another name for the client
    // stored as "grokbuild".
    auto [ok, out] =
        import(Json{{"version", "v1"}, {"resource", "mcp"}, {"apps", " codex , grok"}, {"config", config}});
    ASSERT_TRUE(ok) << out;
    // Comparing the whole text fixes the order of the keys as well. "docs" counts as imported
    // although only its clients changed.
    EXPECT_EQ(out.dump(), R"({"type":"mcp","importedCount":2,"importedIds":["docs","fetch"],"failed":[]})");

    auto servers = database::dao::query_all_mcp_servers(*m_state->db);
    ASSERT_TRUE(servers);
    ASSERT_EQ(servers->size(), 2u);
    for (const auto& [id, server] : *servers) {
        const auto enabled = mcp_apps_enabled_list(server.apps);
        std::vector<std::string> keys;
        for (AppType app : enabled) keys.emplace_back(app_type_as_str(app));
        if (id == "docs") {
            // The stored definition and name stay; the link's clients are added.
            EXPECT_EQ(server.name, "My docs");
            EXPECT_EQ(server.server, (Json{{"command", "my-docs"}}));
            // Claude was on before and stays on; a link can add clients but not switch one off.
            EXPECT_EQ(keys, (std::vector<std::string>{"claude", "codex", "grokbuild"}));
        } else {
            // The link gives no name for this server, so its id is used, and the tag marks where
            // it came from.
            EXPECT_EQ(server.name, "fetch");
            EXPECT_EQ(server.tags, (std::vector<std::string>{"imported"}));
            EXPECT_EQ(keys, (std::vector<std::string>{"codex", "grokbuild"}));
        }
    }
}

// Every client name a link may carry switches on its own flag (a name may come twice); OpenClaw
// has no MCP file and is only noted in the log.
TEST_F(DeepLinkImports, McpLinkNamesEachSwitchOnTheirClient) {
    // Capturing starts before the import, because the lines are written while it runs.
    test::TargetLogCapture log("quvix_lib::deeplink::mcp");
    const std::string config = base64(R"({"mcpServers":{"fetch":{"command":"uvx"}}})");
    auto [ok, out] = import(Json{{"version", "v1"},
                                 {"resource", "mcp"},
                                 {"apps", "claude,codex,gemini,grok,opencode,hermes,pi,mcode,kimi,dsh,agy,omp,copilot,"
                                          "openclaw,claude"},
                                 {"config", config}});
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(out["importedIds"], Json::array({"fetch"}));
    auto servers = database::dao::query_all_mcp_servers(*m_state->db);
    ASSERT_TRUE(servers);
    ASSERT_EQ(servers->size(), 1u);
    // Fifteen names lead to thirteen clients: openclaw is left out and the second claude adds
    // nothing. A set is used because the order does not matter in this test.
    std::set<std::string> keys;
    for (AppType app : mcp_apps_enabled_list(servers->front().second.apps)) keys.emplace(app_type_as_str(app));
    EXPECT_EQ(keys, (std::set<std::string>{"claude", "codex", "gemini", "grokbuild", "opencode", "hermes", "pi",
                                           "mcode", "kimi", "dsh", "agy", "omp", "copilot"}));
    // The name is known, so it does not fail the request as an unknown one would. Standing alone
    // it does, because no client is left; the table of refusals has that case.
    EXPECT_TRUE(log.has("debug OpenClaw doesn't support MCP, ignoring in apps parameter"));
    EXPECT_TRUE(log.has("info Creating new MCP server: fetch"));
    EXPECT_TRUE(log.has("info Successfully imported/updated MCP server: fetch"));
}

// A server the MCP service refuses is reported beside the others, which are stored.
TEST_F(DeepLinkImports, OneRefusedServerIsReportedAndTheOthersStored) {
    std::filesystem::create_directories(m_home.path() / ".claude");
    { std::ofstream(m_home.path() / ".claude.json") << "{}"; }
    // The faulty entry stands between two good ones, so the import must carry on after a failure
    // to reach "c".
    const std::string config = base64(R"({"mcpServers":{"a":{"command":"x"},"b":"not a server","c":{"command":"y"}}})");
    auto [ok, out] = import(Json{{"version", "v1"}, {"resource", "mcp"}, {"apps", "claude"}, {"config", config}});
    ASSERT_TRUE(ok) << out;
    // The command as a whole succeeds. The count covers stored servers only, two out of three, and
    // the third appears under "failed" with the service's own message.
    EXPECT_EQ(out.dump(), R"({"type":"mcp","importedCount":2,"importedIds":["a","c"],)"
                          R"("failed":[{"id":"b","error":"MCP 校验失败: MCP 服务器 'b' 不是对象"}]})");
}

TEST_F(DeepLinkImports, RefusesTheFirstFaultAndStoresNothing) {
    // A valid config for the cases whose fault lies elsewhere, so that the expected error is the
    // only one possible.
    const std::string servers = base64(R"({"mcpServers":{"a":{"command":"x"}}})");
    struct Case {
        Json request;
        std::string error;
    };
    // Names are matched exactly: "Provider" and "Claude" are refused for their capital letter. The
    // trailing comma in "claude," yields an empty client name, which is an error and is not
    // skipped. The cut-off JSON is 14 characters long, which is the column in its message.
    // "/tools" has the single slash the format asks for, but its owner is empty, so a later check
    // refuses it and names the default branch.
    const Case cases[] = {
        {Json{{"version", "v1"}, {"resource", "theme"}}, "Unsupported resource type: theme"},
        {Json{{"version", "v1"}, {"resource", "Provider"}, {"app", "claude"}}, "Unsupported resource type: Provider"},
        {Json{{"version", "v1"}, {"resource", "provider"}, {"name", "n"}},
         "无效输入: Missing 'app' field for provider"},
        {Json{{"version", "v1"}, {"resource", "mcp"}, {"apps", "claude,"}, {"config", servers}},
         "无效输入: Invalid app in 'apps': "},
        {Json{{"version", "v1"}, {"resource", "mcp"}, {"apps", "Claude"}, {"config", servers}},
         "无效输入: Invalid app in 'apps': Claude"},
        {Json{{"version", "v1"}, {"resource", "mcp"}, {"apps", "openclaw"}, {"config", servers}},
         "无效输入: At least one app must be specified in 'apps'"},
        {Json{{"version", "v1"}, {"resource", "mcp"}, {"apps", "claude"}, {"config", base64("[1]")}},
         "无效输入: MCP config must contain 'mcpServers' object"},
        // The parser's own words, as every JSON error of the application gives them.
        {Json{{"version", "v1"}, {"resource", "mcp"}, {"apps", "claude"}, {"config", base64("{\"mcpServers\":")}},
         "无效输入: Invalid JSON in MCP config: EOF while parsing a value at line 1 column 14"},
        {Json{{"version", "v1"}, {"resource", "mcp"}, {"apps", "claude"}, {"config", base64(R"({"mcpServers":[]})")}},
         "无效输入: MCP config must contain 'mcpServers' object"},
        {Json{{"version", "v1"}, {"resource", "mcp"}, {"apps", "claude-desktop"}, {"config", servers}},
         "无效输入: Invalid app in 'apps': claude-desktop"},
        {Json{{"version", "v1"}, {"resource", "mcp"}, {"apps", "claude"}, {"config", base64(R"({"mcpServers":{}})")}},
         "无效输入: No MCP servers found in config"},
        {Json{{"version", "v1"}, {"resource", "prompt"}, {"app", "nobody"}, {"name", "n"}, {"content", "aGk="}},
         "无效输入: Invalid app type: nobody"},
        // The first bad sequence told by its start, its length or that the text ends inside it.
        {Json{{"version", "v1"}, {"resource", "prompt"}, {"app", "claude"}, {"name", "n"}, {"content", "/w=="}},
         "无效输入: Invalid UTF-8 in content: invalid utf-8 sequence of 1 bytes from index 0"},
        {Json{{"version", "v1"}, {"resource", "prompt"}, {"app", "claude"}, {"name", "n"}, {"content", "4oJB"}},
         "无效输入: Invalid UTF-8 in content: invalid utf-8 sequence of 2 bytes from index 0"},
        {Json{{"version", "v1"}, {"resource", "prompt"}, {"app", "claude"}, {"name", "n"}, {"content", "aGnigg=="}},
         "无效输入: Invalid UTF-8 in content: incomplete utf-8 byte sequence from index 2"},
        {Json{{"version", "v1"}, {"resource", "mcp"}, {"apps", "claude"}, {"config", "b2vwn5g="}},
         "无效输入: Invalid UTF-8 in config: incomplete utf-8 byte sequence from index 2"},
        {Json{{"version", "v1"}, {"resource", "prompt"}, {"app", "claude"}, {"name", "n"}, {"content", "\r\n"}},
         "无效输入: content 参数 Base64 解码失败：未知错误。请确认链接参数已用 Base64 编码并经过 URL 转义（尤其是将 "
         "'+' "
         "编码为 %2B，或使用 URL-safe Base64）。"},
        {Json{{"version", "v1"}, {"resource", "skill"}, {"repo", "a/b/c"}},
         "无效输入: Invalid repo format: expected 'owner/name', got 'a/b/c'"},
        {Json{{"version", "v1"}, {"resource", "skill"}, {"repo", "/tools"}},
         "无效输入: Invalid skill repository reference: '/tools' branch 'main'"},
    };
    test::TargetLogCapture log("quvix_lib::commands::deeplink");
    // All requests run against the same database, so a single one that stored something before
    // failing would show up in the checks at the end.
    for (const Case& c : cases) EXPECT_EQ(refused(c.request), c.error) << c.request;
    // A refusal is the caller's to show: the command notes only which kind it was asked for.
    ASSERT_EQ(log.lines().size(), std::size(cases));
    // The unsupported "theme" is logged too, so the line is written before the resource type is
    // judged.
    EXPECT_EQ(log.lines().front(), "info Importing theme resource from deep link");
    for (const std::string& line : log.lines()) EXPECT_TRUE(line.starts_with("info Importing ")) << line;
    // Several cases carried a usable server or a named prompt, so empty tables show that the
    // checks run before the first write.
    EXPECT_TRUE(database::dao::query_all_mcp_servers(*m_state->db)->empty());
    EXPECT_TRUE(database::dao::query_prompts_of_app(*m_state->db, "claude")->empty());
}

TEST_F(DeepLinkImports, PromptArrivesDisabledUnlessAskedAndSkillRepoJoinsTheList) {
    test::TargetLogCapture prompt_log("quvix_lib::deeplink::prompt");
    test::TargetLogCapture skill_log("quvix_lib::deeplink::skill");
    // The request has no "enabled" key, which for a prompt means off.
    auto [ok, out] = import(Json{{"version", "v1"},
                                 {"resource", "prompt"},
                                 {"app", "claude"},
                                 {"name", "Code Review!"},
                                 {"content", base64("Review carefully.")}});
    ASSERT_TRUE(ok) << out;
    const std::string id = out["id"].get<std::string>();
    // The type must be the first key of the answer, so this relies on a Json type that keeps the
    // order of insertion.
    EXPECT_EQ(out.begin().key(), "type");
    // The id is made from the name in lower case without the blank and the exclamation mark,
    // followed by a suffix.
    EXPECT_TRUE(id.starts_with("codereview-")) << id;
    auto prompts = database::dao::query_prompts_of_app(*m_state->db, "claude");
    ASSERT_TRUE(prompts);
    ASSERT_EQ(prompts->size(), 1u);
    EXPECT_EQ(prompts->front().second.name, "Code Review!");
    EXPECT_FALSE(prompts->front().second.enabled);
    // A disabled prompt lives in the database only; the client's own file must not appear.
    EXPECT_FALSE(std::filesystem::exists(m_home.path() / ".claude" / "CLAUDE.md"));
    EXPECT_TRUE(prompt_log.has("info Successfully imported prompt '" + id + "' for claude (disabled)"));

    // The same link again is a second prompt however fast it comes; a client's other name
    // counts as the client.
    std::vector<std::string> ids{id};
    // Three more for Claude make four in all. The last goes in as "grok" and is looked up below as
    // "grokbuild".
    for (const char* app : {"claude", "claude", "claude", "grok"}) {
        auto [again_ok, again] = import(Json{{"version", "v1"},
                                             {"resource", "prompt"},
                                             {"app", app},
                                             {"name", "Code Review!"},
                                             {"content", base64("Review carefully.")}});
        ASSERT_TRUE(again_ok) << again;
        ids.push_back(again["id"].get<std::string>());
    }
    // Only the first four ids are compared, since they belong to the same client. Names and
    // contents are equal, so the suffix alone has to keep them apart, even for imports in quick
    // succession.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.begin() + 4).size(), 4u);
    EXPECT_EQ(database::dao::query_prompts_of_app(*m_state->db, "claude")->size(), 4u);
    EXPECT_EQ(database::dao::query_prompts_of_app(*m_state->db, "grokbuild")->size(), 1u);
    // The line names the client as the link wrote it.
    EXPECT_TRUE(prompt_log.has("info Successfully imported prompt '" + ids.back() + "' for grok (disabled)"));

    auto [skill_ok, skill] = import(Json{{"version", "v1"}, {"resource", "skill"}, {"repo", "octo/tools"}});
    ASSERT_TRUE(skill_ok) << skill;
    EXPECT_EQ(skill.dump(), R"({"type":"skill","key":"octo/tools"})");
    EXPECT_TRUE(skill_log.has("info Successfully added skill repo 'octo/tools'"));
    auto repos = database::dao::query_skill_repos(*m_state->db);
    ASSERT_TRUE(repos);
    // Searched by owner and not by position, because the list may hold other repositories as well.
    auto found = std::find_if(repos->begin(), repos->end(), [](const auto& r) { return r.owner == "octo"; });
    ASSERT_NE(found, repos->end());
    // With neither key in the link, the branch defaults to "main" and the repository is switched
    // on, the opposite of a prompt's default.
    EXPECT_EQ(found->branch, "main");
    EXPECT_TRUE(found->enabled);

    // The same repository again takes the link's branch and switch.
    ASSERT_TRUE(import(Json{{"version", "v1"},
                            {"resource", "skill"},
                            {"repo", "octo/tools"},
                            {"branch", "dev"},
                            {"enabled", false}})
                    .first);
    repos = database::dao::query_skill_repos(*m_state->db);
    ASSERT_TRUE(repos);
    // Still one entry: the second link updated the repository and did not add another.
    EXPECT_EQ(std::count_if(repos->begin(), repos->end(), [](const auto& r) { return r.owner == "octo"; }), 1);
    // The search is repeated because the assignment to repos replaced the list that the old
    // iterator pointed into.
    found = std::find_if(repos->begin(), repos->end(), [](const auto& r) { return r.owner == "octo"; });
    ASSERT_NE(found, repos->end());
    EXPECT_EQ(found->branch, "dev");
    EXPECT_FALSE(found->enabled);
}

// A prompt the link asks to enable is written into the client's prompt file; its times are
// the millisecond stamp its id ends with.
TEST_F(DeepLinkImports, AnEnabledPromptReachesTheClientsPromptFile) {
    test::TargetLogCapture log("quvix_lib::deeplink::prompt");
    auto [ok, out] = import(Json{{"version", "v1"},
                                 {"resource", "prompt"},
                                 {"app", "claude"},
                                 {"name", "Ship it"},
                                 {"description", "how we ship"},
                                 {"enabled", true},
                                 {"content", base64("Always run the tests.")}});
    ASSERT_TRUE(ok) << out;
    const std::string id = out["id"].get<std::string>();
    // An assertion that ends the test, because the time is read further down by cutting exactly
    // this prefix off the id.
    ASSERT_TRUE(id.starts_with("shipit-")) << id;
    // Comparing the whole list also shows that nothing else was logged for this target, such as
    // the line for a disabled prompt.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"info Successfully imported and enabled prompt '" + id + "' for claude"});
    auto prompts = database::dao::query_prompts_of_app(*m_state->db, "claude");
    ASSERT_TRUE(prompts);
    ASSERT_EQ(prompts->size(), 1u);
    const Prompt& stored = prompts->front().second;
    EXPECT_TRUE(stored.enabled);
    EXPECT_EQ(stored.content, "Always run the tests.");
    EXPECT_EQ(stored.description, "how we ship");
    // Must hold before the value is dereferenced. For an id of shipit-1700000000042 the stored
    // time would be 1700000000, as the integer division drops the milliseconds.
    ASSERT_TRUE(stored.created_at);
    // The id holds the import's millisecond; the stored times are that instant in seconds.
    EXPECT_EQ(*stored.created_at, std::stoll(id.substr(std::string("shipit-").size())) / 1000);
    // Nothing has changed the prompt since it was created, so both times are the same.
    EXPECT_EQ(stored.updated_at, stored.created_at);
    std::ifstream file(m_home.path() / ".claude" / "CLAUDE.md");
    ASSERT_TRUE(file) << "the client's prompt file was not written";
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Looks for the text inside the file and does not compare the whole, so the test leaves open
    // what else may stand there.
    EXPECT_NE(text.find("Always run the tests."), std::string::npos) << text;
}

} // namespace
} // namespace quvix
