// Upkeep of the maker-service Codex providers in a throwaway home: stored texts, Codex's
// live files and the catalogue file after each step.

#include "clients/codex/quvix_codex.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "clients/codex/catalog.h"
#include "clients/codex/codex_config.h"
#include "database/dao/custom_icons.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "records/provider_rules/universal_provider.h"
#include "services/provider/switch.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace dao = database::dao;
namespace sp = services::provider;

// normalize_quvix_codex_config edits the text in place: comments, spacing and unrelated keys have
// to come out unchanged, so whole texts are compared.
TEST(QuvixCodexNormalize, RewritesOnlyTheServiceKeys) {
    struct Case {
        const char* name;
        const char* input;
        const char* expected;
    };
    // In the first case both bearer tokens, auth, disable_response_storage and the effort "high"
    // go, and requires_openai_auth = true is added to the custom provider. The [desktop] table
    // goes because the full six-level list was all it held. The other cases mark the limits:
    // effort "medium" and a shorter list stay, and a text without a custom provider is left alone.
    const Case cases[] = {
        {"everything",
         "# mine\nexperimental_bearer_token = \"sk-1\"\nmodel = \"gpt-5\"  # kept\ndisable_response_storage = true\n"
         "model_reasoning_effort = \"high\"\n\n[desktop]\nenabled-reasoning-efforts = [\"low\", \"medium\", \"high\", "
         "\"xhigh\", \"ultra\", \"max\"]\n\n[model_providers.custom]\nname = \"quvix\"\nauth = { command = \"x\" }\n"
         "experimental_bearer_token = \"sk-2\"\nbase_url = \"https://q/v1\"\n",
         "# mine\nmodel = \"gpt-5\"  # kept\n\n[model_providers.custom]\nname = \"quvix\"\nbase_url = "
         "\"https://q/v1\"\n"
         "requires_openai_auth = true\n"},
        {"other effort stays, false auth flag becomes true",
         "model_reasoning_effort = \"medium\"\n[model_providers.custom]\nrequires_openai_auth = false\n",
         "model_reasoning_effort = \"medium\"\n[model_providers.custom]\nrequires_openai_auth = true\n"},
        {"inline custom table", "model_providers = { custom = { auth = \"a\", name = \"c\" } }\n",
         "model_providers = { custom = { name = \"c\", requires_openai_auth = true } }\n"},
        {"no providers table gains nothing", "model = \"m\"\n[model_providers.other]\nauth = 1\n",
         "model = \"m\"\n[model_providers.other]\nauth = 1\n"},
        {"a user's own effort list stays", "[desktop]\nenabled-reasoning-efforts = [\"low\"]\n",
         "[desktop]\nenabled-reasoning-efforts = [\"low\"]\n"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        auto out = clients::codex::normalize_quvix_codex_config(c.input);
        ASSERT_TRUE(out) << c.name << ": " << out.error().display();
        EXPECT_EQ(*out, c.expected) << c.name;
    }
    // A key without a value does not parse, so the call returns an error that names the file and
    // not a half-edited text.
    auto bad = clients::codex::normalize_quvix_codex_config("model = \n");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().display().starts_with("Quvix Codex config.toml 解析失败: ")) << bad.error().display();
}

// A group provider's stored config text as the service used to write it.
std::string quvix_old_codex_text(const std::string& model = "gpt-5") {
    // Holds keys that the normaliser removes, the effort, the storage flag and the bearer token,
    // and lacks requires_openai_auth. Its normalised form therefore differs from it, and the tests
    // below can tell a migrated row from an untouched one by comparing texts.
    return "model = \"" + model +
           "\"\nmodel_provider = \"custom\"\nmodel_reasoning_effort = \"high\"\ndisable_response_storage = true\n"
           "[model_providers.custom]\nname = \"quvix\"\nbase_url = \"https://q.example/v1\"\nwire_api = \"responses\"\n"
           "experimental_bearer_token = \"sk-group\"\n";
}

