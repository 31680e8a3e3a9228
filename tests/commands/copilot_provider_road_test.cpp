// The Copilot CLI through the dispatcher, as the page calls it: a providers.json and a
// settings.json of the user's own in a temporary home, cards added, updated, taken out of and
// put back into the CLI's file and deleted, and after every step the file, the database and
// the provider list telling the same story.

#include <algorithm>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/log_capture.h"
#include "support/provider_rows.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

// The user's own provider, a member of their own and the CLI's default model on that provider.
const char* kCrUserProviders = R"({
    "version": 3,
    "providers": [
        {"name": "mine", "type": "anthropic", "baseUrl": "https://mine.example", "apiKey": "sk-mine"}
    ],
    "models": [
        {"id": "m-small", "provider": "mine", "name": "Small"}
    ]
}
)";
// The model is written as provider name, slash, model id. This value makes "mine" the current
// provider in the tests below and is what keeps it from being deleted.
const char* kCrUserSettings = R"({"theme": "dark", "model": "mine/m-small"})";

// Builds a card as the page would send it. For "acme" with big and fast, the name is "acme card"
// and models is [{"id":"big"},{"id":"fast"}]. The models carry no provider name here; it appears
// once the card is written into the CLI's file.
Json cr_card(const std::string& id, std::initializer_list<const char*> models) {
    Json settings = Json::parse(R"({"provider":{"type":"openai","baseUrl":"http://127.0.0.1:9/v1","apiKey":"sk-a"},
                                    "models":[],"reasoningEffort":"high"})");
    for (const char* m : models) settings["models"].push_back(Json{{"id", m}});
    return {{"id", id}, {"name", id + " card"}, {"settingsConfig", std::move(settings)}};
}

// Gives each test its own home, database and application. The helpers read the CLI's file, the
// listed providers and the stored rows separately, so a test can catch one of them falling out of
// step.
class CopilotProviderRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both variables are cleared before anything is loaded, so that values from the shell
        // cannot lead away from the .copilot folder written below.
        m_home.env().unset("COPILOT_HOME");
        m_home.env().unset("COPILOT_PROVIDERS_CONFIG");
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        m_state = std::make_shared<app::AppState>();
        // The database is put into the state before the application takes it over. The fixture
        // keeps its own pointer so that tests can read rows without going through a command.
        m_state->db = *opened;
        m_app.manage(m_state);
        test::write_text(providers_file(), kCrUserProviders);
        test::write_text(m_home.path() / ".copilot" / "settings.json", kCrUserSettings);
    }

    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }
    // A failure is reported with the command's answer but does not stop the test.
    void expect_ok(const std::string& name, Json args) {
        auto [ok, out] = call(name, std::move(args));
        EXPECT_TRUE(ok) << name << ": " << out;
    }
    std::filesystem::path providers_file() const { return m_home.path() / ".copilot" / "providers.json"; }
    // Reads and parses afresh at each call, so it shows the file as the last command left it. It
    // throws on broken JSON; tests that break the file compare its raw text instead.
    Json file_json() { return Json::parse(test::read_text(providers_file())); }
    std::vector<std::string> file_providers() {
        std::vector<std::string> out;
        // The document is kept in a named variable because looping over a member of a temporary
        // would leave the loop with a destroyed object. Being const, it cannot gain a "providers"
        // member through the lookup.
        const Json doc = file_json();
        for (const auto& p : doc["providers"]) out.push_back(p["name"].get<std::string>());
        return out;
    }
    // The user's provider, model and member are still there, in their places.
    void expect_user_parts_kept() {
        Json doc = file_json();
        // Checks that the order of members survives a rewrite: sorted keys would put "models"
        // first.
        EXPECT_EQ(doc.begin().key(), "version");
        EXPECT_EQ(doc["providers"][0], Json::parse(kCrUserProviders)["providers"][0]);
        EXPECT_EQ(doc["models"][0], Json::parse(kCrUserProviders)["models"][0]);
    }
    // Gives three answers: none if the id is not listed, false if it is listed without the flag or
    // without a meta object, otherwise the flag itself. Comparing with false therefore also proves
    // that the card is still in the list.
    static std::optional<bool> live_flag(const Json& list, const std::string& id) {
        if (!list.contains(id)) return std::nullopt;
        const Json& entry = list.at(id);
        if (!entry.contains("meta") || !entry.at("meta").is_object()) return false;
        return entry.at("meta").value("liveConfigManaged", false);
    }
    // Reads the rows straight from the database, since get_providers can itself add cards found in
    // the file.
    std::vector<std::string> stored_ids() { return test::stored_provider_ids(*m_state->db, "copilot"); }

    test::TempHome m_home;
    app::NullEventSink m_events;
    // Constructed from m_events, so that member must stay declared above it.
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
    std::shared_ptr<app::AppState> m_state;
};

