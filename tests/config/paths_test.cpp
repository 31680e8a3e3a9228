/*
 * Checks how the data folder is resolved and how paths are normalized and compared. The tests pit
 * the sources against one another and show their order: the test home variable, then a portable
 * marker beside the executable, then the stored override, and last the home folder, where an older
 * database under HOME can still win. The fixture clears the two variables and the override cache
 * before a test body runs, so a test sets just the sources it compares. The path tests at the end
 * work on literal strings and need no fixture.
 */
#include "config/paths.h"

#include <gtest/gtest.h>

#include "platform/fake/testing.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::config {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TempHome;
using test::write_text;

// A machine without a test home: the profile folder and the executable's location are
// faked inside a temporary directory, so nothing here reads the real home.
class DataDirResolution : public ::testing::Test {
  protected:
    // Both variables are unset because the shell that starts the tests may define them, and either
    // could change the resolved folder. The override cache is emptied for the same reason: it is
    // reached through free functions and is not part of the fixture.
    void SetUp() override {
        m_env.unset("QUVIX_TEST_HOME");
        m_env.unset("HOME");
        platform::testing::set_profile_dir_override(profile());
        platform::testing::set_executable_path_override(app_dir() / "quvixhub");
        fs::create_directories(profile());
        fs::create_directories(app_dir());
        store_app_config_dir_override_cache(std::nullopt);
    }
    // A stored override would outlive this fixture and steer the next test, so the cache is
    // emptied again here.
    void TearDown() override { store_app_config_dir_override_cache(std::nullopt); }

    fs::path profile() const { return m_root.path() / "profile"; }
    fs::path app_dir() const { return m_root.path() / "app"; }

    // Declared first and so destroyed last: the two scoped members below end before the temporary
    // folder goes away.
    TempDir m_root{"quvix-paths"};
    test::ScopedEnv m_env;
    platform::testing::ScopedOverrides m_overrides;
};

TEST_F(DataDirResolution, DefaultsToDotQuvixUnderProfile) {
    EXPECT_EQ(known_home_dir(), profile());
    EXPECT_EQ(resolve_home_dir(), profile());
    EXPECT_EQ(resolve_app_config_dir(), profile() / ".quvix");
    EXPECT_EQ(legacy_config_json_path(), profile() / ".quvix" / "config.json");
    EXPECT_FALSE(detect_portable_mode());
}

// The marker, the stored override and the variable are set together, so the result shows which one
// wins. The padding around the variable's value (two spaces in front, a tab and a space behind) is
// trimmed before it becomes a path.
TEST_F(DataDirResolution, TestHomeWinsOverEverything) {
    write_text(app_dir() / "portable.ini", "");
    store_app_config_dir_override_cache(m_root.path() / "moved");
    m_env.set("QUVIX_TEST_HOME", "  " + (m_root.path() / "t").string() + "\t ");
    EXPECT_EQ(test_home_override(), m_root.path() / "t");
    EXPECT_EQ(resolve_home_dir(), m_root.path() / "t");
    EXPECT_EQ(resolve_app_config_dir(), m_root.path() / "t" / ".quvix");
    EXPECT_EQ(legacy_config_json_path(), m_root.path() / "t" / ".quvix" / "config.json");
    EXPECT_FALSE(detect_portable_mode());

    // A relative value stays relative and is not joined to the current directory.
    m_env.set("QUVIX_TEST_HOME", "rel/home");
    EXPECT_EQ(resolve_app_config_dir(), fs::path("rel/home/.quvix"));
}

TEST_F(DataDirResolution, BlankTestHomeIsIgnored) {
    // U+3000 is the ideographic space, so trimming goes beyond ASCII blanks. What is left is empty
    // and counts as unset.
    m_env.set("QUVIX_TEST_HOME", " \t\u3000");
    EXPECT_FALSE(test_home_override().has_value());
    EXPECT_EQ(resolve_home_dir(), profile());
    EXPECT_EQ(resolve_app_config_dir(), profile() / ".quvix");
}

