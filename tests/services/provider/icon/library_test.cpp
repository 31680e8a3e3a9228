/*
 * Runs the custom icon commands through the assembled command table against a database in a
 * temporary home, and checks both what they return and what they leave in the `custom_icons`
 * setting. The helpers build whole and cut-short PNG data URLs, so the picture test gets real
 * input. Tests that need a state the commands would refuse write it straight through the DAO
 * functions first and then call the commands. The last two tests cover the purge of invalid icons,
 * once as the hook of a database import and once called directly on a locked connection.
 */
#include "services/provider/icon/library.h"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <sodium.h>
#include <spng.h>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "database/dao/custom_icons.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "database/database.h"
#include "database/sql_dump.h"
#include "support/command_call.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

// A valid PNG data URL; `seed` makes the pixels, so different seeds give different pictures.
std::string lib_png_url(unsigned seed, std::uint32_t side = 2) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // The encoder keeps its output in memory; without this option spng_get_png_buffer below would
    // have nothing to hand over.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = side;
    ihdr.height = side;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    std::vector<unsigned char> pixels(std::size_t{side} * side * 4);
    // Each value is cut to one byte: seed 1 gives 1, 14, 27 and so on. Two seeds that differ by a
    // multiple of 256 would therefore give the same picture, and an add would count as a
    // duplicate.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 13 + seed);
    EXPECT_EQ(spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
    std::size_t len = 0;
    int err = 0;
    // The buffer now belongs to the caller: spng_ctx_free does not release it, so std::free has
    // to.
    auto* buf = static_cast<unsigned char*>(spng_get_png_buffer(ctx, &len, &err));
    // This length counts the closing NUL that sodium_bin2base64 writes. The resize below drops it;
    // left in, it would become the last character of the URL.
    std::string b64(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), buf, len, sodium_base64_VARIANT_ORIGINAL);
    b64.resize(std::strlen(b64.c_str()));
    std::free(buf);
    spng_ctx_free(ctx);
    return "data:image/png;base64," + b64;
}

// A data URL whose picture is cut short: it fails the picture test.
std::string lib_broken_url(unsigned seed) {
    // Twelve base64 characters are three whole groups, at most 9 bytes, so what is left is still
    // well-formed base64. The cut falls inside the 12-byte IEND chunk that closes a PNG, so the
    // URL decodes but the picture has no proper end.
    auto url = lib_png_url(seed);
    return url.substr(0, url.size() - 12);
}

// Gives a two-language error as a command returns it: the Chinese text, then the English in
// brackets, as in "请给图标起个名字 (Please name the icon)".
std::string lib_localized(const char* zh, const char* en) { return std::string(zh) + " (" + en + ")"; }

// The members are destroyed in reverse order, so the application goes before the event sink it was
// built with, and the temporary home goes last, after the database handle kept here.
class CustomIconLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
        // The application shares the handle the tests hold, so a setting written directly by a
        // test is what the next command reads.
        app.manage(std::make_shared<app::AppState>(app::AppState{db}));
    }
    // The first value tells whether the command succeeded; the second is its result, or on failure
    // the error text as a JSON string.
    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(table, app, name, std::move(args));
    }
    // The setting's raw text, not parsed, so a test can tell "nothing was written" from "the same
    // list was written in another form".
    std::optional<std::string> stored() { return *database::dao::read_setting(*db, "custom_icons"); }

    test::TempHome home;
    database::SharedDatabase db;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
};

TEST_F(CustomIconLibrary, AddFindsDuplicatesAndKeepsNewestFirst) {
    EXPECT_EQ(call("get_custom_icons", Json::object()), std::make_pair(true, Json::array()));
    const auto first = lib_png_url(1);
    auto [ok, added] = call("add_custom_icon", {{"name", "  Logo  "}, {"data", first}});
    ASSERT_TRUE(ok) << added.dump();
    EXPECT_EQ(added["existed"], false);
    const auto& icon = added["icon"];
    EXPECT_EQ(icon["name"], "Logo");
    EXPECT_EQ(icon["data"], first);
    EXPECT_TRUE(icon["createdAt"].is_number_integer());
    const auto id = icon["id"].get<std::string>();
    // A version 4 UUID in text is 8-4-4-4-12 lowercase hex digits with dashes, 36 characters.
    // Index 14 opens the third group and holds the version, index 19 opens the fourth and holds
    // the variant, one of 8, 9, a or b.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    // The entry's form, as returned and as stored: the four keys in this order, compact.
    const auto form = R"({"id":")" + id + R"(","name":"Logo","data":")" + first + R"(","createdAt":)" +
                      std::to_string(icon["createdAt"].get<std::int64_t>()) + "}";
    EXPECT_EQ(icon.dump(), form);
    EXPECT_EQ(stored(), "[" + form + "]");

    ASSERT_TRUE(call("add_custom_icon", {{"name", "Second"}, {"data", lib_png_url(2)}}).first);
    // The same picture again: the stored entry, its old name, nothing written.
    const auto before = stored();
    // The picture alone decides what a duplicate is: the new name "Other" is neither stored nor
    // returned.
    auto [again_ok, again] = call("add_custom_icon", {{"name", "Other"}, {"data", first}});
    ASSERT_TRUE(again_ok);
    EXPECT_EQ(again, Json({{"icon", icon}, {"existed", true}}));
    EXPECT_EQ(stored(), before);

    auto list = call("get_custom_icons", Json::object()).second;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "Second");
    EXPECT_EQ(list[1], icon);
}

