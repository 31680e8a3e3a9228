#include "clients/hermes/hermes_config.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/hermes/hermes_memory.h"
#include "clients/hermes/hermes_providers.h"
#include "clients/hermes/mcp.h"
#include "core/text/unicode.h"
#include "database/local_time.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

class HermesConfigFile : public ::testing::Test {
  protected:
    HermesConfigFile() { env.set("HERMES_HOME", (home.path() / "hermes-home").string()); }
    fs::path config() const { return home.path() / "hermes-home" / "config.yaml"; }
    std::vector<fs::path> backups() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(clients::hermes::hermes_backup_dir(), ec))
            out.push_back(entry.path());
        std::sort(out.begin(), out.end());
        return out;
    }

    test::TempHome home;
    test::ScopedEnv env;
};

TEST_F(HermesConfigFile, WritesKeepOtherSectionsAndBackUpThePreviousText) {
    auto empty = clients::hermes::load_hermes_config();
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Json::object());

    auto first = clients::hermes::write_hermes_config_section("model", Json{{"default", "a"}});
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_FALSE(first->has_value());
    EXPECT_EQ(test::read_text(config()), "model:\n  default: a\n");
    EXPECT_TRUE(backups().empty());

    const std::string user = "# mine\nterminal: {backend: local}  # keep\n";
    test::write_text(config(), user + "model:\n  default: a\n");
    auto second = clients::hermes::write_hermes_config_section_locked("model", Json{{"default", "b"}});
    ASSERT_TRUE(second && second->has_value());
    EXPECT_EQ(test::read_text(config()), user + "model:\n  default: b\n");
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_EQ(test::read_text(backups()[0]), user + "model:\n  default: a\n");
    EXPECT_TRUE(backups()[0].filename().string().starts_with("hermes_"));

    // Writing what the file already holds touches nothing.
    auto before = fs::last_write_time(config());
    auto same = clients::hermes::write_hermes_config_section("model", Json{{"default", "b"}});
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->has_value());
    EXPECT_EQ(fs::last_write_time(config()), before);
    EXPECT_EQ(backups().size(), 1u);

    auto loaded = clients::hermes::load_hermes_config();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, (Json{{"terminal", {{"backend", "local"}}}, {"model", {{"default", "b"}}}}));
    EXPECT_EQ(clients::hermes::convert_hermes_yaml_to_json(*loaded).value(), *loaded);

    test::write_text(config(), "limits: {max: .inf}\n");
    auto infinite = clients::hermes::load_hermes_config();
    ASSERT_TRUE(infinite);
    auto as_json = clients::hermes::convert_hermes_yaml_to_json(*infinite);
    ASSERT_FALSE(as_json);
    EXPECT_TRUE(as_json.error().display().starts_with("配置错误: Failed to convert YAML to JSON: "));
}

// An empty file has nothing worth keeping; a file of blanks is the user's text all the same.
TEST_F(HermesConfigFile, OnlyAnEmptyFileGoesWithoutABackup) {
    test::write_text(config(), "");
    auto from_empty = clients::hermes::write_hermes_config_section("model", "a");
    ASSERT_TRUE(from_empty) << from_empty.error().display();
    EXPECT_FALSE(from_empty->has_value());
    EXPECT_TRUE(backups().empty());

    test::write_text(config(), "  \n");
    auto from_blanks = clients::hermes::write_hermes_config_section("model", "b");
    ASSERT_TRUE(from_blanks && from_blanks->has_value());
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_EQ(test::read_text(backups()[0]), "  \n");
}

