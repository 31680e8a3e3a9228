/*
 * Runs the Pi and Omp provider commands against models and settings files in a temporary home and
 * a real database, and checks both sides after each step. A command enters through the command
 * table, reads or edits the client's models file, and saves its result as a provider row; the
 * tests then read the file's bytes and the row directly. The fixture holds the home, the database
 * and the application that share this state, so steps within one test build on each other while
 * separate tests start fresh. Pi keeps its providers in JSON and Omp in YAML, and much of the
 * checking is about bytes that must survive an edit. Tests that break a models-file lock have to
 * mend it before they end, because that lock does not belong to the fixture.
 */
#include "clients/pi/pi_client_commands.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/omp/omp_models.h"
#include "clients/omp/omp_models_testing.h"
#include "clients/omp/omp_providers.h"
#include "clients/pi/pi_models.h"
#include "clients/pi/pi_models_testing.h"
#include "clients/pi/pi_providers.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "format/yaml_document.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

// Commands reach the database through the application's state, while the helpers read it through
// `db`. Both are the same database, so a helper sees what a command has just saved.
class PiClientFlow : public ::testing::Test {
  protected:
    // The path helpers below assume the default directories under the home, so variables that
    // could come from the developer's shell are cleared before settings are loaded and the
    // database is opened. A fatal failure here keeps the test body from running, so the bodies can
    // use `db` without checking it.
    void SetUp() override {
        for (const char* name : {"OMP_PROFILE", "PI_PROFILE", "PI_CONFIG_DIR", "PI_CODING_AGENT_DIR"})
            home.env().unset(name);
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home.data_dir());
        // The streamed text is evaluated only when the assertion fails, so `error()` is not called
        // on a successful result. The same pattern is used throughout.
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
        app.manage(std::make_shared<app::AppState>(app::AppState{db}));
    }
    fs::path pi_models() const { return home.path() / ".pi" / "agent" / "models.json"; }
    fs::path omp_models() const { return home.path() / ".omp" / "agent" / "models.yml"; }
    // Gives back whether the command succeeded and its value. On failure the value is the
    // displayed error as JSON text, which is why refusals are compared with `std::make_pair(false,
    // Json("..."))`.
    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(table, app, name, std::move(args));
    }
    // A failure is recorded but does not stop the test: the caller then gets the error value in
    // place of the result, so a test that goes on to index it may report further failures.
    Json expect_ok(const std::string& name, Json args) {
        auto [ok, value] = call(name, std::move(args));
        EXPECT_TRUE(ok) << name << ": " << value;
        return value;
    }
    // An absent row and a failed query both give nullopt, though the failed query also fails the
    // test. Callers that use `->` on the result rely on earlier steps having stored the row.
    std::optional<Provider> stored(const char* app_key, const std::string& id) {
        auto found = database::dao::query_provider_by_id(*db, id, app_key);
        EXPECT_TRUE(found);
        return found ? *found : std::nullopt;
    }
    // Keeps the order the query returns, so comparisons with a list also check the order of the
    // rows.
    std::vector<std::string> stored_ids(const char* app_key) {
        std::vector<std::string> out;
        auto list = database::dao::query_providers_of_app(*db, app_key);
        EXPECT_TRUE(list);
        if (list)
            for (const auto& [id, p] : *list) out.push_back(id);
        return out;
    }
    // Parses as strict JSON, so it throws on a file with comments or trailing commas. Tests that
    // write such content compare the raw text instead.
    Json pi_file_providers() { return Json::parse(test::read_text(pi_models()))["providers"]; }
    // A file that does not read as YAML fails the test and gives null, and so does a file without
    // `providers`, though without a failure. An expectation on an entry then fails rather than
    // crashes.
    Json omp_file_providers() {
        auto value = format::yaml::read_yaml_value(test::read_text(omp_models()));
        EXPECT_TRUE(value);
        return value && value->contains("providers") ? (*value)["providers"] : Json(nullptr);
    }

    // Members are built in this order and destroyed in reverse. `events` must stand before `app`,
    // which is constructed from it, and the home comes first so that it outlives the database and
    // application that use its directory.
    test::TempHome home;
    database::SharedDatabase db;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
};

// The uneven layout is deliberate test data: `local` is packed onto two aligned lines, so a writer
// that reformatted the whole file would change bytes the tests compare. `theme` stands for a
// member that provider edits must leave alone.
const std::string kPiFile =
    "{\n"
    "    \"providers\": {\n"
    "        \"local\": {\"baseUrl\": \"http://127.0.0.1:11434/v1\", \"api\": \"openai-completions\",\n"
    "                  \"apiKey\": \"ollama\", \"models\": [{\"id\": \"llama3\"}]}\n"
    "    },\n"
    "    \"theme\": \"kept as written\"\n"
    "}\n";

// How a Pi entry's `apiKey` text becomes the key the usage query sends: variables are read,
// a command is never run, and one missing variable leaves no key at all.
TEST(PiApiKey, ReferencesAreResolvedAndCommandsNeverRun) {
    test::ScopedEnv env;
    env.set("QUVIX_PI_KEY", "sk-pi");
    env.set("QUVIX_PI_EMPTY", "");
    env.unset("QUVIX_PI_UNSET");
    // `$$` and `$!` are escapes for a plain `$` and `!`. A name without braces ends at the first
    // character it cannot contain, so `$QUVIX_PI_KEY.x` gives `sk-pi` followed by `.x`. Text that
    // forms no reference, such as a name starting with a digit, a hyphen inside braces, a missing
    // brace or a final `$`, stays as written. An unset variable drops the literal text around it
    // too: `a$QUVIX_PI_UNSET` gives nothing, not `a`.
    const std::pair<const char*, const char*> cases[] = {
        {"!cat ~/.pi-key", ""},
        {"$$abc", "$abc"},
        {"$!x", "!x"},
        {"$QUVIX_PI_KEY", "sk-pi"},
        {"pre-${QUVIX_PI_KEY}-post", "pre-sk-pi-post"},
        {"$QUVIX_PI_KEY.x", "sk-pi.x"},
        {"a$QUVIX_PI_UNSET", ""},
        {"${QUVIX_PI_EMPTY}", ""},
        {"$1abc", "$1abc"},
        {"${QUVIX-PI}", "${QUVIX-PI}"},
        {"${QUVIX_PI_KEY", "${QUVIX_PI_KEY"},
        {"key$", "key$"},
        {"plain", "plain"},
    };
    for (const auto& [text, key] : cases) EXPECT_EQ(clients::pi::resolve_pi_api_key(text), key) << text;
}

