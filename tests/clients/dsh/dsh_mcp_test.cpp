// DeepSeek Harness MCP servers: converting one server to and from its plugin entry in a patch
// text, the agreement check across profiles, and the part of the chained MCP write that goes to
// the profile files.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/dsh/dsh_mcp.h"
#include "clients/dsh/dsh_profiles.h"
#include "clients/mcp_chain_part.h"
#include "live/live_engine.h"
#include "live/undoable_operation.h"
#include "support/temp_home.h"

namespace quvix::clients::dsh {
namespace {

namespace fs = std::filesystem;

// Comments before, inside and after the entries let the tests check that bytes outside the edited
// entry survive. Both servers sit in one insert list, so editing or removing one must leave its
// neighbour in place.
const char* kMcpPatch = "# user notes\n"
                        "- id: ui-theme\n"
                        "  config: {theme: dark}   # keep\n"
                        "- insert:\n"
                        "    - id: my-fs\n"
                        "      name: \"@deepseek-ai/dsh-mcp-client\"\n"
                        "      disabled: true\n"
                        "      config:\n"
                        "        serverName: fs\n"
                        "        transport: stdio\n"
                        "        command: old\n"
                        "        args: [a]\n"
                        "        env: {A: '1'}\n"
                        "        timeout: 30\n"
                        "    - id: other\n"
                        "      name: \"@deepseek-ai/dsh-mcp-client\"\n"
                        "      config: {serverName: web, transport: streamable-http, url: 'http://127.0.0.1:9/'}\n"
                        "# tail comment\n";

// The parse result is dereferenced unchecked, so the text passed in must be valid.
Json dsh_mcp_test_json(const char* text) { return *parse_json(text); }

YamlValue dsh_mcp_test_yaml(const char* text) { return *parse_dsh_yaml(text); }

TEST(DshMcpEntries, UpdateKeepsIdAndExtraKeysAndOrdersConfigKeysBySwapRemoval) {
    // The stored entry is switched off and carries a timeout that the spec lacks. After the update
    // disabled is gone, while the id my-fs and the timeout remain.
    auto out = write_dsh_mcp_entry(
        kMcpPatch, "fs", dsh_mcp_test_json(R"({"type":"stdio","command":"npx","args":["srv"],"env":{"K":"v"}})"));
    ASSERT_TRUE(out) << out.error().display();
    // rfind with position 0 can match only at the start, so this is a prefix check: the first
    // entry keeps its bytes, including the flow style and the trailing comment.
    EXPECT_EQ(out->rfind("# user notes\n- id: ui-theme\n  config: {theme: dark}   # keep\n", 0), 0U);
    auto entry = find_dsh_mcp_entry(*out, "fs");
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ(**entry, dsh_mcp_test_yaml("id: my-fs\nname: '@deepseek-ai/dsh-mcp-client'\n"
                                         "config: {serverName: fs, timeout: 30, command: npx, args: [srv],"
                                         " env: {K: v}, transport: stdio}\n"));
    // Order is read key by key. The old config is serverName, transport, command, args, env,
    // timeout; removing transport moves the last key, timeout, into second place, and transport
    // returns at the end when it is set again.
    std::vector<std::string> keys;
    for (const auto& e : (*entry)->find("config")->entries()) keys.push_back(*e.key.string_value());
    EXPECT_EQ(keys, (std::vector<std::string>{"serverName", "timeout", "command", "args", "env", "transport"}));
    // The sibling server is untouched.
    auto other = find_dsh_mcp_entry(*out, "web");
    ASSERT_TRUE(other && *other);
    EXPECT_EQ(*(*other)->find("id")->string_value(), "other");
}

TEST(DshMcpEntries, NewEntryIsAppendedAsInsertEntryAndRemovalUndoesIt) {
    const std::string original = kMcpPatch;
    // No entry has this serverName, so a new one is made. Its id is tandro-mcp- plus the server
    // id, type is left out, and the url key gives the transport streamable-http.
    auto added = write_dsh_mcp_entry(
        original, "remote", dsh_mcp_test_json(R"({"type":"http","url":"http://127.0.0.1:1/mcp","headers":{"X":"y"}})"));
    ASSERT_TRUE(added) << added.error().display();
    EXPECT_EQ(added->rfind(original, 0), 0U); // appended after every byte of the user's text
    auto entry = find_dsh_mcp_entry(*added, "remote");
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ(**entry, dsh_mcp_test_yaml("id: tandro-mcp-remote\nname: '@deepseek-ai/dsh-mcp-client'\n"
                                         "config: {url: 'http://127.0.0.1:1/mcp', headers: {X: y}, serverName: remote,"
                                         " transport: streamable-http}\n"));
    // A spec of std::nullopt means removal. The result must equal the original byte for byte, so
    // the insert wrapper added for the entry has to go along with it.
    auto removed = write_dsh_mcp_entry(*added, "remote", std::nullopt);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, original);
    // Removing a server no profile holds gives the text back unchanged.
    auto unchanged = write_dsh_mcp_entry(original, "absent", std::nullopt);
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(*unchanged, original);
}

TEST(DshMcpEntries, RemovingTheLastInsertItemDropsTheWholeTopLevelEntry) {
    // The two removals are chained: the second starts from the output of the first. While web is
    // still listed the insert entry has to stay, and it may go once its list is empty.
    auto first = write_dsh_mcp_entry(kMcpPatch, "fs", std::nullopt);
    ASSERT_TRUE(first) << first.error().display();
    // The outer dereference opens the Result and the expectation then tests the optional inside,
    // so an absent server is a successful lookup with no value.
    EXPECT_FALSE(*find_dsh_mcp_entry(*first, "fs"));
    EXPECT_TRUE(*find_dsh_mcp_entry(*first, "web"));
    auto second = write_dsh_mcp_entry(*first, "web", std::nullopt);
    ASSERT_TRUE(second) << second.error().display();
    // There were two top-level entries, ui-theme and insert. A count of 1 shows that the emptied
    // insert was dropped rather than left behind with an empty list.
    EXPECT_EQ(parse_dsh_profile_entries(*second)->size(), 1U);
    EXPECT_EQ(second->find("insert"), std::string::npos);
    EXPECT_NE(second->find("- id: ui-theme\n  config: {theme: dark}   # keep\n"), std::string::npos);
}

TEST(DshMcpEntries, RefusalsLeaveTheTextAlone) {
    const Json stdio = dsh_mcp_test_json(R"({"command":"x"})");
    // A case without a spec asks for removal, one with a spec for an update or a new entry. The
    // duplicate pairs a nested fs with a top-level fs, so both places are searched. The numeric id
    // 7 is not a string and is treated like a missing id. In the taken-id case the existing item
    // is no MCP entry, yet it blocks the id tandro-mcp-fs that the new entry would get.
    struct Case {
        const char* what;
        std::string text;
        std::string id;
        std::optional<Json> spec;
        const char* message;
    } cases[] = {
        {"duplicate",
         std::string(kMcpPatch) + "- id: again\n  name: '@deepseek-ai/dsh-mcp-client'\n  config: {serverName: fs}\n",
         "fs", stdio, "Duplicate DeepSeek Harness MCP server 'fs'"},
        {"entry without id", "- name: '@deepseek-ai/dsh-mcp-client'\n  config: {serverName: fs}\n", "fs", std::nullopt,
         "Assign an id to this native MCP entry before editing it in Tandro"},
        {"new id taken", "- id: tandro-mcp-fs\n  config: {}\n", "fs", stdio,
         "DeepSeek Harness plugin id 'tandro-mcp-fs' is already in use"},
        {"numeric id, update", "- id: 7\n  name: '@deepseek-ai/dsh-mcp-client'\n  config: {serverName: fs}\n", "fs",
         stdio, "Assign an id to this native MCP entry before editing it in Tandro"},
        {"numeric id, removal", "- id: 7\n  name: '@deepseek-ai/dsh-mcp-client'\n  config: {serverName: fs}\n", "fs",
         std::nullopt, "Assign an id to this native MCP entry before editing it in Tandro"},
    };
    for (const auto& c : cases) {
        auto out = write_dsh_mcp_entry(c.text, c.id, c.spec);
        ASSERT_FALSE(out) << c.what;
        EXPECT_EQ(out.error().text(), c.message) << c.what;
    }

    // The config has a sequence, [1, 2], as a mapping key. Such an entry cannot be copied into
    // another profile and is refused even though the target text is empty.
    auto dynamic = insert_dsh_mcp_entry_copy("", dsh_mcp_test_yaml("id: z\nconfig: {? [1, 2] : v}\n"));
    ASSERT_FALSE(dynamic);
    EXPECT_EQ(dynamic.error().text(),
              "This DeepSeek Harness MCP entry contains dynamic YAML; edit it in DeepSeek Harness");
    // The id other belongs to an item inside the insert list, so the check for a used id must look
    // at nested items as well as top-level ones.
    auto taken = insert_dsh_mcp_entry_copy(kMcpPatch, dsh_mcp_test_yaml("id: other\nname: n\n"));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().text(), "DeepSeek Harness plugin id 'other' is already in use");
}

TEST(DshMcpEntries, ServerValidation) {
    const char* bad_name = "DeepSeek Harness MCP names must contain 1–32 letters, digits, '-' or '_'";
    // The name cases sit on the limits: 1 and 32 characters pass, 0 and 33 fail. A dot and
    // non-ASCII letters fail too, so letters here means ASCII letters. The last three cases have a
    // valid name and fail on the spec: an SSE type, a missing command, and a value that is not an
    // object.
    struct Case {
        std::string id;
        const char* spec;
        const char* message; // none: accepted
    } cases[] = {
        {"fs_1-a", R"({"command":"x"})", nullptr},
        {"a", R"({"command":"x"})", nullptr},
        {std::string(32, 'a'), R"({"type":"http","url":"http://127.0.0.1/"})", nullptr},
        {"", R"({"command":"x"})", bad_name},
        {std::string(33, 'a'), R"({"command":"x"})", bad_name},
        {"a.b", R"({"command":"x"})", bad_name},
        {"名字", R"({"command":"x"})", bad_name},
        {"fs", R"({"type":"sse","url":"http://127.0.0.1/"})",
         "DeepSeek Harness supports stdio and Streamable HTTP MCP; use an HTTP endpoint instead of SSE"},
        {"fs", R"({"type":"stdio"})", "stdio 类型的 MCP 服务器缺少 command 字段"},
        {"fs", R"([1])", "MCP 服务器连接定义必须为 JSON 对象"},
    };
    for (const auto& c : cases) {
        // Both arguments are checked in one call, and the expected text is compared in full, so
        // each bad case must fail for its own reason and not merely fail.
        auto result = validate_dsh_mcp_server(c.id, dsh_mcp_test_json(c.spec));
        if (!c.message) {
            EXPECT_TRUE(result) << c.id << ' ' << result.error().display();
        } else {
            ASSERT_FALSE(result) << c.id;
            EXPECT_EQ(result.error().text(), c.message) << c.id;
        }
    }
}

TEST(DshMcpEntries, ProfilesMustAgreeAndTheActiveCopyIsTheReference) {
    // This copy is nested under insert while the next one is top-level with its keys in another
    // order. They must still compare equal, because agreement is about the entry's content and not
    // its place in the file.
    const std::string a = "- insert:\n    - id: p1\n      name: '@deepseek-ai/dsh-mcp-client'\n      config: "
                          "{serverName: fs, command: a}\n";
    const std::string b = "- id: p1\n  config: {command: a, serverName: fs}\n  name: '@deepseek-ai/dsh-mcp-client'\n";
    const std::string c = "- id: p1\n  name: '@deepseek-ai/dsh-mcp-client'\n  config: {serverName: fs, command: b}\n";
    // These paths need not exist, since the texts are passed in separately. Index i of the paths
    // belongs to index i of the texts, and the profile names in the error come from here.
    const std::vector<fs::path> paths{"/h/profiles/web/varivi.patch.yml", "/h/profiles/desktop/varivi.patch.yml"};
    auto same = resolve_common_dsh_mcp_entry(paths, {a, b}, 0, "fs"); // key order does not matter
    ASSERT_TRUE(same && *same);
    // When no profile holds the server, the call succeeds with an empty optional. Callers must
    // tell this apart from the failure that divergence gives.
    auto none = resolve_common_dsh_mcp_entry(paths, {"", ""}, 0, "fs");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // Index 1 makes desktop the reference, so web is the profile that differs. The error has to
    // name both profiles and give the path of the differing file.
    auto diverged = resolve_common_dsh_mcp_entry(paths, {a, c}, 1, "fs");
    ASSERT_FALSE(diverged);
    EXPECT_NE(diverged.error().english().find("'web'"), std::string::npos);
    EXPECT_NE(diverged.error().english().find("profiles/web/varivi.patch.yml"), std::string::npos);
    EXPECT_NE(diverged.error().english().find("'desktop'"), std::string::npos);
    // Sequences compare in order.
    const std::string args_ab =
        "- id: p1\n  name: '@deepseek-ai/dsh-mcp-client'\n  config: {serverName: fs, args: [a, b]}\n";
    const std::string args_ba =
        "- id: p1\n  name: '@deepseek-ai/dsh-mcp-client'\n  config: {serverName: fs, args: [b, a]}\n";
    EXPECT_FALSE(resolve_common_dsh_mcp_entry(paths, {args_ab, args_ba}, 0, "fs"));
}

TEST(DshMcpEntries, TransportFollowsTheUrlKeyAndEntryKeysOtherThanDisabledSurvive) {
    // An empty document gains one top-level entry holding the new native entry.
    auto fresh = write_dsh_mcp_entry("", "fs", dsh_mcp_test_json(R"({"type":"stdio","command":"x","url":null})"));
    ASSERT_TRUE(fresh) << fresh.error().display();
    auto entries = parse_dsh_profile_entries(*fresh);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1U);
    // The whole top-level entry is compared here, not just the server found inside it, so the
    // insert wrapper around the new item is checked as well.
    EXPECT_EQ(entries->front(),
              dsh_mcp_test_yaml("insert:\n  - id: tandro-mcp-fs\n    name: '@deepseek-ai/dsh-mcp-client'\n"
                                "    config: {command: x, url: null, serverName: fs,"
                                " transport: streamable-http}\n"));

    const std::string own = "- id: mine\n  name: '@deepseek-ai/dsh-mcp-client'\n  disabled: true\n  note: keep\n"
                            "  config: {serverName: fs, command: old}\n";
    // This spec has neither url nor type and so gives stdio. The entry is updated under its own
    // id, mine; disabled is dropped, which leaves the server switched on, while the unrelated key
    // note stays.
    auto updated = write_dsh_mcp_entry(own, "fs", dsh_mcp_test_json(R"({"command":"new"})"));
    ASSERT_TRUE(updated) << updated.error().display();
    EXPECT_EQ(**find_dsh_mcp_entry(*updated, "fs"),
              dsh_mcp_test_yaml("id: mine\nname: '@deepseek-ai/dsh-mcp-client'\nnote: keep\n"
                                "config: {serverName: fs, command: new, transport: stdio}\n"));
}

// Gives each test its own temporary home, with helpers that place and read profile patches there
// and run a planned change to its commit. GoogleTest builds a new fixture object per test, so
// files do not carry over between tests.
class DshMcpPlans : public ::testing::Test {
  protected:
    // patch() builds its paths under .dsh in the temporary home. With DSH_HOME set, the code under
    // test could look at a different folder from the one the tests inspect.
    void SetUp() override { m_home.env().unset("DSH_HOME"); }
    fs::path patch(const std::string& profile) const {
        return m_home.path() / ".dsh" / "profiles" / profile / "varivi.patch.yml";
    }
    // Missing parent folders are created and an existing file is replaced. Binary mode keeps line
    // endings as given, which the byte comparisons rely on, and the temporary stream closes at the
    // end of its statement, so the text is on disk when put returns.
    void put(const fs::path& path, const std::string& text) const {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // A file that cannot be opened reads as an empty string. An empty result therefore does not
    // prove that the file exists; tests that care about this ask fs::exists.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // The change as the chained MCP write runs DeepSeek Harness's part of it: planned over the
    // profiles, then written as one undoable operation whose commit is `row_step`.
    static Result<void> run_part(std::string_view id, const std::optional<Json>& spec,
                                 const std::function<Result<void>()>& row_step) {
        // TRY returns a planning error at once. In that case no operation starts and row_step does
        // not run, which is why tests count its calls to see how far a change got.
        auto part = TRY(plan_dsh_mcp_chain_part(id, spec));
        return live::run_undoable_live_operation(live::quvix_data_dir(), "mcp", "mcp-upsert", part.groups,
                                                 live::PendingTarget{},
                                                 [&](const live::PendingTarget&) { return row_step(); });
    }
    test::TempHome m_home;
};

TEST_F(DshMcpPlans, EnablingCopiesAnotherProfilesEntryThenWritesTheSpecEverywhere) {
    // Only desktop holds the server. Its id and note are unlike anything a new entry would get, so
    // finding them in web proves that web received a copy and not a fresh tandro-mcp-fs entry.
    const std::string desktop = "# desktop\n- insert:\n    - id: custom-id\n      name: '@deepseek-ai/dsh-mcp-client'\n"
                                "      note: mine\n      config: {serverName: fs, command: old}\n";
    put(patch("desktop"), desktop);
    put(patch("web"), "# web keeps this\n- id: ui\n  config: {}\n");
    int commits = 0;
    auto result = run_part("fs", dsh_mcp_test_json(R"({"command":"new"})"), [&]() -> Result<void> {
        ++commits;
        return {};
    });
    ASSERT_TRUE(result) << result.error().display();
    // Two profile files change, but they belong to one operation, so the commit runs once and not
    // once per profile.
    EXPECT_EQ(commits, 1);
    for (const char* profile : {"web", "desktop"}) {
        auto entry = find_dsh_mcp_entry(read(patch(profile)), "fs");
        ASSERT_TRUE(entry && *entry) << profile;
        EXPECT_EQ(**entry, dsh_mcp_test_yaml("id: custom-id\nname: '@deepseek-ai/dsh-mcp-client'\nnote: mine\n"
                                             "config: {serverName: fs, command: new, transport: stdio}\n"))
            << profile;
    }
    EXPECT_EQ(read(patch("web")).rfind("# web keeps this\n- id: ui\n  config: {}\n", 0), 0U);
}

TEST_F(DshMcpPlans, FailingFollowUpStepRestoresEveryProfileAndDeletesCreatedFiles) {
    // Desktop exists with an unrelated entry and web has no file, so one failure covers both ways
    // back: restoring the old text and deleting a file that was not there before.
    const std::string desktop = "- id: keep\n  config: {}\n";
    put(patch("desktop"), desktop);
    auto result = run_part("fs", dsh_mcp_test_json(R"({"command":"x"})"),
                           []() -> Result<void> { return AppError::database("row save failed"); });
    ASSERT_FALSE(result);
    // The caller must get the commit's own error, not one replaced by the undo work.
    EXPECT_EQ(result.error().text(), "row save failed");
    EXPECT_EQ(read(patch("desktop")), desktop);
    EXPECT_FALSE(fs::exists(patch("web")));
}

// A server switched on for every client must not set up a client the user does not have: no
// DeepSeek Harness folder, no profile written, the rest of the chain still runs. Once the folder
// is there, the same write reaches both known profiles.
TEST_F(DshMcpPlans, AWriteWhereDeepSeekHarnessIsNotSetUpCreatesNothing) {
    int links = 0;
    auto link = [&]() -> Result<void> {
        ++links;
        return {};
    };
    const auto spec = dsh_mcp_test_json(R"({"command":"x"})");
    ASSERT_TRUE(run_part("fs", spec, link));
    // The direct sync does not take the link callback. The count therefore stays at 1, from the
    // chained run alone, and both paths must leave .dsh uncreated.
    ASSERT_TRUE(sync_dsh_mcp_servers("fs", spec));
    EXPECT_EQ(links, 1);
    EXPECT_FALSE(fs::exists(m_home.path() / ".dsh"));

    // The bare folder is enough to count as set up. The profiles below it do not exist yet, so the
    // write has to create their folders and files itself.
    fs::create_directories(m_home.path() / ".dsh");
    ASSERT_TRUE(run_part("fs", spec, link));
    EXPECT_EQ(links, 2);
    EXPECT_NE(read(patch("web")).find("serverName: fs"), std::string::npos);
    EXPECT_NE(read(patch("desktop")).find("serverName: fs"), std::string::npos);
}

TEST_F(DshMcpPlans, RemovalWithoutProfilesRunsOnlyTheDeleteLinkAndDivergenceStopsIt) {
    int links = 0;
    auto link = [&]() -> Result<void> {
        ++links;
        return {};
    };
    // Having nothing to remove is a success, so the delete link must still run; otherwise the
    // server could not be deleted for a user without profiles. The check below shows that no
    // profile folder is made on the way.
    ASSERT_TRUE(run_part("fs", std::nullopt, link));
    EXPECT_EQ(links, 1);
    EXPECT_FALSE(fs::exists(patch("web").parent_path()));

    // An SSE server's old entry can still be removed; but profiles that disagree stop it.
    put(patch("web"), "- id: a\n  name: '@deepseek-ai/dsh-mcp-client'\n  config: {serverName: fs, url: u}\n");
    put(patch("desktop"), "- id: a\n  name: '@deepseek-ai/dsh-mcp-client'\n  config: {serverName: fs, url: v}\n");
    auto diverged = run_part("fs", std::nullopt, link);
    ASSERT_FALSE(diverged);
    EXPECT_EQ(links, 1);
    EXPECT_NE(read(patch("web")).find("serverName: fs"), std::string::npos);

    // With desktop brought back to url u the copies agree, and the same removal now goes through
    // and clears the server from both files.
    put(patch("desktop"), "- id: a\n  name: '@deepseek-ai/dsh-mcp-client'\n  config: {serverName: fs, url: u}\n");
    ASSERT_TRUE(run_part("fs", std::nullopt, link));
    EXPECT_EQ(links, 2);
    EXPECT_EQ(read(patch("web")).find("serverName"), std::string::npos);
    EXPECT_EQ(read(patch("desktop")).find("serverName"), std::string::npos);

    // A server no profile holds: no text changes and the delete link still runs.
    const std::string web_now = read(patch("web"));
    ASSERT_TRUE(run_part("gone", std::nullopt, link));
    EXPECT_EQ(links, 3);
    EXPECT_EQ(read(patch("web")), web_now);

    // An SSE spec is refused before any profile is locked, on both paths.
    const Json sse_spec = dsh_mcp_test_json(R"({"type":"sse","url":"http://127.0.0.1/"})");
    // The direct sync and the chained plan must each do their own refusal, since neither goes
    // through the other here. The plan is called without run_part, so the error comes from
    // planning itself.
    ASSERT_FALSE(sync_dsh_mcp_servers("fs", sse_spec));
    auto sse_part = plan_dsh_mcp_chain_part("fs", sse_spec);
    ASSERT_FALSE(sse_part);
    EXPECT_EQ(sse_part.error().text(),
              "DeepSeek Harness supports stdio and Streamable HTTP MCP; use an HTTP endpoint instead of SSE");
}

TEST_F(DshMcpPlans, ProfileThatDoesNotParseIsNamedAndNothingIsWritten) {
    // Whichever profile is broken, the user has to learn which file to repair.
    const std::string good = "- id: keep\n  config: {}\n", broken = "- id: x\n  config: [\n";
    struct Case {
        const char* broken_profile;
        std::optional<Json> spec;
    };
    // The pairs cover both a write and a removal, and a broken file in either profile. The second
    // round overwrites the files of the first, so the order of the cases does not matter.
    for (const auto& c : {Case{"web", dsh_mcp_test_json(R"({"command":"x"})")}, Case{"desktop", std::nullopt}}) {
        SCOPED_TRACE(c.broken_profile);
        const std::string other = std::string(c.broken_profile) == "web" ? "desktop" : "web";
        put(patch(c.broken_profile), broken);
        put(patch(other), good);
        int commits = 0;
        auto result = run_part("fs", c.spec, [&]() -> Result<void> {
            ++commits;
            return {};
        });
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().text().find("Invalid DeepSeek Harness profile YAML"), std::string::npos);
        // The message must hold the full path of the broken file. A parse error alone would not
        // tell which of the two profiles it came from.
        EXPECT_NE(result.error().text().find(patch(c.broken_profile).string()), std::string::npos)
            << result.error().text();
        EXPECT_EQ(commits, 0);
        // Both files are compared with their starting text. The good profile must stay as it was
        // too, so every profile has to be parsed before one is written.
        EXPECT_EQ(read(patch(c.broken_profile)), broken);
        EXPECT_EQ(read(patch(other)), good);
    }

    // Bytes that are not UTF-8 are a read failure of that file, as for the provider plans.
    const std::string latin1 = "- id: caf\xe9\n  config: {}\n";
    put(patch("web"), latin1);
    put(patch("desktop"), good);
    auto unreadable = run_part("fs", dsh_mcp_test_json(R"({"command":"x"})"), []() -> Result<void> { return {}; });
    ASSERT_FALSE(unreadable);
    // The kind sets this apart from the YAML failure above: the file is rejected while being read,
    // before its content is parsed.
    EXPECT_EQ(unreadable.error().kind(), AppError::Kind::Io);
    EXPECT_NE(unreadable.error().display().find(patch("web").string()), std::string::npos);
    EXPECT_EQ(read(patch("web")), latin1);
    EXPECT_EQ(read(patch("desktop")), good);
}

} // namespace
} // namespace quvix::clients::dsh