TEST_F(CopilotProviderRoad, AddUpdateRemoveRestoreDeleteKeepTheFileAndListInStep) {
    expect_ok("add_provider", {{"app", "copilot"}, {"provider", cr_card("acme", {"big", "fast"})}});
    // The new entry goes behind the user's own, which expect_user_parts_kept relies on when it
    // looks at index 0.
    EXPECT_EQ(file_providers(), (std::vector<std::string>{"mine", "acme"}));
    expect_user_parts_kept();
    // Index 1 follows the user's m-small. The model has gained the provider name that ties it to
    // the card.
    EXPECT_EQ(file_json()["models"][1], (Json{{"id", "big"}, {"provider", "acme"}}));

    auto [listed, list] = call("get_providers", {{"app", "copilot"}});
    ASSERT_TRUE(listed) << list;
    EXPECT_EQ(live_flag(list, "acme"), true);
    // The user's own provider joins the list under its id.
    EXPECT_EQ(live_flag(list, "mine"), true);
    EXPECT_EQ(list["mine"]["name"], "mine");
    EXPECT_EQ(list["mine"]["settingsConfig"]["provider"]["baseUrl"], "https://mine.example");
    // Adding acme has not changed the current provider: it still follows "mine/m-small" in
    // settings.json.
    EXPECT_EQ(call("get_current_provider", {{"app", "copilot"}}), std::make_pair(true, Json("mine")));
    EXPECT_EQ(call("read_live_provider_settings", {{"app", "copilot"}}),
              std::make_pair(true, Json{{"env", Json::object()}}));

    // Adding the same id again is refused, whether it comes from the catalogue or the file.
    for (const char* id : {"acme", "mine"}) {
        auto [ok, out] = call("add_provider", {{"app", "copilot"}, {"provider", cr_card(id, {"x"})}});
        EXPECT_FALSE(ok);
        EXPECT_EQ(out, Json(std::string("无效输入: copilot provider key '") + id + "' already exists"));
    }

    expect_ok("update_provider", {{"app", "copilot"}, {"provider", cr_card("acme", {"huge"})}});
    // An update replaces the card's models and does not merge them: big and fast are gone, leaving
    // m-small and huge, so two in all.
    EXPECT_EQ(file_json()["models"].size(), 2u);
    EXPECT_EQ(file_json()["models"][1]["id"], "huge");
    expect_user_parts_kept();

    expect_ok("remove_provider_from_live_config", {{"app", "copilot"}, {"id", "acme"}});
    EXPECT_EQ(file_providers(), (std::vector<std::string>{"mine"}));
    // False and not none: the card has left the file but is still listed, which is what lets the
    // next step restore it.
    EXPECT_EQ(live_flag(call("get_providers", {{"app", "copilot"}}).second, "acme"), false);

    // Only the id is sent, so the entry has to be rebuilt from the stored card.
    expect_ok("add_provider_to_live_config", {{"app", "copilot"}, {"id", "acme"}});
    EXPECT_EQ(file_providers(), (std::vector<std::string>{"mine", "acme"}));
    EXPECT_EQ(live_flag(call("get_providers", {{"app", "copilot"}}).second, "acme"), true);

    expect_ok("delete_provider", {{"app", "copilot"}, {"id", "acme"}});
    EXPECT_EQ(file_providers(), (std::vector<std::string>{"mine"}));
    // The card's models leave together with its provider, so only m-small remains.
    EXPECT_EQ(file_json()["models"].size(), 1u);
    expect_user_parts_kept();
    // "mine" has a stored row although no add_provider call for it succeeded: it was taken over
    // from the file.
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"mine"}));

    // The CLI's default model lives on the user's provider: it stays.
    auto [deleted, why] = call("delete_provider", {{"app", "copilot"}, {"id", "mine"}});
    EXPECT_FALSE(deleted);
    EXPECT_NE(why.get<std::string>().find("is GitHub Copilot CLI's current default model"), std::string::npos) << why;
    EXPECT_EQ(file_providers(), (std::vector<std::string>{"mine"}));
}

