// File replacement, syncing and new files, on every OS.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/fake/recording_fs.h"
#include "platform/file_lock.h"
#include "platform/fs.h"
#include "platform/os_support.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

namespace fs = std::filesystem;

class PlatformFs : public ::testing::Test {
  protected:
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    static std::string read(const fs::path& p) { return test::read_text(p); }

    test::TempDir m_tmp{"quvix-fs"};
    const fs::path& m_dir = m_tmp.path();
};

TEST_F(PlatformFs, ReplaceFileSwapsContentAtomically) {
    auto tmp = m_dir / "config.json.tmp";
    auto target = m_dir / "config.json";
    write(target, "old");
    write(tmp, "new");
    ASSERT_TRUE(sync_file(tmp).has_value());
    ASSERT_TRUE(replace_file(tmp, target).has_value());
    ASSERT_TRUE(sync_dir(m_dir).has_value());
    EXPECT_EQ(read(target), "new");
    EXPECT_FALSE(fs::exists(tmp));

    // Also when the target does not exist yet.
    write(tmp, "first");
    ASSERT_TRUE(replace_file(tmp, m_dir / "fresh.json").has_value());
    EXPECT_EQ(read(m_dir / "fresh.json"), "first");
}

TEST_F(PlatformFs, CommitAttemptReplacesOrRenamesAndSaysWhetherToTryAgain) {
    auto target = m_dir / "settings.json";
    write(target, "old");
    for (bool rename_only : {false, true}) {
        SCOPED_TRACE(rename_only);
        write(m_dir / "staged", rename_only ? "renamed" : "replaced");
        ASSERT_TRUE(replace_or_rename(m_dir / "staged", target, rename_only).has_value());
        EXPECT_EQ(read(target), rename_only ? "renamed" : "replaced");
        EXPECT_FALSE(fs::exists(m_dir / "staged"));
    }
    // A new file: nothing to replace, the rename makes it.
    write(m_dir / "staged", "first");
    ASSERT_TRUE(replace_or_rename(m_dir / "staged", m_dir / "new.json", false).has_value());
    EXPECT_EQ(read(m_dir / "new.json"), "first");

    // A vanished temporary file is final, and the target stays.
    auto gone = replace_or_rename(m_dir / "missing.tmp", target, false);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().error.code, test_os::error_codes().file_not_found);
    EXPECT_FALSE(gone.error().retry);
    EXPECT_EQ(read(target), "renamed");
}

TEST_F(PlatformFs, FailuresNameThePathAndKeepTheTarget) {
    auto target = m_dir / "keep.json";
    write(target, "keep");
    auto r = replace_file(m_dir / "missing.tmp", target);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
    EXPECT_NE(r.error().display().find("(os error 2)"), std::string::npos) << r.error().display();
    EXPECT_EQ(read(target), "keep");
    EXPECT_FALSE(sync_file(m_dir / "missing").has_value());
}

TEST_F(PlatformFs, NewFileIsWrittenThenSyncedAndNeverReplacesAnExistingOne) {
    testing::FsRecorder recorder;
    const auto codes = test_os::error_codes();
    for (auto perms : {std::optional<fs::perms>(), std::optional(fs::perms::owner_read | fs::perms::owner_write)}) {
        auto path = m_dir / (perms ? "private" : "plain");
        recorder.clear();
        ASSERT_TRUE(write_new_file(path, "data", perms));
        EXPECT_EQ(read(path), "data");
        auto events = recorder.events();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].kind, testing::FsEvent::Kind::write);
        EXPECT_EQ(events[0].path, path);
        EXPECT_EQ(events[1].kind, testing::FsEvent::Kind::sync_file);

        // An existing file is refused and left as it was.
        auto again = write_new_file(path, "other", perms);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().code, codes.file_exists);
        EXPECT_EQ(read(path), "data");
    }
    // A folder that does not exist: the system's error, nothing created.
    auto nowhere = write_new_file(m_dir / "no" / "x", "y", std::nullopt);
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().code, codes.folder_missing);
    EXPECT_FALSE(fs::exists(m_dir / "no"));
    // Empty content is a file too.
    ASSERT_TRUE(write_new_file(m_dir / "empty", "", std::nullopt));
    EXPECT_EQ(fs::file_size(m_dir / "empty"), 0u);
}

// A name outside the ANSI code page (Chinese on a Western Windows) opens as it is.
TEST_F(PlatformFs, CFilesOpenUnderAnyName) {
    const fs::path named = m_dir / fs::path(u8"包-пакет.msix");
    write(named, "pkg");
    std::FILE* file = open_c_file(named, "rb");
    ASSERT_NE(file, nullptr);
    char buffer[8] = {};
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file), 3u);
    std::fclose(file);
    EXPECT_STREQ(buffer, "pkg");
    EXPECT_EQ(open_c_file(m_dir / "missing", "rb"), nullptr);
}

TEST_F(PlatformFs, RemoveFile) {
    write(m_dir / "target", "t");
    ASSERT_TRUE(remove_file(m_dir / "target").has_value());
    EXPECT_FALSE(fs::exists(m_dir / "target"));
    EXPECT_TRUE(remove_file(m_dir / "missing").has_value());
    EXPECT_FALSE(remove_file(m_dir).has_value()); // a folder is not a file
    EXPECT_TRUE(fs::is_directory(m_dir));
}

