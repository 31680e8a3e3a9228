// Removal of an old Antigravity launcher at start-up, and the lookup of the real `agy`.

#include "clients/agy/legacy_launcher.h"

#include <gtest/gtest.h>

#include "clients/agy/paths.h"
#include "live/live_operation.h"
#include "support/temp_home.h"

namespace quvix::clients::agy {
namespace {

namespace fs = std::filesystem;

// Plants the pieces of an old launcher in a temporary home (wrapper script, env file, PATH lines
// in shell files, a settings member) and checks that the clean-up takes away what carries the mark
// and leaves the rest as it was. The marked env file decides whether the client's settings are
// touched at all. The lookup tests use the same mark from the other side: find_real_agy_executable
// goes through PATH, then .local/bin, and passes over any candidate whose head contains it.
std::string ll_block(const fs::path& bin) {
    return "\n# tandro agy wrapper\nexport PATH='" + bin.string() + "':\"$PATH\"\n";
}

class AgyLegacyLauncher : public ::testing::Test {
  protected:
    fs::path cli(const char* name) const { return agy::get_agy_cli_dir() / name; }
    fs::path home(const char* name) const { return m_home.path() / name; }
    // The provider setter is a stub that reports success, so the clean-up can run without a
    // provider database.
    AgyLiveContext context() const {
        live::LiveCommitServices services;
        services.set_current_provider = [](const std::string&, const std::string&) -> Result<void> { return ok(); };
        return {services, m_home.data_dir()};
    }
    test::TempHome m_home;
};

TEST_F(AgyLegacyLauncher, MarkedPiecesGoAndTheUsersOwnStay) {
    const fs::path bin = agy::get_agy_cli_dir() / "bin";
    const std::string block = ll_block(bin);
    test::write_text(bin / "agy", "#!/bin/sh\n# tandro-agy-wrapper\nexec agy \"$@\"\n");
    test::write_text(cli("env"), "# tandro agy wrapper\nGEMINI_API_KEY=old\n");
    // The block is there twice, so a removal that stops at the first copy fails. In .profile it is
    // the whole content, and a file left empty is deleted.
    test::write_text(home(".bashrc"), "alias ll='ls -l'" + block + "export EDITOR=vi\n" + block);
    test::write_text(home(".profile"), block);
    // Same mark line but another folder in the export: the mark alone is not enough for a shell
    // block to be removed.
    const std::string other_dir = "# mine\n# tandro agy wrapper\nexport PATH='/opt/other/bin':\"$PATH\"\n";
    test::write_text(home(".zshrc"), other_dir);
    test::write_text(agy::get_agy_settings_path(),
                     "{\n  \"model\": \"gemini-pro\",\n  \"modelProvider\": \"gemini\",\n  \"theme\": \"dark\"\n}\n");

    auto cleaned = cleanup_legacy_agy_launcher(context());
    ASSERT_TRUE(cleaned) << cleaned.error().display();
    EXPECT_FALSE(fs::exists(bin));
    EXPECT_FALSE(fs::exists(cli("env")));
    EXPECT_EQ(test::read_text(home(".bashrc")), "alias ll='ls -l'export EDITOR=vi\n");
    EXPECT_FALSE(fs::exists(home(".profile")));
    EXPECT_EQ(test::read_text(home(".zshrc")), other_dir);
    EXPECT_EQ(test::read_text(agy::get_agy_settings_path()),
              "{\n  \"model\": \"gemini-pro\",\n  \"theme\": \"dark\"\n}\n");
    EXPECT_FALSE(live::has_unsettled_live_operation(m_home.data_dir(), "agy"));

    // The next start finds nothing more to do.
    ASSERT_TRUE(cleanup_legacy_agy_launcher(context()));
}

TEST_F(AgyLegacyLauncher, UnmarkedFilesAndTheSettingsStayWithoutTheOldEnvFile) {
    const fs::path bin = agy::get_agy_cli_dir() / "bin";
    // The first line takes 10 bytes, the filler and its line feed 301 and "# " another 2, so the
    // mark starts at byte 313, too far in to count as part of the head.
    const std::string late_mark = "#!/bin/sh\n" + std::string(300, '#') + "\n# tandro-agy-wrapper\n";
    test::write_text(bin / "agy", late_mark);
    test::write_text(bin / "other", "x");
    test::write_text(cli("env"), "GEMINI_API_KEY=mine\n");
    const std::string settings = R"({"modelProvider": "gemini"})";
    test::write_text(agy::get_agy_settings_path(), settings);

    auto removed = remove_legacy_agy_wrapper();
    ASSERT_TRUE(removed) << removed.error().display();
    // Finding nothing to remove is a success with the value false, not an error.
    EXPECT_FALSE(*removed);
    ASSERT_TRUE(cleanup_legacy_agy_launcher(context()));
    EXPECT_EQ(test::read_text(bin / "agy"), late_mark);
    EXPECT_TRUE(fs::exists(bin / "other"));
    EXPECT_TRUE(fs::exists(cli("env")));
    EXPECT_EQ(test::read_text(agy::get_agy_settings_path()), settings);
}

TEST_F(AgyLegacyLauncher, ShellFileThatIsNotUtf8StopsTheCleanUp) {
    test::write_text(home(".zshenv"), "export A=\xff\n");
    // This file holds nothing but the block, so a clean-up that reached it would delete it, as
    // happens to .profile in the first test. Its presence afterwards shows that the bad .zshenv
    // stopped the work in time.
    test::write_text(home(".bashrc"), ll_block(agy::get_agy_cli_dir() / "bin"));
    auto removed = remove_legacy_agy_wrapper();
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind(), AppError::Kind::Io);
    EXPECT_NE(removed.error().display().find(".zshenv"), std::string::npos);
    EXPECT_EQ(test::read_text(home(".zshenv")), "export A=\xff\n");
    EXPECT_TRUE(fs::exists(home(".bashrc")));
}

TEST_F(AgyLegacyLauncher, BrokenClientSettingsFailTheRemovalAndStay) {
    // The marked env file is what makes the clean-up open the client's settings; without it the
    // broken JSON would go unnoticed.
    test::write_text(cli("env"), "# tandro agy wrapper\n");
    test::write_text(agy::get_agy_settings_path(), "{\"modelProvider\": ");
    auto cleaned = cleanup_legacy_agy_launcher(context());
    ASSERT_FALSE(cleaned);
    EXPECT_EQ(cleaned.error().key(), "live.parse_error") << cleaned.error().display();
    EXPECT_EQ(test::read_text(agy::get_agy_settings_path()), "{\"modelProvider\": ");
    EXPECT_FALSE(live::has_unsettled_live_operation(m_home.data_dir(), "agy"));
}

TEST_F(AgyLegacyLauncher, RealProgramLookupSkipsTheWrapper) {
    const fs::path first = m_home.path() / "p1";
    const fs::path second = m_home.path() / "p2";
    // A missing folder and an empty entry (the "::") lie between the two real ones; neither may
    // end the search.
    m_home.env().set("PATH", first.string() + ":" + (m_home.path() / "missing").string() + "::" + second.string());
    EXPECT_EQ(find_real_agy_executable(), std::nullopt);

    test::write_text(first / "agy.cmd", "@echo off\nrem tandro-agy-wrapper\n");
    test::write_text(second / "agy", "real");
    test::write_text(second / "agy.exe", "real");
    fs::create_directories(first / "agy.exe"); // a folder is no program
    // The wrapper and the folder in p1 are passed over, and in p2 agy.exe is taken before agy
    // although both are real programs.
    EXPECT_EQ(find_real_agy_executable(), second / "agy.exe");

    fs::remove(second / "agy.exe");
    EXPECT_EQ(find_real_agy_executable(), second / "agy");

    fs::remove(second / "agy");
    // This folder is not on PATH, so it is searched as a fallback. A wrapper there is skipped too,
    // and the search goes on to agy.cmd beside it.
    test::write_text(m_home.path() / ".local" / "bin" / "agy", "# tandro-agy-wrapper");
    EXPECT_EQ(find_real_agy_executable(), std::nullopt);
    test::write_text(m_home.path() / ".local" / "bin" / "agy.cmd", "real");
    EXPECT_EQ(find_real_agy_executable(), m_home.path() / ".local" / "bin" / "agy.cmd");
}

// The mark is looked for in the head alone, however large the file: an old wrapper padded past
// the size a whole-file read takes is still skipped, and the real program is never read whole.
TEST_F(AgyLegacyLauncher, TheMarkIsReadFromTheHeadOfALargeFile) {
    const fs::path dir = m_home.path() / "p";
    m_home.env().set("PATH", dir.string());
    test::write_text(dir / "agy.exe", "#!/bin/sh\n# tandro-agy-wrapper\n");
    fs::resize_file(dir / "agy.exe", 40ull * 1024 * 1024); // sparse: no 40 MiB are written
    // Without the mark agy.exe would win over this file in the same folder, so getting agy back
    // proves the mark was seen.
    test::write_text(dir / "agy", "real");
    EXPECT_TRUE(file_head_contains(dir / "agy.exe", "tandro-agy-wrapper"));
    EXPECT_EQ(find_real_agy_executable(), dir / "agy");
}

} // namespace
} // namespace quvix::clients::agy
