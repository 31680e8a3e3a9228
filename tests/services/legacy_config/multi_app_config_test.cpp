/*
 * Covers the whole older config document: its JSON record, the load that brings config.json up to
 * date, and the hand-over to the database. Reading fills in defaults and refuses malformed
 * sections. load_multi_app_config writes a first document when there is none; otherwise it adds
 * what the file lacks, converts older parts and saves, keeping the old text as config.json.bak. A
 * refused document leaves the file as it was, and a settled one is not written again.
 * to_migration_document works on the record as read, without the load's additions.
 */
#include "services/legacy_config/multi_app_config.h"

#include <gtest/gtest.h>

#include "config/paths.h"
#include "core/text/time.h"
#include "database/legacy_migration.h"
#include "support/temp_home.h"

namespace quvix::services::legacy_config {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// Gives the error message, or the word `read` for an accepted document, so a case that is wrongly
// accepted shows up as a plain mismatch of texts.
std::string read_error(const char* text) {
    auto r = core::codec::read_multi_app_config(Json::parse(text));
    return r ? std::string("read") : r.error().message;
}

// Keeps the object's iteration order, so tests can check where a member stands and not only that
// it is there.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST(MultiAppConfigRecord, EmptyDocumentTakesEveryDefault) {
    auto doc = core::codec::read_multi_app_config(Json::object());
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(doc->version, 2u);
    EXPECT_TRUE(doc->apps.empty());
    ASSERT_TRUE(doc->mcp.servers);
    EXPECT_TRUE(doc->mcp.servers->empty());
    EXPECT_TRUE(doc->prompts.all_empty());
    // A document without `skills` gets the default store with its four repositories, not an empty
    // one.
    EXPECT_EQ(doc->skills, default_skill_store());
    EXPECT_EQ(doc->skills.repos.size(), 4u);
    EXPECT_FALSE(doc->claude_common_config_snippet);

    // An `mcp` without `servers` marks the older layout; any other key is an app section.
    auto older = core::codec::read_multi_app_config(
        Json::parse(R"({"version":3,"mcp":{"claude":{"servers":{}}},"claude":{"providers":{},"current":""}})"));
    ASSERT_TRUE(older) << older.error().message;
    // The number is kept as given, neither refused nor set back to the default 2.
    EXPECT_EQ(older->version, 3u);
    EXPECT_FALSE(older->mcp.servers);
    ASSERT_EQ(older->apps.size(), 1u);
    EXPECT_EQ(older->apps[0].first, "claude");
}

// A key that is no named section is taken for an app, so `somewhere` fails as a provider set.
// Among the skill times, 2024-02-30 is well formed but no real date and gives a range error, while
// 2024-05-01 stops before its time part and gives a premature end.
TEST(MultiAppConfigRecord, RefusesBadSections) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {R"([])", "invalid type: sequence, expected struct MultiAppConfig"},
        {R"({"somewhere":1})", "invalid type: integer `1`, expected struct ProviderManager"},
        {R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"version":null})", "invalid type: null, expected u32"},
        {R"({"skills":null})", "invalid type: null, expected struct SkillStore"},
        {R"({"prompts":{"codex":null}})", "invalid type: null, expected struct PromptConfig"},
        // A named section's fault is reported before an app section's, wherever it stands.
        {R"({"codex":1,"version":"x"})", "invalid type: string \"x\", expected u32"},
        {R"({"claude":{"providers":{"a":{"id":"a","name":"A"}},"current":"a"}})", "missing field `settingsConfig`"},
        // Records inside the file are read from the parsed document.
        {R"({"claude":{"providers":{"a":["a","A",{},null,null,null,null,null,null,null,null,false,1]},"current":""}})",
         "invalid length 13, expected 12 elements in sequence"},
        {R"({"skills":{"skills":{"s":{"installed":true,"installedAt":"2024-02-30T00:00:00Z"}},"repos":[]}})",
         "input is out of range"},
        {R"({"skills":{"skills":{"s":{"installed":true,"installedAt":"2024-05-01"}},"repos":[]}})",
         "premature end of input"},
        {R"({"skills":{"skills":{"s":{"installed":true,"installedAt":5}},"repos":[]}})",
         "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
        {R"({"skills":{"skills":{},"repos":[{"owner":"o","name":"n","branch":"b"}]}})", "missing field `enabled`"},
    };
    // The provider written as an array gives its fields by position: it has 13 elements, one more
    // than the 12 expected, and is refused for its length.
    for (const auto& c : cases) EXPECT_EQ(read_error(c.input), c.expected) << c.input;
}