TEST_F(DataDirResolution, IllFormedTestHomeSkipsPortableAndOverride) {
    // Not valid UTF-8: the strict first rule passes it over, but the home itself is the
    // lossy value, and the home rule returns it without probing for databases.
    write_text(app_dir() / "portable.ini", "");
    // The byte 0xff cannot occur in UTF-8. Below, the winning source is taken away step by step:
    // the marker, then the override, until the home rule answers with U+FFFD in place of that
    // byte.
    const std::string raw = (m_root.path() / "bad\xff").string();
    m_env.set("QUVIX_TEST_HOME", raw);
    EXPECT_EQ(resolve_app_config_dir(), app_dir() / "data"); // portable precedes the home rule
    fs::remove(app_dir() / "portable.ini");
    store_app_config_dir_override_cache(m_root.path() / "moved");
    EXPECT_EQ(resolve_app_config_dir(), m_root.path() / "moved");
    store_app_config_dir_override_cache(std::nullopt);
    EXPECT_EQ(resolve_app_config_dir(), fs::path((m_root.path() / "bad\uFFFD").string()) / ".quvix");
}

TEST_F(DataDirResolution, PortableModeBeatsOverride) {
    write_text(app_dir() / "portable.ini", "ignored content");
    store_app_config_dir_override_cache(m_root.path() / "moved");
    EXPECT_EQ(resolve_portable_data_dir(), app_dir() / "data");
    EXPECT_EQ(resolve_app_config_dir(), app_dir() / "data");
    EXPECT_EQ(legacy_config_json_path(), app_dir() / "data" / "config.json");
    EXPECT_TRUE(detect_portable_mode());
    EXPECT_FALSE(fs::exists(app_dir() / "data")); // created by the first write, not here
}

// A directory with the marker's name does not switch portable mode on.
TEST_F(DataDirResolution, PortableMarkerMustBeARegularFile) {
    fs::create_directories(app_dir() / "portable.ini");
    EXPECT_FALSE(resolve_portable_data_dir().has_value());
    EXPECT_FALSE(detect_portable_mode());

    // A link to a regular file counts (links are followed).
    fs::remove(app_dir() / "portable.ini");
    write_text(m_root.path() / "marker", "");
    fs::create_symlink(m_root.path() / "marker", app_dir() / "portable.ini");
    EXPECT_TRUE(detect_portable_mode());
}

// The override folder is not created here, so a caller must expect a path that may not exist yet.
TEST_F(DataDirResolution, OverrideIsReturnedUncheckedUntilRefreshed) {
    fs::path moved = m_root.path() / "moved";
    store_app_config_dir_override_cache(moved);
    EXPECT_EQ(read_app_config_dir_override_cache(), moved);
    EXPECT_EQ(resolve_app_config_dir(), moved); // does not exist: still returned
    store_app_config_dir_override_cache(std::nullopt);
    EXPECT_EQ(resolve_app_config_dir(), profile() / ".quvix");
}

TEST_F(DataDirResolution, LegacyHomeDatabaseUsedOnlyWhileProfileHasNone) {
    fs::path legacy_home = m_root.path() / "posix-home";
    write_text(legacy_home / ".quvix" / "quvix.db", "");
    // HOME is trimmed like the test home, otherwise the padded value would not name the folder
    // that holds the database.
    m_env.set("HOME", "  " + legacy_home.string() + " ");
    {
        // The block ends this capture before the second one begins, so the later check for silence
        // does not see this line.
        test::TargetLogCapture log("quvix_lib::config");
        EXPECT_EQ(resolve_app_config_dir(), legacy_home / ".quvix");
        EXPECT_EQ(log.lines(), std::vector<std::string>{"info Detected v3.10.3 legacy database at " +
                                                        (legacy_home / ".quvix").string() + ", using it instead of " +
                                                        (profile() / ".quvix").string()});
    }

    write_text(profile() / ".quvix" / "quvix.db", "");
    test::TargetLogCapture log("quvix_lib::config");
    EXPECT_EQ(resolve_app_config_dir(), profile() / ".quvix");
    EXPECT_TRUE(log.lines().empty()) << "both databases: the profile's, silently";
}

