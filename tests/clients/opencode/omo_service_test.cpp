// The OMO service's transactions: a write that registers the plug-in or puts the file back, a
// clear that removes a flavour from OpenCode or undoes itself, the guard that leaves a file
// somebody else changed alone, and the import of an existing file as a provider.

#include "clients/opencode/omo_service.h"

#include <gtest/gtest.h>

#include "database/dao/providers.h"
#include "database/database.h"
#include "format/jsonc_document.h"
#include "settings/store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::opencode {
namespace {

namespace fs = std::filesystem;

class OmoService : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
    }

    fs::path dir() const { return home.path() / ".config" / "opencode"; }
    fs::path opencode_json() const { return dir() / "opencode.json"; }
    fs::path home_file() const { return home.path() / ".omo" / "omo.jsonc"; }
    Json plugins() const { return format::jsonc::read_json5_value(test::read_text(opencode_json()))->at("plugin"); }

    static OmoConfigParts agents(const char* json) { return OmoConfigParts{*parse_json(json), {}, {}}; }

    test::TempHome home;
    database::SharedDatabase db;
};

TEST_F(OmoService, WriteRegistersThePluginOrPutsTheFileBack) {
    test::write_text(opencode_json(), "{\n  // mine\n  \"plugin\": [\"oh-my-opencode@1.0\", \"other\"]\n}\n");
    ASSERT_TRUE(write_omo_config(kOmoVariant, agents(R"({"a": 1})")));
    EXPECT_EQ(plugins(), Json::parse(R"(["other", "oh-my-openagent@latest"])"));
    EXPECT_NE(test::read_text(opencode_json()).find("// mine"), std::string::npos);

    // OpenCode's file cannot be read: the registration fails and the OMO file is as before.
    const std::string broken = "{ \"plugin\": [ ";
    test::write_text(opencode_json(), broken);
    const std::string before = test::read_text(dir() / "oh-my-openagent.jsonc");
    auto failed = write_omo_config(kOmoVariant, agents(R"({"b": 2})"));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().display().starts_with("配置错误: Invalid OpenCode config ")) << failed.error().display();
    EXPECT_EQ(test::read_text(dir() / "oh-my-openagent.jsonc"), before);
    // A file the write created goes again.
    failed = write_omo_config(kOmoSlimVariant, agents("{}"));
    ASSERT_FALSE(failed);
    EXPECT_FALSE(fs::exists(dir() / "oh-my-opencode-slim.jsonc"));
    EXPECT_EQ(test::read_text(opencode_json()), broken);

    // The shared home file is put back to its exact text as well.
    const std::string shared = "{\n  // other tools\n  \"[claude]\": {\"keep\": 1}\n}\n";
    test::write_text(home_file(), shared);
    ASSERT_FALSE(write_omo_config(kOmoVariant, agents(R"({"c": 3})")));
    EXPECT_EQ(test::read_text(home_file()), shared);
}

