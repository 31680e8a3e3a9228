// Reading the first of a client's candidate files: missing ones are passed over, the first
// that reads wins, and any other failure stops the search even when a later file would read.

#include "services/quvix_deploy/candidate_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "core/text/unicode.h"
#include "support/temp_home.h"

namespace quvix::services::quvix_deploy {
namespace {

namespace fs = std::filesystem;
using ::quvix::test::TempDir;
using ::quvix::test::write_text;

TEST(QuvixCandidateFile, MissingCandidatesArePassedOverAndTheFirstReadableWins) {
    TempDir dir;
    const fs::path gone = dir.path() / "config.jsonc";
    const fs::path first = dir.path() / "config.json";
    const fs::path later = dir.path() / "settings.json";
    write_text(first, "{\"a\":1}");
    write_text(later, "{\"b\":2}");

    auto found = read_first_readable_candidate({gone, first, later});
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->path, first);
    EXPECT_EQ((*found)->content, "{\"a\":1}");

    // An empty file reads: it is the answer, not a reason to look further.
    write_text(gone, "");
    found = read_first_readable_candidate({gone, first});
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ((*found)->path, gone);
    EXPECT_EQ((*found)->content, "");

    auto none = read_first_readable_candidate({dir.path() / "x.json", dir.path() / "sub" / "y.json"});
    ASSERT_TRUE(none) << none.error().display();
    EXPECT_FALSE(none->has_value());
    auto empty = read_first_readable_candidate({});
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->has_value());
}

TEST(QuvixCandidateFile, AFileThatExistsButCannotBeReadEndsTheSearch) {
    TempDir dir;
    const fs::path later = dir.path() / "config.json";
    write_text(later, "{}");

    const fs::path folder = dir.path() / "config.jsonc";
    fs::create_directories(folder);
    const fs::path not_text = dir.path() / "binary.json";
    write_text(not_text, std::string("{\"a\":\"\xff\"}"));
    std::vector<fs::path> unreadable = {folder, not_text};
    const fs::path denied = dir.path() / "denied.json";
    // Access rights do not bind the superuser: that case runs only where they do.
    if (::geteuid() != 0) {
        write_text(denied, "{}");
        fs::permissions(denied, fs::perms::none);
        unreadable.push_back(denied);
    }
    for (const auto& bad : unreadable) {
        auto found = read_first_readable_candidate({dir.path() / "missing.json", bad, later});
        ASSERT_FALSE(found) << core::text::path_to_text(bad);
        const std::string prefix = "读取 " + core::text::path_to_text(bad) + " 失败: ";
        const std::string text = found.error().display();
        EXPECT_TRUE(text.starts_with(prefix)) << text;
        EXPECT_GT(text.size(), prefix.size()) << text;
        // The error is the system's message for that file, not the path a second time.
        EXPECT_EQ(text.find(core::text::path_to_text(bad), prefix.size()), std::string::npos) << text;
    }
    if (fs::exists(denied)) fs::permissions(denied, fs::perms::owner_all);
}

} // namespace
} // namespace quvix::services::quvix_deploy
