// The OMO pages' commands, and what the provider commands do to OMO's files: a switch writes
// the chosen flavour and clears the other, disabling a flavour takes it out of OpenCode, and
// deleting the current card never empties a file of the user's.

#include "clients/opencode/omo_commands.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "format/jsonc_document.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

class OmoCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
        app.manage(std::make_shared<app::AppState>(app::AppState{db}));
    }
    fs::path dir() const { return home.path() / ".config" / "opencode"; }
    fs::path omo_file() const { return dir() / "oh-my-openagent.jsonc"; }
    fs::path slim_file() const { return dir() / "oh-my-opencode-slim.jsonc"; }
    fs::path home_file() const { return home.path() / ".omo" / "omo.jsonc"; }
    Json opencode_root() const { return *format::jsonc::read_json5_value(test::read_text(dir() / "opencode.json")); }

    std::pair<bool, Json> call(const std::string& name, Json args = Json::object()) {
        return test::call_command(table, app, name, std::move(args));
    }
    Json expect_ok(const std::string& name, Json args = Json::object()) {
        auto [ok, value] = call(name, std::move(args));
        EXPECT_TRUE(ok) << name << ": " << value;
        return value;
    }
    void add(const std::string& id, const char* category, Json settings) {
        Provider p;
        p.id = id;
        p.name = id;
        p.settingsConfig = std::move(settings);
        p.category = category;
        ASSERT_TRUE(database::dao::upsert_provider_row(*db, "opencode", p, database::dao::ReplaceEndpoints::No));
    }
    void switch_to(const std::string& id) { expect_ok("switch_provider", {{"app", "opencode"}, {"id", id}}); }

    test::TempHome home;
    database::SharedDatabase db;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
};

TEST_F(OmoCommands, PagesReadTheFileAndTheCurrentProviderOfEachFlavour) {
    EXPECT_EQ(call("read_omo_local_file"), std::make_pair(false, Json("OMO 配置文件不存在")));
    EXPECT_EQ(call("read_omo_slim_local_file"), std::make_pair(false, Json("OMO 配置文件不存在")));
    EXPECT_EQ(expect_ok("get_current_omo_provider_id"), Json(""));
    EXPECT_EQ(expect_ok("get_current_omo_slim_provider_id"), Json(""));

    add("o1", "omo", {{"agents", {{"oracle", {{"model", "x/big"}}}}}, {"otherFields", {{"theme", 1}}}});
    add("s1", "omo-slim", {{"agents", {{"explore", {{"model", "y/small"}}}}}});
    switch_to("o1");
    EXPECT_EQ(expect_ok("get_current_omo_provider_id"), Json("o1"));
    EXPECT_EQ(expect_ok("get_current_omo_slim_provider_id"), Json(""));
    Json shown = expect_ok("read_omo_local_file");
    EXPECT_EQ(shown["agents"], Json::parse(R"({"oracle": {"model": "x/big"}})"));
    EXPECT_TRUE(shown["categories"].is_null());
    EXPECT_EQ(shown["otherFields"], Json::parse(R"({"theme": 1})"));
    EXPECT_EQ(shown["filePath"], omo_file().string());
    EXPECT_EQ(opencode_root()["plugin"], Json::array({"oh-my-openagent@latest"}));

    // A hand edit shows up at once: the file is read, not the database.
    test::write_text(omo_file(), R"({"agents": {"by": "hand"}})");
    EXPECT_EQ(expect_ok("read_omo_local_file")["agents"], Json::parse(R"({"by": "hand"})"));

    // The two flavours share one slot: switching to OMO Slim takes OMO out of OpenCode.
    switch_to("s1");
    EXPECT_EQ(expect_ok("get_current_omo_provider_id"), Json(""));
    EXPECT_EQ(expect_ok("get_current_omo_slim_provider_id"), Json("s1"));
    EXPECT_FALSE(fs::exists(omo_file()));
    EXPECT_EQ(call("read_omo_local_file"), std::make_pair(false, Json("OMO 配置文件不存在")));
    EXPECT_EQ(expect_ok("read_omo_slim_local_file")["agents"], Json::parse(R"({"explore": {"model": "y/small"}})"));
    EXPECT_EQ(opencode_root()["plugin"], Json::array({"oh-my-opencode-slim@latest"}));
}