// Gives each test its own home, settings and database. The helpers write rows straight into the
// database, so nothing reaches Codex's live files until switch_to runs the real provider switch or
// the code under test writes them.
class QuvixCodexUpkeep : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set-up puts the switch behind the clients' seam at start; the migrations here use it.
        services::provider::install_provider_switch_seam();
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        m_state.db = *opened;
    }

    // An upsert, so adding the same id again puts the row back to the given text. group_marker
    // sets the provider type that marks a group provider, and a null catalog leaves modelCatalog
    // out of the settings altogether.
    Provider add(const std::string& id, const std::string& config, bool group_marker, Json catalog = Json(nullptr)) {
        Provider p;
        p.id = id;
        p.name = id;
        p.settingsConfig = Json{{"auth", {{"OPENAI_API_KEY", "sk-" + id}}}, {"config", config}};
        if (!catalog.is_null()) p.settingsConfig["modelCatalog"] = Json{{"models", catalog}};
        if (group_marker) {
            p.meta.emplace();
            p.meta->providerType = "quvix_group";
        }
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(dao::upsert_provider_row(*m_state.db, "codex", p, dao::ReplaceEndpoints::No));
        return p;
    }
    std::string stored_config(const std::string& id) {
        auto p = dao::query_provider_by_id(*m_state.db, id, "codex");
        // p tells whether the query worked and *p whether the row exists. Both are checked again
        // before the row is read, so a missing row fails the test and gives an empty text without
        // dereferencing nothing.
        EXPECT_TRUE(p && *p) << id;
        return p && *p ? (**p).settingsConfig["config"].get<std::string>() : std::string();
    }
    // Runs the real switch, which writes config.toml and, for a provider with models, the
    // catalogue file. A failed ASSERT here leaves only this helper; the test goes on with its next
    // line.
    void switch_to(const std::string& id) {
        auto r = sp::switch_provider_for_app(m_state, AppType::Codex, id);
        ASSERT_TRUE(r) << r.error().display();
    }
    // Stores the universal provider behind the managed copy "universal-codex-quvix-tollgate".
    // codex_enabled decides whether the migration may touch that copy.
    void tollgate(bool codex_enabled) {
        UniversalProvider u;
        u.id = "quvix-tollgate";
        u.name = "Quvix AI";
        u.providerType = "quvix_tollgate";
        u.apps.codex = codex_enabled;
        ASSERT_TRUE(
            dao::upsert_universal_provider_entry(*m_state.db, core::codec::universal_provider_codec().write(u)));
    }
    // The star takes the result of the read; the optional inside it is empty when the flag was
    // never stored.
    std::optional<std::string> flag() {
        return *dao::read_setting(*m_state.db, clients::codex::kQuvixCodexMigrationKey);
    }
    std::filesystem::path live_config() const { return m_home.path() / ".codex" / "config.toml"; }
    std::filesystem::path catalog_file() const { return m_home.path() / ".codex" / "quvix-model-catalog.json"; }

    // Declared before m_state, so it is destroyed after it: the state lets go of its database
    // before the home that holds the file goes away.
    test::TempHome m_home;
    app::AppState m_state;
};