TEST(MultiAppConfigRecord, WrittenFormOrderAndSkillTimesInUtc) {
    // The input starts with the old snippet and ends with `version`. The written form has its own
    // order: version, then the apps, then the named sections.
    auto doc = core::codec::read_multi_app_config(Json::parse(R"({
        "claude_common_config_snippet":"old","common_config_snippets":{},
        "skills":{"skills":{"s":{"installed":true,"installedAt":"2024-01-02T08:04:05.5+08:00"},
                            "t":{"installed":false,"installedAt":"2024-01-02T00:00:00.000001z"}},"repos":[]},
        "mcp":{"servers":{}},"codex":{"providers":{},"current":""},"version":2})"));
    ASSERT_TRUE(doc) << doc.error().message;
    const Json out = serialize_multi_app_config(*doc);
    EXPECT_EQ(keys_of(out), (std::vector<std::string>{"version", "codex", "mcp", "prompts", "skills",
                                                      "common_config_snippets", "claude_common_config_snippet"}));
    EXPECT_EQ(out["mcp"], Json::parse(R"({"servers":{}})"));
    // The input has no `prompts`, yet all eight empty client sections are written.
    EXPECT_EQ(keys_of(out["prompts"]).size(), 8u);
    // 08:04:05.5 at +08:00 is 00:04:05.5 in UTC. The fraction is filled up to three digits, .500,
    // while the single microsecond below needs six.
    EXPECT_EQ(out["skills"]["skills"]["s"]["installedAt"], "2024-01-02T00:04:05.500Z");
    EXPECT_EQ(out["skills"]["skills"]["t"]["installedAt"], "2024-01-02T00:00:00.000001Z");
    // The zone is half an hour behind UTC, so 30 minutes are added and 23:59:59 passes into the
    // next year. A time without a fraction is written without one.
    EXPECT_EQ(core::text::format_rfc3339_utc(*core::text::parse_rfc3339("1999-12-31T23:59:59-00:30")),
              "2000-01-01T00:29:59Z");
}

// A data directory under a temporary home, with prompt files of the test's choosing.
class LegacyConfigLoad : public ::testing::Test {
  protected:
    // Must stay the first member: members are built in the order they are declared, and the data
    // directory below has to be resolved after the temporary home is in place.
    test::TempHome home;
    fs::path data = config::resolve_app_config_dir();
    fs::path file = data / "config.json";

    // The returned function holds its own copy of the directory, so it does not depend on the
    // fixture. It gives a path whether or not a file is there; a missing file just means nothing
    // to import.
    PromptFilePath prompts_in_home() const {
        return [dir = home.path() / "prompts"](AppType app) -> Result<fs::path> {
            return dir / (std::string(app_type_as_str(app)) + ".md");
        };
    }
    // Has to build the same file name as prompts_in_home, or the load will not find the text.
    void prompt_file(AppType app, const std::string& text) const {
        write_text(home.path() / "prompts" / (std::string(app_type_as_str(app)) + ".md"), text);
    }
};

