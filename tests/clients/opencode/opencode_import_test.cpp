/*
 * Runs the import of OpenCode providers from the live opencode.jsonc into the database, and checks
 * on its own the function that finds the first bad member of a native entry. The import tests
 * share a fixture that writes the config in a throwaway home, sends the import through the command
 * table, and compares the returned count with the rows read straight from the same database.
 * Within a test the imports build on each other: a count covers entries added or changed since the
 * import before, so the order of the steps matters.
 */
#include "clients/opencode/opencode_import.h"

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "database/dao/providers.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::opencode {
namespace {

// Each entry is parsed and checked on its own. The path goes no deeper than the member the checker
// judges as a whole: a tier size of 1.5 inside a cost list is reported as "models.m.cost", not as
// a path into the list.
TEST(OpenCodeNativeEntries, FirstOffendingMemberIsReported) {
    struct Case {
        const char* entry;
        // Empty optional and empty string differ here: nullopt means the entry is acceptable,
        // while "" means the entry itself is not an object, as with "[]".
        std::optional<std::string> path;
    };
    // Some values pass only in one form: timeout may be false or 0 but not true, cost may be an
    // empty list but not an object, and limits must be whole numbers. In the two-model case "ok"
    // passes and the 1.5 under "m" is what gets reported.
    const Case cases[] = {
        {"[]", ""},
        {R"({"name": "x", "models": {}, "extra": 1})", std::nullopt},
        {R"({"settings": {"timeout": true}})", "settings"},
        {R"({"settings": {"timeout": false, "chunkTimeout": 5}})", std::nullopt},
        {R"({"settings": {"timeout": 0}})", std::nullopt},
        {R"({"settings": {"timeout": 0, "transport": "ftp"}})", "settings"},
        {R"({"env": ["A", 1], "name": 3})", "name"},
        {R"({"models": []})", "models"},
        {R"({"models": {"m": 1}})", "models.m"},
        {R"({"models": {"m": {"capabilities": {"tools": true, "input": []}}}})", "models.m.capabilities"},
        {R"({"models": {"m": {"cost": []}}})", std::nullopt},
        {R"({"models": {"m": {"cost": {"input": 1}}}})", "models.m.cost"},
        {R"({"models": {"m": {"cost": [{"input": 1, "output": 2, "tier": {"type": "context", "size": 1.5}}]}}})",
         "models.m.cost"},
        {R"({"models": {"ok": {"limit": {"context": 9007199254740991}}, "m": {"limit": {"output": 1.5}}}})",
         "models.m.limit"},
        {R"({"models": {"m1": {"limit": {"context": 12.5}}}})", "models.m1.limit"},
        {R"({"models": {"m": {"variants": [{"settings": {}}]}}})", "models.m.variants"},
    };
    for (const auto& c : cases) {
        auto entry = parse_json(c.entry);
        // A case whose text does not parse stops the test here, before the dereference below.
        ASSERT_TRUE(entry) << c.entry;
        EXPECT_EQ(find_invalid_native_opencode_field(*entry), c.path) << c.entry;
    }
}

// Members are built in the order they are declared, so the throwaway home exists before the rest,
// and events exists before the app that is given it. Keep that order when adding members.
class OpenCodeImport : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        db = *opened;
        // The app gets the same database handle the fixture keeps, which lets a test read back
        // directly what the command stored.
        app.manage(std::make_shared<app::AppState>(app::AppState{db}));
    }
    // The flag tells success from failure. The Json is the count of added or refreshed providers
    // on success, and the error text on failure.
    std::pair<bool, Json> import() {
        return test::call_command(table, app, "import_opencode_providers_from_live", Json::object());
    }
    // Two levels are checked: whether the query worked, and whether it found a row. A miss is
    // recorded as a failure and an empty Provider is returned, so the caller can go on without
    // dereferencing nothing.
    Provider stored(const std::string& id) {
        auto p = database::dao::query_provider_by_id(*db, id, "opencode");
        EXPECT_TRUE(p && *p) << id;
        return p && *p ? **p : Provider{};
    }
    std::filesystem::path file() const { return home.path() / ".config/opencode/opencode.jsonc"; }

    test::TempHome home;
    database::SharedDatabase db;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
};

