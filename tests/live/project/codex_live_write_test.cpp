/*
 * Drives writes to Codex's live files inside a temporary home and compares the bytes left on disk.
 * Editor edits go straight to config.toml, while a provider write also involves the database, the
 * settings and auth.json, and reports a change of current provider through the commit callback.
 * The callbacks here only record their arguments, so an empty list shows that no switch was
 * committed. The last test needs no files: it feeds a hand-made plan to the decision about
 * auth.json.
 */
#include "live/project/codex_live_write.h"

#include "../live_test_support.h"

#include <stdexcept>

#include "codex_config/codex_config.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "settings/accessors.h"
#include "settings/store.h"

using namespace quvix;
using namespace quvix::live;

using CodexEditorWrite = live::test::TempHome;

TEST_F(CodexEditorWrite, EditsAreCheckedAgainstTheLiveFile) {
    std::string path = (root() / ".codex" / "config.toml").string();
    write(path, "# mine\n[mcp_servers.docs]\ncommand = \"npx\"  # pinned\n");
    std::vector<std::string> commits;
    LiveCommitServices services{[&](const std::string& a, const std::string& id) -> Result<void> {
        commits.push_back(a + id);
        return {};
    }};
    EditorMerge merge;
    // An edit holds the key path, the value it expects to find, written as TOML under the key v,
    // and the new value. Here it expects npx and puts uvx in its place.
    merge.edits.push_back({{"mcp_servers", "docs", "command"}, "v = \"npx\"", toml::Item(toml::Value::string("uvx"))});
    ASSERT_TRUE(codex::write_codex_editor_edits(services, engine_dir(), path, merge));
    // Only the value changes; the comment lines and the two spaces before "# pinned" stay.
    EXPECT_EQ(*read(path), "# mine\n[mcp_servers.docs]\ncommand = \"uvx\"  # pinned\n");
    EXPECT_TRUE(commits.empty());

    // The same edit again: the live value already equals the edit, so it is no conflict.
    ASSERT_TRUE(codex::write_codex_editor_edits(services, engine_dir(), path, merge));
    // Someone else changed the value: refused, nothing written.
    write(path, "[mcp_servers.docs]\ncommand = \"bunx\"\n");
    // The live value bunx is neither the expected npx nor the wanted uvx, so the edit cannot tell
    // whose value should win.
    auto refused = codex::write_codex_editor_edits(services, engine_dir(), path, merge);
    ASSERT_FALSE(refused);
    // The error text is itself JSON, naming the file and each conflicting key as a dotted path.
    EXPECT_EQ(refused.error().text(),
              "{\"code\":\"LIVE_EDIT_CONFLICT\",\"path\":\"" + path + "\",\"keys\":[\"mcp_servers.docs.command\"]}");
    EXPECT_EQ(*read(path), "[mcp_servers.docs]\ncommand = \"bunx\"\n");
    // A merge without edits has nothing to conflict with, so it succeeds on the same file that was
    // just refused.
    EXPECT_TRUE(codex::write_codex_editor_edits(services, engine_dir(), path, EditorMerge{}));
}

// ---- a whole provider written into Codex's live files ------------------------------------------