TEST_F(LegacyConfigLoad, FirstStartWritesTheDefaultDocumentWithImportedPrompts) {
    prompt_file(AppType::Codex, "\n# rules\n\n");
    // White space alone counts as no prompt, so Gemini's section must stay empty.
    prompt_file(AppType::Gemini, " \n\t\n");
    // Claude Desktop has a prompt section but is not among the apps a first start imports.
    prompt_file(AppType::ClaudeDesktop, "desktop rules");
    auto doc = load_multi_app_config(prompts_in_home());
    ASSERT_TRUE(doc) << doc.error().display();
    // There are more app sections than the eight prompt sections: `agy`, checked on disk below, is
    // an app without one.
    EXPECT_EQ(doc->apps.size(), 10u);
    EXPECT_TRUE(doc->prompts.claude_desktop.prompts.empty());
    ASSERT_EQ(doc->prompts.codex.prompts.size(), 1u);
    EXPECT_EQ(doc->prompts.codex.prompts.begin()->second.content, "\n# rules\n\n");
    EXPECT_TRUE(doc->prompts.gemini.prompts.empty());

    const std::string written = read_text(file);
    EXPECT_NE(written.back(), '\n');
    const Json on_disk = Json::parse(written);
    EXPECT_EQ(on_disk["version"], 2);
    EXPECT_EQ(on_disk["mcp"], Json::parse(R"({"servers":{}})"));
    EXPECT_EQ(on_disk["agy"], Json::parse(R"({"current":"","providers":{}})"));
    // Sorted keys on disk.
    EXPECT_EQ(keys_of(on_disk).front(), "agy");
    // No file was there before, so there is nothing to back up.
    EXPECT_FALSE(fs::exists(data / "config.json.bak"));
}

TEST_F(LegacyConfigLoad, UpgradesAnOlderDocumentAndKeepsTheOldFileAsBackup) {
    // One load has several things to settle here: missing app sections, the older MCP layout,
    // skills kept in a file of their own, a prompt not yet imported, and the single Claude snippet
    // beside the newer per-client ones.
    const std::string original = R"({"version":2,
        "claude":{"providers":{"p":{"id":"p","name":"P","settingsConfig":{"env":{}},"meta":{"apiFormat":"x","junk":1}}},
                  "current":"p"},
        "mcp":{"claude":{"servers":{"fs":{"command":"npx","enabled":false}}},"opencode":{"servers":{"o":{}}}},
        "common_config_snippets":{"claude":"new"},
        "claude_common_config_snippet":"old"})";
    write_text(file, original);
    write_text(data / "skills.json",
               R"({"skills":{"s":{"installed":true,"installedAt":"2024-01-01T00:00:00Z"}},"repos":[]})");
    prompt_file(AppType::Claude, "be brief");

    auto doc = load_multi_app_config(prompts_in_home());
    ASSERT_TRUE(doc) << doc.error().display();
    // The file has no Gemini section; the load added it.
    EXPECT_TRUE(doc->app("gemini"));
    ASSERT_TRUE(doc->mcp.servers);
    ASSERT_EQ(doc->mcp.servers->count("fs"), 1u);
    // The flag comes from the entry's own `enabled`, which is false, although the entry stands in
    // Claude's section.
    EXPECT_FALSE(doc->mcp.servers->at("fs").apps.claude);
    // Both snippet fields are set, and the older single one wins over `new`. It is then cleared,
    // so a later load finds nothing left to move.
    EXPECT_EQ(doc->common_config_snippets.claude, "old");
    EXPECT_FALSE(doc->claude_common_config_snippet);
    EXPECT_EQ(doc->skills.skills.size(), 1u);
    EXPECT_EQ(doc->prompts.claude.prompts.size(), 1u);

    // The backup is the original text, byte for byte, not a rewritten form of it.
    EXPECT_EQ(read_text(data / "config.json.bak"), original);
    const Json saved = Json::parse(read_text(file));
    EXPECT_FALSE(saved.contains("claude_common_config_snippet"));
    EXPECT_EQ(saved["common_config_snippets"]["claude"], "old");
    EXPECT_TRUE(saved["mcp"].contains("opencode")); // OpenCode's older section stays
    // Members of `meta` that the record does not know are lost on saving: `junk` goes, `apiFormat`
    // stays.
    EXPECT_EQ(saved["claude"]["providers"]["p"]["meta"], Json::parse(R"({"apiFormat":"x"})"));
    // The skills are copied out of this file; it is neither moved nor deleted.
    EXPECT_TRUE(fs::exists(data / "skills.json"));

    // Every upgrade is settled: loading again writes nothing.
    const auto stamp = fs::last_write_time(file);
    // With the backup gone, its return would reveal a second save even if the file's time stamp
    // were too coarse to show one.
    fs::remove(data / "config.json.bak");
    auto again = load_multi_app_config(prompts_in_home());
    ASSERT_TRUE(again) << again.error().display();
    // Equality also shows that the prompt file, which is still in place, was not imported a second
    // time.
    EXPECT_EQ(*again, *doc);
    EXPECT_EQ(fs::last_write_time(file), stamp);
    EXPECT_FALSE(fs::exists(data / "config.json.bak"));
}