TEST_F(CustomIconLibrary, RefusedAdds) {
    // The limit counts characters, not bytes: each of these takes three bytes in UTF-8, so the
    // accepted name is 192 bytes long and the refused one 195.
    std::string zh64, zh65;
    for (int i = 0; i < 64; ++i) zh64 += "图";
    zh65 = zh64 + "标";
    struct Case {
        std::string name;
        std::string data;
        std::string error; // empty: accepted
    };
    const auto empty = lib_localized("请给图标起个名字", "Please name the icon");
    const auto too_long = lib_localized("图标名称不能超过 64 个字符", "The icon name cannot exceed 64 characters");
    const auto invalid =
        lib_localized("自定义图标无效，请重新上传", "The custom icon is invalid, please upload it again");
    // The blank name shows that the length rule works on the trimmed text. "AAAA" is well-formed
    // base64, but it decodes to three zero bytes, which are no PNG. Of these rows only the last is
    // accepted.
    const Case cases[] = {
        {" \t ", lib_png_url(3), empty},
        {zh65, lib_png_url(3), too_long},
        {"ok", lib_broken_url(3), invalid},
        {"ok", "data:image/PNG;base64,AAAA", invalid},
        // The name is checked before the picture.
        {"", "not a picture", empty},
        {zh64, lib_png_url(4), ""},
    };
    for (const auto& c : cases) {
        auto [ok, v] = call("add_custom_icon", {{"name", c.name}, {"data", c.data}});
        if (c.error.empty()) {
            EXPECT_TRUE(ok) << v.dump();
            EXPECT_EQ(v["icon"]["name"], c.name);
        } else {
            EXPECT_EQ(std::make_pair(ok, v), std::make_pair(false, Json(c.error))) << c.name;
        }
    }
    // One entry, from the accepted row: a refused add leaves nothing behind.
    EXPECT_EQ(call("get_custom_icons", Json::object()).second.size(), 1u);
}