TEST_F(OpenCodeImport, AddsThenRefreshesOnlyWhatChanged) {
    EXPECT_EQ(import(), std::make_pair(true, Json(0))); // no file: nothing

    // Of the four ids only two can be imported. "bad" has a number for a name and "broken" has a
    // timeout of true, which leaves "a" and "b" and gives the count of 2. "a" stands in both
    // blocks, and the comment and trailing commas show that the file is not read as strict JSON.
    const std::string text = "{\n  // mine\n"
                             "  \"provider\": {\n"
                             "    \"a\": {\"npm\": \"@ai-sdk/openai\", \"options\": {\"baseURL\": \"https://a\"}},\n"
                             "    \"bad\": {\"name\": 5},\n"
                             "    \"b\": {\"npm\": \"x\", \"name\": \"Bee\"},\n"
                             "  },\n"
                             "  \"providers\": {\"a\": {\"name\": \"A2\", \"models\": {}},\n"
                             "                \"broken\": {\"settings\": {\"timeout\": true}}},\n"
                             "}\n";
    test::write_text(file(), text);
    EXPECT_EQ(import(), std::make_pair(true, Json(2)));
    // The import only reads the file, so its text must be the same to the byte.
    EXPECT_EQ(test::read_text(file()), text);

    Provider a = stored("a");
    EXPECT_EQ(a.name, "A2");
    // For an id in both blocks the native entry is stored alone: npm and options from the
    // "provider" block are not merged in.
    EXPECT_EQ(a.settingsConfig, (Json{{"name", "A2"}, {"models", Json::object()}}));
    ASSERT_TRUE(a.meta);
    EXPECT_EQ(a.meta->liveConfigManaged, true);
    EXPECT_EQ(a.meta->opencodeConfigFormat, OpenCodeConfigFormat::V2);
    Provider b = stored("b");
    EXPECT_EQ(b.name, "Bee");
    // A legacy entry has no format recorded. This holds both when there is no meta at all and when
    // meta lacks the format.
    EXPECT_FALSE(b.meta && b.meta->opencodeConfigFormat);
    auto ids = database::dao::query_provider_ids_of_app(*db, "opencode");
    EXPECT_EQ(ids->size(), 2u);

    // Unchanged: nothing counted. A changed entry is refreshed, the user's other fields kept.
    EXPECT_EQ(import(), std::make_pair(true, Json(0)));
    b.notes = "kept";
    b.category = "custom";
    b.icon = "bee";
    ASSERT_TRUE(database::dao::upsert_provider_row(*db, "opencode", b, database::dao::ReplaceEndpoints::No));
    // The new text drops "a" and gives "b" another npm and no name. Only "b" is counted; an id
    // gone from the file adds nothing to the count.
    test::write_text(file(), R"({"provider": {"b": {"npm": "y"}}})");
    EXPECT_EQ(import(), std::make_pair(true, Json(1)));
    Provider refreshed = stored("b");
    // The settings are replaced whole, so the old name is gone from them, while the provider's own
    // name stays "Bee" because the new entry offers none.
    EXPECT_EQ(refreshed.settingsConfig, (Json{{"npm", "y"}}));
    EXPECT_EQ(refreshed.name, "Bee");
    EXPECT_EQ(refreshed.notes, "kept");
    EXPECT_EQ(refreshed.category, "custom");
    EXPECT_EQ(refreshed.icon, "bee");

    // An unreadable file ends the command with its error; nothing changes.
    test::write_text(file(), "{ \"provider\": ");
    auto [ok, message] = import();
    EXPECT_FALSE(ok);
    EXPECT_NE(message.get<std::string>().find("Invalid OpenCode config"), std::string::npos) << message;
}

// An entry that does not read is skipped with a warning naming it; a key the user typed into
// the wrong field never reaches that line.
TEST_F(OpenCodeImport, AnUnreadableEntryIsSkippedWithoutItsTextsInTheLog) {
    // "leaky" has a string where options must be an object. The reader's type errors can quote the
    // string they met, so its message could carry the key into the log.
    test::write_text(file(), R"({"provider": {"leaky": {"npm": "x", "options": "sk-live-0123456789abcdef"},)"
                             R"( "fine": {"npm": "y"}}})");
    // The capture has to exist before the import runs, or the warning would be missed.
    test::TargetLogCapture log("quvix_lib::services::provider::live");
    EXPECT_EQ(import(), std::make_pair(true, Json(1)));
    std::vector<std::string> warnings;
    for (const auto& line : log.lines())
        if (line.starts_with("warning ")) warnings.push_back(line);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("warning Failed to parse provider 'leaky': ")) << warnings[0];
    EXPECT_EQ(warnings[0].find("sk-live-0123456789abcdef"), std::string::npos) << warnings[0];
    // The first dereference opens the query's result and the second level is the row itself, so
    // this says the query worked and found nothing.
    EXPECT_FALSE(*database::dao::query_provider_by_id(*db, "leaky", "opencode"));
    EXPECT_EQ(stored("fine").settingsConfig, (Json{{"npm", "y"}}));
}

TEST_F(OpenCodeImport, NativeEntryNamesAndFormatsCount) {
    // A native entry's empty name is a name; a provider stored before formats were recorded
    // (no meta) is brought up to the native format even when nothing else differs.
    Provider legacy;
    legacy.id = "old";
    legacy.name = "Old";
    legacy.settingsConfig = {{"name", "Old"}, {"models", Json::object()}};
    ASSERT_TRUE(database::dao::upsert_provider_row(*db, "opencode", legacy, database::dao::ReplaceEndpoints::No));
    test::write_text(file(), R"({"providers": {"blank": {"name": ""}, "old": {"models": {}, "name": "Old"}}})");
    // One count is the new "blank", the other is "old", updated for its format alone.
    EXPECT_EQ(import(), std::make_pair(true, Json(2)));
    EXPECT_EQ(stored("blank").name, "");
    Provider old = stored("old");
    ASSERT_TRUE(old.meta);
    EXPECT_EQ(old.meta->opencodeConfigFormat, OpenCodeConfigFormat::V2);
    EXPECT_FALSE(old.meta->liveConfigManaged); // an update keeps the stored flags
    // With the format now recorded, "old" matches the file and is not counted again.
    EXPECT_EQ(import(), std::make_pair(true, Json(0)));
}

} // namespace
} // namespace quvix::clients::opencode
