#include "services/skill/repo.h"

#include <gtest/gtest.h>

namespace quvix::services::skill {
namespace {

TEST(SkillRepoRef, ValidatesOwnerNameAndBranch) {
    const std::string o39(39, 'a');
    const std::string n100(100, 'n');
    const struct {
        std::string owner, name, branch;
        bool ok;
    } cases[] = {
        {o39, "x", "", true},         {o39 + "a", "x", "", false},     {"", "x", "", false},
        {"my_org", "x", "", false}, // underscore only in names
        {"my-org2", "x", "", true},   {"o", ".", "", false},           {"o", "..", "", false},
        {"o", ".dotfiles", "", true}, {"o", "My_repo.v2-x", "", true}, {"o", n100, "", true},
        {"o", n100 + "n", "", false}, {"o", "a/b", "", false},         {"o", "r", "HEAD", true},
        {"o", "r", "head", true},     {"o", "r", "feature/x", true},   {"o", "r", "/x", false},
        {"o", "r", "x/", false},      {"o", "r", "a//b", false},       {"o", "r", "a@{b", false},
        {"o", "r", "a b", false},     {"o", "r", "a~b", false},        {"o", "r", "a:b", false},
        {"o", "r", "a\x7f", false},   {"o", "r", "a\tb", false},       {"o", "r", "x/.hidden", false},
        {"o", "r", "x./y", false},    {"o", "r", "x.lock", false},     {"o", "r", "x.lock/y", false},
        {"o", "r", "a..b", true},     {"o", "r", "功能", true},        {"o", "r", std::string(256, 'b'), false},
    };
    for (const auto& c : cases) {
        auto r = validate_skill_repo_ref(c.owner, c.name, c.branch);
        EXPECT_EQ(r.has_value(), c.ok) << c.owner << " " << c.name << " " << c.branch;
    }
    EXPECT_EQ(validate_skill_repo_ref("o_o", "r", "").error().display(),
              R"({"code":"INVALID_REPO_REF","context":{"owner":"o_o","name":"r"},"suggestion":"checkRepoUrl"})");
    EXPECT_EQ(
        validate_skill_repo_ref("o", "r", "a b").error().display(),
        R"({"code":"INVALID_REPO_REF","context":{"owner":"o","name":"r","branch":"a b"},"suggestion":"checkRepoUrl"})");
}

TEST(SkillRepoPaths, PathInsideTheRepositoryFromDocumentUrls) {
    const struct {
        std::optional<std::string> url;
        std::optional<std::string> path;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"https://h/o/r/blob/main/skills/pdf/SKILL.md", "skills/pdf/SKILL.md"},
        {"https://h/o/r/tree/main", std::nullopt},
        {"https://h/o/r/tree/main/", std::nullopt},
        {"https://h/o/r/tree/main/pdf", "pdf"},
        {"https://h/o/r/tree/x/a/blob/main/b/SKILL.md", "b/SKILL.md"}, // /blob/ wins wherever it stands
        {"https://h/o/r", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(split_github_tree_url(c.url), c.path) << c.url.value_or("(none)");

    EXPECT_EQ(skill_md_repo_path(std::nullopt, std::nullopt, "skills/pdf/"), "skills/pdf/SKILL.md");
    EXPECT_EQ(skill_md_repo_path(std::nullopt, "https://h/o/r/tree/main/skills/pdf", "x"), "skills/pdf/SKILL.md");
    EXPECT_EQ(skill_md_repo_path(std::nullopt, "https://h/o/r/blob/main/a/SKILL.md", "x"), "a/SKILL.md");
    EXPECT_EQ(skill_md_repo_path("kept/SKILL.md", "https://h/o/r/blob/main/a/SKILL.md", "x"), "kept/SKILL.md");

    EXPECT_EQ(skill_md_path_in_repo("/tmp/r/skills/pdf", "/tmp/r"), "skills/pdf/SKILL.md");
    EXPECT_EQ(skill_md_path_in_repo("/tmp/r", "/tmp/r/"), "SKILL.md");
    EXPECT_EQ(skill_md_path_in_repo("/tmp/other/pdf", "/tmp/r"), std::nullopt);
}

} // namespace
} // namespace quvix::services::skill