// Follows one provider, `acme`, through add, update, refused rename, removal from the file, update
// while absent, switch and delete. Each step depends on the state the step before left in the file
// and the catalogue.
TEST_F(PiClientFlow, PiProviderLifecycleKeepsFileAndCatalogueTogether) {
    test::write_text(pi_models(), kPiFile);
    test::write_text(home.path() / ".pi" / "agent" / "settings.json", R"({"defaultProvider": "local"})");

    // Listing also imports the file's entries: `local` is never added by a command here, yet it is
    // the one row left at the end. Without a `name` in its entry it is named after its key.
    Json listed = expect_ok("get_providers", {{"app", "pi"}});
    ASSERT_TRUE(listed.contains("local")) << listed;
    EXPECT_EQ(listed["local"]["name"], "local");
    EXPECT_EQ(listed["local"]["icon"], "pi");

    // `name` differs from the provider's name on purpose, so the check below can tell a name that
    // was replaced from one that was merely copied.
    const Json settings = {{"baseUrl", "https://acme.example/v1"}, {"apiKey", "$ACME_KEY"}, {"name", "old"}};
    expect_ok("add_provider",
              {{"app", "pi"}, {"provider", {{"id", "acme"}, {"name", "Acme"}, {"settingsConfig", settings}}}});
    Json in_file = pi_file_providers();
    EXPECT_EQ(in_file["acme"]["name"], "Acme"); // a `name` member follows the provider's name
    EXPECT_EQ(in_file["local"]["models"][0]["id"], "llama3");
    EXPECT_NE(test::read_text(pi_models()).find("\"theme\": \"kept as written\""), std::string::npos);
    // The ids follow the order in the file, with the new key after the old one. The default comes
    // from `settings.json`, not from the models file.
    EXPECT_EQ(expect_ok("get_pi_current_state", Json::object()),
              (Json{{"enabledProviderIds", {"local", "acme"}}, {"defaultProviderId", "local"}}));

    Json changed = settings;
    changed["baseUrl"] = "https://acme.example/v2";
    expect_ok("update_provider",
              {{"app", "pi"}, {"provider", {{"id", "acme"}, {"name", "Acme"}, {"settingsConfig", changed}}}});
    EXPECT_EQ(pi_file_providers()["acme"]["baseUrl"], "https://acme.example/v2");
    const std::string before_rename = test::read_text(pi_models());
    // A rename is recognised by `originalId` differing from the provider's id. It is refused
    // before anything is written, as the unchanged text afterwards shows.
    EXPECT_EQ(call("update_provider", {{"app", "pi"},
                                       {"originalId", "acme"},
                                       {"provider", {{"id", "acme2"}, {"name", "A"}, {"settingsConfig", changed}}}}),
              std::make_pair(false, Json("无效输入: Pi provider keys cannot be renamed")));
    EXPECT_EQ(test::read_text(pi_models()), before_rename);

    // The user edits the entry in Pi's file, then takes it out of Pi: the edit is kept.
    std::string edited = before_rename;
    edited.replace(edited.find("https://acme.example/v2"), 23, "https://acme.example/v3");
    test::write_text(pi_models(), edited);
    expect_ok("remove_provider_from_live_config", {{"app", "pi"}, {"id", "acme"}});
    EXPECT_FALSE(pi_file_providers().contains("acme"));
    // The catalogue held v2 until now. Getting v3 back means the removal reads the entry from the
    // file and saves it before taking it out.
    EXPECT_EQ(stored("pi", "acme")->settingsConfig["baseUrl"], "https://acme.example/v3");

    // Out of Pi's file, an update changes only the catalogue.
    const std::string without_acme = test::read_text(pi_models());
    Json v4 = settings;
    v4["baseUrl"] = "https://acme.example/v4";
    expect_ok("update_provider",
              {{"app", "pi"}, {"provider", {{"id", "acme"}, {"name", "Acme"}, {"settingsConfig", v4}}}});
    EXPECT_EQ(test::read_text(pi_models()), without_acme);
    EXPECT_EQ(stored("pi", "acme")->settingsConfig["baseUrl"], "https://acme.example/v4");

    // Switching puts the stored entry back into the file, so it carries v4, the version that so
    // far existed only in the catalogue.
    expect_ok("switch_provider", {{"app", "pi"}, {"id", "acme"}});
    EXPECT_EQ(pi_file_providers()["acme"]["baseUrl"], "https://acme.example/v4");

    expect_ok("delete_provider", {{"app", "pi"}, {"id", "acme"}});
    const std::string after = test::read_text(pi_models());
    // A key that is not stored: nothing to delete, the file stays as it is.
    expect_ok("delete_provider", {{"app", "pi"}, {"id", "acme"}});
    EXPECT_EQ(test::read_text(pi_models()), after);
    // The content must equal the original as JSON, but the bytes are compared only up to the end
    // of the `local` entry. The layout after that point may differ from the original once an entry
    // has been added and removed.
    EXPECT_EQ(Json::parse(after), Json::parse(kPiFile));
    EXPECT_TRUE(after.starts_with(kPiFile.substr(0, kPiFile.find("}]}") + 3))) << after;
    EXPECT_EQ(stored_ids("pi"), std::vector<std::string>{"local"});
}

// The import counts only entries that are new or changed; an entry rewritten with its
// members in another order is the same entry.
// Pi's current state is advice: the providers of its models file in their order, and its
// default provider when its settings can be read; only a broken models file fails it.
TEST_F(PiClientFlow, TheCurrentStateListsTheFilesProvidersAndItsDefaultWhenReadable) {
    const fs::path settings_file = pi_models().parent_path() / "settings.json";
    // Evaluated anew at each use, so it reports on whatever files exist at that moment.
    const auto state = [&] { return call("get_pi_current_state", Json::object()); };
    // With neither file present the command succeeds with an empty list and a null default.
    EXPECT_EQ(state(),
              std::make_pair(true, Json{{"enabledProviderIds", Json::array()}, {"defaultProviderId", nullptr}}));
    struct Case {
        const char* models;
        // Null means that no settings file is written for the case, which is different from a file
        // that holds `{}`.
        const char* settings;
        Json ids;
        Json default_id;
        // Whether the settings file is broken enough to be worth a warning. A missing file or a
        // missing key gives a null default silently.
        bool warned;
    };
    // `b` stands before `a` so that a sorted list would fail. `Json{"b"}` is an array with one
    // element here, not a text, because braces pick the initializer-list constructor. The last two
    // cases separate settings that do not parse from settings that parse but are not an object:
    // both lose only the default.
    const Case cases[] = {
        {R"({"providers":{"b":{},"a":{}}})", R"({"defaultProvider":"a"})", Json{"b", "a"}, "a", false},
        {R"({"providers":{}})", "{}", Json::array(), nullptr, false},
        {"{}", nullptr, Json::array(), nullptr, false},
        {R"({"providers":{"b":{}}})", "{", Json{"b"}, nullptr, true},
        {R"({"providers":{"b":{}}})", "[1]", Json{"b"}, nullptr, true},
    };
    for (const Case& c : cases) {
        test::write_text(pi_models(), c.models);
        std::error_code ec;
        // Clears the settings of the previous case, since a case with null settings would
        // otherwise read them. The error-code form does not throw on a file system error.
        fs::remove(settings_file, ec);
        if (c.settings) test::write_text(settings_file, c.settings);
        // Created inside the loop, so the count below covers the lines of one case only.
        test::TargetLogCapture log("quvix_lib::services::pi_state");
        EXPECT_EQ(state(),
                  std::make_pair(true, Json{{"enabledProviderIds", c.ids}, {"defaultProviderId", c.default_id}}))
            << c.models << " / " << (c.settings ? c.settings : "(none)");
        std::size_t warnings = 0;
        // Only the fixed beginning is matched, because the rest of the line depends on how the
        // read failed.
        for (const auto& line : log.lines())
            if (line.starts_with("warning Failed to read Pi global default provider for advisory UI: ")) ++warnings;
        EXPECT_EQ(warnings, c.warned ? 1u : 0u) << (c.settings ? c.settings : "(none)");
    }
    // The same kind of damage that costs only the default in the settings file fails the whole
    // command in the models file, since there is then no provider list to give.
    test::write_text(pi_models(), R"({"providers":[]})");
    auto [ok, text] = state();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(text.is_string() &&
                text.get<std::string>().find("Pi models 'providers' must be an object") != std::string::npos)
        << text;
}

