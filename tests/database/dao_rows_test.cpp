// Data access of the universal providers, icon library, MCP servers, skills, prompts and
// profiles.

#include <gtest/gtest.h>

#include "database/dao/custom_icons.h"
#include "database/dao/mcp_servers.h"
#include "database/dao/prompts.h"
#include "database/dao/settings.h"
#include "database/dao/skills.h"
#include "db_test_support.h"
#include "support/log_capture.h"

namespace quvix::database::dao {
namespace {

using namespace quvix::database::testing;

using DaoRows = OpenedDatabaseTest;

// The providers share a single settings row whose value is a JSON object keyed by provider id, so
// every change rewrites that whole text. The test therefore compares the raw row as well as the
// results of the calls.
TEST_F(DaoRows, UniversalProvidersLiveInOneSettingsRow) {
    EXPECT_EQ(*lookup_universal_provider(*db, "u1"), std::nullopt);
    // Deleting an id that was never stored answers false and must not create the row as a side
    // effect, which the next check confirms: the key is still absent, not "{}".
    EXPECT_FALSE(*delete_universal_provider_entry(*db, "u1"));
    EXPECT_EQ(*read_setting(*db, "universal_providers"), std::nullopt);

    auto record = [](const char* name) {
        return Json{{"id", "u1"},     {"name", name}, {"providerType", "x"}, {"apps", Json::object()},
                    {"baseUrl", "b"}, {"apiKey", "k"}};
    };
    ASSERT_TRUE(upsert_universal_provider_entry(*db, record("One")));
    // The second save has the same id, so it replaces the first member instead of adding another.
    // The comparison below is on exact text and so also pins the order of the members inside the
    // record.
    ASSERT_TRUE(upsert_universal_provider_entry(*db, record("Renamed")));
    EXPECT_EQ(*read_setting(*db, "universal_providers"),
              R"({"u1":{"id":"u1","name":"Renamed","providerType":"x","apps":{},"baseUrl":"b","apiKey":"k"}})");
    EXPECT_EQ((**lookup_universal_provider(*db, "u1"))["name"], "Renamed");
    EXPECT_TRUE(*delete_universal_provider_entry(*db, "u1"));
    // Removing the last provider leaves an empty object behind. That differs from the state before
    // the first save, where the row did not exist at all.
    EXPECT_EQ(*read_setting(*db, "universal_providers"), "{}");

    // A member that is not a whole record fails the load with the reader's message and place.
    for (const char* bad : {"[]", "null", R"({"u1":{"id":"u1","name":"One"}})",
                            R"({"u1":{"id":"u1","name":"n","providerType":"x","apps":{},"baseUrl":"b","apiKey":"k",)"
                            R"("models":null}})"}) {
        // The four values fail for different reasons: two have the wrong type at the top, one
        // record lacks required members, and one is complete but has null where "models" is given.
        ASSERT_TRUE(write_setting(*db, "universal_providers", bad));
        auto r = lookup_universal_provider(*db, "u1");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text().starts_with("解析统一供应商数据失败: ")) << r.error().text();
        // A refused save must leave the stored text exactly as it was. Otherwise a damaged row
        // would be replaced by one holding just the new entry, and the user's other providers
        // would be lost.
        EXPECT_FALSE(upsert_universal_provider_entry(*db, Json::parse(R"({"id":"u2"})")));
        EXPECT_EQ(*read_setting(*db, "universal_providers"), bad);
    }
    ASSERT_TRUE(write_setting(*db, "universal_providers", R"({"u1":{"id":"u1","name":"One"}})"));
    // Column 30 is the closing brace of the inner record: the reader notices the missing member
    // when the record ends. The text is 31 characters long, and the last one closes the outer
    // object.
    EXPECT_EQ(lookup_universal_provider(*db, "u1").error().text(),
              "解析统一供应商数据失败: missing field `providerType` at line 1 column 30");
}

// Unlike the universal providers, where one bad record fails the load, the icon library drops what
// it cannot read and returns the rest.
TEST_F(DaoRows, IconLibraryIsLenient) {
    EXPECT_TRUE(load_custom_icon_library(*db)->empty());
    ASSERT_TRUE(write_setting(*db, "custom_icons", "{}"));
    // A value that is valid JSON but not an array gives an empty library, the same as a missing
    // row, and no error.
    EXPECT_TRUE(load_custom_icon_library(*db)->empty());
    ASSERT_TRUE(write_setting(
        *db, "custom_icons",
        R"([{"id":"a","name":"A","data":"d","createdAt":1,"x":2},3,)"
        R"({"id":"b"},{"id":"n","name":"N","data":"d","createdAt":null},{"id":"c","name":"C","data":"d"},)"
        R"({"id":"big","name":"B","data":"d","createdAt":9223372036854775808},)"
        R"({"id":"f","name":"F","data":"d","createdAt":1.0},["a","A","d",1]])"));
    auto icons = load_custom_icon_library(*db);
    ASSERT_TRUE(icons);
    // Two of the eight entries survive, "a" and "c". Dropped are the bare number, the record
    // without name and data, the null createdAt, 9223372036854775808 (one more than a signed
    // 64-bit integer holds), the fractional 1.0 and the record written as an array.
    ASSERT_EQ(icons->size(), 2u);
    // A member the record does not know is carried along, so a load followed by a store does not
    // lose it.
    EXPECT_EQ((*icons)[0]["x"], 2);
    EXPECT_EQ((*icons)[1]["id"], "c");
    // Entries come back as the record reads them, and are stored so.
    ASSERT_TRUE(store_custom_icon_library(*db, *icons));
    EXPECT_EQ(
        *read_setting(*db, "custom_icons"),
        R"([{"id":"a","name":"A","data":"d","createdAt":1,"x":2},{"id":"c","name":"C","data":"d","createdAt":0}])");
    // Storing an empty library writes "[]" and keeps the row, instead of removing the setting.
    ASSERT_TRUE(store_custom_icon_library(*db, {}));
    EXPECT_EQ(*read_setting(*db, "custom_icons"), "[]");
}

TEST_F(DaoRows, McpServersWithTheirFlags) {
    EXPECT_TRUE(query_all_mcp_servers(*db)->empty());
    McpServer a{"id-b",       "a",         Json::parse(R"({"command":"x"})"), {}, std::string("desc"), std::nullopt,
                std::nullopt, {"t1", "t2"}};
    // These four flags stand at places 1, 7, 11 and 13 of the thirteen columns selected further
    // down, which gives the row "1|0|0|0|0|0|1|0|0|0|1|0|1".
    a.apps.claude = true;
    a.apps.omp = true;
    a.apps.copilot = true;
    a.apps.mcode = true;
    McpServer upper{"id-c", "A", Json(nullptr), {}, std::nullopt, std::nullopt, std::nullopt, {}};
    McpServer same_name{"id-a", "a", Json::object(), {}, std::nullopt, std::nullopt, std::nullopt, {}};
    // The servers are saved in the order id-b, id-c, id-a, which is not the order expected back,
    // so insertion order cannot pass for sorting.
    for (const auto& s : {a, upper, same_name}) ASSERT_TRUE(upsert_mcp_server_row(*db, s));

    auto list = query_all_mcp_servers(*db);
    ASSERT_TRUE(list);
    std::vector<std::string> ids;
    for (const auto& [id, s] : *list) ids.push_back(id);
    // Rows sort by name in byte order and then by id. "A" comes before "a", which puts id-c first,
    // and the two servers named "a" are settled by id-a before id-b.
    EXPECT_EQ(ids, (std::vector<std::string>{"id-c", "id-a", "id-b"}));
    EXPECT_EQ((*list)[2].second, a);
    // Each flag lands in its own client's column, whatever order the record declares them in.
    EXPECT_EQ(rows("SELECT enabled_claude, enabled_codex, enabled_gemini, enabled_grokbuild, enabled_opencode, "
                   "enabled_hermes, enabled_mcode, enabled_pi, enabled_agy, enabled_kimi, enabled_omp, enabled_dsh, "
                   "enabled_copilot FROM mcp_servers WHERE id = 'id-b'"),
              std::vector<std::string>{"1|0|0|0|0|0|1|0|0|0|1|0|1"});

    {
        // The inner block releases the lock before the next data access call needs the same
        // database.
        auto lock = db->lock();
        exec_ok(lock->conn(), "UPDATE mcp_servers SET server_config = 'nope', tags = '{}' WHERE id = 'id-a'");
    }
    list = query_all_mcp_servers(*db);
    // Unreadable columns do not fail the listing. Configuration text that is not JSON reads as
    // null, and tags that are JSON but not an array read as an empty list.
    EXPECT_TRUE((*list)[1].second.server.is_null());
    EXPECT_TRUE((*list)[1].second.tags.empty());

    // The result has two layers: the outer one tells whether the database call worked, the inner
    // one whether a server with that id exists. Hence the double check here and the comparison
    // with nullopt for "missing".
    auto toggled = set_mcp_server_app_flag(*db, "id-b", AppType::Kimi, true);
    ASSERT_TRUE(toggled && *toggled);
    EXPECT_TRUE((*toggled)->apps.kimi);
    EXPECT_TRUE((**set_mcp_server_app_flag(*db, "id-b", AppType::Kimi, true)).apps.kimi); // same value still answers
    EXPECT_EQ(*set_mcp_server_app_flag(*db, "missing", AppType::Kimi, true), std::nullopt);
    // Claude Desktop has no column among the flags above. Switching it off still returns the
    // server, and the claude flag must stay on: the two apps may not be mapped to the same column.
    auto desktop = set_mcp_server_app_flag(*db, "id-b", AppType::ClaudeDesktop, false);
    ASSERT_TRUE(desktop && *desktop);
    EXPECT_TRUE((*desktop)->apps.claude);
    EXPECT_EQ(*set_mcp_server_app_flag(*db, "missing", AppType::Openclaw, true), std::nullopt);

    a.apps = {};
    ASSERT_TRUE(upsert_mcp_server_row(*db, a)); // a save replaces every flag
    EXPECT_EQ(rows("SELECT enabled_claude + enabled_kimi + enabled_omp FROM mcp_servers WHERE id = 'id-b'"),
              std::vector<std::string>{"0"});
    ASSERT_TRUE(delete_mcp_server_row(*db, "id-b"));
    // Deleting a server that is already gone is a success, so callers need no existence check
    // first.
    ASSERT_TRUE(delete_mcp_server_row(*db, "id-b"));
    EXPECT_EQ(query_all_mcp_servers(*db)->size(), 2u);
}

TEST_F(DaoRows, SkillsKeepElevenFlagsAndGuardMetadataUpdates) {
    InstalledSkill k;
    k.id = "s1";
    k.name = "beta";
    k.directory = "beta-dir";
    k.installed_at = 100;
    k.updated_at = 5;
    // The pi and omp flags exist in the record but skills have no column for them. They are set
    // here to show that a save drops them silently, while claude and copilot come back.
    k.apps.pi = true;
    k.apps.omp = true;
    k.apps.claude = true;
    k.apps.copilot = true;
    ASSERT_TRUE(upsert_skill_row(*db, k));
    InstalledSkill upper = k;
    upper.id = "s2";
    upper.name = "Zulu"; // byte order puts it first; a case-blind order would not
    upper.apps = {};
    ASSERT_TRUE(upsert_skill_row(*db, upper));

    auto read = query_skill_by_id(*db, "s1");
    ASSERT_TRUE(read && *read);
    EXPECT_FALSE((*read)->apps.pi);
    EXPECT_FALSE((*read)->apps.omp);
    EXPECT_TRUE((*read)->apps.claude && (*read)->apps.copilot);
    EXPECT_EQ((*read)->repo_branch, std::nullopt);
    // An absent branch is stored as SQL NULL, not as an empty string, which the read alone might
    // not reveal.
    EXPECT_EQ(rows("SELECT repo_branch IS NULL FROM skills WHERE id = 's1'"), std::vector<std::string>{"1"});
    auto all = query_all_skills(*db);
    ASSERT_TRUE(all);
    EXPECT_EQ((*all)[0].first, "s2");

    // Each client's flag lands in its own column: a swapped position would round-trip unseen.
    const std::pair<AppType, const char*> columns[] = {
        {AppType::Claude, "enabled_claude"},     {AppType::Codex, "enabled_codex"},
        {AppType::Gemini, "enabled_gemini"},     {AppType::Grokbuild, "enabled_grokbuild"},
        {AppType::Opencode, "enabled_opencode"}, {AppType::Hermes, "enabled_hermes"},
        {AppType::Mcode, "enabled_mcode"},       {AppType::Agy, "enabled_agy"},
        {AppType::Kimi, "enabled_kimi"},         {AppType::Dsh, "enabled_dsh"},
        {AppType::Copilot, "enabled_copilot"}};
    // One row with the id "flag" is reused for every client. Each save must therefore also clear
    // the flag of the client before it, or the sum in the second column would be 2 instead of 1.
    for (const auto& [app, column] : columns) {
        InstalledSkill one = upper;
        one.id = "flag";
        mcp_apps_set_enabled(one.apps, app, true);
        ASSERT_TRUE(upsert_skill_row(*db, one));
        EXPECT_EQ(rows(std::string("SELECT ") + column +
                       ", enabled_claude + enabled_codex + enabled_gemini + enabled_grokbuild + enabled_opencode + "
                       "enabled_hermes + enabled_mcode + enabled_agy + enabled_kimi + enabled_dsh + enabled_copilot "
                       "FROM skills WHERE id = 'flag'"),
                  std::vector<std::string>{"1|1"})
            << column;
        // The separate flag update has its own column list and is checked the same way. Had it two
        // positions swapped, the 1 would move to another column and leave 0 in this one.
        ASSERT_TRUE(update_skill_app_flags(*db, "flag", one.apps));
        EXPECT_EQ(rows(std::string("SELECT ") + column + " FROM skills WHERE id = 'flag'"),
                  std::vector<std::string>{"1"})
            << column;
    }
    ASSERT_TRUE(delete_skill_row(*db, "flag"));

    InstalledSkill changed = k;
    changed.name = "beta 2";
    // The update goes through because installed_at still equals the stored 100. The name may
    // differ, since changing it is the purpose of the call.
    EXPECT_TRUE(*update_skill_metadata_if_unchanged(*db, changed));
    changed.installed_at = 999; // another installation since the read
    changed.name = "stale";
    // With installed_at 999 against the stored 100 the update is refused and reports false. The
    // row keeps "beta 2", and its claude flag shows that metadata updates leave the flags alone.
    EXPECT_FALSE(*update_skill_metadata_if_unchanged(*db, changed));
    EXPECT_EQ(rows("SELECT name, enabled_claude FROM skills WHERE id = 's1'"), std::vector<std::string>{"beta 2|1"});

    SkillApps flags;
    flags.hermes = true;
    flags.dsh = true;
    // A flag update replaces the full set: claude was on and goes off because the new set does not
    // name it.
    EXPECT_TRUE(*update_skill_app_flags(*db, "s1", flags));
    EXPECT_FALSE(*update_skill_app_flags(*db, "missing", flags));
    EXPECT_EQ(rows("SELECT enabled_claude, enabled_hermes, enabled_dsh FROM skills WHERE id = 's1'"),
              std::vector<std::string>{"0|1|1"});
    EXPECT_TRUE(*update_skill_content_hash(*db, "s1", "abc", 9));
    EXPECT_TRUE(*delete_skill_row(*db, "s1"));
    EXPECT_FALSE(*delete_skill_row(*db, "s1"));
    ASSERT_TRUE(delete_all_skill_rows(*db));
    EXPECT_TRUE(query_all_skills(*db)->empty());
}

TEST_F(DaoRows, DefaultSkillReposAreSeededOnce) {
    {
        test::TargetLogCapture log("quvix_lib::database::dao::skills");
        EXPECT_EQ(*seed_default_skill_repos(*db), 4);
        // Both calls run under the same log capture, so the expected four lines also prove that
        // the second call logs nothing.
        EXPECT_EQ(*seed_default_skill_repos(*db), 0);
        std::vector<std::string> expected;
        for (const auto& repo : DEFAULT_SKILL_REPOS)
            expected.push_back("info 初始化默认 Skill 仓库: " + repo.owner + "/" + repo.name);
        EXPECT_EQ(log.lines(), expected);
    }
    auto repos = query_skill_repos(*db);
    ASSERT_TRUE(repos);
    ASSERT_EQ(repos->size(), 4u);
    EXPECT_EQ((*repos)[0].owner, "ComposioHQ"); // byte order: capitals first
    EXPECT_EQ((*repos)[0].branch, "master");
    ASSERT_TRUE(delete_skill_repo_row(*db, "anthropics", "skills"));
    EXPECT_EQ(query_skill_repos(*db)->size(), 3u);

    // A database where the user already has repositories only gets the flag.
    TempDir other;
    auto second = open_main_database(other.path());
    ASSERT_TRUE(second);
    ASSERT_TRUE(upsert_skill_repo_row(**second, SkillRepo{"me", "mine", "dev", false}));
    // The result counts inserted repositories, so it is 0 here although the call did write the
    // initialized flag.
    EXPECT_EQ(*seed_default_skill_repos(**second), 0);
    EXPECT_TRUE(*read_bool_setting(**second, "default_skill_repos_initialized"));
    EXPECT_EQ(query_skill_repos(**second)->size(), 1u);
}

TEST_F(DaoRows, PromptsPerAppAndProfiles) {
    ASSERT_TRUE(upsert_prompt_row(*db, "claude", Prompt{"p", "Claude P", "c", std::nullopt, true, 10, 10}));
    ASSERT_TRUE(upsert_prompt_row(*db, "codex", Prompt{"p", "Codex P", "c", std::nullopt, false, 10, 10}));
    ASSERT_TRUE(upsert_prompt_row(*db, "claude", Prompt{"b", "B", "c", std::nullopt, true, 10, 10}));
    ASSERT_TRUE(
        upsert_prompt_row(*db, "claude", Prompt{"z", "Z", "c", std::string("d"), true, std::nullopt, std::nullopt}));
    auto claude = query_prompts_of_app(*db, "claude");
    ASSERT_TRUE(claude);
    std::vector<std::string> ids;
    for (const auto& [id, p] : *claude) ids.push_back(id);
    // "z" has no creation time and comes first, as SQLite sorts NULL before any number. "b" and
    // "p" share the time 10 and fall back to id order.
    EXPECT_EQ(ids, (std::vector<std::string>{"z", "b", "p"}));
    // Prompt "p" exists for both apps. The delete must match the app as well as the id, or the
    // codex prompt read next would be gone.
    ASSERT_TRUE(delete_prompt_row(*db, "claude", "p"));
    auto codex = query_prompts_of_app(*db, "codex");
    ASSERT_EQ(codex->size(), 1u);
    EXPECT_FALSE((*codex)[0].second.enabled);
    // Any non-zero flag stored by another writer reads as enabled.
    ASSERT_TRUE(db->lock()->conn().exec("UPDATE prompts SET enabled = 2 WHERE app_type = 'codex'"));
    EXPECT_TRUE((*query_prompts_of_app(*db, "codex"))[0].second.enabled);
    // Saving an existing (id, app) replaces the whole row, its creation time included.
    ASSERT_TRUE(upsert_prompt_row(*db, "claude", Prompt{"b", "B2", "c2", std::nullopt, false, 1, 2}));
    auto again = query_prompts_of_app(*db, "claude");
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 2u);
    EXPECT_EQ((*again)[1].second, (Prompt{"b", "B2", "c2", std::nullopt, false, 1, 2}));