// An official card named like an entry of the file takes nothing from it; an unreadable file
// leaves the stored list as it is and writes nothing.
TEST_F(CopilotProviderRoad, OfficialCardsAndAnUnreadableFileLeaveTheStoredRows) {
    // The row is put directly into the database, because add_provider refuses an id that the file
    // already holds, as the test above shows.
    Provider official;
    official.id = "mine";
    official.name = "GitHub Copilot";
    official.category = "official";
    official.settingsConfig = Json{{"env", Json::object()}};
    ASSERT_TRUE(
        database::dao::upsert_provider_row(*m_state->db, "copilot", official, database::dao::ReplaceEndpoints::No));
    auto list = call("get_providers", {{"app", "copilot"}}).second;
    // The stored official card wins over the file entry of the same id, and it is not marked as
    // live although the file contains that name.
    EXPECT_EQ(list["mine"]["settingsConfig"], (Json{{"env", Json::object()}}));
    EXPECT_EQ(live_flag(list, "mine"), false);

    expect_ok("add_provider", {{"app", "copilot"}, {"provider", cr_card("acme", {"big"})}});
    test::write_text(providers_file(), "{ broken");
    // The rows are read after the file is broken and before the list is asked for, so any
    // difference later can only come from the list call.
    auto before = database::dao::query_providers_of_app(*m_state->db, "copilot");
    ASSERT_TRUE(before);
    auto [ok, unread] = call("get_providers", {{"app", "copilot"}});
    ASSERT_TRUE(ok) << unread;
    // The two are the official "mine" and acme.
    EXPECT_EQ(unread.size(), 2u);
    auto after = database::dao::query_providers_of_app(*m_state->db, "copilot");
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before);
    EXPECT_EQ(test::read_text(providers_file()), "{ broken");
    // The current provider of an unreadable file is none, with one warning, never an error.
    test::TargetLogCapture log("quvix_lib::services::provider");
    // The capture starts after the get_providers call above, so a warning from that call cannot be
    // counted here.
    EXPECT_EQ(call("get_current_provider", {{"app", "copilot"}}), std::make_pair(true, Json("")));
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& l) { return l.starts_with("warning 读取 GitHub Copilot CLI 默认模型失败: "); }),
              1)
        << ::testing::PrintToString(lines);
}

TEST_F(CopilotProviderRoad, CardsThatCannotBeWrittenAreOnlyStored) {
    // Kept as raw text, so even a rewrite with the same meaning but other spacing would be
    // noticed.
    const std::string before = test::read_text(providers_file());
    // The settings hold environment variables and no provider or models, so there is nothing to
    // write into the file in its own form. Adding the card still succeeds, as a stored row only.
    Json env_card = {
        {"id", "env"},
        {"name", "Env"},
        {"settingsConfig", {{"env", {{"COPILOT_PROVIDER_BASE_URL", "https://e"}, {"COPILOT_MODEL", "m"}}}}}};
    expect_ok("add_provider", {{"app", "copilot"}, {"provider", env_card}});
    EXPECT_EQ(test::read_text(providers_file()), before);
    // Asking for the file explicitly is an error, unlike the add above, which leaves the file
    // alone and reports success.
    auto [refused, why] = call("add_provider_to_live_config", {{"app", "copilot"}, {"id", "env"}});
    EXPECT_FALSE(refused);
    EXPECT_NE(why.get<std::string>().find("GitHub Copilot CLI official cards are not enabled"), std::string::npos);
    // The list shows the environment card in its provider form, not in the file.
    auto list = call("get_providers", {{"app", "copilot"}}).second;
    EXPECT_EQ(live_flag(list, "env"), false);
    // COPILOT_PROVIDER_BASE_URL from the card appears as provider.baseUrl in the list.
    EXPECT_EQ(list["env"]["settingsConfig"]["provider"]["baseUrl"], "https://e");
    EXPECT_EQ(test::read_text(providers_file()), before);
}

