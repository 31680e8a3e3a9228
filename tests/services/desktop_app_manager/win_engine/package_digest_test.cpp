// The package digest across the read buffer's edges, and its errors.

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "services/desktop_app_manager/win_engine/package_digest.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {

TEST(PackageDigest, KnownDigestsAcrossBufferEdgesAndErrors) {
    test::TempDir dir;
    auto digest_of = [&](const std::string& content) {
        const auto p = dir.path() / "pkg.msix";
        std::ofstream(p, std::ios::binary) << content;
        return *compute_file_sha256(p);
    };
    {
        test::TargetLogCapture log("codex_win_engine::download");
        EXPECT_EQ(digest_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"info SHA256 calculation completed sha256_prefix=e3b0c44298fc"});
    }
    EXPECT_EQ(digest_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // One piece exactly, and one byte over into a second piece.
    EXPECT_EQ(digest_of(std::string(kSha256ReadBuffer, 'a')),
              "b44ffb72fcc259676bd80495fef1b44b808ca8f1ffe1b1706a4d7911b0e31f11");
    EXPECT_EQ(digest_of(std::string(kSha256ReadBuffer + 1, 'a')),
              "7e009ea4ef882e385b3c0bcbbfa8d009bb0a633bdd764415c09182ee0e75da73");
    const auto missing = compute_file_sha256(dir.path() / "missing.msix");
    ASSERT_FALSE(missing);
    EXPECT_EQ(fmt_win_engine_error(missing.error()),
              "io error: open " + (dir.path() / "missing.msix").string() + ": " + IoError::from_errno(ENOENT).text());
    // A folder opens here but cannot be read.
    const auto folder = compute_file_sha256(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(fmt_win_engine_error(folder.error()),
              "io error: read " + dir.path().string() + ": " + IoError::from_errno(EISDIR).text());
}

} // namespace
} // namespace quvix::services::desktop_app_manager::win_engine