TEST_F(DataDirResolution, HomeWithoutDatabaseOrBlankIsIgnored) {
    fs::path legacy_home = m_root.path() / "posix-home";
    fs::create_directories(legacy_home / ".quvix");
    m_env.set("HOME", legacy_home.string());
    EXPECT_EQ(resolve_app_config_dir(), profile() / ".quvix");
    m_env.set("HOME", "   ");
    EXPECT_EQ(resolve_app_config_dir(), profile() / ".quvix");
    write_text(legacy_home / ".quvix" / "quvix.db", "");
    // The database exists by now, but the value with 0xff appended does not name its folder, so
    // the profile's folder is kept.
    m_env.set("HOME", legacy_home.string() + "\xff");
    EXPECT_EQ(resolve_app_config_dir(), profile() / ".quvix");
}

TEST_F(DataDirResolution, UnknownProfileFallsBackToCurrentDirectory) {
    platform::testing::set_profile_dir_override(std::nullopt);
    test::TargetLogCapture log("quvix_lib::config");
    // Only the answer for a place to write falls back; the known home stays unknown.
    EXPECT_EQ(known_home_dir(), std::nullopt);
    EXPECT_EQ(resolve_home_dir(), fs::path("."));
    EXPECT_TRUE(log.has("warning 无法获取用户主目录，回退到当前目录"));
    EXPECT_EQ(resolve_app_config_dir(), fs::path("./.quvix"));
}

// Normalization works on the text alone. In "a/../../b" the first ".." cancels "a", the second has
// nothing left to cancel and stays, which gives "../b".
TEST(PathUtilities, NormalizeAndCompare) {
    struct Case {
        const char* path;
        const char* normalized;
        const char* key;
    };
    const Case cases[] = {
        {"/a/./b/../c/", "/a/c", "/a/c"}, {"/", "/", "/"},
        {"a/../../b", "../b", "../b"},    {"/A/B", "/A/B", "/A/B"}, // POSIX names keep their case
        {"x//y/.", "x/y", "x/y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_path_lexically(c.path), fs::path(c.normalized)) << c.path;
        EXPECT_EQ(path_comparison_key(c.path), c.key) << c.path;
    }
    // The first argument is the outer folder. Both sides are normalized, and whole components are
    // compared: ".codex2" begins with the same letters as ".codex" but is a sibling.
    EXPECT_TRUE(path_is_same_or_inside("/home/a/.codex", "/home/a/.codex/log"));
    EXPECT_TRUE(path_is_same_or_inside("/home/a/.codex/", "/home/a/x/../.codex"));
    EXPECT_FALSE(path_is_same_or_inside("/home/a/.codex", "/home/a/.codex2"));
    EXPECT_FALSE(path_is_same_or_inside("/home/a/.codex", "/home/a"));
    EXPECT_TRUE(path_is_same_or_inside("/", "/etc"));
}

// The WSL name has to be the server part of a network path, in either letter case and also behind
// the `\\?\UNC\` prefix. As a share name on another server, or as a folder, it does not count.
TEST(PathUtilities, WslShares) {
    EXPECT_TRUE(is_wsl_share_path("\\\\WSL$\\Ubuntu\\home"));
    EXPECT_TRUE(is_wsl_share_path("\\\\wsl.localhost\\Debian\\x"));
    EXPECT_TRUE(is_wsl_share_path("\\\\?\\UNC\\wsl$\\Ubuntu\\x"));
    EXPECT_FALSE(is_wsl_share_path("C:\\wsl$"));
    EXPECT_FALSE(is_wsl_share_path("\\\\server\\wsl$\\x"));
    EXPECT_FALSE(is_wsl_share_path("/home/wsl$/x"));
    // Under "home" the user's folder is part of the answer, so a path that ends at "home" has
    // none, while "root" is a home by itself.
    EXPECT_EQ(wsl_home_dir_of("\\\\wsl$\\Ubuntu\\home\\ann\\proj\\a.md"), fs::path("\\\\wsl$\\Ubuntu\\home\\ann"));
    EXPECT_EQ(wsl_home_dir_of("\\\\wsl.localhost\\Debian\\root\\x"), fs::path("\\\\wsl.localhost\\Debian\\root"));
    EXPECT_FALSE(wsl_home_dir_of("\\\\wsl$\\Ubuntu\\home").has_value());
    EXPECT_FALSE(wsl_home_dir_of("/home/ann").has_value());
}

} // namespace
} // namespace quvix::config
