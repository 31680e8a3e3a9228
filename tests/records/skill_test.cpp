// The skill records' written forms, the front matter of a SKILL.md, and the structured error
// text the page translates.

#include "records/skill.h"

#include <gtest/gtest.h>

namespace quvix {
namespace {

using core::codec::Codec;
using core::codec::ReadResult;

template <class T> std::string compact(const T& r) { return to_json_compact(Codec<T>::write(r)); }

template <class T> ReadResult<T> read_skill_json(std::string_view text) {
    auto v = parse_json(text);
    EXPECT_TRUE(v.has_value()) << text;
    return Codec<T>::read(*v);
}

TEST(SkillRecords, ResultsLeaveOutWhatCarriesNothing) {
    EXPECT_EQ(compact(SkillUninstallResult{}), "{}");
    EXPECT_EQ(compact(SkillUninstallResult{"/b", "/p", true}),
              R"({"backupPath":"/b","preservedPiPath":"/p","piCleanupIncomplete":true})");
    EXPECT_EQ(compact(AppResyncResult{"claude", true, std::nullopt, {}}),
              R"({"app":"claude","ok":true,"failedSkills":[]})");
    EXPECT_EQ(compact(AppResyncResult{"codex", false, std::nullopt, {{"pdf", "boom"}}}),
              R"({"app":"codex","ok":false,"failedSkills":[{"directory":"pdf","error":"boom"}]})");
    // Text-or-null keys are always written.
    EXPECT_EQ(compact(SkillUpdateInfo{"i", "n", std::nullopt, "h"}),
              R"({"id":"i","name":"n","currentHash":null,"remoteHash":"h"})");
    EXPECT_EQ(compact(SkillStorageMigrationResult{2, 1, {"x: y"}}),
              R"({"migratedCount":2,"skippedCount":1,"errors":["x: y"]})");
}

TEST(SkillRecords, DiscoverableSkillReadsAndWritesItsEightKeys) {
    auto s = read_skill_json<DiscoverableSkill>(
        R"({"key":"k","name":"n","description":"d","directory":"dir","repoOwner":"o","repoName":"r","repoBranch":"b"})");
    ASSERT_TRUE(s);
    EXPECT_EQ(
        compact(*s),
        R"({"key":"k","name":"n","description":"d","directory":"dir","readmeUrl":null,"repoOwner":"o","repoName":"r","repoBranch":"b"})");
    auto missing = read_skill_json<DiscoverableSkill>(
        R"({"key":"k","name":"n","directory":"d","repoOwner":"o","repoName":"r","repoBranch":"b"})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing field `description`");
    auto sel = read_skill_json<ImportSkillSelection>(R"({"directory":"pdf"})");
    ASSERT_TRUE(sel);
    EXPECT_EQ(sel->apps, SkillApps{});
}

TEST(SkillRecords, BackupMetadataIsPrettyAndReadsBack) {
    SkillBackupMetadata meta;
    meta.skill.id = "local:pdf";
    meta.skill.name = "pdf";
    meta.skill.directory = "pdf";
    meta.skill.apps.codex = true;
    meta.backup_created_at = -5;
    meta.source_path = "/s/pdf";
    std::string text = core::codec::skill_backup_metadata_to_text(meta);
    EXPECT_NE(text.find("{\n  \"skill\": {\n    \"id\": \"local:pdf\""), std::string::npos) << text;
    auto back = read_skill_json<SkillBackupMetadata>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, meta);
    auto fractional = read_skill_json<SkillBackupMetadata>(
        R"({"skill":{"id":"a","name":"a","directory":"a","apps":{},"installedAt":1},"backupCreatedAt":1.5,"sourcePath":"/"})");
    EXPECT_FALSE(fractional);
}

TEST(SkillRecords, LockFileAndSearchReplyReadStrictly) {
    auto lock = read_skill_json<AgentsLockFile>(
        R"({"version":3,"skills":{"s":{"source":"o/r","sourceType":"github","branch":null}}})");
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->skills.at("s"), (AgentsLockSkill{"o/r", "github", {}, {}, {}, {}}));
    // The array form of an entry: six places, the branch before the source branch.
    auto positional = read_skill_json<AgentsLockFile>(R"({"skills":{"s":["o/r","github",null,null,"main","dev"]}})");
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->skills.at("s").branch, "main");
    EXPECT_EQ(positional->skills.at("s").source_branch, "dev");
    EXPECT_EQ(read_skill_json<AgentsLockFile>(R"({"skills":{"s":["o/r"]}})").error().message,
              "invalid length 1, expected struct AgentsLockSkill with 6 elements");
    EXPECT_EQ(read_skill_json<AgentsLockFile>("{}").error().message, "missing field `skills`");
    EXPECT_FALSE(read_skill_json<AgentsLockFile>(R"({"skills":{"s":"x"}})"));
    EXPECT_FALSE(read_skill_json<SkillsShApiResponse>(
        R"({"query":"q","searchType":"t","skills":[{"id":"a","skillId":"b","name":"c","installs":-1,"source":"o/r"}],"count":1,"duration_ms":2})"));
}

