#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <random>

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

} // namespace
} // namespace quvix::platform
