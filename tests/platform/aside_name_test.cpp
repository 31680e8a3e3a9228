// The free name a broken file is moved aside under: never one where anything already is.
#include "platform/aside_name.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace quvix::platform {
namespace {

namespace fs = std::filesystem;

TEST(AsideName, TheFirstNameNothingIsAtWithinTheRange) {
    const std::string base = "store.json.broken-20270101-001500";
    struct Case {
        const char* name;
        int first;
        int last;
        std::vector<std::string> files;
        std::vector<std::string> links;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"free", 1, 100, {}, {}, base + ".bak"},
        {"taken", 1, 100, {".bak"}, {}, base + "-1.bak"},
        {"numbers from two", 2, 999, {".bak"}, {}, base + "-2.bak"},
        {"two taken", 1, 100, {".bak", "-1.bak"}, {}, base + "-2.bak"},
#ifndef _WIN32
        // A link that points nowhere still holds its name: a rename would replace the link.
        {"a dangling link", 1, 100, {}, {".bak"}, base + "-1.bak"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempDir dir("quvix-aside");
        for (const auto& suffix : c.files) test::write_text(dir.path() / (base + suffix), "an older copy");
        for (const auto& suffix : c.links) fs::create_symlink(dir.path() / "nowhere", dir.path() / (base + suffix));
        const auto aside = free_aside_name(dir.path() / "store.json", "broken", "20270101-001500", c.first, c.last);
        ASSERT_TRUE(aside.has_value()) << aside.error().text();
        EXPECT_EQ(*aside, dir.path() / c.expected);
    }
}

TEST(AsideName, NoNameWhereAllAreTakenOrTheFolderCannotBeLookedAt) {
    const test::TempDir dir("quvix-aside");
    const std::string base = "store.json.broken-20270101-001500";
    for (const char* suffix : {".bak", "-1.bak", "-2.bak"}) test::write_text(dir.path() / (base + suffix), "copy");
    const auto taken = free_aside_name(dir.path() / "store.json", "broken", "20270101-001500", 1, 2);
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().code, EEXIST);

#ifndef _WIN32
    // A name past the file system's limit cannot be looked at: its error, not a guess.
    const auto too_long = free_aside_name(dir.path() / std::string(250, 's'), "broken", "20270101-001500", 1, 2);
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().code, ENAMETOOLONG);
#endif
}

} // namespace
} // namespace quvix::platform
