// Start-up of the real executable carrying a legacy config.json into a new database.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "database/db_test_support.h"
#include "shell/child_under_test.h"

namespace {

using quvix::test::shell::ChildUnderTest;
using quvix::test::shell::quvixhub_exe;
using quvix::test::shell::ScratchDir;
using quvix::test::shell::shell_quote;
namespace fs = std::filesystem;
namespace db = quvix::database::testing;

// Launches the real executable with a scratch home and judges it from outside: by its ready line,
// its exit code, its standard error and the files it leaves. The tests lay out the home with
// write, run the child through start, and wait for it to exit before reading the database or the
// logs. Between them they cover a legacy document that is migrated, one that is refused, a
// database that cannot be opened, and a legacy document that arrives too late.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A missing file reads as an empty string, so a search in a log that was not written fails as an
// ordinary expectation.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The empty LC_ALL and LC_MESSAGES leave the choice to LANG, so the locale of the machine running
// the tests cannot change the messages they compare. Port 0 lets the system pick a free port.
// Standard error goes to a file inside the home, where the tests read it.
ChildUnderTest start(const ScratchDir& home) {
    return ChildUnderTest("LANG=C.UTF-8 LC_ALL= LC_MESSAGES= QUVIX_TEST_HOME=" + shell_quote(home.path().string()),
                          quvixhub_exe(), "--headless --port 0", (home.path() / "stderr.txt").string());
}

TEST(SetupLegacyConfig, IsMigratedIntoTheNewDatabaseAndArchived) {
    ScratchDir home{"quvix-setup-legacy"};
    const auto data_dir = home.path() / ".quvix";
    // Provider b is listed first while a is the current one, so the current mark must follow the
    // id and not the position. Only b has a custom endpoint, with addedAt 7 as a value to look for
    // later.
    write(data_dir / "config.json", R"({"version":2,
        "claude":{"providers":{"b":{"id":"b","name":"B","settingsConfig":{"env":{}},
                                    "meta":{"custom_endpoints":{"https://e":{"url":"https://e","addedAt":7}}}},
                               "a":{"id":"a","name":"A","settingsConfig":{}}},
                  "current":"a"},
        "mcp":{"servers":{}},"skills":{"skills":{},"repos":[]},"gemini":{"providers":{},"current":""},
        "common_config_snippets":{"codex":"model = \"x\""}})");

    auto child = start(home);
    ASSERT_TRUE(child.wait_for_line("QuvixHub ready: ", std::chrono::seconds(20)));
    child.signal("TERM");
    // The child has to be gone before the checks, so that its database is no longer in use when it
    // is opened here.
    child.wait_exit(std::chrono::seconds(20));

    EXPECT_FALSE(fs::exists(data_dir / "config.json"));
    EXPECT_TRUE(fs::exists(data_dir / "config.json.migrated"));
    auto c = db::open_raw(data_dir / "quvix.db");
    // The two migrated providers and the built-in official card seeded after them.
    EXPECT_EQ(db::query_int(c, "SELECT COUNT(*) FROM providers WHERE app_type = 'claude' AND id IN ('a', 'b')"), 2);
    EXPECT_EQ(db::query_int(c, "SELECT is_current FROM providers WHERE app_type = 'claude' AND id = 'a'"), 1);
    // Follows the 7 from b's nested custom_endpoints entry into a row of the separate endpoints
    // table.
    EXPECT_EQ(db::query_int(c, "SELECT added_at FROM provider_endpoints WHERE provider_id = 'b'"), 7);
}

TEST(SetupLegacyConfig, AnUnreadableDocumentStopsStartupBeforeTheDatabaseExists) {
    ScratchDir home{"quvix-setup-legacy-bad"};
    const auto data_dir = home.path() / ".quvix";
    // The providers sit at the top level with no version and no client sections, which start-up
    // reports as the old v1 layout.
    const std::string v1 = R"({"providers":{},"current":"a"})";
    write(data_dir / "config.json", v1);

    auto child = start(home);
    // No signal is sent here: the child must end by itself, with status 1.
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(20)), 1);
    // The document is checked before the database file is created. Had the file been left behind,
    // the next start would ignore the legacy document, as the last test shows.
    EXPECT_FALSE(fs::exists(data_dir / "quvix.db"));
    // Unchanged and under its old name, so the user's data is still there for another attempt.
    EXPECT_EQ(read(data_dir / "config.json"), v1);
    EXPECT_NE(read(data_dir / "logs" / "tandro.log").find("加载旧配置文件失败: 检测到旧版 v1 配置格式"),
              std::string::npos);
    // Nobody can answer "Retry" without a display: the question is printed and counts as "Exit".
    const auto err = read(home.path() / "stderr.txt");
    EXPECT_NE(
        err.find("Migration Failed\n\nAn error occurred while migrating configuration:\n\n检测到旧版 v1 配置格式"),
        std::string::npos)
        << err;
    EXPECT_NE(err.find("Click 'Exit' to close the program"), std::string::npos);
}

TEST(SetupLegacyConfig, ADatabaseThatCannotOpenIsReportedOnStandardErrorAndEndsTheStart) {
    ScratchDir home{"quvix-setup-db-bad"};
    const auto data_dir = home.path() / ".quvix";
    // The inner folder makes the obstacle non-empty, and finding it again at the end shows that
    // start-up did not clear the path to make room.
    fs::create_directories(data_dir / "quvix.db" / "keep"); // a folder where the database belongs
    auto child = start(home);
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(20)), 1);
    const auto err = read(home.path() / "stderr.txt");
    EXPECT_NE(err.find("Database Initialization Failed\n\nAn error occurred while initializing or migrating the "
                       "database:\n\n"),
              std::string::npos)
        << err;
    // The message must give the full path, so that the user can tell which file is meant.
    EXPECT_NE(err.find("Database file path:\n" + (data_dir / "quvix.db").string() + "\n"), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(data_dir / "quvix.db" / "keep"));
}

TEST(SetupLegacyConfig, IsIgnoredOnceTheDatabaseExists) {
    ScratchDir home{"quvix-setup-legacy-ignored"};
    const auto data_dir = home.path() / ".quvix";
    // A first start creates the database; the file that appears afterwards is never read.
    {
        auto child = start(home);
        ASSERT_TRUE(child.wait_for_line("QuvixHub ready: ", std::chrono::seconds(20)));
        child.signal("TERM");
        child.wait_exit(std::chrono::seconds(20));
    }
    // Text that could not be parsed if it were read. The second start reaching its ready line
    // therefore shows that the file was passed over.
    write(data_dir / "config.json", "not json");
    auto child = start(home);
    ASSERT_TRUE(child.wait_for_line("QuvixHub ready: ", std::chrono::seconds(20)));
    child.signal("TERM");
    child.wait_exit(std::chrono::seconds(20));
    // Still under its own name with the same content: an ignored document is not archived either.
    EXPECT_EQ(read(data_dir / "config.json"), "not json");
}

} // namespace
