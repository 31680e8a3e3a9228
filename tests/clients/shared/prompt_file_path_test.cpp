#include "clients/shared/prompt_file_path.h"

#include <gtest/gtest.h>

#include "config/paths.h"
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
        default:
            EXPECT_EQ(name, "AGENTS.md") << app_type_as_str(app);
        }
        EXPECT_TRUE(path->is_absolute()) << app_type_as_str(app);
    }
    // Antigravity's shared folder, not its CLI folder.
    EXPECT_EQ(*get_prompt_file_path(AppType::Agy), config::resolve_home_dir() / ".gemini" / "config" / "AGENTS.md");
}

} // namespace
} // namespace quvix::clients::shared