TEST_F(HermesConfigFile, BrokenFileIsNeverOverwrittenAndOldBackupsArePruned) {
    test::write_text(config(), "model: [broken\n");
    auto load = clients::hermes::load_hermes_config();
    ASSERT_FALSE(load);
    EXPECT_TRUE(load.error().display().starts_with("配置错误: Failed to parse Hermes config as YAML: "));
    EXPECT_FALSE(clients::hermes::write_hermes_config_section("model", "x"));
    EXPECT_EQ(test::read_text(config()), "model: [broken\n");

    const fs::path dir = clients::hermes::hermes_backup_dir();
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (int i = 0; i < 12; ++i) {
        fs::path p = dir / ("hermes_2000010" + std::to_string(i % 10) + "_00000" + std::to_string(i / 10) + ".yml");
        test::write_text(p, "old");
        fs::last_write_time(p, old + std::chrono::minutes(i));
    }
    test::write_text(dir / "notes.txt", "not a backup");
    test::write_text(config(), "model: a\n");
    ASSERT_TRUE(clients::hermes::write_hermes_config_section("model", "b"));
    auto names = backups();
    EXPECT_EQ(names.size(), 11u); // ten backups and the foreign file
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    EXPECT_FALSE(fs::exists(dir / "hermes_20000100_000000.yml")) << "the oldest goes first";
    EXPECT_TRUE(fs::exists(dir / "hermes_20000101_000001.yml"));
}

// A second backup within the same second takes the next counter instead of replacing the first.
TEST_F(HermesConfigFile, TakenBackupNameGetsTheNextCounter) {
    const fs::path dir = clients::hermes::hermes_backup_dir();
    const auto now = std::chrono::system_clock::now();
    std::vector<std::string> stamps;
    for (int s = 0; s < 9; ++s) { // nine: with the new one, within the default retention of ten
        stamps.push_back("hermes_" + database::format_local_time(now + std::chrono::seconds(s), "%Y%m%d_%H%M%S"));
        test::write_text(dir / core::text::path_from_text(stamps.back() + ".yaml"), "taken");
    }
    test::write_text(config(), "model: a\n");
    auto written = clients::hermes::write_hermes_config_section("model", "b");
    ASSERT_TRUE(written && written->has_value());
    const std::string name = core::text::path_to_text(core::text::path_from_text(**written).filename());
    EXPECT_TRUE(std::any_of(stamps.begin(), stamps.end(), [&](const std::string& s) { return name == s + "_1.yaml"; }))
        << name;
    EXPECT_EQ(test::read_text(core::text::path_from_text(**written)), "model: a\n");
    for (const auto& stamp : stamps)
        EXPECT_EQ(test::read_text(dir / core::text::path_from_text(stamp + ".yaml")), "taken");
}

// A broken lock cannot be mended within a process, so the writers are asked in a child: once a
// holder has thrown, every read-modify-write of config.yaml is refused and the file stays.
TEST_F(HermesConfigFile, ABrokenLockRefusesEveryWriterAndLeavesTheFile) {
    const std::string text = "custom_providers:\n  - name: mine\n    base_url: https://a.example/v1\n";
    test::write_text(config(), text);
    auto in_child = [&] {
        int failed = 0;
        auto refused = [](const auto& result) {
            return !result && result.error().display() == "锁获取失败: poisoned lock: another task failed inside";
        };
        auto thrown =
            clients::hermes::with_hermes_config_locked([]() -> Result<void> { throw std::runtime_error("x"); });
        if (thrown) failed |= 1;
        if (!refused(clients::hermes::write_hermes_provider_to_config("other", Json{{"base_url", "https://b"}})))
            failed |= 2;
        if (!refused(clients::hermes::remove_hermes_provider_from_config("mine"))) failed |= 4;
        if (!refused(clients::hermes::set_hermes_memory_flag(clients::hermes::MemoryKind::User, false))) failed |= 8;
        if (!refused(clients::hermes::write_hermes_config_section_locked("model", Json{{"default", "m"}})))
            failed |= 16;
        if (test::read_text(config()) != text) failed |= 32;
        std::error_code ec;
        fs::remove_all(home.path(), ec);
        std::_Exit(failed);
    };
    EXPECT_EXIT(in_child(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace quvix
