/*
 * Checks where the Codex directory is looked for, how config.toml is read from it, which feature
 * switches count as on, and which backup sets belong to it. Tests on the fixture use real files in
 * a temporary home and go through the cached settings, which are reloaded before and after each
 * one. The plain tests only pass text in and compare the answer.
 */
#include "clients/codex/codex_config.h"

#include <gtest/gtest.h>

#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::codex {
namespace {

namespace fs = std::filesystem;

class CodexConfig : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(settings::reload_settings_from_disk().has_value()); }
    // The next test must not inherit this one's directory override from the cache.
    void TearDown() override {
        // The file has to go before the reload, which would otherwise read the override back into
        // the cache.
        std::filesystem::remove(m_home.data_dir() / "settings.json");
        (void)settings::reload_settings_from_disk();
    }
    fs::path codex() const { return m_home.path() / ".codex"; }
    fs::path backups() const { return m_home.data_dir() / "backups" / "codex-official-history-unify-v1"; }

    test::TempHome m_home;
};

// Only the boolean `true` switches a feature on, as the value itself or as `enabled` in its table.
// The string "true" does not count, the name must sit under `features`, and text that cannot be
// parsed gives false, not an error.
TEST(CodexFeatureSwitch, OnlyATrueBooleanOrEnabledTableCounts) {
    struct Case {
        const char* toml;
        bool expected;
    };
    // Inline and headed tables mean the same in TOML, so both spellings of `enabled = true` must
    // agree.
    const Case cases[] = {
        {"[features]\nmulti_agent_v2 = true\n", true},
        {"[features]\nmulti_agent_v2 = false\n", false},
        {"features = { multi_agent_v2 = { enabled = true } }\n", true},
        {"[features.multi_agent_v2]\nenabled = true\n", true},
        {"[features.multi_agent_v2]\nenabled = \"true\"\n", false},
        {"[features]\nmulti_agent_v2 = \"true\"\n", false},
        {"[features]\nother = true\n", false},
        {"features = true\n", false},
        {"multi_agent_v2 = true\n", false},
        {"[features\nmulti_agent_v2 = true\n", false}, // not TOML
        {"", false},
        {"[features]\nmulti_agent_v2 = true # \xff\n", false}, // not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(is_codex_feature_enabled(c.toml, "multi_agent_v2"), c.expected) << c.toml;
}

TEST_F(CodexConfig, DirectoryFollowsTheSettingElseHomeDotCodex) {
    EXPECT_EQ(get_codex_config_dir(), codex());
    // The order is part of the result: `sessions` is first and `archived_sessions` second.
    EXPECT_EQ(codex_session_roots()[0], codex() / "sessions");
    EXPECT_EQ(codex_session_roots()[1], codex() / "archived_sessions");
    m_home.env().set("CODEX_HOME", (m_home.path() / "elsewhere").string());
    EXPECT_EQ(get_codex_config_dir(), codex()); // the environment is not consulted

    const std::string custom = (m_home.path() / "custom-codex").string();
    // Fatal on failure, because the checks below mean nothing unless the override was stored. It
    // takes effect without a reload.
    ASSERT_TRUE(settings::modify_settings([&](settings::AppSettings& s) -> Result<void> {
                    s.codex_config_dir = custom;
                    return {};
                }).has_value());
    EXPECT_EQ(get_codex_config_dir(), m_home.path() / "custom-codex");
    EXPECT_EQ(get_codex_config_toml_path(), m_home.path() / "custom-codex" / "config.toml");
}

// A missing config.toml is a success with no text; only one that exists and cannot be read is an
// error, and that error must name the file.
TEST_F(CodexConfig, ReadingConfigTomlText) {
    auto missing = read_codex_config_toml_text();
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(*missing, "");

    test::write_text(codex() / "config.toml", "model = \"gpt-5\"\n");
    EXPECT_EQ(read_codex_config_toml_text().value(), "model = \"gpt-5\"\n");

    fs::remove(codex() / "config.toml");
    fs::create_directories(codex() / "config.toml"); // exists but cannot be read as a file
    auto failed = read_codex_config_toml_text();
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().display().find("config.toml"), std::string::npos);
}

// Doubt counts in favour of a set: it is ignored only when its `meta.json` is an object naming a
// different directory. Text that is not JSON, an array or a number in place of the path all leave
// it counted.
TEST_F(CodexConfig, UnifyBackupSetsOfOtherCodexDirectoriesAreIgnored) {
    EXPECT_FALSE(codex_unify_backup_exists()); // no backup folder

    fs::create_directories(codex());
    // This set stays to the end, so a true answer further down has to come from the set added
    // beside it.
    test::write_text(backups() / "20260101_101010" / "meta.json", R"({"codexConfigDir":"/somewhere/else/.codex"})");
    EXPECT_FALSE(codex_unify_backup_exists());

    // The owner is recorded as `codex_config_dir_key` gives it for the current directory, not as
    // the plain path.
    test::write_text(backups() / "20260102_101010" / "meta.json",
                     Json{{"codexConfigDir", codex_config_dir_key(codex())}}.dump());
    EXPECT_TRUE(codex_unify_backup_exists());

    // Left in place, the matching set would make every check in the loop true, whatever the other
    // `meta.json` held.
    fs::remove_all(backups() / "20260102_101010");
    // Nothing but an object naming another home hides a set: an array naming one does not.
    for (const char* meta : {"", "not json", "[1]", R"(["/somewhere/else/.codex"])", R"({"codexConfigDir":7})",
                             R"({"other":"/somewhere/else/.codex"})"}) {
        // Starts each round with a new folder, so that no `meta.json` survives from the round
        // before.
        fs::remove_all(backups() / "20260103_101010");
        fs::create_directories(backups() / "20260103_101010");
        if (*meta) test::write_text(backups() / "20260103_101010" / "meta.json", meta);
        EXPECT_TRUE(codex_unify_backup_exists()) << meta;
    }
}

// The conversion works on text alone. A drive path gets `\\?\` in front and its slashes turned, as
// Windows does not turn them in that form: "d:/work/.codex" becomes `\\?\d:\work\.codex`, with the
// drive letter's case kept. A share loses its two leading backslashes and gets `\\?\UNC\` instead.
TEST(CodexConfigDirKey, ResolvedWindowsPathsTakeTheirExtendedLengthForm) {
    const std::pair<const char*, const char*> cases[] = {
        {R"(C:\Users\me\.codex)", R"(\\?\C:\Users\me\.codex)"},
        {"d:/work/.codex", R"(\\?\d:\work\.codex)"},
        {R"(\\server\share\.codex)", R"(\\?\UNC\server\share\.codex)"},
        {R"(\\wsl.localhost\Ubuntu\home\me\.codex)", R"(\\?\UNC\wsl.localhost\Ubuntu\home\me\.codex)"},
        {R"(\\?\C:\Users\me\.codex)", R"(\\?\C:\Users\me\.codex)"}, // already extended
        {R"(\\.\pipe\x)", R"(\\.\pipe\x)"},                         // a device path stays
        {"/home/me/.codex", "/home/me/.codex"},                     // POSIX paths stay
        {"C:", "C:"},                                               // not a resolved path
    };
    for (const auto& [resolved, expected] : cases) EXPECT_EQ(windows_extended_length_text(resolved), expected);
}

} // namespace
} // namespace quvix::clients::codex