TEST_F(QuvixCodexUpkeep, MigratesGroupProvidersOnceAndRewritesTheCurrentOne) {
    // The four rows cover the ways a provider is or is not chosen: by the group id prefix alone,
    // by the marker alone, by neither, and the managed copy, whose marker does not count while its
    // universal provider is absent.
    add("universal-codex-quvix-group-a", quvix_old_codex_text(), false);
    add("marked", quvix_old_codex_text("gpt-5-mini"), true);
    add("plain", quvix_old_codex_text(), false);
    add("universal-codex-quvix-tollgate", quvix_old_codex_text(), true);
    switch_to("marked");
    // Makes sure the old key really reached the live file; otherwise its absence after the
    // migration would prove nothing.
    ASSERT_NE(test::read_text(live_config()).find("model_reasoning_effort = \"high\""), std::string::npos);

    auto migrated = clients::codex::migrate_quvix_codex_upstream_defaults(m_state);
    ASSERT_TRUE(migrated) << migrated.error().display();
    // True means that at least one stored row was changed.
    EXPECT_TRUE(*migrated);
    // Written out in full so that this check does not lean on the normaliser; the group-a row
    // below is compared with the normaliser's own result.
    const std::string expected_marked =
        "model = \"gpt-5-mini\"\nmodel_provider = \"custom\"\n[model_providers.custom]\n"
        "name = \"quvix\"\nbase_url = \"https://q.example/v1\"\nwire_api = \"responses\"\n"
        "requires_openai_auth = true\n";
    EXPECT_EQ(stored_config("marked"), expected_marked);
    EXPECT_EQ(stored_config("universal-codex-quvix-group-a"),
              *clients::codex::normalize_quvix_codex_config(quvix_old_codex_text()));
    // Neither a plain provider nor the managed key's copy without its universal provider.
    EXPECT_EQ(stored_config("plain"), quvix_old_codex_text());
    EXPECT_EQ(stored_config("universal-codex-quvix-tollgate"), quvix_old_codex_text());
    EXPECT_EQ(flag(), "true");
    // Codex was switched to the current provider again: the live file follows the new text.
    const std::string live = test::read_text(live_config());
    EXPECT_EQ(live.find("model_reasoning_effort"), std::string::npos) << live;
    EXPECT_EQ(settings::get_current_provider_id(AppType::Codex), "marked");

    // Once per database.
    add("universal-codex-quvix-group-b", quvix_old_codex_text(), false);
    // The flag now reads "true", so the run ends at once: it returns false and leaves the newly
    // added old text as it is.
    EXPECT_EQ(clients::codex::migrate_quvix_codex_upstream_defaults(m_state), false);
    EXPECT_EQ(stored_config("universal-codex-quvix-group-b"), quvix_old_codex_text());
}

TEST_F(QuvixCodexUpkeep, FlagTextOtherThanTrueLetsItRunAndTheManagedCopyFollowsItsUniversalProvider) {
    struct Case {
        const char* flag;
        bool codex_enabled;
        bool copy_migrated;
    };
    // Neither "TRUE" nor "1" is the exact text "true", so both rounds run the migration. In the
    // first Codex is off in the universal provider and the copy stays; in the second it is on and
    // the copy is migrated.
    for (const Case& c : {Case{"TRUE", false, false}, Case{"1", true, true}}) {
        // Puts the old text back at the start of each round, so a change made in one round cannot
        // be mistaken for one made in the next.
        add("universal-codex-quvix-tollgate", quvix_old_codex_text(), false);
        tollgate(c.codex_enabled);
        ASSERT_TRUE(dao::write_setting(*m_state.db, clients::codex::kQuvixCodexMigrationKey, c.flag));
        EXPECT_EQ(clients::codex::migrate_quvix_codex_upstream_defaults(m_state), c.copy_migrated) << c.flag;
        EXPECT_EQ(stored_config("universal-codex-quvix-tollgate") != quvix_old_codex_text(), c.copy_migrated) << c.flag;
        // The flag is set to "true" after a run that changed no row as well.
        EXPECT_EQ(flag(), "true");
    }
}

TEST_F(QuvixCodexUpkeep, UnchangedCurrentProviderIsStillRewrittenLiveAndBrokenTextStopsTheRun) {
    // Already normalised, so the migration finds nothing to change in the stored row.
    const std::string clean = *clients::codex::normalize_quvix_codex_config(quvix_old_codex_text());
    add("universal-codex-quvix-group-a", clean, false);
    switch_to("universal-codex-quvix-group-a");
    // Replaces the live file after the switch, so the provider's base_url can only come back
    // through the migration's own rewrite.
    test::write_text(live_config(), "# changed by hand\nmodel = \"other\"\n");
    // False speaks only of stored rows; the live file is rewritten all the same, as the next
    // checks show.
    EXPECT_EQ(clients::codex::migrate_quvix_codex_upstream_defaults(m_state), false);
    const std::string rewritten = test::read_text(live_config());
    // The live write works on the text it finds and does not replace it, so the user's comment on
    // top stays.
    EXPECT_TRUE(rewritten.starts_with("# changed by hand\n")) << rewritten;
    EXPECT_NE(rewritten.find("base_url = \"https://q.example/v1\""), std::string::npos) << rewritten;
    EXPECT_EQ(stored_config("universal-codex-quvix-group-a"), clean);
    EXPECT_EQ(flag(), "true");

    // A text that does not parse ends the run; the flag stays unset for the next start.
    ASSERT_TRUE(dao::delete_setting(*m_state.db, clients::codex::kQuvixCodexMigrationKey));
    add("marked", "model = \n", true);
    auto failed = clients::codex::migrate_quvix_codex_upstream_defaults(m_state);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().display().starts_with("Quvix Codex config.toml 解析失败: ")) << failed.error().display();
    EXPECT_EQ(flag(), std::nullopt);
}

