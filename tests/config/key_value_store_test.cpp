#include "config/key_value_store.h"

#include <gtest/gtest.h>

#include "config/key_value_store_testing.h"
#include "support/temp_home.h"

namespace quvix::shell {
namespace {

namespace fs = std::filesystem;

TEST(KeyValueStore, LivesUnderTheTestHomeAndRoundTrips) {
    test::TempHome home;
    config::testing::reset_key_value_stores();
    EXPECT_EQ(config::key_value_store_dir(), home.path() / ".config" / "com.quvix.app");
    // The web view's storage goes to the shell's local data folder of the same name, inside
    // the test home too.
    EXPECT_EQ(config::shell_local_data_dir(), home.path() / ".local" / "share" / "com.quvix.app");

    auto store = config::KeyValueStore::open("s.json");
    ASSERT_TRUE(store.has_value()) << store.error().display();
    EXPECT_FALSE((*store)->get("k").has_value());
    EXPECT_FALSE(fs::exists((*store)->path())); // opening creates nothing
    (*store)->set("k", Json("v"));
    (*store)->set("n", Json(3));
    ASSERT_TRUE((*store)->save().has_value());
    EXPECT_TRUE((*store)->remove("n"));
    EXPECT_FALSE((*store)->remove("n"));

    // Every opener shares one instance.
    auto again = config::KeyValueStore::open("s.json");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->get(), store->get());

    config::testing::reset_key_value_stores();
    auto reread = config::KeyValueStore::open("s.json");
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ((*reread)->get("k"), std::optional<Json>(Json("v")));
    EXPECT_EQ((*reread)->get("n"), std::optional<Json>(Json(3))); // the removal was never saved
}

TEST(KeyValueStore, DamagedFileRefusesToOpenAndIsKept) {
    test::TempHome home;
    config::testing::reset_key_value_stores();
    const fs::path file = config::key_value_store_dir() / "bad.json";
    for (const char* text : {"{not json", "[1,2]"}) {
        test::write_text(file, text);
        config::testing::reset_key_value_stores();
        auto store = config::KeyValueStore::open("bad.json");
        ASSERT_FALSE(store.has_value()) << text;
        EXPECT_FALSE(store.error().display().empty());
        EXPECT_EQ(test::read_text(file), text);
    }
    for (const char* name : {"", "../x.json", "a/b.json", ".."})
        EXPECT_FALSE(config::KeyValueStore::open(name).has_value());
}

} // namespace
} // namespace quvix::shell