TEST_F(PiClientFlow, PiImportCountsOnlyNewOrChangedEntries) {
    const auto& state = app.state<app::AppState>();
    // Three ways to name an imported provider: no `name` and a blank one both fall back to the
    // key, while ` Spaced ` is stored untrimmed. Blankness is judged without the spaces, but they
    // are not removed from a usable name.
    test::write_text(pi_models(), R"({"providers": {
        "plain": {"baseUrl": "https://p", "models": [{"id": "m"}]},
        "blank": {"name": "   ", "baseUrl": "https://b"},
        "spaced": {"name": " Spaced ", "baseUrl": "https://s"}}})");
    EXPECT_EQ(*clients::pi::sync_pi_providers_from_live(state), 3u);
    EXPECT_EQ(stored("pi", "plain")->name, "plain");
    EXPECT_EQ(stored("pi", "blank")->name, "blank");
    EXPECT_EQ(stored("pi", "spaced")->name, " Spaced ");
    // The same file a second time counts nothing, so the count can be read as the number of rows
    // that were written.
    EXPECT_EQ(*clients::pi::sync_pi_providers_from_live(state), 0u);

    auto plain = stored("pi", "plain");
    ProviderMeta meta;
    // A value the models file does not hold, put straight into the row, to show further down that
    // an import keeps the rest of the row while it replaces the settings.
    meta.costMultiplier = "2";
    plain->meta = meta;
    ASSERT_TRUE(database::dao::upsert_provider_row(*db, "pi", *plain, database::dao::ReplaceEndpoints::No));
    // `plain` and `blank` have their members swapped and `spaced` is unchanged. A comparison of
    // the raw texts would count two here.
    test::write_text(pi_models(), R"({"providers": {
        "plain": {"models": [{"id": "m"}], "baseUrl": "https://p"},
        "blank": {"baseUrl": "https://b", "name": "   "},
        "spaced": {"name": " Spaced ", "baseUrl": "https://s"}}})");
    EXPECT_EQ(*clients::pi::sync_pi_providers_from_live(state), 0u);

    // Only the model id changes, from `m` to `n`, and the other two entries are gone. The count is
    // 1: a vanished entry is neither counted nor deleted from the catalogue.
    test::write_text(pi_models(), R"({"providers": {"plain": {"baseUrl": "https://p", "models": [{"id": "n"}]}}})");
    EXPECT_EQ(*clients::pi::sync_pi_providers_from_live(state), 1u);
    auto updated = stored("pi", "plain");
    EXPECT_EQ(updated->settingsConfig["models"][0]["id"], "n");
    // The cost multiplier survives because the changed entry replaces the settings of the stored
    // row, not the row itself.
    ASSERT_TRUE(updated->meta);
    EXPECT_EQ(updated->meta->costMultiplier, std::optional<std::string>("2"));
    EXPECT_EQ(stored_ids("pi").size(), 3u); // gone from the file, kept in the catalogue
}

// Refused adds are checked on both sides: the file keeps its bytes and no row appears. The
// accepted ones in between show that the refusal came from the file's content and not from the
// request.
TEST_F(PiClientFlow, PiAddRefusalsLeaveFileAndCatalogueAlone) {
    const Json entry = {{"baseUrl", "https://x"}};
    auto provider = [&](const std::string& id) { return Json{{"id", id}, {"name", id}, {"settingsConfig", entry}}; };
    test::write_text(pi_models(), kPiFile);
    // With `addToLive` false the file would not be written, yet a key it already holds is still
    // refused. Otherwise the catalogue would have a `local` that disagrees with the one in the
    // file.
    EXPECT_EQ(call("add_provider", {{"app", "pi"}, {"addToLive", false}, {"provider", provider("local")}}),
              std::make_pair(false, Json("无效输入: Pi provider key 'local' already exists in models.json")));
    // Written to the file too: a different entry under the key is refused and nothing is saved;
    // the same entry is this provider already, so it is saved and the file is not written.
    EXPECT_EQ(call("add_provider", {{"app", "pi"}, {"provider", provider("local")}}),
              std::make_pair(false, Json("无效输入: Pi provider key 'local' already exists in models.json")));
    EXPECT_FALSE(stored("pi", "local"));
    // Built from the entry as the file holds it, so the settings compare equal and the add counts
    // as adopting what is already there.
    const Json same = {{"id", "local"}, {"name", "local"}, {"settingsConfig", pi_file_providers()["local"]}};
    expect_ok("add_provider", {{"app", "pi"}, {"provider", same}});
    EXPECT_TRUE(stored("pi", "local"));
    EXPECT_EQ(test::read_text(pi_models()), kPiFile);

    // Pi's own limit: a file of 1 MiB still reads, one byte more does not.
    const auto padded = [](std::size_t size) {
        const std::string head = "{\"providers\": {}, \"pad\": \"";
        return head + std::string(size - head.size() - 2, 'x') + "\"}";
    };
    const std::string path = pi_models().string();
    struct Case {
        const char* name;
        std::string content;
        std::string error; // the whole text, or its beginning when it ends in "…"
        // Set when the path should be a directory instead of a file. The content is then unused,
        // and cannot be read back for comparison either.
        bool directory = false;
    } cases[] = {
        {"does not parse", "{\"providers\": {", "配置错误: Pi models file is not valid JSON/JSONC (" + path + "): …"},
        {"blank", " \n", "配置错误: Pi models file is not valid JSON/JSONC (" + path + "): …"},
        {"not UTF-8", "{\"providers\": {\"a\": \"\xff\"}}", "配置错误: Pi models file must be UTF-8 (" + path + "): …"},
        {"providers of the wrong type", "{\"providers\": [1]}",
         "配置错误: Pi models 'providers' must be an object: " + path},
        {"root of the wrong type", "[]", "配置错误: Pi models root must be an object: " + path},
        {"one byte over 1 MiB", padded((1 << 20) + 1), "无效输入: Pi models file exceeds the 1 MiB limit: " + path},
        {"a directory", "", "…", true},
    };
    for (const auto& c : cases) {
        // Removes a file or a directory left by an earlier step, so each case starts with nothing
        // at the path.
        fs::remove_all(pi_models());
        if (c.directory)
            fs::create_directories(pi_models());
        else
            test::write_text(pi_models(), c.content);
        auto [ok, error] = call("add_provider", {{"app", "pi"}, {"provider", provider("fresh")}});
        EXPECT_FALSE(ok) << c.name;
        // An error that is not text is dumped as JSON, so that a wrong type shows up as a failed
        // comparison instead of an exception.
        const std::string text = error.is_string() ? error.get<std::string>() : error.dump();
        if (c.error.ends_with("…")) {
            // The ellipsis takes 3 bytes in UTF-8, so cutting 3 leaves the fixed beginning. For
            // the directory case nothing remains, and any error text passes: only the failure
            // itself is checked.
            EXPECT_TRUE(text.starts_with(c.error.substr(0, c.error.size() - 3))) << c.name << ": " << text;
        } else {
            EXPECT_EQ(text, c.error) << c.name;
        }
        if (!c.directory) {
            EXPECT_EQ(test::read_text(pi_models()), c.content) << c.name;
        }
        // Holds for every case: the models file is checked before the row is saved, so a file that
        // cannot be used leaves no provider behind.
        EXPECT_FALSE(stored("pi", "fresh")) << c.name;
    }

    // Pi's files are read up to 1 MiB: exactly that much is taken, one byte more is refused
    // with the file's name and the limit, and the file stays as it was.
    const std::string full = kPiFile + std::string(1024 * 1024 - kPiFile.size(), ' ');
    fs::remove_all(pi_models());
    test::write_text(pi_models(), full);
    expect_ok("add_provider", {{"app", "pi"}, {"provider", provider("fits")}});
    // Writes the full text again, since the successful add changed the file. The extra space makes
    // it 1048577 bytes.
    test::write_text(pi_models(), full + " ");
    EXPECT_EQ(call("add_provider", {{"app", "pi"}, {"provider", provider("fresh")}}),
              std::make_pair(false, Json("无效输入: Pi models file exceeds the 1 MiB limit: " + pi_models().string())));
    EXPECT_EQ(test::read_text(pi_models()), full + " ");
    EXPECT_FALSE(stored("pi", "fresh"));
    fs::remove_all(pi_models());
    test::write_text(pi_models(), padded(1 << 20));
    // The same `fresh` provider that was refused in each case above goes through once the file is
    // usable and exactly at the limit.
    expect_ok("add_provider", {{"app", "pi"}, {"provider", provider("fresh")}});
    EXPECT_TRUE(stored("pi", "fresh"));
}