    ASSERT_TRUE(upsert_profile_row(*db, ProfileRow{"two", "Two", "{not json", 2, 1, 1}));
    ASSERT_TRUE(upsert_profile_row(*db, ProfileRow{"none-b", "N", "{}", std::nullopt, 5, 5}));
    ASSERT_TRUE(upsert_profile_row(*db, ProfileRow{"none-a", "N", "{}", std::nullopt, 5, 5}));
    ASSERT_TRUE(upsert_profile_row(*db, ProfileRow{"one", "One", "{}", 1, 9, 9}));
    ASSERT_TRUE(upsert_profile_row(*db, ProfileRow{"none-z", "N", "{}", std::nullopt, 3, 3}));
    auto profiles = query_all_profiles(*db);
    ASSERT_TRUE(profiles);
    std::vector<std::string> order;
    for (const auto& p : *profiles) order.push_back(p.id);
    // A sort position outranks creation time: "one" was created last, at 9, yet leads with
    // position 1. Profiles without a position follow, ordered by creation time (none-z at 3) and
    // then by id (none-a before none-b at 5).
    EXPECT_EQ(order, (std::vector<std::string>{"one", "two", "none-z", "none-a", "none-b"}));
    EXPECT_EQ((*profiles)[3], (ProfileRow{"none-a", "N", "{}", std::nullopt, 5, 5}));
    // The payload is opaque text to this layer. It is returned as stored even when it is not JSON,
    // so a damaged profile can still be read and deleted.
    EXPECT_EQ((**query_profile_by_id(*db, "two")).payload, "{not json");
    EXPECT_TRUE(*delete_profile_row(*db, "two"));
    EXPECT_FALSE(*delete_profile_row(*db, "two"));

    ASSERT_TRUE(write_current_profile_id(*db, "claude", std::string("one")));
    ASSERT_TRUE(write_current_profile_id(*db, "codex", std::string("none-a")));
    // Passing no id clears the choice for that app. Each app keeps its own current profile, so
    // claude still answers "one".
    ASSERT_TRUE(write_current_profile_id(*db, "codex", std::nullopt));
    EXPECT_EQ(*read_current_profile_id(*db, "claude"), "one");
    EXPECT_EQ(*read_current_profile_id(*db, "codex"), std::nullopt);
}

} // namespace
} // namespace quvix::database::dao