// The older skills.json is read only for a document without `skills` of its own, and one that
// does not read as a skill store is passed over: the load goes on without it.
TEST_F(LegacyConfigLoad, TheOlderSkillFileFillsOnlyADocumentWithoutSkills) {
    const std::string one_skill =
        R"({"skills":{"s":{"installed":true,"installedAt":"2024-01-01T00:00:00Z"}},"repos":[]})";
    // The number is the count of skills expected after the load. In the first case the document's
    // own store is empty, but its presence alone decides, so the skill in skills.json is not
    // taken.
    const struct {
        const char* document;
        std::string skills_file;
        std::size_t skills;
    } cases[] = {
        {R"({"version":2,"skills":{"skills":{},"repos":[]}})", one_skill, 0},
        {R"({"version":2})", R"({"skills":{}})", 0},
        {R"({"version":2})", "not json", 0},
        {R"({"version":2})", one_skill, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.document) + " + " + c.skills_file);
        // Both files are written anew for each case, because the load before may have saved an
        // upgraded document with skills in it.
        write_text(file, c.document);
        write_text(data / "skills.json", c.skills_file);
        auto doc = load_multi_app_config(prompts_in_home());
        ASSERT_TRUE(doc) << doc.error().display();
        EXPECT_EQ(doc->skills.skills.size(), c.skills);
        EXPECT_EQ(read_text(data / "skills.json"), c.skills_file);
    }
}

TEST_F(LegacyConfigLoad, SkillTimesWithALowerCaseTOrABlankAndAUtcZoneDoNotStopTheLoad) {
    write_text(file, R"({"version":2,"skills":{"skills":{
        "a":{"installed":true,"installedAt":"2024-05-01t10:00:00utc"},
        "b":{"installed":true,"installedAt":"2024-05-01 10:00:00 +08:00"},
        "c":{"installed":false,"installedAt":"2300-06-01T00:00:00.5+01:00"},
        "d":{"installed":false,"installedAt":"1500-01-01T00:00:00Z"}},"repos":[]}})");
    // The document lacks its app sections, so the load upgrades and saves it. That save is what
    // puts the times back on disk for the checks below.
    auto doc = load_multi_app_config(prompts_in_home());
    ASSERT_TRUE(doc) << doc.error().display();
    ASSERT_EQ(doc->skills.skills.size(), 4u);
    EXPECT_EQ(core::text::format_rfc3339_utc(doc->skills.skills.at("a").installedAt), "2024-05-01T10:00:00Z");
    // 10:00 at +08:00 is 02:00 in UTC; the blank before the zone is accepted as well as the one
    // before the time.
    EXPECT_EQ(core::text::format_rfc3339_utc(doc->skills.skills.at("b").installedAt), "2024-05-01T02:00:00Z");
    // Times far from today keep their date when the upgraded document is saved.
    const Json saved = Json::parse(read_text(file));
    // Half a second past midnight on 1 June at +01:00 is 23:00:00.5 on 31 May in UTC. A signed
    // 64-bit count of nanoseconds from 1970 reaches only from 1677 to 2262, so neither this year
    // nor 1500 below would fit in one.
    EXPECT_EQ(saved["skills"]["skills"]["c"]["installedAt"], "2300-05-31T23:00:00.500Z");
    EXPECT_EQ(saved["skills"]["skills"]["d"]["installedAt"], "1500-01-01T00:00:00Z");
}