// A guarded write names why it refused: the key gone from the file, or an entry someone else
// changed; the file is left as it was either way.
TEST_F(PiClientFlow, PiGuardedWriteTellsAVanishedKeyFromAChangedEntry) {
    test::write_text(pi_models(), kPiFile);
    const Json local = pi_file_providers()["local"];
    struct Case {
        const char* key;
        // The entry the caller believes is in the file. The write goes through only if it equals
        // what is really there.
        Json expected;
        std::string error;
    } cases[] = {
        {"gone", Json{{"baseUrl", "https://x"}}, "并发冲突: Pi provider 'gone' is no longer present in models.json"},
        {"local", Json{{"baseUrl", "https://other"}}, "并发冲突: Pi provider 'local' changed outside Tandro"},
    };
    for (const auto& c : cases) {
        // The expected entry is compared before anything is written. `gone` fails on the lookup
        // and `local` on the comparison, which gives the two different errors.
        auto written = clients::pi::write_pi_models_provider(c.key, c.expected, Json{{"baseUrl", "https://new"}});
        ASSERT_FALSE(written) << c.key;
        EXPECT_EQ(written.error().display(), c.error);
        EXPECT_EQ(test::read_text(pi_models()), kPiFile) << c.key;
    }
    // With the right expectation the write replaces the whole entry instead of merging into it:
    // `api`, `apiKey` and `models` are gone afterwards.
    EXPECT_TRUE(clients::pi::write_pi_models_provider("local", local, Json{{"baseUrl", "https://new"}}));
    EXPECT_EQ(pi_file_providers()["local"], (Json{{"baseUrl", "https://new"}}));

    // A key of nothing but spaces counts as empty. Spaces around other text are allowed and are
    // kept as part of the key.
    auto blank = clients::pi::validate_pi_provider_settings("   ", Json::object());
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().display(), "无效输入: Pi provider key cannot be empty");
}

// A removal with the entry the caller last saw: an absent key is already what was asked for
// (none, nothing written), a changed entry is refused, an equal one is removed and given back.
TEST_F(PiClientFlow, PiRemovalComparesOnlyAnEntryThatIsStillThere) {
    const Json local = Json::parse(kPiFile)["providers"]["local"];
    Json reordered = Json::object();
    // Walks the members backwards to build an entry with the same content in the opposite order,
    // the input for the case that must still compare equal.
    for (auto it = local.rbegin(); it != local.rend(); ++it) reordered[it.key()] = *it;
    struct Case {
        const char* name;
        const char* key;
        // Without a value the entry is removed whatever it holds. With one, it must match the
        // entry in the file.
        std::optional<Json> expected;
        std::string error; // empty: the call succeeds
        // What the call gives back on success. Empty together with an empty error means that the
        // call succeeded and found nothing to remove.
        std::optional<Json> removed;
    } cases[] = {
        {"absent, nothing expected", "gone", std::nullopt, "", std::nullopt},
        {"absent, an entry expected", "gone", Json{{"baseUrl", "https://x"}}, "", std::nullopt},
        {"changed", "local", Json{{"baseUrl", "https://other"}}, "并发冲突: Pi provider 'local' changed outside Tandro",
         std::nullopt},
        {"equal", "local", local, "", local},
        {"equal, members in another order", "local", reordered, "", local},
        {"present, nothing expected", "local", std::nullopt, "", local},
    };
    for (const auto& c : cases) {
        // The file is written afresh for each case, since a case that removes `local` would make
        // the later ones find it absent.
        test::write_text(pi_models(), kPiFile);
        auto removed = clients::pi::remove_pi_models_entry(c.key, c.expected);
        if (!c.error.empty()) {
            ASSERT_FALSE(removed) << c.name;
            EXPECT_EQ(removed.error().display(), c.error) << c.name;
        } else {
            ASSERT_TRUE(removed) << c.name << ": " << removed.error().display();
            EXPECT_EQ(*removed, c.removed) << c.name;
        }
        // Whenever nothing was removed, whether by a refusal or for lack of the key, the file must
        // be identical to the byte and not merely equal in content.
        if (c.removed) {
            EXPECT_FALSE(pi_file_providers().contains(c.key)) << c.name;
        } else {
            EXPECT_EQ(test::read_text(pi_models()), kPiFile) << c.name;
        }
    }
}

// Keys are stored as given, a removal leaves the other providers in their order, and an undo
// never takes a key back from an entry someone else put there.
TEST_F(PiClientFlow, PiKeysOrderAndRestore) {
    test::write_text(pi_models(), R"({"providers": {"a": {"n": 1}, "b": {"n": 2}, "c": {"n": 3}}})");
    // ` a ` with its spaces is another key than `a`, which is still in the file, so this is an
    // addition and not a duplicate.
    auto added = clients::pi::add_pi_models_entry(" a ", Json{{"n", 4}});
    ASSERT_TRUE(added && *added) << (added ? "" : added.error().display());
    auto removed = clients::pi::remove_pi_models_entry("a", std::nullopt);
    // The second test is needed because a removal can succeed without having found anything, which
    // gives an empty optional and not an error.
    ASSERT_TRUE(removed && *removed) << (removed ? "" : removed.error().display());
    std::vector<std::string> keys;
    const Json providers = pi_file_providers();
    for (auto it = providers.begin(); it != providers.end(); ++it) keys.push_back(it.key());
    // The new key comes last. In a sorted object ` a ` would come first, because a space sorts
    // before letters, so this also shows that the file's order is kept.
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "c", " a "}));

    const auto before = test::read_text(pi_models());
    // The file holds 2 under `b`, so restoring 9 would overwrite a value this undo did not put
    // there.
    auto refused = clients::pi::restore_pi_models_entry("b", Json{{"n", 9}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "并发冲突: cannot restore Pi provider 'b' because another value now owns the key");
    EXPECT_EQ(test::read_text(pi_models()), before);
    // Restoring the value that is already there succeeds without writing, so an undo may be
    // repeated.
    EXPECT_TRUE(clients::pi::restore_pi_models_entry("b", Json{{"n", 2}}));
    EXPECT_EQ(test::read_text(pi_models()), before);

    // The request URL: the entry's own, else the first model's that is a non-empty text.
    const Json models = Json::parse(R"([{}, {"baseUrl": ""}, {"baseUrl": "https://third"}, {"baseUrl": "https://4"}])");
    auto third = clients::pi::pi_reachability_target(Json{{"models", models}}, Json::object());
    ASSERT_TRUE(third) << third.error().display();
    EXPECT_EQ(*third, "https://third");
    // A number is not accepted as a URL, and with no models to fall back on the result is an
    // error, not an empty text.
    auto none = clients::pi::pi_reachability_target(Json{{"baseUrl", 7}}, Json::object());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "无效输入: Pi provider has no request URL");
}

