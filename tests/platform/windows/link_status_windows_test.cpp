// The link-aware entry status and root names: the standard library built for Windows reads a
// junction or symbolic link as the folder it points at, so every "a link? leave it alone" and
// "inside the root?" check goes through these calls instead.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/fake/testing.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/windows/win_text.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

namespace fs = std::filesystem;

// A link to `target` at `link`: a junction or a directory link where the system makes one,
// else (Wine 8 makes neither) the link scripts/test-windows.sh left on the host side, whose
// folder `target_out` and link `link_out` then name. False when there is none.
bool lk_real_link(const fs::path& target, const fs::path& link, fs::path& target_out, fs::path& link_out) {
    target_out = target;
    link_out = link;
    auto junction = create_directory_junction(target, link);
    if (junction && junction->has_value() && is_directory_link(link)) return true;
    auto made = create_directory_link(target, link);
    if (made && is_directory_link(link)) return true;
    const auto fixture = env_var_os("QUVIX_WINE_LINK_FIXTURE");
    if (!fixture) return false;
    const fs::path host_link = *fixture / "tree" / "app" / "linked";
    const DWORD attributes = ::GetFileAttributesW(host_link.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    target_out = *fixture / "target";
    link_out = host_link;
    return true;
}

TEST(WindowsLinkStatus, EntriesReadAsThemselvesAndLinksAsLinks) {
    test::TempDir tmp{"quvix-entry-status"};
    fs::create_directories(tmp.path() / "dir");
    std::ofstream(tmp.path() / "file.txt", std::ios::binary) << "x";
    struct Case {
        fs::path path;
        fs::file_type type;
        bool error;
    };
    const Case cases[] = {
        {tmp.path() / "dir", fs::file_type::directory, false},
        {tmp.path() / "file.txt", fs::file_type::regular, false},
        {tmp.path() / "gone", fs::file_type::not_found, true},
        {tmp.path() / "gone" / "deeper", fs::file_type::not_found, true},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        EXPECT_EQ(entry_status(c.path, ec).type(), c.type) << c.path.string();
        EXPECT_EQ(static_cast<bool>(ec), c.error) << c.path.string();
        EXPECT_FALSE(is_link(c.path)) << c.path.string();
    }

    // The stand-in junction of the tests is a real folder the platform reports as a link.
    testing::ScopedOverrides overrides;
    const fs::path fake = tmp.path() / "fake";
    fs::create_directories(fake);
    testing::add_fake_junction(fake, tmp.path() / "fake-target");
    std::error_code ec;
    EXPECT_EQ(entry_status(fake, ec).type(), fs::file_type::symlink);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(is_link(fake));
    EXPECT_FALSE(is_link(tmp.path() / "dir"));

    fs::path target;
    fs::path link;
    fs::create_directories(tmp.path() / "target");
    std::ofstream(tmp.path() / "target" / "keep.txt", std::ios::binary) << "keep";
    if (!lk_real_link(tmp.path() / "target", tmp.path() / "linked", target, link))
        GTEST_SKIP() << "this system makes no link that reads as a reparse point";
    // The library here reads the folder behind the link; the platform names the link itself,
    // and what lies behind it is an ordinary entry again.
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(link.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) ::FindClose(search);
    EXPECT_EQ(entry_status(link, ec).type(), fs::file_type::symlink)
        << link.string() << " reparse tag " << std::hex << found.dwReserved0;
    EXPECT_FALSE(ec);
    EXPECT_TRUE(is_link(link, ec));
    EXPECT_TRUE(is_link(entry_status(link, ec)));
    EXPECT_EQ(entry_status(link / "keep.txt", ec).type(), fs::file_type::regular);
    EXPECT_FALSE(is_link(target));
    // A directory iterator's entry of the link, by its path.
    bool listed = false;
    for (const auto& entry : fs::directory_iterator(link.parent_path()))
        if (entry.path().filename() == link.filename()) listed = is_link(entry.path());
    EXPECT_TRUE(listed);
}

// A root check names both sides by where their links lead: a file reached through a link inside
// the root is outside it, also when the file does not exist yet.
TEST(WindowsLinkStatus, RootNamesResolveLinksAlsoForAPathNotMadeYet) {
    test::TempDir tmp{"quvix-weakly-canonical"};
    fs::create_directories(tmp.path() / "root" / "a");
    std::error_code ec;
    const fs::path root = canonical_path(tmp.path() / "root", ec);
    ASSERT_FALSE(ec);
    EXPECT_FALSE(root.native().starts_with(LR"(\\?\)")) << root.string();
    EXPECT_EQ(weakly_canonical_path(tmp.path() / "root" / "a" / "x" / ".." / "new.json", ec), root / "a" / "new.json");
    EXPECT_FALSE(ec);
    EXPECT_EQ(weakly_canonical_path(tmp.path() / "root" / "a", ec), root / "a");
    EXPECT_TRUE(canonical_path(tmp.path() / "root" / "missing", ec).empty());
    EXPECT_TRUE(ec);

    fs::path target;
    fs::path link;
    fs::create_directories(tmp.path() / "outside");
    std::ofstream(tmp.path() / "outside" / "keep.txt", std::ios::binary) << "keep";
    if (!lk_real_link(tmp.path() / "outside", tmp.path() / "root" / "linked", target, link))
        GTEST_SKIP() << "this system makes no link that reads as a reparse point";
    const fs::path link_root = canonical_path(link.parent_path(), ec);
    ASSERT_FALSE(ec);
    const fs::path existing = canonical_path(link / "keep.txt", ec);
    ASSERT_FALSE(ec);
    EXPECT_TRUE(fs::equivalent(existing, target / "keep.txt", ec)) << existing.string();
    EXPECT_FALSE(existing.native().starts_with(link_root.native())) << existing.string();
    const fs::path fresh = weakly_canonical_path(link / "sub" / "new.json", ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(fresh, canonical_path(target, ec) / "sub" / "new.json");
    EXPECT_FALSE(fresh.native().starts_with(link_root.native())) << fresh.string();
}

} // namespace
} // namespace quvix::platform