TEST_F(QuvixCodexUpkeep, FailedLiveRewriteLeavesTheFlagUnsetForTheNextStart) {
    add("marked", quvix_old_codex_text(), true);
    switch_to("marked");
    // The live write has to parse the text it finds, so a broken file makes that step fail after
    // the row has already been saved.
    test::write_text(live_config(), "model = [broken\n");
    // Tests that the call failed, not that it returned false; the later EXPECT_EQ with false
    // expects a call that worked and changed no row.
    EXPECT_FALSE(clients::codex::migrate_quvix_codex_upstream_defaults(m_state));
    EXPECT_EQ(flag(), std::nullopt);
    // The row saved before the failure stays saved; the live file is as the user left it.
    EXPECT_EQ(stored_config("marked"), *clients::codex::normalize_quvix_codex_config(quvix_old_codex_text()));
    EXPECT_EQ(test::read_text(live_config()), "model = [broken\n");

    test::write_text(live_config(), "");
    // The row was migrated by the failed run, so nothing is left to change in the database. The
    // run still completes the live rewrite and only then is the flag set, which is why a failed
    // run has to leave it unset.
    EXPECT_EQ(clients::codex::migrate_quvix_codex_upstream_defaults(m_state), false);
    EXPECT_EQ(flag(), "true");
    // Rewritten from the migrated row (whose OpenAI-auth flag the live write then settles).
    const std::string rewritten = test::read_text(live_config());
    EXPECT_NE(rewritten.find("base_url = \"https://q.example/v1\""), std::string::npos) << rewritten;
    EXPECT_NE(rewritten.find("requires_openai_auth = "), std::string::npos) << rewritten;
}