// The free space of the folder named, not of the one above it: a folder that is not there has
// none to tell (Windows' library call would have answered for its parent).
TEST_F(PlatformFs, FreeSpaceIsAskedOfTheFolderItself) {
    auto here = available_space(m_dir);
    ASSERT_TRUE(here) << here.error().display();
    EXPECT_GT(*here, 0u);
    auto missing = available_space(m_dir / "not-made");
    ASSERT_FALSE(missing);
    const auto* io = std::get_if<IoError>(&missing.error().cause());
    ASSERT_NE(io, nullptr) << missing.error().display();
    EXPECT_NE(io->code, 0);
}

// Failures in the system's own code: on Windows the Win32 one with the system's words, not the
// C runtime's number for it.
TEST_F(PlatformFs, FolderTreesAndPieceReadsKeepTheSystemsCode) {
#ifdef _WIN32
    const auto& category = std::system_category();
    const int file_in_the_way = 183; // ERROR_ALREADY_EXISTS, from the file above
    const int file_there = 183;
    const int folder_read = 5; // ERROR_ACCESS_DENIED: a folder does not even open
#else
    const auto& category = std::generic_category();
    const int file_in_the_way = ENOTDIR;
    const int file_there = EEXIST;
    const int folder_read = EISDIR;
#endif
    EXPECT_FALSE(create_directory_tree(m_dir / "a" / "b" / "c"));
    EXPECT_TRUE(fs::is_directory(m_dir / "a" / "b" / "c"));
    EXPECT_FALSE(create_directory_tree(m_dir / "a" / "b")); // already there
    write(m_dir / "plain", "p");
    const auto blocked = create_directory_tree(m_dir / "plain" / "x" / "y");
    EXPECT_EQ(blocked, std::error_code(file_in_the_way, category)) << blocked.message();
    EXPECT_TRUE(fs::is_regular_file(m_dir / "plain"));
    EXPECT_EQ(create_directory_tree(m_dir / "plain"), std::error_code(file_there, category));

    // Pieces of the size asked for, in order, until the end.
    write(m_dir / "seven", "1234567");
    std::vector<std::string> pieces;
    ASSERT_TRUE(read_file_in_pieces(m_dir / "seven", 3, [&](std::string_view p) { pieces.emplace_back(p); }));
    EXPECT_EQ(pieces, (std::vector<std::string>{"123", "456", "7"}));
    const auto missing = read_file_in_pieces(m_dir / "missing", 3, [](std::string_view) {});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().opening);
    EXPECT_EQ(missing.error().io.code, 2) << missing.error().io.text(); // ENOENT, ERROR_FILE_NOT_FOUND
    const auto folder = read_file_in_pieces(m_dir, 3, [](std::string_view) {});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().opening, folder_read != EISDIR);
    EXPECT_EQ(folder.error().io.code, folder_read) << folder.error().io.text();
}

TEST_F(PlatformFs, DirectoryLinksAreMadeToldApartAndRead) {
    fs::create_directories(m_dir / "store" / "pdf");
    auto made = create_directory_link(m_dir / "store" / "pdf", m_dir / "link");
    // Some Windows accounts (and Wine prefixes) may not make links at all.
    if (!made) GTEST_SKIP() << made.error().text();
    write(m_dir / "store" / "pdf" / "SKILL.md", "x");
    const bool leads_in = fs::exists(m_dir / "link" / "SKILL.md");
    const auto unverifiable = test_os::directory_links_unverifiable();
    if (unverifiable && (!leads_in || !is_directory_link(m_dir / "link"))) GTEST_SKIP() << *unverifiable;
    EXPECT_TRUE(leads_in);
    EXPECT_TRUE(is_directory_link(m_dir / "link"));
    EXPECT_FALSE(is_directory_link(m_dir / "store" / "pdf"));
    EXPECT_FALSE(is_directory_link(m_dir / "missing"));
    auto target = read_directory_link(m_dir / "link");
    if (unverifiable && !target) GTEST_SKIP() << *unverifiable << " (" << target.error().text() << ")";
    ASSERT_TRUE(target.has_value()) << target.error().text();
    EXPECT_EQ(*target, m_dir / "store" / "pdf");
    EXPECT_FALSE(read_directory_link(m_dir / "store").has_value());
    EXPECT_FALSE(create_directory_link(m_dir / "store", m_dir / "link").has_value());

    // Unlinking takes the link alone; a plain folder is refused with what it holds.
    EXPECT_FALSE(remove_directory_link(m_dir / "store" / "pdf").has_value());
    ASSERT_TRUE(remove_directory_link(m_dir / "link").has_value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_dir / "link")));
    EXPECT_EQ(read(m_dir / "store" / "pdf" / "SKILL.md"), "x");
    EXPECT_TRUE(remove_directory_link(m_dir / "link").has_value()); // gone already
}

} // namespace
} // namespace quvix::platform