TEST_F(LegacyConfigLoad, RefusalsLeaveTheFileUntouched) {
    struct Case {
        const char* text;
        AppError::Kind kind;
    } cases[] = {
        {R"({"providers":{},"current":"a"})", AppError::Kind::Localized},
        // Not v1 (current is no text): its unknown members must then be provider sets.
        {R"({"providers":{},"current":1})", AppError::Kind::Json},
        {R"({"version":2,)", AppError::Kind::Json},
        {R"({"claude":{"providers":{},"current":""},"mcp":[]})", AppError::Kind::Json},
    };
    for (const auto& c : cases) {
        write_text(file, c.text);
        auto doc = load_multi_app_config(prompts_in_home());
        ASSERT_FALSE(doc) << c.text;
        EXPECT_EQ(doc.error().kind(), c.kind) << c.text;
        // A Json error carries the path of the file as its text, which tells the user which file
        // could not be read.
        if (c.kind == AppError::Kind::Json) {
            EXPECT_EQ(doc.error().text(), config::path_to_text(file));
        }
        EXPECT_EQ(read_text(file), c.text);
        // The refusal comes before any saving, so there is no backup either.
        EXPECT_FALSE(fs::exists(data / "config.json.bak"));
    }
    // The kind Localized alone does not single out the v1 refusal; the key does.
    write_text(file, R"({"providers":{},"current":"a"})");
    EXPECT_EQ(load_multi_app_config(prompts_in_home()).error().key(), "config.unsupported_v1");
}

TEST_F(LegacyConfigLoad, APromptPathFailureEndsTheLoad) {
    // The document has no `prompts`, so the load tries to import them and asks for the clients'
    // paths.
    write_text(file,
               R"({"gemini":{"providers":{},"current":""},"mcp":{"servers":{}},"skills":{"skills":{},"repos":[]}})");
    auto doc = load_multi_app_config([](AppType app) -> Result<fs::path> {
        // A path that cannot be determined is not the same as a path without a file: the missing
        // prompt.md is passed over, while this error is handed back by the load.
        if (app == AppType::Gemini) return AppError::config("no gemini dir");
        return fs::path("/nonexistent/prompt.md");
    });
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().text(), "no gemini dir");
}

TEST(LegacyConfigMigration, HandsTheDocumentToTheDatabaseInFileOrder) {
    auto doc = core::codec::read_multi_app_config(Json::parse(R"({
        "codex":{"providers":{"b":{"id":"b","name":"B","settingsConfig":{}},"a":{"id":"a","name":"A","settingsConfig":{}}},
                 "current":"a"},
        "prompts":{"gemini":{"prompts":{"g":{"id":"g","name":"G","content":"c","createdAt":5}}}},
        "common_config_snippets":{"codex":"x","opencode":"y"}})"));
    ASSERT_TRUE(doc) << doc.error().message;
    const database::LegacyMigrationDocument out = to_migration_document(*doc);
    // Only `codex` is handed over, because the record comes straight from reading and no load has
    // added the other apps.
    ASSERT_EQ(out.apps.size(), 1u);
    EXPECT_EQ(out.apps[0].second.current, "a");
    ASSERT_EQ(out.apps[0].second.providers.size(), 2u);
    // `b` stands before `a` in the file and must stay first; sorting by id would lose that order.
    EXPECT_EQ(out.apps[0].second.providers[0].first, "b");
    // The document has no `mcp`, so the default, a unified map that is present but empty, is what
    // the database gets.
    ASSERT_TRUE(out.mcp_servers);
    const auto& g = out.prompts.at("gemini").at("g");
    EXPECT_FALSE(g.enabled);
    EXPECT_EQ(g.created_at, 5);
    EXPECT_EQ(out.common_config_snippets.codex, "x");
    // These are the repositories of the default skill store, since the document names none.
    EXPECT_EQ(out.skill_repos.size(), 4u);
}

} // namespace
} // namespace quvix::services::legacy_config
