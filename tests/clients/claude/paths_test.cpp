/*
 * Checks where Claude's configuration directory, its `.claude.json` and its settings file are
 * looked for. The first tests pass a configured directory and a home straight to the path
 * functions, so they need no settings or existing files. The later ones use real directories,
 * because the choice of settings file depends on what exists, and finish by changing the stored
 * setting and watching the resolved paths follow it.
 */
#include "clients/claude/paths.h"

#include <gtest/gtest.h>

#include "config/paths.h"
#include "platform/credential_store.h"
#include "platform/credential_store_testing.h"
#include "platform/fake/memory_credential_store.h"
#include "platform/fake/testing.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::claude {
namespace {

namespace fs = std::filesystem;

// Going through std::u8string makes the path read the bytes as UTF-8 on every platform, where a
// plain char string would use the native narrow encoding on Windows.
fs::path u8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

TEST(ClaudePaths, DefaultsUnderHome) {
    const fs::path home = "/home/ann";
    EXPECT_EQ(claude_config_dir_for(std::nullopt, home), home / ".claude");
    EXPECT_EQ(claude_mcp_config_path_for(std::nullopt, home), home / ".claude.json");
    EXPECT_EQ(claude_config_dir_for(fs::path("/opt/cc"), home), fs::path("/opt/cc"));
}

TEST(ClaudePaths, UserFileLocation) {
    const fs::path home = "/home/ann";
    struct Case {
        std::string configured;
        std::string expected;
    };
    // In the third spelling `.` and `x/..` cancel out, leaving the default directory, so the file
    // stays beside it. For WSL the final `.claude` is replaced by `.claude.json` when its parent
    // is /root or a directory under /home. The host matches in either case and the output keeps
    // the spelling it was given; a trailing backslash is dropped.
    const Case cases[] = {
        // Restating the default in another spelling keeps the file in the home.
        {"/home/ann/.claude", "/home/ann/.claude.json"},
        {"/home/ann/.claude/", "/home/ann/.claude.json"},
        {"/home/ann/./x/../.claude", "/home/ann/.claude.json"},
        {"/opt/cc", "/opt/cc/.claude.json"},
        // WSL homes: the file sits in that user's home.
        {R"(\\wsl$\Ubuntu\home\ann\.claude)", R"(\\wsl$\Ubuntu\home\ann\.claude.json)"},
        {R"(\\wsl.localhost\Debian\root\.claude)", R"(\\wsl.localhost\Debian\root\.claude.json)"},
        {R"(\\WSL$\Ubuntu\home\bob\.claude\)", R"(\\WSL$\Ubuntu\home\bob\.claude.json)"},
        {R"(\\?\UNC\wsl$\Ubuntu\root\.claude)", R"(\\?\UNC\wsl$\Ubuntu\root\.claude.json)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::text::path_to_text(claude_mcp_config_path_for(u8(c.configured), home)), c.expected)
            << c.configured;

    // Anything else keeps the file inside the configured directory.
    for (std::string other : {R"(\\wsl$\Ubuntu\home\ann\cfg)", R"(\\wsl$\Ubuntu\opt\.claude)",
                              R"(\\wsl$\Ubuntu\home\ann\.Claude)", R"(\\server\share\home\ann\.claude)"})
        EXPECT_EQ(claude_mcp_config_path_for(u8(other), home), u8(other) / ".claude.json") << other;
}

TEST(ClaudePaths, SettingsFilePreference) {
    test::TempDir dir("quvix-claude");
    // The three steps build on one directory. With neither file present the answer is
    // settings.json, claude.json is chosen only while it stands alone, and settings.json wins once
    // both exist.
    EXPECT_EQ(claude_settings_path_in(dir.path()), dir.path() / "settings.json");
    test::write_text(dir.path() / "claude.json", "{}");
    EXPECT_EQ(claude_settings_path_in(dir.path()), dir.path() / "claude.json");
    test::write_text(dir.path() / "settings.json", "{}");
    EXPECT_EQ(claude_settings_path_in(dir.path()), dir.path() / "settings.json");
}

TEST(ClaudePaths, FollowsTheSettingAndReportsStatus) {
    test::TempHome home;
    platform::MemoryCredentialStore secrets;
    platform::testing::ScopedCredentialStoreOverride secrets_override{secrets};
    // Has to follow the creation of the home, so that the defaults checked next come from its
    // settings and not from values cached earlier.
    ASSERT_TRUE(settings::reload_settings_from_disk().has_value());

    EXPECT_EQ(resolve_claude_config_dir(), home.path() / ".claude");
    EXPECT_EQ(resolve_claude_mcp_config_path(), home.path() / ".claude.json");
    auto status = claude_settings_status();
    EXPECT_FALSE(status.exists);
    EXPECT_EQ(status.path, core::text::path_to_text(home.path() / ".claude" / "settings.json"));

    const fs::path custom = home.path() / "cc";
    // The new value takes effect for the resolve functions below without another reload.
    ASSERT_TRUE(settings::modify_settings([&](settings::AppSettings& s) -> Result<void> {
                    s.claude_config_dir = core::text::path_to_text(custom);
                    return ok();
                }).has_value());
    test::write_text(custom / "claude.json", "{}");
    EXPECT_EQ(resolve_claude_config_dir(), custom);
    // The custom directory is not the default one, so `.claude.json` moves inside it instead of
    // staying in the home.
    EXPECT_EQ(resolve_claude_mcp_config_path(), custom / ".claude.json");
    status = claude_settings_status();
    EXPECT_TRUE(status.exists);
    // Only claude.json was written there, so the status reports that name and not settings.json.
    EXPECT_EQ(status.path, core::text::path_to_text(custom / "claude.json"));
    EXPECT_EQ(to_json_compact(core::codec::Codec<FolderStatus>::write(status)),
              R"({"exists":true,"path":")" + status.path + R"("})");
    // The cache is process-wide: leave no directory of this test behind in it.
    ASSERT_TRUE(settings::modify_settings([](settings::AppSettings& s) -> Result<void> {
                    s.claude_config_dir.reset();
                    return ok();
                }).has_value());
}

} // namespace
} // namespace quvix::clients::claude
