// OpenClaw providers through the dispatcher, on a throwaway home holding a hand-written
// `openclaw.json`: only `models` is rewritten, every other byte stays where the user left it,
// and a broken file or a failed write leaves the file and the catalogue as they were.

#include <filesystem>
#include <string>
#include <vector>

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
#include "support/provider_rows.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

// What sits before the `models` value and after it; both must survive every provider edit.
const std::string kOcHead = "// My OpenClaw setup: keep the comments!\n"
                            "{\n"
                            "  agents: {\n"
                            "    defaults: { model: { primary: 'local/llama' } }, // chosen by hand\n"
                            "  },\n"
                            "\n"
                            "  \"models\": ";
// Unquoted keys, single quotes, a comment and a trailing comma make this valid JSON5 but not plain
// JSON. `extra` is a field of the user's own, used to see whether unrelated edits and the import
// keep it.
const std::string kOcModels = "{\n"
                              "    mode: 'replace', // never merge\n"
                              "    providers: {\n"
                              "      local: { baseUrl: 'http://127.0.0.1:11434/v1', api: 'openai-completions',\n"
                              "               models: [{ id: 'llama', contextWindow: 8192, extra: true }] },\n"
                              "    },\n"
                              "  }";
// Begins directly after the closing brace of `models`, so even the comma and the comment behind it
// must stay in place.
const std::string kOcTail = ", /* tools stay */\n"
                            "  tools: { profile: 'coding', },\n"
                            "}\n"
                            "// end of file\n";

// Derives the other texts from the id, so entries cannot be confused: "alpha" gets the key
// "sk-alpha" and the model "alpha-model".
Json oc_provider(const std::string& id, const std::string& url) {
    Json settings = {{"baseUrl", url},
                     {"apiKey", "sk-" + id},
                     {"api", "openai-completions"},
                     {"models", Json::array({{{"id", id + "-model"}}})}};
    return {{"id", id}, {"name", id + " name"}, {"settingsConfig", settings}};
}

// Each test gets its own home, database and config file, while the commands come from the
// application's full table.
class OpenClawProviderFlow : public ::testing::Test {
  protected:
    // The settings are read again because they may still be those of an earlier test's home. The
    // state must be managed before the first command, and the config file is written last as the
    // common starting point.
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
        m_app.manage(std::make_shared<app::AppState>(app::AppState{m_db}));
        test::write_text(file(), kOcHead + kOcModels + kOcTail);
    }
    fs::path file() const { return m_home.path() / ".openclaw" / "openclaw.json"; }
    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }
    // A failure is recorded but does not stop the test; the error value is returned in place of
    // the answer.
    Json expect_ok(const std::string& name, Json args) {
        auto [ok, value] = call(name, args);
        EXPECT_TRUE(ok) << name << " " << args.dump() << " -> " << value.dump();
        return value;
    }
    // The file parses, the user's bytes around `models` are unchanged, and the ids listed.
    Json check_file(const std::string& step, const std::vector<std::string>& ids) {
        // Reads the file from disk and compares its ids with those the live command reports. The
        // order of `ids` matters, because JSON arrays compare element by element. Returns the
        // `providers` object for closer checks.
        const std::string text = test::read_text(file());
        EXPECT_TRUE(text.starts_with(kOcHead)) << step << "\n" << text;
        EXPECT_TRUE(text.ends_with(kOcTail)) << step << "\n" << text;
        auto value = format::jsonc::read_json5_value(text);
        EXPECT_TRUE(value) << step;
        // The fatal assertions cannot be used in a function that returns a value, so an unreadable
        // file ends the check with null.
        if (!value) return Json();
        // `mode` sits next to `providers` inside the value that is rewritten, so the checks on the
        // bytes before and after do not cover it.
        EXPECT_EQ((*value)["models"]["mode"], "replace") << step;
        Json listed = expect_ok("get_openclaw_live_provider_ids", Json::object());
        EXPECT_EQ(listed, Json(ids)) << step;
        return (*value)["models"]["providers"];
    }
    std::vector<std::string> stored_ids() { return test::stored_provider_ids(*m_db, "openclaw"); }

    test::TempHome m_home;
    database::SharedDatabase m_db;
    app::NullEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
};