namespace {

using codex::CodexAuthAction;
using codex::CodexLivePlan;
using database::dao::Provider;

// Adds an open database, freshly loaded settings and a write context to the temporary home. Tests
// store providers with add(), write them with write_provider() and then look at the files and at
// commits.
class CodexProviderWrite : public live::test::TempHome {
  protected:
    void SetUp() override {
        // The base must run first: the settings and the database below are opened under the home
        // it creates.
        TempHome::SetUp();
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(engine_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
        context.services = {[this](const std::string& app, const std::string& id) -> Result<void> {
            commits.push_back(app + ":" + id);
            return {};
        }};
        context.engine_dir = engine_dir();
    }
    void TearDown() override {
        // Cleanup runs in reverse: this handle on the database goes before its directory is
        // deleted, and the settings are reloaded while QUVIX_TEST_HOME is still set. Reloading
        // after the file is gone keeps a setting changed by one test from reaching the next.
        db.reset();
        std::filesystem::remove(engine_dir() / "settings.json");
        (void)settings::reload_settings_from_disk();
        TempHome::TearDown();
    }

    std::filesystem::path codex(const char* name) const { return root() / ".codex" / name; }

    Provider add(const std::string& id, Json settings, std::optional<std::string> category = std::nullopt) {
        Provider p;
        p.id = id;
        p.name = id;
        p.settingsConfig = std::move(settings);
        p.category = std::move(category);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns a Provider.
        EXPECT_TRUE(database::dao::upsert_provider_row(*db, "codex", p, database::dao::ReplaceEndpoints::No));
        return p;
    }
    static Json api_key_settings(const std::string& config, const std::string& key) {
        return {{"auth", {{"OPENAI_API_KEY", key}}}, {"config", config}};
    }
    // The previous provider lets the write recognise what the last switch left in the live file;
    // nullopt means there is none to strip. With make_current false the files are written but no
    // commit is expected.
    Result<void> write_provider(const std::optional<Provider>& previous, const Provider& provider, bool make_current,
                                EditorMerge merge = {}) {
        return codex::write_codex_provider_live_op(*db, context, merge,
                                                   codex::CodexProviderWrite{previous, provider, make_current});
    }

    database::SharedDatabase db;
    codex::CodexWriteContext context;
    std::vector<std::string> commits;
};

// The context window is a top-level option outside the provider table, which makes it the one that
// has to be stripped when switching to a provider without it.
const char* kAcme = "model = \"acme-large\"\nmodel_provider = \"acme\"\nmodel_context_window = 200000\n"
                    "[model_providers.acme]\nname = \"Acme\"\nbase_url = \"https://acme.example/v1\"\n";

TEST_F(CodexProviderWrite, SwitchWritesConfigCatalogueAndKeepsTheUsersLogin) {
    Json settings = api_key_settings(kAcme, "sk-acme");
    settings["modelCatalog"] = {{"models", Json::array({Json{{"model", "acme-large"}}})}};
    Provider acme = add("acme", settings);
    // The switch below must still succeed with this row in the database.
    add("broken", api_key_settings("model_provider = [", "sk-broken")); // a neighbour that does not parse
    write(codex("config.toml"), "# mine\napproval_policy = \"never\"\n");
    // The login holds tokens and no API key, so it belongs to the user and the switch may not
    // overwrite it.
    const std::string login = R"({"auth_mode":"chatgpt","tokens":{"refresh_token":"r"}})";
    write(codex("auth.json"), login);

    ASSERT_TRUE(write_provider(std::nullopt, acme, true));
    const std::string config = *read(codex("config.toml"));
    EXPECT_TRUE(config.starts_with("# mine\napproval_policy = \"never\"\n")) << config;
    // The provider's own id, acme, does not reach the live file: the route is always named custom
    // here.
    EXPECT_NE(config.find("model_provider = \"custom\""), std::string::npos) << config;
    // With auth.json left to the login, the provider's key travels in config.toml instead.
    EXPECT_NE(config.find("experimental_bearer_token = \"sk-acme\""), std::string::npos) << config;
    EXPECT_NE(config.find("model_catalog_json = "), std::string::npos) << config;
    EXPECT_EQ(*read(codex("auth.json")), login);
    auto catalog = parse_json(*read(codex("quvix-model-catalog.json")));
    ASSERT_TRUE(catalog);
    EXPECT_EQ((*catalog)["models"][0]["slug"], "acme-large");
    // The catalogue entry in the settings names only the model; 200000 comes from
    // model_context_window in the provider's config.
    EXPECT_EQ((*catalog)["models"][0]["context_window"], 200000);
    EXPECT_EQ(commits, std::vector<std::string>{"codex:acme"});
    // Codex clients are told through the catalogue history.
    EXPECT_NE(read(engine_dir() / "codex-catalog-history.json")
                  .value_or("")
                  .find(*live_digest(read(codex("quvix-model-catalog.json")))),
              std::string::npos);

    // "apply" writes the same files and leaves the current provider alone.
    commits.clear();
    ASSERT_TRUE(write_provider(acme, acme, false));
    EXPECT_TRUE(commits.empty());
}

// The same official provider is written twice with only the setting changed, so every difference
// between the two results comes from the setting.
TEST_F(CodexProviderWrite, OfficialRouteFollowsTheUnificationSetting) {
    Provider official = add("codex-official", Json{{"auth", Json::object()}, {"config", ""}}, "official");
    write(codex("config.toml"), "model = \"gpt-5\"\n");
    ASSERT_TRUE(settings::modify_settings([](settings::AppSettings& s) -> Result<void> {
        s.unify_codex_session_history = true;
        return {};
    }));
    ASSERT_TRUE(write_provider(std::nullopt, official, true));
    std::string unified = *read(codex("config.toml"));
    EXPECT_NE(unified.find("model_provider = \"custom\""), std::string::npos) << unified;
    EXPECT_NE(unified.find("[model_providers.custom]"), std::string::npos) << unified;

    ASSERT_TRUE(settings::modify_settings([](settings::AppSettings& s) -> Result<void> {
        s.unify_codex_session_history = false;
        return {};
    }));
    // The second write has to take out the custom route that the first one added, not merely
    // refrain from adding it.
    ASSERT_TRUE(write_provider(official, official, false));
    std::string plain = *read(codex("config.toml"));
    // This search also matches "model_providers", so neither the key nor a table may remain.
    EXPECT_EQ(plain.find("model_provider"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("model_providers.custom"), std::string::npos) << plain;
    // The provider's auth object is empty, and an empty login must not create the file.
    EXPECT_FALSE(std::filesystem::exists(codex("auth.json")));
}

TEST_F(CodexProviderWrite, SwitchingAwayStripsAnOldOptionOnlyWhileItIsTheOldValue) {
    Provider with = add("with", api_key_settings(kAcme, "sk-1"));
    Provider without = add(
        "without",
        api_key_settings("model_provider = \"b\"\n[model_providers.b]\nbase_url = \"https://b.example/v1\"\n", "sk-2"));
    ASSERT_TRUE(write_provider(std::nullopt, with, true));
    ASSERT_NE(read(codex("config.toml"))->find("model_context_window = 200000"), std::string::npos);
    // The live value 200000 equals what the previous provider had written, so it counts as that
    // provider's leftover and is removed.
    ASSERT_TRUE(write_provider(with, without, true));
    EXPECT_EQ(read(codex("config.toml"))->find("model_context_window"), std::string::npos);

    ASSERT_TRUE(write_provider(without, with, true));
    std::string changed = *read(codex("config.toml"));
    changed.replace(changed.find("200000"), 6, "300000"); // the user's own value now
    write(codex("config.toml"), changed);
    ASSERT_TRUE(write_provider(with, without, true));
    // Now the live value is 300000 while the previous provider holds 200000. The mismatch marks it
    // as the user's own, and it survives the same switch.
    EXPECT_NE(read(codex("config.toml"))->find("model_context_window = 300000"), std::string::npos);
}

TEST_F(CodexProviderWrite, RefusalsWriteNothing) {
    write(codex("config.toml"), "model = \"kept\"\n");
    Provider fallback =
        add("fb", Json{{"auth", Json::object()},
                       {"config", "model_provider = \"x\"\n[model_providers.x]\nbase_url = \"https://x\"\n"
                                  "requires_openai_auth = true\n"}});
    // The provider sends requests to its own address yet asks for OpenAI auth and carries no key,
    // which the plan check rejects before a write is attempted.
    auto checked = codex::check_codex_live_plan(*db, fallback);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().key(), "provider.codex.config.official_auth_fallback");

    // Bound to a signed-in account: without a sign-in manager, or when the worker dies,
    // nothing is touched.
    Provider bound = add("bound", Json{{"auth", Json::object()}, {"config", ""}}, "official");
    bound.meta = ProviderMeta{};
    bound.meta->authBinding = AuthBinding{AuthBindingSource::ManagedAccount, "codex_oauth", "acct-1"};
    // context.sign_in is still unset here, so the token for the bound account cannot be fetched;
    // the error names the account.
    auto unavailable = write_provider(std::nullopt, bound, true);
    ASSERT_FALSE(unavailable);
    EXPECT_NE(unavailable.error().display().find("acct-1"), std::string::npos);
    // An exception thrown by the token callback must come back as an error result and not escape
    // from the write.
    codex::CodexSignIn crashing{[](const std::string&) -> Result<Json> { throw std::runtime_error("boom"); }, {}};
    context.sign_in = &crashing;
    auto crashed = write_provider(std::nullopt, bound, true);
    ASSERT_FALSE(crashed);
    EXPECT_EQ(crashed.error().display(), "Codex OAuth token 获取线程异常退出");
    // Checked after both failed writes: config.toml keeps its first content, so the login is
    // obtained before any file is touched.
    EXPECT_EQ(*read(codex("config.toml")), "model = \"kept\"\n");
    EXPECT_FALSE(std::filesystem::exists(codex("auth.json")));
    EXPECT_TRUE(commits.empty());

    // Edits-only without edits writes nothing.
    EXPECT_TRUE(codex::write_codex_provider_live_op(*db, context, EditorMerge{}, codex::CodexEditsOnly{}));
    EXPECT_EQ(*read(codex("config.toml")), "model = \"kept\"\n");
}

TEST_F(CodexProviderWrite, AccountLoginIsWrittenSortedAndOwnerOnly) {
    Provider bound = add("bound", Json{{"auth", Json::object()}, {"config", ""}}, "official");
    bound.meta = ProviderMeta{};
    bound.meta->authBinding = AuthBinding{AuthBindingSource::ManagedAccount, "codex_oauth", "acct-1"};
    // Returns tokens before auth_mode on purpose; the file is expected with auth_mode first, which
    // shows that keys are sorted on writing.
    codex::CodexSignIn sign_in{[](const std::string& id) -> Result<Json> {
                                   return Json{{"tokens", {{"account_id", id}}}, {"auth_mode", "chatgpt"}};
                               },
                               {}};
    context.sign_in = &sign_in;
    ASSERT_TRUE(write_provider(std::nullopt, bound, true));
    EXPECT_EQ(*read(codex("auth.json")),
              to_json_pretty(*parse_json(R"({"auth_mode":"chatgpt","tokens":{"account_id":"acct-1"}})")));
    auto perms = std::filesystem::status(codex("auth.json")).permissions();
    // The mask keeps just the group and other bits, so any access beyond the owner's fails the
    // test.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

TEST_F(CodexProviderWrite, ReapplyWritesOnlyAnOfficialCurrentProvider) {
    Provider acme = add("acme", api_key_settings(kAcme, "sk-1"));
    ASSERT_TRUE(database::dao::mark_provider_current(*db, "codex", "acme"));
    auto skipped = codex::reapply_official_codex_provider(*db, context);
    // Two answers are nested here: the Result says whether the call worked, the bool inside
    // whether anything was written. A current provider that is not official gives success with
    // false.
    ASSERT_TRUE(skipped);
    EXPECT_FALSE(*skipped);
    EXPECT_FALSE(std::filesystem::exists(codex("config.toml")));

    add("codex-official", Json{{"auth", Json::object()}, {"config", ""}}, "official");
    ASSERT_TRUE(database::dao::mark_provider_current(*db, "codex", "codex-official"));
    // Leftovers of a third-party route, including its key, which going back to the official
    // provider must clear away.
    write(codex("config.toml"), "model_provider = \"custom\"\n[model_providers.custom]\nexperimental_bearer_token = "
                                "\"sk-1\"\nbase_url = \"https://acme.example/v1\"\n");
    auto written = codex::reapply_official_codex_provider(*db, context);
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_TRUE(*written);
    EXPECT_EQ(read(codex("config.toml"))->find("sk-1"), std::string::npos);
    // The provider is already current, so reapplying it rewrites files without committing a
    // switch.
    EXPECT_TRUE(commits.empty());
}

TEST(CodexAuthDecision, WhatEachActionLeavesInAuthJson) {
    CodexLivePlan plan;
    // These lists are how the decision tells content written for a stored provider from content
    // the user made: a live key or login found here may be replaced.
    plan.known_api_keys = {"sk-known"};
    const Json saved = {{"tokens", {{"access_token", "another card's"}}}};
    plan.known_official_auths = {saved};
    const Json managed = {{"OPENAI_API_KEY", "sk-known"}};
    const Json users_key = {{"OPENAI_API_KEY", "sk-mine"}};
    const Json login = {{"tokens", {{"access_token", "a"}}}};
    // document is the login the plan wants to write and live the parsed auth.json, nullopt when
    // there is no file. changed with no content means that the file is to be removed.
    struct Case {
        CodexAuthAction action;
        std::optional<Json> document;
        std::optional<Json> live;
        bool changed;
        std::optional<Json> content;
    };
    // FollowProvider removes a known key but keeps the user's key or login, and ProviderLogin with
    // an empty document does the same. With a real login, ProviderLogin replaces a known key, a
    // missing file or a login saved with another provider, yet still spares the user's key.
    // AccountLogin replaces even that.
    const Case cases[] = {
        {CodexAuthAction::Keep, std::nullopt, managed, false, std::nullopt},
        {CodexAuthAction::FollowProvider, std::nullopt, managed, true, std::nullopt},
        {CodexAuthAction::FollowProvider, std::nullopt, users_key, false, std::nullopt},
        {CodexAuthAction::FollowProvider, std::nullopt, login, false, std::nullopt},
        {CodexAuthAction::FollowProvider, std::nullopt, std::nullopt, false, std::nullopt},
        {CodexAuthAction::ProviderLogin, Json::object(), managed, true, std::nullopt},
        {CodexAuthAction::ProviderLogin, Json::object(), login, false, std::nullopt},
        {CodexAuthAction::ProviderLogin, login, managed, true, login},
        {CodexAuthAction::ProviderLogin, login, std::nullopt, true, login},
        {CodexAuthAction::ProviderLogin, login, users_key, false, std::nullopt},
        {CodexAuthAction::ProviderLogin, login, saved, true, login},
        {CodexAuthAction::AccountLogin, login, users_key, true, login},
    };
    for (const Case& c : cases) {
        // One plan serves all rows; the action and document are overwritten each time, while the
        // known keys and logins stay.
        plan.auth_action = c.action;
        plan.auth_document = c.document;
        auto outcome = codex::decide_codex_auth(plan, c.live);
        EXPECT_EQ(outcome.changed, c.changed) << static_cast<int>(c.action) << (c.live ? c.live->dump() : "none");
        EXPECT_EQ(outcome.content, c.content) << static_cast<int>(c.action);
    }
}

} // namespace