TEST_F(PiClientFlow, PiSettingsAreReadUpToTheSameLimit) {
    const fs::path settings = pi_models().parent_path() / "settings.json";
    // No file: no settings, and no error.
    ASSERT_FALSE(fs::exists(settings));
    auto none = clients::pi::read_pi_settings();
    ASSERT_TRUE(none) << none.error().display();
    EXPECT_FALSE(none->defaultProvider || none->defaultModel || none->sessionDir);
    const auto padded = [](std::size_t size) {
        // The padding follows the setting, so the check on `defaultProvider` shows that a file of
        // the full 1048576 bytes is parsed and not just let through.
        const std::string head = "{\"defaultProvider\": \"local\", \"pad\": \"";
        return head + std::string(size - head.size() - 2, 'x') + "\"}";
    };
    test::write_text(settings, padded(1 << 20));
    auto read = clients::pi::read_pi_settings();
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(read->defaultProvider, "local");

    test::write_text(settings, padded((1 << 20) + 1));
    read = clients::pi::read_pi_settings();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), "无效输入: Pi settings file exceeds the 1 MiB limit: " + settings.string());
    // A file that exists but is empty or blank is an error, unlike a missing file, which counts as
    // having no settings.
    for (const char* unreadable : {"{\"defaultProvider\": ", "", "  \n"}) {
        test::write_text(settings, unreadable);
        read = clients::pi::read_pi_settings();
        ASSERT_FALSE(read) << unreadable;
        EXPECT_TRUE(read.error().display().starts_with("配置错误: Pi settings file is not valid JSON/JSONC (" +
                                                       settings.string() + "): "))
            << read.error().display();
    }

    // A setting of another type than text names the key; null is no value.
    test::write_text(settings, "{\"defaultProvider\": null, \"defaultModel\": 5}");
    read = clients::pi::read_pi_settings();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), "配置错误: Pi settings 'defaultModel' must be a string: " + settings.string());
    test::write_text(settings, "{\"defaultModel\": null, \"sessionDir\": \"/s\"}");
    read = clients::pi::read_pi_settings();
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(read->defaultModel, std::nullopt);
    EXPECT_EQ(read->sessionDir, "/s");
    // The first failing key ends the read.
    test::write_text(settings, "{\"sessionDir\": 1, \"defaultProvider\": []}");
    read = clients::pi::read_pi_settings();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), "配置错误: Pi settings 'defaultProvider' must be a string: " + settings.string());
    // The byte E9 starts a sequence of three bytes in UTF-8, but a quote follows it, so the text
    // is invalid. The error is about the encoding and not about the JSON.
    test::write_text(settings, "{\"defaultModel\": \"caf\xE9\"}");
    read = clients::pi::read_pi_settings();
    ASSERT_FALSE(read);
    EXPECT_TRUE(
        read.error().display().starts_with("配置错误: Pi settings file must be UTF-8 (" + settings.string() + "): "))
        << read.error().display();

    // Pi reads its settings as JSON5; only an object holds settings.
    test::write_text(settings, "{\n  // mine\n  \"defaultModel\": \"m1\",\n}\n");
    read = clients::pi::read_pi_settings();
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(read->defaultModel, "m1");
    test::write_text(settings, "[]");
    read = clients::pi::read_pi_settings();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), "配置错误: Pi settings root must be an object: " + settings.string());
}

TEST_F(PiClientFlow, UsageScriptUpdate) {
    test::write_text(pi_models(), kPiFile);
    // Listing imports `local` from the file, which gives it the row that the usage script is later
    // saved to. The command under test looks for a stored provider.
    expect_ok("get_providers", {{"app", "pi"}});
    // A valid script by default; members of `extra` are added or replace those of the same name,
    // so each call shows only what it is about.
    auto script = [](Json extra) {
        Json s = {{"enabled", true}, {"language", "javascript"}, {"code", "return 1"}};
        s.update(extra);
        return s;
    };
    // The refusals differ in what stops them: an app the command does not serve, although the id
    // exists for Pi, and an id without a row in each of the two supported apps.
    struct Case {
        Json args;
        std::string error;
    } refusals[] = {
        {{{"app", "claude"}, {"id", "local"}, {"usageScript", script(Json::object())}},
         "无效输入: Usage metadata updates only support Pi and Omp"},
        {{{"app", "pi"}, {"id", "nope"}, {"usageScript", script(Json::object())}},
         "无效输入: pi provider 'nope' not found"},
        {{{"app", "omp"}, {"id", "nope"}, {"usageScript", script(Json::object())}},
         "无效输入: omp provider 'nope' not found"},
    };
    for (const auto& c : refusals)
        EXPECT_EQ(call("update_pi_provider_usage_script", c.args), std::make_pair(false, Json(c.error)));
    // Both the interval and the id are wrong here, so the message shows which check comes first.
    // 1441 is one minute over the day of 24 * 60 = 1440 minutes.
    auto [ok, error] = call("update_pi_provider_usage_script",
                            {{"app", "pi"}, {"id", "nope"}, {"usageScript", script({{"autoQueryInterval", 1441}})}});
    EXPECT_FALSE(ok);
    EXPECT_NE(error.get<std::string>().find("1440 分钟（24小时），当前值: 1441"), std::string::npos)
        << error; // checked before the lookup

    const std::string file_before = test::read_text(pi_models());
    // 1440 is the largest interval accepted. The script's key is the same `ollama` that the
    // provider's own entry holds, which is the condition for leaving it out below.
    EXPECT_EQ(expect_ok("update_pi_provider_usage_script",
                        {{"app", "pi"},
                         {"id", "local"},
                         {"usageScript", script({{"autoQueryInterval", 1440}, {"apiKey", "ollama"}})}}),
              Json(true));
    auto saved = stored("pi", "local");
    ASSERT_TRUE(saved && saved->meta && saved->meta->usage_script);
    EXPECT_EQ(saved->meta->usage_script->autoQueryInterval, 1440u);
    EXPECT_EQ(saved->meta->usage_script->apiKey, std::nullopt); // the provider's own key is not repeated
    // The usage script lives only in the catalogue, so saving it must not touch Pi's file.
    EXPECT_EQ(test::read_text(pi_models()), file_before);

    // The script is a required argument: null or none is refused and the stored one stays.
    for (const Json& args :
         {Json{{"app", "pi"}, {"id", "local"}, {"usageScript", nullptr}}, Json{{"app", "pi"}, {"id", "local"}}}) {
        EXPECT_FALSE(call("update_pi_provider_usage_script", args).first) << args;
        auto kept = stored("pi", "local");
        ASSERT_TRUE(kept && kept->meta && kept->meta->usage_script) << args;
        // The stored script keeps its interval, so a refused call does not clear it either.
        EXPECT_EQ(kept->meta->usage_script->autoQueryInterval, 1440u);
    }
}