TEST_F(CopilotProviderRoad, BadInputIsRefusedAndLosesNothing) {
    struct Case {
        std::string name;
        std::optional<std::string> file; // none: the fixture's file
        Json card;
        std::string error; // part of the answer
    };
    // The first three rows have a bad id and a good file; the others have the good id "ok" and a
    // file that must be refused. The byte 0xFE never occurs in UTF-8, and the // comment is not
    // allowed in JSON.
    const std::vector<Case> cases{
        {"id with a line feed", std::nullopt, cr_card("a\nb", {"m"}), "is invalid: it must be non-empty"},
        {"id with a slash", std::nullopt, cr_card("a/b", {"m"}), "is invalid: it must be non-empty"},
        {"id with a space", std::nullopt, cr_card("a b", {"m"}), "is invalid: it must be non-empty"},
        {"file does not parse", std::string("{\"providers\": [ // no\n]}"), cr_card("ok", {"m"}), "is not valid JSON"},
        {"file not UTF-8", std::string("{\"x\":\"\xfe\"}"), cr_card("ok", {"m"}), "is not valid UTF-8"},
        {"providers of the wrong type", std::string(R"({"providers":{"name":"x"}})"), cr_card("ok", {"m"}),
         "must be an object whose providers and models are arrays"},
        {"two hand entries of one name",
         std::string(R"({"providers":[{"name":"d","baseUrl":"h"},{"name":"d","baseUrl":"h"}]})"), cr_card("ok", {"m"}),
         "Duplicate provider \"d\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A file written by one row stays for the next, so the rows without a file of their own
        // have to come first, while the fixture's file is still there.
        if (c.file) test::write_text(providers_file(), *c.file);
        const std::string before = test::read_text(providers_file());
        auto [ok, out] = call("add_provider", {{"app", "copilot"}, {"provider", c.card}});
        EXPECT_FALSE(ok);
        EXPECT_NE(out.get<std::string>().find(c.error), std::string::npos) << out;
        EXPECT_EQ(test::read_text(providers_file()), before);
        // No add in this loop succeeds, so the table must still be empty after every row: a
        // refused write may not leave a stored card behind.
        EXPECT_TRUE(stored_ids().empty());
    }

    std::filesystem::remove(providers_file());
    // The file is removed first, because a directory cannot be made over it. A directory in its
    // place exists but cannot be read, so the add must report an I/O error and not treat the file
    // as missing.
    std::filesystem::create_directories(providers_file());
    auto [ok, out] = call("add_provider", {{"app", "copilot"}, {"provider", cr_card("ok", {"m"})}});
    EXPECT_FALSE(ok);
    EXPECT_TRUE(out.get<std::string>().starts_with("IO 错误: " + providers_file().string())) << out;
    EXPECT_TRUE(stored_ids().empty());
    // A list read survives the broken file: it logs and returns what is stored.
    EXPECT_EQ(call("get_providers", {{"app", "copilot"}}), std::make_pair(true, Json::object()));
    // settings.json still names mine/m-small, yet the answer is empty because the providers file
    // cannot be read.
    EXPECT_EQ(call("get_current_provider", {{"app", "copilot"}}), std::make_pair(true, Json("")));

    // Quotes and format braces are plain characters of an id; an empty file is an empty document.
    std::filesystem::remove(providers_file());
    test::write_text(providers_file(), "");
    expect_ok("add_provider", {{"app", "copilot"}, {"provider", cr_card("q\"{}", {"m"})}});
    // The user's entries went with the removed file, so the new card is the only one. Its quote
    // and braces come back unchanged, both as the provider name and in the model's link to it.
    EXPECT_EQ(file_providers(), (std::vector<std::string>{"q\"{}"}));
    EXPECT_EQ(file_json()["models"][0]["provider"], "q\"{}");
}

} // namespace
} // namespace quvix
