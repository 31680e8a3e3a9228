/*
 * Checks which prompt file belongs to which client, and which folder is chosen when a client's
 * configured file has no parent folder. The first test walks the list of clients inside a
 * temporary home and compares the file name each one gets. The second replaces the profile folder
 * through a scoped override, first with a path and then with none, so the fallback and its error
 * are both reached.
 */
#include "clients/shared/prompt_file_path.h"

#include <gtest/gtest.h>

#include "clients/shared/module_support.h"
#include "config/paths.h"
#include "platform/fake/testing.h"
#include "support/temp_home.h"

namespace quvix::clients::shared {
namespace {

TEST(PromptFilePath, FixedFileNamePerClientAndNoneForClaudeDesktop) {
    test::TempHome home;
    for (AppType app : all_app_types()) {
        auto path = get_prompt_file_path(app);
        if (app == AppType::ClaudeDesktop) {
            ASSERT_FALSE(path);
            EXPECT_EQ(path.error().key(), "app.prompts_unsupported");
            continue;
        }
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a result that holds a path.
        ASSERT_TRUE(path) << app_type_as_str(app) << ": " << path.error().display();
        const std::string name = path->filename().string();
        switch (app) {
        case AppType::Claude:
            EXPECT_EQ(name, "CLAUDE.md");
            break;
        case AppType::Gemini:
            EXPECT_EQ(name, "GEMINI.md");
            break;
        case AppType::Hermes:
            EXPECT_EQ(name, "SOUL.md");
            break;
        case AppType::Copilot:
            EXPECT_EQ(name, "copilot-instructions.md");
            break;
        // Clients without a case above are expected to use AGENTS.md, so a client added to the
        // list with another file name fails here until it gets its own case.
        default:
            EXPECT_EQ(name, "AGENTS.md") << app_type_as_str(app);
        }
        EXPECT_TRUE(path->is_absolute()) << app_type_as_str(app);
    }
    // Antigravity's shared folder, not its CLI folder.
    EXPECT_EQ(*get_prompt_file_path(AppType::Agy), config::resolve_home_dir() / ".gemini" / "config" / "AGENTS.md");
}

// A client file given without a folder: the prompt file goes to the client's folder under the
// profile, and nowhere when there is no profile folder either.
TEST(PromptFilePath, FolderOfAFileWithoutParentFallsBackToTheProfile) {
    test::TempHome home;
    platform::testing::ScopedOverrides overrides;
    platform::testing::set_profile_dir_override(home.path() / "profile");
    // A file that has a parent folder yields that folder, and the ".claude" argument plays no
    // part.
    EXPECT_EQ(*parent_dir_or_home_fallback(home.path() / "x" / "settings.json", ".claude"), home.path() / "x");
    EXPECT_EQ(*parent_dir_or_home_fallback("auth.json", ".codex"), home.path() / "profile" / ".codex");

    platform::testing::set_profile_dir_override(std::nullopt);
    auto none = parent_dir_or_home_fallback("settings.json", ".claude");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().key(), "home_dir_not_found");
    EXPECT_NE(none.error().display().find("无法确定 .claude 配置目录：用户主目录不存在"), std::string::npos);
    EXPECT_NE(none.error().display().find("Cannot determine .claude config directory: user home not found"),
              std::string::npos);
}

} // namespace
} // namespace quvix::clients::shared