// The part of the file before the place where a new provider is inserted. The comments, one of
// them behind a value, would be lost if the file were parsed and written out again.
const std::string kOmpHead = "# Oh My Pi models, edited by hand\n"
                             "providers:\n"
                             "  ollama:\n"
                             "    baseUrl: http://127.0.0.1:11434/v1   # local box\n"
                             "    auth: none\n"
                             "    api: openai-completions\n"
                             "    models:\n"
                             "      - id: llama3\n";
// The part after that place: an indented comment, a blank line and a foreign key with a quoted
// value. The tests join both halves, so an inserted entry has to land exactly between them.
const std::string kOmpTail = "  # keep this note after the providers\n"
                             "\n"
                             "extra:\n"
                             "  untouched: 'yes'\n";

// Takes `acme` through the same life as in the Pi test, but demands more of the file: after each
// removal the text must again be exactly the head and the tail.
TEST_F(PiClientFlow, OmpProviderLifecycleKeepsTheUsersBytes) {
    test::write_text(omp_models(), kOmpHead + kOmpTail);
    // The role names a model as `provider/model`, and the part before the slash becomes the
    // default provider reported below.
    test::write_text(omp_models().parent_path() / "config.yml", "modelRoles:\n  default: ollama/llama3\n");

    Json listed = expect_ok("get_providers", {{"app", "omp"}});
    ASSERT_TRUE(listed.contains("ollama")) << listed;
    EXPECT_EQ(listed["ollama"]["icon"], "omp");

    const Json entry = {{"baseUrl", "https://acme.example/v1"}, {"apiKey", "ACME_KEY"}, {"api", "anthropic-messages"}};
    Json provider = {
        {"id", "acme"},
        {"name", "Acme"},
        {"settingsConfig", entry},
        {"meta",
         {{"apiFormat", "anthropic"}, {"usage_script", {{"enabled", false}, {"language", "js"}, {"code", ""}}}}}};
    expect_ok("add_provider", {{"app", "omp"}, {"provider", provider}});
    std::string text = test::read_text(omp_models());
    // Beginning and end both match, so the new entry stands between them and nothing of the user's
    // text was reformatted.
    EXPECT_TRUE(text.starts_with(kOmpHead)) << text;
    EXPECT_TRUE(text.ends_with(kOmpTail)) << text;
    EXPECT_EQ(omp_file_providers()["acme"], entry);
    auto saved = stored("omp", "acme");
    ASSERT_TRUE(saved && saved->meta);
    EXPECT_EQ(saved->meta->apiFormat, std::nullopt); // only the usage script and partner marks stay
    EXPECT_TRUE(saved->meta->usage_script);
    EXPECT_EQ(expect_ok("get_omp_current_state", Json::object()),
              (Json{{"enabledProviderIds", {"ollama", "acme"}}, {"defaultProviderId", "ollama"}}));
    // The same provider again is refused although its settings are identical to those stored.
    EXPECT_EQ(call("add_provider", {{"app", "omp"}, {"provider", provider}}),
              std::make_pair(false, Json("配置错误: omp.errors.duplicateProvider")));

    Json changed = entry;
    changed["baseUrl"] = "https://acme.example/v2";
    provider["settingsConfig"] = changed;
    expect_ok("update_provider", {{"app", "omp"}, {"provider", provider}});
    text = test::read_text(omp_models());
    EXPECT_TRUE(text.starts_with(kOmpHead) && text.ends_with(kOmpTail)) << text;
    EXPECT_EQ(omp_file_providers()["acme"]["baseUrl"], "https://acme.example/v2");
    // The mismatch between `originalId` and the provider's id is enough for the refusal, even
    // though no `other` exists.
    EXPECT_EQ(call("update_provider", {{"app", "omp"}, {"originalId", "other"}, {"provider", provider}}),
              std::make_pair(false, Json("配置错误: omp.errors.renameProvider")));

    expect_ok("remove_provider_from_live_config", {{"app", "omp"}, {"id", "acme"}});
    // An add, an update and a removal together leave no trace in the file, not even an extra blank
    // line.
    EXPECT_EQ(test::read_text(omp_models()), kOmpHead + kOmpTail);
    EXPECT_EQ(stored("omp", "acme")->settingsConfig["baseUrl"], "https://acme.example/v2");
    // An update the database refuses takes the entry it wrote out of the file again.
    {
        // The block gives the database lock back before the next command runs, since that command
        // needs the database itself.
        auto lock = db->lock();
        ASSERT_TRUE(lock);
        // The trigger makes the database refuse an update of the `acme` row alone. Other
        // statements still work, so the command gets as far as saving before it fails.
        ASSERT_TRUE(lock->conn().exec("CREATE TRIGGER refuse_acme BEFORE UPDATE ON providers WHEN OLD.id = 'acme' "
                                      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    Json refused = provider;
    refused["settingsConfig"]["baseUrl"] = "https://acme.example/v3";
    // `acme` is out of the file at this point. The command writes v3 into it, the row is refused,
    // and the entry has to be taken out again for both sides to agree on v2.
    EXPECT_FALSE(call("update_provider", {{"app", "omp"}, {"provider", refused}}).first);
    EXPECT_EQ(test::read_text(omp_models()), kOmpHead + kOmpTail);
    EXPECT_EQ(stored("omp", "acme")->settingsConfig["baseUrl"], "https://acme.example/v2");
    {
        auto lock = db->lock();
        ASSERT_TRUE(lock);
        ASSERT_TRUE(lock->conn().exec("DROP TRIGGER refuse_acme"));
    }
    // An update writes the entry into the file also when the file no longer holds it.
    expect_ok("update_provider", {{"app", "omp"}, {"provider", provider}});
    // Here Omp differs from Pi, where updating a provider that is out of the file changes only the
    // catalogue.
    EXPECT_EQ(omp_file_providers()["acme"], changed);
    expect_ok("remove_provider_from_live_config", {{"app", "omp"}, {"id", "acme"}});
    EXPECT_EQ(test::read_text(omp_models()), kOmpHead + kOmpTail);

    expect_ok("switch_provider", {{"app", "omp"}, {"id", "acme"}});
    EXPECT_EQ(omp_file_providers()["acme"], changed);
    // Switched to again while the file holds the entry the user has since edited: the stored
    // settings follow the file, its name stays, and the file is not written.
    std::string edited = test::read_text(omp_models());
    const auto at = edited.find("https://acme.example/v2");
    // Checked first, because `replace` with a position that was not found would throw. The two
    // URLs are of equal length, 23 characters.
    ASSERT_NE(at, std::string::npos) << edited;
    edited.replace(at, 23, "https://acme.example/v9");
    test::write_text(omp_models(), edited);
    expect_ok("switch_provider", {{"app", "omp"}, {"id", "acme"}});
    EXPECT_EQ(test::read_text(omp_models()), edited);
    EXPECT_EQ(stored("omp", "acme")->settingsConfig["baseUrl"], "https://acme.example/v9");
    EXPECT_EQ(stored("omp", "acme")->name, "Acme");
    expect_ok("delete_provider", {{"app", "omp"}, {"id", "acme"}});
    EXPECT_EQ(test::read_text(omp_models()), kOmpHead + kOmpTail);
    EXPECT_EQ(stored_ids("omp"), std::vector<std::string>{"ollama"});

    // A key only the file holds, added without writing the file: refused, nothing saved.
    ASSERT_TRUE(database::dao::delete_provider_row(*db, "omp", "ollama"));
    EXPECT_EQ(call("add_provider", {{"app", "omp"},
                                    {"addToLive", false},
                                    {"provider", {{"id", "ollama"}, {"name", "O"}, {"settingsConfig", entry}}}}),
              std::make_pair(false, Json("配置错误: omp.errors.duplicateProvider")));
    EXPECT_TRUE(stored_ids("omp").empty());
}

// The import names a new provider by any text `name` (an empty one too) and never renames a
// stored one; an entry whose members only changed order is not saved again.
TEST_F(PiClientFlow, OmpImportNamesNewEntriesAndCountsOnlyChangedOnes) {
    const auto& state = app.state<app::AppState>();
    // An empty text is a usable name and stays empty, unlike in Pi's import, where a blank name
    // gives way to the key. The number 7 is not a text, so that provider is called `number`.
    test::write_text(omp_models(), "providers:\n  empty:\n    name: ''\n    baseUrl: https://e\n"
                                   "  number:\n    name: 7\n    baseUrl: https://n\n"
                                   "  mine:\n    baseUrl: https://m\n    api: openai-completions\n");
    EXPECT_EQ(*clients::omp::sync_omp_providers_from_live(state), 3u);
    EXPECT_EQ(stored("omp", "empty")->name, "");
    EXPECT_EQ(stored("omp", "number")->name, "number");
    auto mine = stored("omp", "mine");
    // Changes the name in the row only; the file has no name for this entry, so the import could
    // at most fall back to the key `mine`.
    mine->name = "Renamed here";
    ASSERT_TRUE(database::dao::upsert_provider_row(*db, "omp", *mine, database::dao::ReplaceEndpoints::No));

    test::write_text(omp_models(), "providers:\n  empty:\n    baseUrl: https://e\n    name: ''\n"
                                   "  number:\n    name: 7\n    baseUrl: https://n\n"
                                   "  mine:\n    api: openai-completions\n    baseUrl: https://m\n");
    EXPECT_EQ(*clients::omp::sync_omp_providers_from_live(state), 0u);

    // The URL changes and `api` is dropped, which is one changed provider. The two entries missing
    // from the file do not add to the count.
    test::write_text(omp_models(), "providers:\n  mine:\n    baseUrl: https://m2\n");
    EXPECT_EQ(*clients::omp::sync_omp_providers_from_live(state), 1u);
    EXPECT_EQ(stored("omp", "mine")->name, "Renamed here");
    // The whole of the settings is compared: `api` is gone, so the file's entry replaces the
    // stored one and is not merged into it.
    EXPECT_EQ(stored("omp", "mine")->settingsConfig, (Json{{"baseUrl", "https://m2"}}));
}

// Pi's models file refuses what it cannot hold before it takes its lock, and an operation
// that unwinds while it holds the lock leaves every later one refused, readers included.
TEST_F(PiClientFlow, PiModelsRefusalsAndAPoisonedLock) {
    test::write_text(pi_models(), R"({"providers": {"a": {"n": 1}}})");
    const auto before = test::read_text(pi_models());
    struct Case {
        const char* key;
        Json entry;
        const char* error;
    };
    // A blank key and an entry that is not an object are each given to add, update and guarded
    // write, which must refuse them with the same text.
    for (const Case& c : {Case{"   ", Json{{"n", 2}}, "无效输入: Pi provider key cannot be empty"},
                          Case{"a", Json::array(), "无效输入: Pi provider configuration must be an object"}}) {
        SCOPED_TRACE(c.key);
        auto added = clients::pi::add_pi_models_entry(c.key, c.entry);
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().display(), c.error);
        auto updated = clients::pi::update_pi_models_entry(c.key, c.entry);
        ASSERT_FALSE(updated);
        EXPECT_EQ(updated.error().display(), c.error);
        // For `a` the expected entry matches the file, so the refusal can only be about the new
        // entry and not about a conflict.
        auto written = clients::pi::write_pi_models_provider(c.key, Json{{"n", 1}}, c.entry);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().display(), c.error);
    }
    EXPECT_EQ(test::read_text(pi_models()), before);

    // The hook is called with the name of each step, and throwing at `locked` makes the operation
    // unwind while it holds the lock.
    clients::pi::testing::set_pi_models_step_hook([](std::string_view step) {
        if (step == "locked") throw std::runtime_error("disk on fire");
    });
    EXPECT_THROW((void)clients::pi::add_pi_models_entry("b", Json{{"n", 2}}), std::runtime_error);
    // Taken out before the next call, so the refusals below come from the poisoned lock and not
    // from the hook throwing again.
    clients::pi::testing::set_pi_models_step_hook(nullptr);
    auto read = clients::pi::read_pi_live_entries();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(),
              AppError::config("Pi models file lock is poisoned: poisoned lock: another task failed inside").display());
    EXPECT_FALSE(clients::pi::remove_pi_models_entry("a", std::nullopt));
    EXPECT_EQ(test::read_text(pi_models()), before);
    // The lock is reached through free functions and outlives the fixture. Left poisoned, it would
    // also refuse the tests that run later in this process.
    clients::pi::testing::clear_pi_models_lock_poison();
    EXPECT_TRUE(clients::pi::read_pi_live_entries());
}

