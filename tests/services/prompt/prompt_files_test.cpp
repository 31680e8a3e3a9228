// The small rules of the prompt service: content limits per client, the ids it makes, and the
// short form of a prompt file's path.

#include "services/prompt/prompt_files.h"

#include <gtest/gtest.h>

#include "clients/prompt_target.h"
#include "clients/registry.h"
#include "config/paths.h"
#include "support/temp_home.h"

namespace quvix::services::prompt {
namespace {

// The client's own content limit, as a prompt's save checks it (MCode: 32 KiB).
Result<void> validate_prompt_content_for_app(AppType app, std::string_view content) {
    // The limit belongs to the client's own module, so this helper only finds the module for the
    // app and passes the content on.
    return clients::prompt_target_of(clients::client_module(app)).validate_prompt_content(content);
}

TEST(PromptFileRules, ContentLimitIsMcodesAlone) {
    // 32 × 1024 = 32768 bytes is still accepted; the next check adds a single byte and is refused.
    EXPECT_TRUE(validate_prompt_content_for_app(AppType::Mcode, std::string(32768, 'x')));
    auto over = validate_prompt_content_for_app(AppType::Mcode, std::string(32769, 'x'));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().display(), "无效输入: MCode global instructions must not exceed 32 KiB");
    // Sizes well above MCode's limit pass for the other two clients, so the limit is not a shared
    // one.
    EXPECT_TRUE(validate_prompt_content_for_app(AppType::Codex, std::string(100 * 1024, 'x')));
    EXPECT_TRUE(validate_prompt_content_for_app(AppType::Pi, std::string(2 * 1024 * 1024, 'x')));
}

TEST(PromptFileRules, BackupIdsStayUniqueWithinTheApp) {
    PromptList prompts;
    EXPECT_EQ(unique_backup_prompt_id(prompts, 100), "backup-100");
    prompts.emplace_back("backup-100", make_backup_prompt("backup-100", "a", 100));
    // The plain id is taken, so a number is added. It starts at 2, and goes on to 3 once "-2" is
    // taken as well.
    EXPECT_EQ(unique_backup_prompt_id(prompts, 100), "backup-100-2");
    prompts.emplace_back("backup-100-2", make_backup_prompt("backup-100-2", "b", 100));
    EXPECT_EQ(unique_backup_prompt_id(prompts, 100), "backup-100-3");
    const Prompt backup = make_backup_prompt("backup-7", "  text  ", 7);
    // The content is stored untrimmed, because a backup has to give back exactly what was there.
    EXPECT_EQ(backup.content, "  text  ");
    // The expected time comes from the same formatter, so the check does not depend on the
    // machine's time zone.
    EXPECT_EQ(backup.name, "原始提示词 " + format_prompt_local_time(7));
    EXPECT_FALSE(backup.enabled);
    EXPECT_EQ(backup.created_at, 7);
    EXPECT_EQ(backup.updated_at, 7);
    // White space around the text is ignored here: it trims to "a", which the first backup holds.
    EXPECT_TRUE(prompt_content_known_trimmed(prompts, "\n a \t"));
    EXPECT_FALSE(prompt_content_known_trimmed(prompts, "c"));
    EXPECT_EQ(find_prompt_id_by_content(prompts, std::string("b")), "backup-100-2");
    // Finding an id compares the exact text, so one leading space is enough to miss "b".
    EXPECT_EQ(find_prompt_id_by_content(prompts, std::string(" b")), std::nullopt);
    EXPECT_EQ(find_prompt_id_by_content(prompts, std::nullopt), std::nullopt);
}

TEST(PromptFileRules, HomeRelativeDisplay) {
    test::TempHome home;
    // The native separator is a wide character on Windows, hence the conversion to char.
    const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
    const auto root = config::resolve_home_dir();
    EXPECT_EQ(format_home_relative_path(root), "~");
    EXPECT_EQ(format_home_relative_path(root / "CLAUDE.md"), "~" + sep + "CLAUDE.md");
    EXPECT_EQ(format_home_relative_path(root / ".codex" / "AGENTS.md"), "~" + sep + ".codex" + sep + "AGENTS.md");
    // A path outside the home directory is shown unchanged.
    EXPECT_EQ(format_home_relative_path("/elsewhere/AGENTS.md"), "/elsewhere/AGENTS.md");
}

TEST(PromptFileRules, ReadingTheFileOnDisk) {
    test::TempHome home;
    const auto path = get_prompt_file_path(AppType::Codex);
    ASSERT_TRUE(path) << path.error().display();
    auto absent = read_current_prompt_file(AppType::Codex);
    ASSERT_TRUE(absent) << absent.error().display();
    // A missing file is a success without a value. An empty file, checked next, gives an empty
    // string, and callers can tell the two apart.
    EXPECT_EQ(*absent, std::nullopt);
    test::write_text(*path, "");
    EXPECT_EQ(*read_current_prompt_file(AppType::Codex), std::optional<std::string>(""));
    test::write_text(*path, "  keep\n\n");
    // Leading spaces and trailing newlines come back as they are on disk.
    EXPECT_EQ(*read_current_prompt_file(AppType::Codex), std::optional<std::string>("  keep\n\n"));
    // A byte that is not valid UTF-8 makes the read fail; it is not replaced, and the error names
    // the file.
    test::write_text(*path, "bad \xff byte");
    auto broken = read_current_prompt_file(AppType::Codex);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().display().starts_with("IO 错误: ")) << broken.error().display();
    EXPECT_NE(broken.error().display().find(config::path_to_text(*path)), std::string::npos)
        << broken.error().display();
}

} // namespace
} // namespace quvix::services::prompt
