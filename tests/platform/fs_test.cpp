#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <tuple>

#include "platform/fake/recording_fs.h"
#include "platform/fs.h"

namespace quvix::platform {
namespace {

namespace fs = std::filesystem;

class PlatformFs : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("quvix-fs-" + std::to_string(std::random_device{}()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path m_dir;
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

TEST_F(PlatformFs, FailuresNameThePathAndKeepTheTarget) {
    auto target = m_dir / "keep.json";
    write(target, "keep");
    auto r = replace_file(m_dir / "missing.tmp", target);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
    EXPECT_NE(r.error().display().find("(os error 2)"), std::string::npos) << r.error().display();
    EXPECT_EQ(read(target), "keep");

    EXPECT_FALSE(sync_file(m_dir / "missing").has_value());
    EXPECT_FALSE(sync_dir(m_dir / "missing").has_value());
    EXPECT_FALSE(restrict_to_owner(m_dir / "missing").has_value());
}

TEST_F(PlatformFs, RestrictToOwnerLeavesOnlyOwnerReadWrite) {
    auto secret = m_dir / "secret";
    write(secret, "k");
    fs::permissions(secret, fs::perms::all);
    ASSERT_TRUE(restrict_to_owner(secret).has_value());
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PlatformFs, NewFilesTakeTheirPermissionsBeforeAnyContent) {
    testing::FsRecorder recorder;
    const mode_t saved_umask = ::umask(022);
    // (requested permissions, mode right after the open, final mode)
    const std::vector<std::tuple<std::optional<fs::perms>, unsigned, unsigned>> cases = {
        {std::nullopt, 0644, 0644},
        {fs::perms::owner_read | fs::perms::owner_write, 0600, 0600},
        {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read, 0600, 0644},
    };
    int n = 0;
    for (const auto& [perms, at_open, final_mode] : cases) {
        auto path = m_dir / ("f" + std::to_string(n++));
        recorder.clear();
        ASSERT_TRUE(write_new_file(path, "data", perms));
        EXPECT_EQ(read(path), "data");
        auto events = recorder.events();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].kind, testing::FsEvent::Kind::write);
        EXPECT_EQ(static_cast<unsigned>(*events[0].mode), at_open) << path;
        EXPECT_EQ(events[1].kind, testing::FsEvent::Kind::sync_file);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, final_mode) << path;
    }
    ::umask(saved_umask);
    // An existing file is refused and left as it was.
    auto again = write_new_file(m_dir / "f0", "other", std::nullopt);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_EQ(read(m_dir / "f0"), "data");
}

TEST_F(PlatformFs, RemoveFileDeletesALinkNotItsTarget) {
    write(m_dir / "target", "t");
    fs::create_symlink(m_dir / "target", m_dir / "link");
    ASSERT_TRUE(remove_file(m_dir / "link").has_value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_dir / "link")));
    EXPECT_EQ(read(m_dir / "target"), "t");
    EXPECT_TRUE(remove_file(m_dir / "missing").has_value());
    EXPECT_FALSE(remove_file(m_dir).has_value()); // a folder is not a file
}

} // namespace
} // namespace quvix::platform