// The steps build on each other: each expected list of ids follows from the edits before it, so a
// step cannot be moved or dropped alone.
TEST_F(OpenClawProviderFlow, AddUpdateRemoveDeleteKeepTheUsersBytes) {
    expect_ok("add_provider", {{"app", "openclaw"}, {"provider", oc_provider("alpha", "https://alpha.example/v1")}});
    check_file("add alpha", {"local", "alpha"});
    expect_ok("add_provider", {{"app", "openclaw"}, {"provider", oc_provider("beta", "https://beta.example/v1")}});
    Json providers = check_file("add beta", {"local", "alpha", "beta"});
    EXPECT_EQ(providers["local"]["models"][0]["extra"], true);

    // Updating alpha keeps its place and replaces the entry whole.
    Json changed = oc_provider("alpha", "https://alpha2.example/v1");
    // Removing a field tells replacing from merging: a merge would leave the old "sk-alpha" in the
    // entry, and the comparison below would fail.
    changed["settingsConfig"].erase("apiKey");
    expect_ok("update_provider", {{"app", "openclaw"}, {"provider", changed}});
    providers = check_file("update alpha", {"local", "alpha", "beta"});
    EXPECT_EQ(providers["alpha"], changed["settingsConfig"]);
    EXPECT_EQ(expect_ok("get_openclaw_live_provider", {{"providerId", "alpha"}}), changed["settingsConfig"]);
    // An id that is not in the file is answered with null, not with an error.
    EXPECT_EQ(expect_ok("get_openclaw_live_provider", {{"providerId", "nope"}}), Json(nullptr));
    Json live = expect_ok("read_live_provider_settings", {{"app", "openclaw"}});
    EXPECT_EQ(live["models"]["providers"]["beta"]["baseUrl"], "https://beta.example/v1") << live.dump();

    // Removing from the file: the last provider takes the removed one's place; the row stays.
    expect_ok("remove_provider_from_live_config", {{"app", "openclaw"}, {"id", "alpha"}});
    check_file("remove alpha", {"local", "beta"});
    // Both rows are still stored, and that is what lets the next call put alpha back knowing only
    // its id.
    EXPECT_EQ(stored_ids().size(), 2u);
    // The entry is written again from the stored row and goes to the end, behind beta, not to its
    // former place.
    expect_ok("switch_provider", {{"app", "openclaw"}, {"id", "alpha"}});
    check_file("switch alpha back in", {"local", "beta", "alpha"});

    // Deleting removes the entry and the row; the user's own provider is never touched.
    expect_ok("delete_provider", {{"app", "openclaw"}, {"id", "beta"}});
    providers = check_file("delete beta", {"local", "alpha"});
    EXPECT_EQ(stored_ids(), std::vector<std::string>{"alpha"});

    // The import brings in the user's provider; the one already stored and equal is not counted.
    EXPECT_EQ(expect_ok("import_openclaw_providers_from_live", Json::object()), Json(1));
    auto ids = stored_ids();
    // Sorted first, so the check does not depend on the order in which rows are listed.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "local"}));
    auto local = database::dao::query_provider_by_id(*m_db, "local", "openclaw");
    // Two levels are tested: the query must have succeeded, and it must have found a row.
    ASSERT_TRUE(local && *local);
    EXPECT_EQ((*local)->settingsConfig["models"][0]["extra"], true);
    // A second import finds both providers stored and equal, so it counts none.
    EXPECT_EQ(expect_ok("import_openclaw_providers_from_live", Json::object()), Json(0));
}

// Each id carries characters that could end a string or an object if written unescaped, or that
// look like a path. An id may be refused or accepted, but it must not alter the structure of the
// file.
TEST_F(OpenClawProviderFlow, OddIdsNeverChangeTheFileStructure) {
    int written = 0;
    for (std::string id : {std::string("q\"uo'te"), std::string("new\nline"), std::string("../etc/pass wd"),
                           std::string("}, evil: {")}) {
        // Read again in each round, because ids accepted earlier stay in the file.
        const std::string before = test::read_text(file());
        auto [ok, value] = call("add_provider", {{"app", "openclaw"}, {"provider", oc_provider(id, "https://x")}});
        const std::string after = test::read_text(file());
        if (!ok) {
            // A refusal has to leave the file byte for byte as it was.
            EXPECT_EQ(after, before) << value.dump();
            continue;
        }
        auto parsed = format::jsonc::read_json5_value(after);
        ASSERT_TRUE(parsed) << after;
        EXPECT_TRUE(after.starts_with(kOcHead) && after.ends_with(kOcTail)) << after;
        EXPECT_EQ((*parsed)["models"]["providers"][id]["baseUrl"], "https://x") << after;
        // The three members are `agents`, `models` and `tools`. If `}, evil: {` were written
        // unescaped, it could close the object and add members of its own.
        EXPECT_EQ(parsed->size(), 3u) << after;
        ++written;
    }
    EXPECT_GT(written, 0); // the ids the catalogue accepts reach the file as plain keys
}

TEST_F(OpenClawProviderFlow, BrokenFileIsRefusedAndNothingChanges) {
    // The objects are left open, so the file cannot be parsed and there is no complete `models`
    // value to replace.
    const std::string broken = kOcHead + "{ providers: { a: 1 ";
    test::write_text(file(), broken);
    auto [ok, message] =
        call("add_provider", {{"app", "openclaw"}, {"provider", oc_provider("alpha", "https://alpha.example/v1")}});
    EXPECT_FALSE(ok);
    // Matched as a substring, because the parser's own detail follows the fixed beginning.
    EXPECT_NE(message.dump().find("Failed to parse OpenClaw config as JSON5: "), std::string::npos) << message;
    EXPECT_EQ(test::read_text(file()), broken);
    // The row must not be stored either, or the catalogue would list a provider that the file does
    // not have.
    EXPECT_TRUE(stored_ids().empty());
    // Reading commands report the same error instead of an empty list, which would look like a
    // file without providers.
    for (const char* name : {"get_openclaw_live_provider_ids", "import_openclaw_providers_from_live"}) {
        auto [read_ok, why] = call(name, Json::object());
        EXPECT_FALSE(read_ok) << name;
        EXPECT_NE(why.dump().find("Failed to parse OpenClaw config as JSON5: "), std::string::npos) << why;
    }
    EXPECT_EQ(test::read_text(file()), broken);
}

} // namespace
} // namespace quvix