// Each row: the text, then "" when it reads or the start of the reading error.
TEST(SkillRecords, SearchReplyMigrationRowsAndFlagsReadWhole) {
    auto check = [](auto record, const std::vector<std::pair<std::string, std::string>>& rows) {
        using R = decltype(record);
        for (const auto& [text, error] : rows) {
            auto read = core::codec::read_text_as<R>(text);
            if (error.empty()) {
                EXPECT_TRUE(read) << text << " -> " << read.error().text();
            } else {
                ASSERT_FALSE(read) << text;
                EXPECT_TRUE(read.error().text().starts_with(error)) << read.error().text();
            }
        }
    };
    const std::string entry = R"({"id":"a","skillId":"b","name":"c","installs":3,"source":"o/r"})";
    check(SkillsShApiResponse{},
          {
              {R"({"query":"q","searchType":"t","skills":[],"count":0,"duration_ms":2})", ""},
              {R"({"query":"q","searchType":"t","skills":[],"count":0})", "missing field `duration_ms`"},
              {R"({"query":"q","searchType":"t","skills":[{"id":"a","skillId":"b","name":"c","installs":12.0,)"
               R"("source":"o/r"}],"count":1,"duration_ms":2})",
               "invalid type: floating point `12.0`, expected u64"},
              {R"({"query":"q","searchType":"t","skills":[{"id":"a","skillId":"b","name":"c","installs":3,)"
               R"("source":"o/r","topSource":"x","extra":[1]}],"count":1,"duration_ms":2})",
               ""},
              {R"(["q","t",[)" + entry + "],1])", "invalid length 4, expected struct SkillsShApiResponse with 5"},
          });
    check(LegacySkillMigrationRow{},
          {
              {R"(["pdf","codex"])", ""},
              {R"({"directory":"pdf","app_type":"not-a-client"})", ""},
              {R"(["pdf"])", "invalid length 1, expected struct LegacySkillMigrationRow with 2 elements"},
              {R"({"app_type":"codex"})", "missing field `directory`"},
          });
    check(SkillApps{}, {
                           {R"({"kimi":true,"kimi":false})", "duplicate field `kimi`"},
                           {R"({"pi":null})", "invalid type: null, expected a boolean"},
                       });

    auto array = core::codec::read_text_as<SkillApps>("[true,false,true]");
    ASSERT_TRUE(array);
    SkillApps expected_array;
    expected_array.mcode = true;
    expected_array.dsh = true;
    EXPECT_EQ(*array, expected_array);
    auto named = core::codec::read_text_as<SkillApps>(R"({"claude":true,"codex":true,"claude-desktop":true})");
    ASSERT_TRUE(named);
    SkillApps expected_named;
    expected_named.claude = true;
    expected_named.codex = true;
    EXPECT_EQ(*named, expected_named);
}