// A step that fails by throwing breaks the models-file lock: the file and the row may be out
// of step, so later readers and editors are refused instead of building on it.
TEST_F(PiClientFlow, OmpStepThatThrowsPoisonsTheModelsFileLock) {
    test::write_text(omp_models(), kOmpHead + kOmpTail);
    // The exception comes from the callback passed as the last argument. Unlike in the Pi test
    // above, it does not reach the caller: it comes back as an error result with the exception's
    // text, and the lock is poisoned all the same.
    auto thrown = clients::omp::edit_omp_models_file(
        "acme", Json{{"baseUrl", "https://acme.example/v1"}, {"apiKey", "K"}}, clients::omp::OmpEditMode::Add, {},
        [](const std::optional<Json>&) -> Result<void> { throw std::runtime_error("disk on fire"); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().display(), AppError::message("disk on fire").display());
    auto read = clients::omp::read_omp_live_providers();
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().display().find("poisoned lock: another task failed inside"), std::string::npos);
    EXPECT_FALSE(clients::omp::edit_omp_models_file("acme", std::nullopt, clients::omp::OmpEditMode::Replace, {}, {}));
    // Mends the shared lock for the tests that follow, and the read after it shows that the lock
    // was the only obstacle.
    clients::omp::reset_omp_models_lock_for_tests();
    EXPECT_TRUE(clients::omp::read_omp_live_providers());
}

