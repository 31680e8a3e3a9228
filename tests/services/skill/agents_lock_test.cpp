/*
 * Reads skill entries from the lock file in the home folder's .agents directory and checks the
 * branch, id and readme link derived from them. The reading functions take no path, so a test has
 * to create its TempHome and write the files before it calls them. The branch parser is tested
 * alone on plain URL strings, because the lock reader falls back on it when an entry names no
 * branch.
 */
#include "services/skill/agents_lock.h"

#include <gtest/gtest.h>

#include "network/endpoints.h"
#include "support/temp_home.h"

namespace quvix::services::skill {
namespace {

TEST(AgentsLock, BranchFromSourceUrl) {
    const struct {
        std::optional<std::string> url;
        std::optional<std::string> branch;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"   ", std::nullopt},
        {"https://h/o/r/tree/main/skills/x", "main"},
        {"https://h/o/r.git#dev&x=1", "dev"},
        {"https://h/o/r?ref=v2", "v2"},
        {"https://h/o/r?x=1&branch= b2 ", "b2"},
        {"https://h/o/r?branch=", std::nullopt},
        {"https://h/o/r?ref&branch=&other=x", std::nullopt},
        {"https://h/o/r", std::nullopt},
        // Any white space is trimmed, not only ASCII.
        {"\u3000https://h/o/r#\u00a0dev\u3000", "dev"},
    };
    for (const auto& c : cases) EXPECT_EQ(branch_from_source_url(c.url), c.branch) << c.url.value_or("(none)");
}

TEST(AgentsLock, KeepsGithubEntriesAndGivesTheirOrigin) {
    test::TempHome home;
    test::write_text(home.path() / ".agents" / ".skill-lock.json", R"({
      "version": 3,
      "skills": {
        "pdf": {"source": "acme/kit", "sourceType": "github", "sourceUrl": "https://h/acme/kit/tree/dev/x",
                "skillPath": "skills/pdf/SKILL.md"},
        "docx": {"source": "acme/kit", "sourceType": "github", "sourceBranch": "  ", "branch": "release"},
        "odd": {"source": "acme/kit", "sourceType": "GitHub"},
        "flat": {"source": "acme", "sourceType": "github"},
        "nested": {"source": "acme/kit/extra", "sourceType": "github"}
      }
    })");
    const auto lock = read_agents_lock_skills();
    // Three of the five entries stay: "odd" is dropped because the sourceType match is case
    // sensitive, and "flat" because its source has no slash.
    ASSERT_EQ(lock.size(), 3u);
    EXPECT_EQ(lock.at("pdf").branch, "dev");
    // A blank sourceBranch counts as absent, so the entry's "branch" value is used.
    EXPECT_EQ(lock.at("docx").branch, "release");
    // The source is split at its first slash: "acme/kit/extra" gives the repo "kit/extra".
    EXPECT_EQ(lock.at("nested").repo, "kit/extra");

    const std::string origin = network::vendor_endpoints().github_web_origin;
    const LockSkillOrigin pdf = lookup_agents_lock_skill(lock, "pdf");
    EXPECT_EQ(pdf.id, "acme/kit:pdf");
    EXPECT_EQ(pdf.repo_branch, "dev");
    EXPECT_EQ(pdf.readme_url, origin + "/acme/kit/blob/dev/skills/pdf/SKILL.md");
    // With no skillPath in the entry, the path is built from its key: docx/SKILL.md.
    EXPECT_EQ(lookup_agents_lock_skill(lock, "docx").readme_url, origin + "/acme/kit/blob/release/docx/SKILL.md");
    // "kit/extra" is no valid repository name: no link.
    EXPECT_EQ(lookup_agents_lock_skill(lock, "nested").readme_url, std::nullopt);
    // A name that is not in the map still gets an id, prefixed "local:", with the other four
    // fields empty.
    EXPECT_EQ(lookup_agents_lock_skill(lock, "mine"), (LockSkillOrigin{"local:mine", {}, {}, {}, {}}));
}

TEST(AgentsLock, MissingOrBrokenFilesGiveAnEmptyMap) {
    test::TempHome home;
    EXPECT_TRUE(read_agents_lock_skills().empty());
    EXPECT_EQ(agents_skills_dir_if_exists(), std::nullopt);
    test::write_text(home.path() / ".agents" / ".skill-lock.json", "{ not json");
    EXPECT_TRUE(read_agents_lock_skills().empty());
    EXPECT_EQ(agents_skills_dir_if_exists(), std::nullopt);
    test::write_text(home.path() / ".agents" / "skills", "anything at the path counts");
    EXPECT_EQ(agents_skills_dir_if_exists(), home.path() / ".agents" / "skills");
}

} // namespace
} // namespace quvix::services::skill
