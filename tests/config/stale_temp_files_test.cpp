// Temporary files a crashed write left in the application's folders are swept at start-up;
// nothing else is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/stale_temp_files.h"
#include "support/temp_home.h"

namespace quvix::config {
namespace {

// A stale name is a target name, then ".tmp.", then exactly three numeric fields. The first case
// splits into "settings.json" and the fields 4242, 1734500000123456789 and 0.
TEST(StaleTempFiles, NamesOfTheAtomicWriter) {
    struct Case {
        const char* name;
        bool stale;
    };
    const Case cases[] = {
        {"settings.json.tmp.4242.1734500000123456789.0", true},
        {"live-state.json.tmp.1.2.3", true},
        {"quvix.db.tmp.77.88.99", true},
        {"settings.json", false},
        {".tmp.1.2.3", false},            // no target name
        {"notes.tmp.txt", false},         // a user's own file
        {"settings.json.tmp.1.2", false}, // two fields
        {"settings.json.tmp.1.2.x", false},
        {"settings.json.bak.1.2.3", false},
        {"settings.json.tmp.quvix-live.1.2.3", false}, // the live engine's staged copies have their own sweep
    };
    for (const auto& c : cases) EXPECT_EQ(is_stale_temp_name(c.name), c.stale) << c.name;
}

TEST(StaleTempFiles, RemovesOnlyStaleRegularFiles) {
    test::TempDir dir("quvix-stale");
    const auto root = dir.path();
    test::write_text(root / "settings.json", "{}");
    test::write_text(root / "settings.json.tmp.10.20.30", "{\"half\":");
    test::write_text(root / "live-state.json.tmp.11.21.31", "");
    test::write_text(root / "notes.tmp.txt", "mine");
    // This folder and the link below have names that fit the pattern, so they survive by their
    // file type alone.
    std::filesystem::create_directories(root / "folder.tmp.1.2.3");
    test::write_text(root / "elsewhere.txt", "keep");
    std::filesystem::create_symlink(root / "elsewhere.txt", root / "link.tmp.1.2.3");
    test::write_text(root / "sub" / "deep.json.tmp.1.2.3", "not at the top");

    auto removed = remove_stale_temp_files(root);
    // An assertion that stops the test, because the next lines index the result. The order is by
    // name: "live-state" comes first although it was written second, and directory iteration
    // itself promises no order.
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0].filename(), "live-state.json.tmp.11.21.31");
    EXPECT_EQ(removed[1].filename(), "settings.json.tmp.10.20.30");
    // symlink_status looks at the link itself, so a removed link is noticed even though its target
    // is still there.
    for (const char* kept : {"settings.json", "notes.tmp.txt", "folder.tmp.1.2.3", "elsewhere.txt", "link.tmp.1.2.3",
                             "sub/deep.json.tmp.1.2.3"})
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(root / kept))) << kept;
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(remove_stale_temp_files(root / "missing").empty());
}

} // namespace
} // namespace quvix::config
