/*
 * Checks a JSON-backed key-value store through its open, get, set, remove and save calls, against
 * real files under a temporary home. Opened stores are shared across the process by name, so each
 * test creates its home first and then resets the shared instances, which makes the next open read
 * from disk. Changes stay in memory until save writes them. The tests also cover falling back to
 * an older folder and refusing damaged files or unsuitable names.
 */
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

    // Resetting forces a fresh read, so what follows shows the file and not memory. The file was
    // saved while n was still 3, and the later remove touched only the shared instance.
    config::testing::reset_key_value_stores();
    auto reread = config::KeyValueStore::open("s.json");
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ((*reread)->get("k"), std::optional<Json>(Json("v")));
    EXPECT_EQ((*reread)->get("n"), std::optional<Json>(Json(3))); // the removal was never saved
}

TEST(KeyValueStore, WhatAnEarlierBuildsFolderHoldsIsReadAndKept) {
    test::TempHome home;
    config::testing::reset_key_value_stores();
    // Earlier builds named the folders after the program and kept the web view's storage in
    // the data folder.
    const fs::path earlier = home.path() / ".config" / "quvixhub" / "app_paths.json";
    test::write_text(earlier, R"({"dir":"/moved/data"})");
    auto store = config::KeyValueStore::open("app_paths.json");
    ASSERT_TRUE(store.has_value()) << store.error().display();
    EXPECT_EQ((*store)->get("dir"), std::optional<Json>(Json("/moved/data")));
    // The value came from the earlier folder, yet the path already names the new one, so save
    // writes there and leaves the old file as it was.
    EXPECT_EQ((*store)->path(), config::key_value_store_dir() / "app_paths.json");
    (*store)->set("dir", Json("/other"));
    ASSERT_TRUE((*store)->save().has_value());
    EXPECT_EQ(test::read_text(earlier), R"({"dir":"/moved/data"})");
    // Without this reset, open would hand back the instance already holding /other, and the stale
    // file would prove nothing.
    config::testing::reset_key_value_stores();
    // Once the new folder has the store, it alone counts.
    test::write_text(earlier, R"({"dir":"/stale"})");
    auto reread = config::KeyValueStore::open("app_paths.json");
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ((*reread)->get("dir"), std::optional<Json>(Json("/other")));

    const fs::path data_dir = home.path() / "data";
    // The three checks walk the choice in order: with neither folder present the local data folder
    // is chosen, an existing webview folder alone wins, and once both exist the local data folder
    // wins again.
    EXPECT_EQ(config::web_view_data_dir(data_dir), config::shell_local_data_dir());
    fs::create_directories(data_dir / "webview");
    EXPECT_EQ(config::web_view_data_dir(data_dir), data_dir / "webview");
    fs::create_directories(config::shell_local_data_dir());
    EXPECT_EQ(config::web_view_data_dir(data_dir), config::shell_local_data_dir());
}

TEST(KeyValueStore, DamagedFileRefusesToOpenAndIsKept) {
    test::TempHome home;
    config::testing::reset_key_value_stores();
    const fs::path file = config::key_value_store_dir() / "bad.json";
    // The second text is valid JSON but an array, so parsing alone is not enough for a store to
    // open.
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