// With no current provider the content is the empty object. A repeated write rewrites and logs a
// file of its own each time; a shared home file that would not change is left as it is, unlogged.
TEST_F(OmoService, EmptyContentAndRepeatedWrites) {
    ASSERT_TRUE(write_omo_config_for_provider(*db, kOmoVariant));
    const fs::path own = dir() / "oh-my-openagent.jsonc";
    EXPECT_EQ(test::read_text(own), "{}");
    {
        quvix::test::TargetLogCapture log("quvix_lib::services::omo");
        ASSERT_TRUE(write_omo_config_for_provider(*db, kOmoVariant));
        EXPECT_TRUE(log.has("info OMO config written to \"" + own.string() + "\"")) << log.lines().size();
    }
    fs::remove(own);

    test::write_text(home_file(), "{\n  // other tools\n  \"[claude]\": {}\n}\n");
    ASSERT_TRUE(write_omo_config_for_provider(*db, kOmoVariant));
    const std::string once = test::read_text(home_file());
    EXPECT_EQ(format::jsonc::read_json5_value(once)->dump(), R"({"[claude]":{},"[opencode]":{}})");
    EXPECT_FALSE(fs::exists(own));
    quvix::test::TargetLogCapture log("quvix_lib::services::omo");
    ASSERT_TRUE(write_omo_config_for_provider(*db, kOmoVariant));
    EXPECT_EQ(test::read_text(home_file()), once);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(OmoService, RollBackLeavesAFileSomebodyElseChangedAlone) {
    const fs::path file = dir() / "oh-my-openagent.jsonc";
    test::write_text(file, "edited by the user");
    auto refused = roll_back_omo_file(file, std::string("what we wrote"), std::string("before"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "配置错误: Config changed after Tandro wrote it; refusing to roll back " + file.string());
    EXPECT_EQ(test::read_text(file), "edited by the user");
    // Written as none (we deleted it) while it exists again: refused too.
    EXPECT_FALSE(roll_back_omo_file(file, std::nullopt, std::string("before")));
    EXPECT_EQ(test::read_text(file), "edited by the user");

    ASSERT_TRUE(roll_back_omo_file(file, std::string("edited by the user"), std::string("before")));
    EXPECT_EQ(test::read_text(file), "before");
    ASSERT_TRUE(roll_back_omo_file(file, std::string("before"), std::nullopt));
    EXPECT_FALSE(fs::exists(file));
    // Deleting what is already gone is fine.
    ASSERT_TRUE(roll_back_omo_file(file, std::nullopt, std::nullopt));
}

TEST_F(OmoService, ClearRemovesTheFlavourOrUndoesItselfAsAWhole) {
    const std::string shared =
        "{\n  // other tools\n  \"[claude]\": {\"keep\": 1},\n  \"[opencode]\": {\"agents\": {}}\n}\n";
    const std::string plugin_file =
        "{\n  \"plugin\": [\"oh-my-openagent@latest\", \"oh-my-opencode\", \"oh-my-opencode-slim@latest\", \"x\"]\n}\n";
    auto lay_out = [&] {
        test::write_text(home_file(), shared);
        test::write_text(dir() / "oh-my-openagent.jsonc", "// a\n{\"agents\": {}}");
        test::write_text(dir() / "oh-my-opencode.json", R"({"old": true})");
        test::write_text(dir() / "oh-my-opencode-slim.json", R"({"slim": true})");
    };

    // Removing the plug-in entries fails: every file is back with its old text.
    lay_out();
    test::write_text(opencode_json(), "{ broken");
    ASSERT_FALSE(clear_omo_config_files(kOmoVariant));
    EXPECT_EQ(test::read_text(home_file()), shared);
    EXPECT_EQ(test::read_text(dir() / "oh-my-openagent.jsonc"), "// a\n{\"agents\": {}}");
    EXPECT_EQ(test::read_text(dir() / "oh-my-opencode.json"), R"({"old": true})");

    test::write_text(opencode_json(), plugin_file);
    quvix::test::TargetLogCapture log("quvix_lib::services::omo");
    ASSERT_TRUE(clear_omo_config_files(kOmoVariant));
    // The shared file keeps every other section and its comments; OMO's own files go; OMO
    // Slim's file and plug-in entry stay.
    const std::string after = test::read_text(home_file());
    EXPECT_NE(after.find("// other tools"), std::string::npos) << after;
    EXPECT_EQ(format::jsonc::read_json5_value(after)->dump(), R"({"[claude]":{"keep":1}})");
    EXPECT_FALSE(fs::exists(dir() / "oh-my-openagent.jsonc"));
    EXPECT_FALSE(fs::exists(dir() / "oh-my-opencode.json"));
    EXPECT_TRUE(fs::exists(dir() / "oh-my-opencode-slim.json"));
    EXPECT_EQ(plugins(), Json::parse(R"(["oh-my-opencode-slim@latest", "x"])"));
    EXPECT_TRUE(log.has("info OMO config files updated or deleted: [\"" + home_file().string() + "\", \"" +
                        (dir() / "oh-my-openagent.jsonc").string() + "\", \"" +
                        (dir() / "oh-my-opencode.json").string() + "\"]"));

    // Nothing left to clear: the plug-in entries still go, and nothing is logged.
    fs::remove(dir() / "oh-my-opencode-slim.json");
    quvix::test::TargetLogCapture quiet("quvix_lib::services::omo");
    ASSERT_TRUE(clear_omo_config_files(kOmoSlimVariant));
    EXPECT_EQ(plugins(), Json::parse(R"(["x"])"));
    EXPECT_TRUE(quiet.lines().empty());
}

TEST_F(OmoService, ImportTurnsTheLocalFileIntoTheCurrentProvider) {
    auto missing = import_omo_config_from_local(*db, kOmoVariant);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AppError::Kind::OmoConfigNotFound);
    EXPECT_TRUE(database::dao::query_providers_of_app(*db, "opencode")->empty());
    EXPECT_FALSE(fs::exists(dir()));

    test::write_text(dir() / "oh-my-opencode.json",
                     "{\n  // hand written\n  \"theme\": 1, \"agents\": {\"z\": 1, \"a\": 2}, \"categories\": [],"
                     " \"$schema\": \"s\",\n}\n");
    auto imported = import_omo_config_from_local(*db, kOmoVariant);
    ASSERT_TRUE(imported) << imported.error().display();
    EXPECT_TRUE(imported->id.starts_with("omo-")) << imported->id;
    EXPECT_EQ(imported->id.size(), 4u + 36u);
    EXPECT_TRUE(imported->name.starts_with("Imported ")) << imported->name;
    EXPECT_EQ(imported->name.size(), std::string("Imported 2026-12-18 09:30").size()) << imported->name;
    EXPECT_EQ(imported->settingsConfig.dump(),
              R"({"agents":{"z":1,"a":2},"categories":[],"otherFields":{"theme":1,"$schema":"s"}})");
    EXPECT_EQ(imported->category, "omo");

    auto current = database::dao::query_current_provider_in_category(*db, "opencode", "omo");
    ASSERT_TRUE(current && *current);
    EXPECT_EQ((*current)->id, imported->id);
    // The file is written again in sorted form and the plug-in registered.
    EXPECT_EQ(test::read_text(dir() / "oh-my-opencode.json"),
              "{\n  \"$schema\": \"s\",\n  \"agents\": {\n    \"a\": 2,\n    \"z\": 1\n  },\n  \"categories\": [],\n"
              "  \"theme\": 1\n}");
    EXPECT_EQ(plugins(), Json::parse(R"(["oh-my-openagent@latest"])"));

    // OMO Slim drops a `categories` member; its provider is current in its own category.
    test::write_text(dir() / "oh-my-opencode-slim.jsonc", R"({"agents": {}, "categories": {"c": 1}})");
    auto slim = import_omo_config_from_local(*db, kOmoSlimVariant);
    ASSERT_TRUE(slim) << slim.error().display();
    EXPECT_TRUE(slim->id.starts_with("omo-slim-"));
    EXPECT_EQ(slim->settingsConfig.dump(), R"({"agents":{}})");
    EXPECT_EQ(test::read_text(dir() / "oh-my-opencode-slim.jsonc"), "{\n  \"agents\": {}\n}");
}

} // namespace
} // namespace quvix::clients::opencode