TEST_F(QuvixCodexUpkeep, CatalogueFollowsTheCurrentGroupProvider) {
    // Two models, so that the catalogue has a second entry for the changed value further down; the
    // second one declares its own window.
    const Json models =
        Json::array({Json{{"model", "gpt-5"}}, Json{{"model", "qwen-coder"}, {"contextWindow", 64000}}});
    add("marked", *clients::codex::normalize_quvix_codex_config(quvix_old_codex_text()), true, models);
    switch_to("marked");
    ASSERT_TRUE(std::filesystem::exists(catalog_file()));
    const std::string catalog = test::read_text(catalog_file());
    // A catalogue just written by the switch is up to date, so the refresh has nothing to do and
    // returns false.
    EXPECT_EQ(clients::codex::quvix_codex_catalog_is_stale(m_state), false);
    EXPECT_EQ(clients::codex::refresh_quvix_codex_model_catalog(m_state), false);

    // The same members in another order and spacing are the same catalogue.
    auto parsed = parse_json(catalog);
    ASSERT_TRUE(parsed);
    Json reordered = *parsed;
    ASSERT_TRUE(reordered["models"].is_array() && reordered["models"].size() == 2) << catalog;
    for (Json& entry : reordered["models"]) {
        // Copies the members from last to first. This gives another text only because Json keeps
        // the order of insertion, which the check after the loop confirms.
        Json reversed = Json::object();
        for (auto it = entry.rbegin(); it != entry.rend(); ++it) reversed[it.key()] = it.value();
        entry = std::move(reversed);
    }
    // If both texts were equal, the comparison that follows would test nothing.
    ASSERT_NE(to_json_compact(reordered), to_json_compact(*parsed));
    test::write_text(catalog_file(), to_json_compact(reordered));
    EXPECT_EQ(clients::codex::quvix_codex_catalog_is_stale(m_state), false);
    // One value changed deep inside is a different catalogue.
    reordered["models"][1]["context_window"] = 1;
    test::write_text(catalog_file(), to_json_compact(reordered));
    EXPECT_EQ(clients::codex::quvix_codex_catalog_is_stale(m_state), true);

    // A different file is regenerated alone while config.toml names it.
    test::write_text(catalog_file(), "{\"models\": []}");
    const std::string config = test::read_text(live_config());
    EXPECT_EQ(clients::codex::quvix_codex_catalog_is_stale(m_state), true);
    {
        // The capture lives only in this block, so it holds the lines of this one refresh.
        test::TargetLogCapture log(clients::codex::kQuvixCodexLogTarget);
        EXPECT_EQ(clients::codex::refresh_quvix_codex_model_catalog(m_state), true);
        // Exactly one line is expected; it says that the catalogue does not match the local
        // Codex's official model table and is generated again.
        EXPECT_EQ(log.lines(), std::vector<std::string>{
                                   "info [SWITCH] Quvix Codex 模型目录和本机 Codex 的官方模型表不一致，重新生成"});
    }
    // The regenerated file equals the switch's own byte for byte, and config.toml is untouched
    // because it already names the catalogue.
    EXPECT_EQ(test::read_text(catalog_file()), catalog);
    EXPECT_EQ(test::read_text(live_config()), config);

    // Without `model_catalog_json` the switch writes both.
    std::string unnamed;
    // Copies the config line by line without the model_catalog_json line. end points just past the
    // line break, or to the end of the text when the last line has none, so pos always moves on
    // and the loop ends.
    for (std::size_t pos = 0; pos < config.size();) {
        std::size_t end = config.find('\n', pos);
        end = end == std::string::npos ? config.size() : end + 1;
        std::string line = config.substr(pos, end - pos);
        if (!line.starts_with("model_catalog_json")) unnamed += line;
        pos = end;
    }
    // Guards the setup: if no line had been dropped, config.toml would still name the catalogue
    // and the wrong path would be tested.
    ASSERT_NE(unnamed, config);
    test::write_text(live_config(), unnamed);
    std::filesystem::remove(catalog_file());
    EXPECT_EQ(clients::codex::refresh_quvix_codex_model_catalog(m_state), true);
    EXPECT_EQ(test::read_text(catalog_file()), catalog);
    // The key is back, so the refresh went through the whole switch and not just the catalogue
    // file.
    EXPECT_NE(test::read_text(live_config()).find("model_catalog_json"), std::string::npos);

    // A catalogue that cannot be written still leaves the clients' history of what Codex holds.
    const auto history = m_home.data_dir() / clients::codex::kCatalogHistoryFile;
    // The switch may already have left a history file; removing it means that its presence at the
    // end comes from the call below.
    std::filesystem::remove(history);
    std::filesystem::remove(catalog_file());
    // A directory with something in it takes the catalogue's path, and a file cannot be put in its
    // place, so the write has to fail.
    std::filesystem::create_directories(catalog_file() / "in-the-way");
    auto refused = clients::codex::write_quvix_codex_catalog_live(
        m_state, *database::dao::query_provider_by_id(*m_state.db, "marked", "codex").value());
    EXPECT_FALSE(refused);
    // Present although the call failed, so the history has to be written before the catalogue or
    // independently of it.
    EXPECT_TRUE(std::filesystem::exists(history));
}

TEST_F(QuvixCodexUpkeep, NonGroupCurrentProviderIsNeverStale) {
    const Json models = Json::array({Json{{"model", "gpt-5"}}});
    // Has the same config text and a catalogue, but neither the marker nor a group id, so only its
    // not being a group provider explains the results below.
    add("plain", *clients::codex::normalize_quvix_codex_config(quvix_old_codex_text()), false, models);
    // Asked before any switch, so the answer without a current provider is covered too: false, not
    // an error.
    EXPECT_EQ(clients::codex::quvix_codex_catalog_is_stale(m_state), false) << "no current provider";
    switch_to("plain");
    // Even a missing catalogue file does not count as stale for a provider that is not a group
    // one.
    std::filesystem::remove(catalog_file());
    EXPECT_EQ(clients::codex::quvix_codex_catalog_is_stale(m_state), false);
    test::TargetLogCapture log(clients::codex::kQuvixCodexLogTarget);
    EXPECT_EQ(clients::codex::refresh_quvix_codex_model_catalog(m_state), false);
    EXPECT_TRUE(log.lines().empty());
    // The refresh must leave the file missing, not only report that it did nothing.
    EXPECT_FALSE(std::filesystem::exists(catalog_file()));
}

} // namespace
} // namespace quvix