// Pins the order of the checks in an add: first the name, then the search for the same picture,
// then the limit of 100. If the limit came before the search, a full library could no longer find
// a picture it already holds.
TEST_F(CustomIconLibrary, FullLibraryStillFindsItsOwnPictures) {
    std::vector<Json> library;
    const auto kept = lib_png_url(7);
    // Written past the command, which would refuse "x" as a picture. Entry 50 alone holds a real
    // one, in the middle of the list, so the search has to go beyond both ends.
    for (int i = 0; i < 100; ++i)
        library.push_back(Json{{"id", "id" + std::to_string(i)}, {"name", "n"}, {"data", i == 50 ? kept : "x"}});
    ASSERT_TRUE(database::dao::store_custom_icon_library(*db, library));

    EXPECT_EQ(call("add_custom_icon", {{"name", "new"}, {"data", lib_png_url(8)}}),
              std::make_pair(false, Json(lib_localized("「我的图标」最多存 100 个，请先删掉一些",
                                                       "My Icons holds up to 100 icons, please delete some first"))));
    auto [ok, found] = call("add_custom_icon", {{"name", "again"}, {"data", kept}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(found["icon"]["id"], "id50");
    EXPECT_EQ(found["existed"], true);
    // A blank name is refused even though the picture is already stored and the name would not be
    // used.
    EXPECT_FALSE(call("add_custom_icon", {{"name", " "}, {"data", kept}}).first);
}

TEST_F(CustomIconLibrary, RenameAndDelete) {
    // The first entry has its keys out of order and one unknown key, two entries share the id "b",
    // and the last has no data.
    const std::string text =
        R"([{"name":"A","id":"a","data":"d1","extra":{"k":1},"createdAt":5},{"id":"b","name":"B","data":"d2"},)"
        R"({"id":"b","name":"B2","data":"d3","createdAt":1},{"id":"c","name":"C"}])";
    ASSERT_TRUE(database::dao::write_setting(*db, "custom_icons", text));

    // Read in the written key order, with createdAt 0 when absent; the entry without data is gone.
    EXPECT_EQ(call("get_custom_icons", Json::object()).second.dump(),
              R"([{"id":"a","name":"A","data":"d1","createdAt":5,"extra":{"k":1}},)"
              R"({"id":"b","name":"B","data":"d2","createdAt":0},{"id":"b","name":"B2","data":"d3","createdAt":1}])");

    auto [ok, renamed] = call("rename_custom_icon", {{"id", "a"}, {"name", " Renamed "}});
    ASSERT_TRUE(ok) << renamed.dump();
    // The name is trimmed, and the unknown key "extra" survives the rename, placed after the four
    // known ones.
    EXPECT_EQ(renamed.dump(), R"({"id":"a","name":"Renamed","data":"d1","createdAt":5,"extra":{"k":1}})");
    EXPECT_EQ(call("get_custom_icons", Json::object()).second[0], renamed);

    EXPECT_EQ(call("rename_custom_icon", {{"id", "zz"}, {"name", "x"}}),
              std::make_pair(false, Json(lib_localized("这个图标已经不在「我的图标」里了",
                                                       "This icon is no longer in My Icons"))));
    // The name rule comes first, whether or not the id exists.
    EXPECT_EQ(call("rename_custom_icon", {{"id", "zz"}, {"name", ""}}).second,
              Json(lib_localized("请给图标起个名字", "Please name the icon")));

    const auto before = stored();
    // Deleting an id that is not there succeeds and leaves the setting's text as it was.
    EXPECT_EQ(call("delete_custom_icon", {{"id", "zz"}}), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(stored(), before);
    // Both entries with the id "b" go at once; a delete that stopped at the first match would
    // leave "B2" in the list below.
    EXPECT_EQ(call("delete_custom_icon", {{"id", "b"}}), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(call("get_custom_icons", Json::object()).second.dump(),
              R"([{"id":"a","name":"Renamed","data":"d1","createdAt":5,"extra":{"k":1}}])");
}

TEST_F(CustomIconLibrary, AnUnreadableLibraryIsEmpty) {
    ASSERT_TRUE(database::dao::write_setting(*db, "custom_icons", "{not json"));
    EXPECT_EQ(call("get_custom_icons", Json::object()).second, Json::array());
    // With the list read as empty, no id can match, so a rename fails while a delete has nothing
    // to do and succeeds.
    EXPECT_FALSE(call("rename_custom_icon", {{"id", "a"}, {"name", "x"}}).first);
    EXPECT_TRUE(call("delete_custom_icon", {{"id", "a"}}).first);
    // Neither the read nor the two calls above replaced the text that could not be parsed.
    EXPECT_EQ(stored(), "{not json");
    // An add is what replaces it: it starts from the empty list and stores its one new entry.
    ASSERT_TRUE(call("add_custom_icon", {{"name", "n"}, {"data", lib_png_url(9)}}).first);
    EXPECT_EQ(call("get_custom_icons", Json::object()).second.size(), 1u);
}

// An imported database loses the data icons that fail the picture test, wherever they are.
TEST_F(CustomIconLibrary, ImportPurgesInvalidIcons) {
    const auto good = lib_png_url(11);
    const auto bad = lib_broken_url(12);
    // Each row gets a colour, so the checks below can tell a cleared colour from one that was
    // never set. The ASSERT inside leaves only this lambda, not the test.
    auto put_provider = [&](const char* id, std::optional<std::string> icon) {
        Provider p;
        p.id = id;
        p.name = id;
        p.settingsConfig = Json::object();
        p.icon = std::move(icon);
        p.iconColor = "#123456";
        ASSERT_TRUE(database::dao::upsert_provider_row(*db, "claude", p, database::dao::ReplaceEndpoints::No));
    };
    put_provider("bad", bad);
    put_provider("good", good);
    put_provider("named", std::string("openai"));
    // "u-short" has an icon shorter than the prefix "data:", so it is an ordinary icon name and
    // has to stay.
    Json universal = {{"u-bad", {{"id", "u-bad"}, {"icon", bad}, {"iconColor", "#f00"}, {"name", "x"}, {"notes", "n"}}},
                      {"u-good", {{"id", "u-good"}, {"icon", good}, {"iconColor", "#0f0"}}},
                      {"u-short", {{"id", "u-short"}, {"icon", "data"}}}};
    ASSERT_TRUE(database::dao::write_setting(*db, "universal_providers", to_json_compact(universal)));
    // Only the first entry may survive. The others are a cut picture, a number as data, PNG bytes
    // under a JPEG type and an entry that is no object. The 22 characters skipped are the length
    // of "data:image/png;base64,".
    Json icons = Json::array({Json{{"id", "1"}, {"name", "ok"}, {"data", good}},
                              Json{{"id", "2"}, {"name", "bad"}, {"data", bad}}, Json{{"id", "3"}, {"data", 5}},
                              Json{{"id", "4"}, {"data", "data:image/jpeg;base64," + good.substr(22)}}, Json("plain")});
    ASSERT_TRUE(database::dao::write_setting(*db, "custom_icons", to_json_compact(icons)));

    // Exported before the hook is installed, so the invalid icons travel in the dump and it is the
    // import that has to remove them.
    auto dump = database::export_database_sql_text(*db);
    ASSERT_TRUE(dump) << dump.error().display();
    services::provider::icon::install_imported_icon_purge();
    auto imported = database::import_database_sql(*db, *dump, {});
    // The hook is global to the process. It is taken out before the ASSERT, because a failed
    // ASSERT returns at once and would leave it set for later tests.
    database::set_imported_icon_sanitizer(nullptr);
    ASSERT_TRUE(imported) << imported.error().display();

    auto row = [&](const char* id) { return *database::dao::query_provider_by_id(*db, id, "claude"); };
    // The colour goes together with the icon it belonged to; rows whose icon stays keep theirs.
    EXPECT_EQ(row("bad")->icon, std::nullopt);
    EXPECT_EQ(row("bad")->iconColor, std::nullopt);
    EXPECT_EQ(row("good")->icon, good);
    EXPECT_EQ(row("good")->iconColor, "#123456");
    EXPECT_EQ(row("named")->icon, "openai");

    // Each removed member's place goes to the object's last member, as every removal does.
    universal["u-bad"] = Json{{"id", "u-bad"}, {"notes", "n"}, {"name", "x"}};
    // For "u-bad" the keys were id, icon, iconColor, name, notes. Removing icon moves notes into
    // its place: id, notes, iconColor, name. Removing iconColor then moves name: id, notes, name.
    EXPECT_EQ(*database::dao::read_setting(*db, "universal_providers"), to_json_compact(universal));
    EXPECT_EQ(*database::dao::read_setting(*db, "custom_icons"), to_json_compact(Json::array({icons[0]})));

    // Run again on clean data: nothing left to clear.
    auto lock = db->lock();
    ASSERT_TRUE(lock);
    auto again = services::provider::icon::purge_invalid_custom_icons(lock->conn());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
}

TEST_F(CustomIconLibrary, PurgeCountsEveryClearedIcon) {
    const auto bad = lib_broken_url(21);
    Provider p;
    p.id = "p";
    p.name = "p";
    p.settingsConfig = Json::object();
    p.icon = bad;
    ASSERT_TRUE(database::dao::upsert_provider_row(*db, "codex", p, database::dao::ReplaceEndpoints::No));
    ASSERT_TRUE(database::dao::write_setting(*db, "universal_providers",
                                             to_json_compact(Json{{"u", {{"id", "u"}, {"icon", bad}}}})));
    ASSERT_TRUE(database::dao::write_setting(
        *db, "custom_icons", to_json_compact(Json::array({Json{{"data", bad}}, Json{{"data", "data:x"}}}))));
    // The capture has to exist before the purge runs, since it is the purge that writes the line
    // checked at the end.
    test::TargetLogCapture log("quvix_lib::services::provider::icon");
    auto lock = db->lock();
    ASSERT_TRUE(lock);
    auto count = services::provider::icon::purge_invalid_custom_icons(lock->conn());
    ASSERT_TRUE(count) << count.error().display();
    // One provider row, one universal provider and two library entries: 1 + 1 + 2. The colours are
    // not counted, and "data:x" counts because it has the prefix but holds no picture.
    EXPECT_EQ(*count, 4u);
    EXPECT_TRUE(log.has("warning 导入的数据里有 4 个无效的自定义图标，已清空"));
}

} // namespace
} // namespace quvix