TEST(SkillFrontMatter, CutsBetweenTheFirstTwoDelimiters) {
    struct Case {
        const char* text;
        std::optional<std::string> name;
        std::optional<std::string> description;
    };
    const Case cases[] = {
        {"---\nname: pdf-tools\ndescription: Work with PDFs\n---\nbody", "pdf-tools", "Work with PDFs"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF---\nname: pdf-tools\n---\n", "pdf-tools", std::nullopt},
        {"no delimiters at all", std::nullopt, std::nullopt},
        {"---\nname: x\n", std::nullopt, std::nullopt},
        {"---\nname: [unclosed\n---\n", std::nullopt, std::nullopt},
        {"---\ndescription: only\n---\n", std::nullopt, "only"},
        {"---\nname: x\ndescription: a---b\n---\n", "x", "a"},
        {"prose first\n---\nname: late\n---\n", "late", std::nullopt},
        {"---\nname: a\nname: b\n---\n", std::nullopt, std::nullopt},
        {"---\nname: a\nlicense: MIT\nlicense: MIT\n---\n", "a", std::nullopt},
        {"---\nname: ~\ndescription: \"q\"\n---\n", std::nullopt, "q"},
        {"---\n---\n", std::nullopt, std::nullopt},
        // The positional form: exactly the name and the description.
        {"---\n- a\n- b\n---\n", "a", "b"},
        {"---\n- a\n- ~\n---\n", "a", std::nullopt},
        {"---\n- a\n---\n", std::nullopt, std::nullopt},
        {"---\n- a\n- b\n- c\n---\n", std::nullopt, std::nullopt},
        {"---\n- [a]\n- b\n---\n", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SkillMetadata m = skill_metadata_from_text(c.text);
        EXPECT_EQ(m.name, c.name) << c.text;
        EXPECT_EQ(m.description, c.description) << c.text;
    }
}

TEST(SkillErrors, StructuredTextKeepsItsKeyOrder) {
    EXPECT_EQ(format_skill_error("EMPTY_ARCHIVE", {}, "checkZipContent"),
              R"({"code":"EMPTY_ARCHIVE","context":{},"suggestion":"checkZipContent"})");
    EXPECT_EQ(format_skill_error("ARCHIVE_DOWNLOAD_TOO_LARGE", {{"limit_mb", "512"}}, std::nullopt),
              R"({"code":"ARCHIVE_DOWNLOAD_TOO_LARGE","context":{"limit_mb":"512"},"suggestion":null})");
    std::string failed = format_skill_error("DOWNLOAD_FAILED", {{"status", "404"}}, "http404");
    EXPECT_TRUE(skill_error_is_missing_branch(failed));
    EXPECT_FALSE(
        skill_error_is_missing_branch(format_skill_error("DOWNLOAD_FAILED", {{"status", "500"}}, "checkNetwork")));
    EXPECT_EQ(skill_error_with_repo(failed, "o", "r"),
              R"({"code":"DOWNLOAD_FAILED","context":{"status":"404","owner":"o","name":"r"},"suggestion":"http404"})");
    std::string has_repo = format_skill_error("INVALID_REPO_REF", {{"owner", "x"}, {"name", "y"}}, "checkRepoUrl");
    EXPECT_EQ(skill_error_with_repo(has_repo, "o", "r"), has_repo);
    EXPECT_EQ(skill_error_with_repo("plain text", "o", "r"), "plain text");
    EXPECT_EQ(skill_error("SKILL_NOT_FOUND", {{"directory", "d"}}, "checkRepoUrl").display(),
              R"({"code":"SKILL_NOT_FOUND","context":{"directory":"d"},"suggestion":"checkRepoUrl"})");
}

} // namespace
} // namespace quvix