TEST_F(OmoCommands, DisablingAFlavourLeavesTheOtherAlone) {
    add("o1", "omo", {{"agents", {{"a", 1}}}});
    switch_to("o1");
    test::write_text(dir() / "opencode.json", R"({"plugin": ["oh-my-openagent@latest", "mine"]})");

    // OMO Slim has nothing: its disable touches none of OMO's files, entries or marks.
    EXPECT_EQ(expect_ok("disable_current_omo_slim"), Json(nullptr));
    EXPECT_TRUE(fs::exists(omo_file()));
    EXPECT_EQ(opencode_root()["plugin"], Json::parse(R"(["oh-my-openagent@latest", "mine"])"));
    EXPECT_EQ(expect_ok("get_current_omo_provider_id"), Json("o1"));

    EXPECT_EQ(expect_ok("disable_current_omo"), Json(nullptr));
    EXPECT_FALSE(fs::exists(omo_file()));
    EXPECT_EQ(opencode_root()["plugin"], Json::parse(R"(["mine"])"));
    EXPECT_EQ(expect_ok("get_current_omo_provider_id"), Json(""));
    // The card itself stays.
    EXPECT_TRUE(database::dao::query_provider_by_id(*db, "o1", "opencode")->has_value());

    // With no provider at all the files and entries still go.
    test::write_text(slim_file(), R"({"agents": {}})");
    test::write_text(dir() / "opencode.json", R"({"plugin": ["oh-my-opencode-slim"]})");
    EXPECT_EQ(expect_ok("disable_current_omo_slim"), Json(nullptr));
    EXPECT_FALSE(fs::exists(slim_file()));
    EXPECT_FALSE(opencode_root().contains("plugin"));

    // A failed clear is reported and undone.
    test::write_text(slim_file(), R"({"agents": {}})");
    test::write_text(dir() / "opencode.json", "{ broken");
    auto [ok, why] = call("disable_current_omo_slim");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(why.get<std::string>().starts_with("配置错误: Invalid OpenCode config ")) << why;
    EXPECT_EQ(test::read_text(slim_file()), R"({"agents": {}})");
}

// Taking the current OMO Slim card out of OpenCode clears that flavour's file and leaves
// OpenCode's own file as it was; the card stays, no longer in the live configuration.
TEST_F(OmoCommands, RemovingTheCurrentSlimCardFromLiveClearsItsFlavourOnly) {
    add("s1", "omo-slim", {{"agents", {{"a", 1}}}});
    switch_to("s1");
    ASSERT_TRUE(fs::exists(slim_file()));
    const std::string opencode_text = R"({"provider": {"mine": {"npm": "x"}}})";
    test::write_text(dir() / "opencode.json", opencode_text);

    EXPECT_EQ(expect_ok("remove_provider_from_live_config", {{"app", "opencode"}, {"id", "s1"}}), Json(true));
    EXPECT_FALSE(fs::exists(slim_file()));
    EXPECT_EQ(test::read_text(dir() / "opencode.json"), opencode_text);
    auto stored = database::dao::query_provider_by_id(*db, "s1", "opencode");
    ASSERT_TRUE(stored && *stored);
    ASSERT_TRUE((*stored)->meta);
    EXPECT_EQ((*stored)->meta->liveConfigManaged, false);
}

TEST_F(OmoCommands, DeletingTheCurrentCardNeverEmptiesTheUsersFile) {
    // The shared home file holds the user's own sections beside OMO's.
    const std::string shared = "{\n  // my tools\n  \"[claude]\": {\"agents\": {\"mine\": 1}},\n"
                               "  \"[opencode]\": {}\n}\n";
    test::write_text(home_file(), shared);
    test::write_text(dir() / "opencode.json", R"({"plugin": ["my-plugin"]})");
    add("o1", "omo", {{"agents", {{"oracle", {{"model", "x/big"}}}}}});
    switch_to("o1");
    ASSERT_EQ(
        format::jsonc::read_json5_value(test::read_text(home_file()))->at("[opencode]")["agents"]["oracle"]["model"],
        "x/big");
    expect_ok("delete_provider", {{"app", "opencode"}, {"id", "o1"}});
    const std::string after = test::read_text(home_file());
    EXPECT_NE(after.find("// my tools"), std::string::npos) << after;
    EXPECT_EQ(format::jsonc::read_json5_value(after)->dump(), R"({"[claude]":{"agents":{"mine":1}}})") << after;
    EXPECT_EQ(opencode_root()["plugin"], Json::array({"my-plugin"}));

    // A flavour's own file goes with its card instead of being left behind as "{}" that
    // OpenCode would still load.
    fs::remove(home_file());
    add("s1", "omo-slim", {{"agents", {{"explore", 1}}}});
    add("s2", "omo-slim", {{"agents", {{"other", 1}}}});
    switch_to("s1");
    ASSERT_TRUE(fs::exists(slim_file()));
    expect_ok("delete_provider", {{"app", "opencode"}, {"id", "s2"}}); // not current: nothing changes
    EXPECT_EQ(Json::parse(test::read_text(slim_file()))["agents"], Json::parse(R"({"explore": 1})"));
    const std::string slim_text = test::read_text(slim_file());
    expect_ok("delete_provider", {{"app", "opencode"}, {"id", "s1"}});
    EXPECT_FALSE(fs::exists(slim_file()));
    // ...but never without a copy beside it: the user's agents may have been in it first.
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(dir()))
        if (entry.path().filename().string().starts_with(slim_file().filename().string() + ".quvix-backup-"))
            copies.push_back(test::read_text(entry.path()));
    EXPECT_EQ(copies, std::vector<std::string>{slim_text});
    EXPECT_EQ(opencode_root()["plugin"], Json::array({"my-plugin"}));
    EXPECT_EQ(expect_ok("get_current_omo_slim_provider_id"), Json(""));
}

} // namespace
} // namespace quvix