TEST_F(PiClientFlow, OmpOddIdsStayDataAndBadFilesAreRefused) {
    const Json entry = {{"baseUrl", "https://x"}};
    // Quotes, a line break, a path separator and YAML's own signs are data in a key, never syntax.
    for (const std::string id : {"a\"b", "line\nbreak", "dir/name", "&anchor", "*alias", "# not a comment", "x: y"}) {
        test::write_text(omp_models(), kOmpHead + kOmpTail);
        expect_ok("add_provider",
                  {{"app", "omp"}, {"provider", {{"id", id}, {"name", "n"}, {"settingsConfig", entry}}}});
        Json providers = omp_file_providers();
        // The file is read back through the YAML parser, so the key must have been quoted or
        // escaped in such a way that exactly the same text comes out.
        EXPECT_EQ(providers[id], entry) << id;
        EXPECT_TRUE(providers.contains("ollama")) << id;
        expect_ok("delete_provider", {{"app", "omp"}, {"id", id}});
        // Deleting has to find the entry by its odd key again and remove just its own lines.
        EXPECT_EQ(test::read_text(omp_models()), kOmpHead + kOmpTail) << id;
    }

    struct Case {
        const char* name;
        std::string content;
        // Left empty where the exact text is not pinned down, as for the tab, which YAML forbids
        // in indentation, and for the directory.
        std::string error; // empty: only that it fails
        bool directory = false;
    } cases[] = {
        {"does not parse", "providers: [\n", "配置错误: omp.errors.manualEdit"},
        {"not UTF-8", "providers:\n  a:\n    baseUrl: \xff\n", "配置错误: omp.errors.invalidYaml"},
        {"providers is a list", "providers:\n  - a\n", "配置错误: omp.errors.invalidYaml"},
        {"a tab", "providers:\n\ta: 1\n", ""},
        {"a directory", "", "", true},
    };
    for (const auto& c : cases) {
        fs::remove_all(omp_models());
        if (c.directory)
            fs::create_directories(omp_models());
        else
            test::write_text(omp_models(), c.content);
        auto [ok, error] =
            call("add_provider",
                 {{"app", "omp"}, {"provider", {{"id", "fresh"}, {"name", "f"}, {"settingsConfig", entry}}}});
        EXPECT_FALSE(ok) << c.name;
        if (!c.error.empty()) {
            EXPECT_EQ(error, Json(c.error)) << c.name;
        }
        if (!c.directory) {
            EXPECT_EQ(test::read_text(omp_models()), c.content) << c.name;
        }
        EXPECT_FALSE(stored("omp", "fresh")) << c.name;
    }
    // The state command fails on a broken models file; a broken config.yml only loses the default.
    fs::remove_all(omp_models());
    test::write_text(omp_models(), "providers:\n  - a\n");
    EXPECT_EQ(call("get_omp_current_state", Json::object()),
              std::make_pair(false, Json("配置错误: omp.errors.invalidYaml")));
    // `b` stands before `a` to show that the list follows the file even when the broken
    // `config.yml` leaves no default.
    test::write_text(omp_models(), "providers:\n  b:\n    auth: none\n  a:\n    auth: none\n");
    test::write_text(omp_models().parent_path() / "config.yml", "modelRoles: [\n");
    EXPECT_EQ(expect_ok("get_omp_current_state", Json::object()),
              (Json{{"enabledProviderIds", {"b", "a"}}, {"defaultProviderId", nullptr}}));
}

TEST_F(PiClientFlow, NewModelsFilesAndLegacyJson) {
    const Json entry = {{"auth", "none"}};
    auto add = [&](const char* id) {
        return call("add_provider",
                    {{"app", "omp"}, {"provider", {{"id", id}, {"name", id}, {"settingsConfig", entry}}}});
    };
    // The mere presence of `models.json` blocks the add, even with no providers in it, and no
    // `models.yml` is created beside it.
    test::write_text(omp_models().parent_path() / "models.json", "{}");
    EXPECT_EQ(add("a"), std::make_pair(false, Json("配置错误: omp.errors.legacyModelsJson")));
    EXPECT_FALSE(fs::exists(omp_models()));
    EXPECT_FALSE(stored("omp", "a"));
    fs::remove(omp_models().parent_path() / "models.json");
    // The same add succeeds once the old file is gone. This time `models.yml` does not exist yet
    // and has to be created.
    EXPECT_TRUE(add("a").first);
    EXPECT_EQ(test::read_text(omp_models()), "providers:\n  a:\n    auth: none\n");

    // Models files hold API keys: one created here is readable by its owner alone.
    expect_ok("add_provider",
              {{"app", "pi"}, {"provider", {{"id", "p"}, {"name", "p"}, {"settingsConfig", {{"apiKey", "sk-1"}}}}}});
#ifndef _WIN32
    // The mask selects the bits for group and others. Under a usual umask of 022 an ordinary new
    // file would be 0644, which leaves 044 under this mask and fails. Windows has no such separate
    // bits, so the check is left out there.
    const auto others = fs::perms::group_all | fs::perms::others_all;
    for (const auto& file : {omp_models(), pi_models()})
        EXPECT_EQ(fs::status(file).permissions() & others, fs::perms::none) << file;
#endif
}

// The default model role names its provider before the first "/"; a role that cannot be read
// costs only the default, with one warning.
TEST_F(PiClientFlow, OmpStateReadsTheDefaultRoleProvider) {
    // Neither file: no providers and no default, not an error.
    EXPECT_EQ(expect_ok("get_omp_current_state", Json::object()),
              (Json{{"enabledProviderIds", Json::array()}, {"defaultProviderId", nullptr}}));
    test::write_text(omp_models(), "providers:\n  a:\n    auth: none\n");
    const fs::path config = omp_models().parent_path() / "config.yml";
    // `a/claude-sonnet-4-5/fast` is cut at the first slash and gives `a`; a role without a slash
    // is taken whole. `local` is not among the providers, so the default is reported without being
    // checked against the list. An empty text, a number and a missing role give null.
    const struct {
        const char* yaml;
        Json expected;
    } cases[] = {
        {"modelRoles:\n  default: a/claude-sonnet-4-5/fast\n", "a"},
        {"modelRoles:\n  default: local\n", "local"},
        {"modelRoles:\n  default: \"\"\n", nullptr},
        {"modelRoles:\n  default: 7\n", nullptr},
        {"other: 1\n", nullptr},
    };
    for (const auto& c : cases) {
        test::write_text(config, c.yaml);
        EXPECT_EQ(expect_ok("get_omp_current_state", Json::object()),
                  (Json{{"enabledProviderIds", {"a"}}, {"defaultProviderId", c.expected}}))
            << c.yaml;
    }
    // Only config.yaml: it is read in its place.
    fs::remove(config);
    test::write_text(omp_models().parent_path() / "config.yaml", "modelRoles:\n  default: b/m\n");
    EXPECT_EQ(expect_ok("get_omp_current_state", Json::object())["defaultProviderId"], "b");

    // The capture starts here, after the successful reads, and covers just the one command call
    // below.
    test::TargetLogCapture log("quvix_lib::commands::omp");
    // `config.yaml` still exists and names `b`, yet the default is null: a broken `config.yml` is
    // not made up for by the other file.
    test::write_text(config, "modelRoles: [\n");
    EXPECT_EQ(expect_ok("get_omp_current_state", Json::object())["defaultProviderId"], nullptr);
    std::size_t warnings = 0;
    for (const auto& line : log.lines())
        if (line.starts_with("warning Failed to read Oh My Pi default model: ")) ++warnings;
    EXPECT_EQ(warnings, 1u);
}

} // namespace
} // namespace quvix
