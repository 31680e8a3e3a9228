/*
 * Runs real writes of editor edits and whole providers into a temporary Codex home and compares
 * the files afterwards. A write takes the previous provider, the next one and optional editor
 * edits, works out the new config.toml and auth.json, and touches the model catalogue, login stash
 * and account marker where needed. It then calls a commit callback if the provider is to become
 * current. The fixtures build on each other: one adds the database and write context, the next
 * adds two ready cards and clears the step hook. That hook lets tests change files or throw in the
 * middle of a write. Refusals are checked by comparing file bytes, not just the error.
 */
#include "clients/codex/codex_live_write.h"

#include "codex_oauth_fake.h"
#include "live/live_test_support.h"

#include "clients/live_commit.h"

#include <stdexcept>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "clients/codex/codex_auth.h"
#include "clients/codex/codex_config.h"
#include "clients/codex/managed_auth.h"
#include "core/log/live_log.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "settings/accessors.h"
#include "settings/store.h"

using namespace quvix;
using namespace quvix::live;

using CodexEditorWrite = live::test::TempHome;

// An edit carries the value the editor saw, and the write compares it with the file as it is now.
// The cases cover a live value equal to the base, one already equal to the new value, and one
// equal to neither.
TEST_F(CodexEditorWrite, EditsAreCheckedAgainstTheLiveFile) {
    std::string path = (root() / ".codex" / "config.toml").string();
    write(path, "# mine\n[mcp_servers.docs]\ncommand = \"npx\"  # pinned\n");
    std::vector<std::string> commits;
    LiveCommitServices services{[&](const std::string& a, const std::string& id) -> Result<void> {
        commits.push_back(a + id);
        return {};
    }};
    format::toml::EditorMerge merge;
    // The base is a small TOML line under the key `v`, so what is compared is a value's text. Here
    // `"npx"` is expected in the file and `"uvx"` is to replace it.
    merge.edits.push_back(
        {{"mcp_servers", "docs", "command"}, "v = \"npx\"", format::toml::Item(format::toml::Value::string("uvx"))});
    ASSERT_TRUE(clients::codex::write_codex_editor_edits(services, engine_dir(), path, merge));
    // Only the value is swapped: the comment behind it and the one at the top stay. Editing a file
    // does not make a provider current, so no commit follows.
    EXPECT_EQ(*read(path), "# mine\n[mcp_servers.docs]\ncommand = \"uvx\"  # pinned\n");
    EXPECT_TRUE(commits.empty());

    // The same edit again: the live value already equals the edit, so it is no conflict.
    ASSERT_TRUE(clients::codex::write_codex_editor_edits(services, engine_dir(), path, merge));
    // Someone else changed the value: refused, nothing written.
    write(path, "[mcp_servers.docs]\ncommand = \"bunx\"\n");
    // `bunx` is neither the base `npx` nor the wanted `uvx`. The error lists the full key path so
    // that a caller can show which value is in dispute.
    auto refused = clients::codex::write_codex_editor_edits(services, engine_dir(), path, merge);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "{\"code\":\"LIVE_EDIT_CONFLICT\",\"path\":\"" + path + "\",\"keys\":[\"mcp_servers.docs.command\"]}");
    EXPECT_EQ(*read(path), "[mcp_servers.docs]\ncommand = \"bunx\"\n");
    // Without edits there is nothing to compare, so the write succeeds even though the file still
    // holds the disputed value.
    EXPECT_TRUE(clients::codex::write_codex_editor_edits(services, engine_dir(), path, format::toml::EditorMerge{}));
}

// ---- a whole provider written into Codex's live files ------------------------------------------

namespace {

using clients::codex::CodexAuthAction;
using clients::codex::CodexLivePlan;
using database::dao::Provider;

// Collects commits in a list instead of marking a provider as current in the database. For that
// reason each test passes the previous provider itself; it is not looked up from an earlier write.
class CodexProviderWrite : public live::test::TempHome {
  protected:
    void SetUp() override {
        TempHome::SetUp();
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(engine_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
        // Each commit is recorded as app and id, for example `codex:acme`, so one comparison shows
        // which provider was committed, how often and in what order.
        context.services = {[this](const std::string& app, const std::string& id) -> Result<void> {
            commits.push_back(app + ":" + id);
            return {};
        }};
        context.engine_dir = engine_dir();
    }
    void TearDown() override {
        db.reset();
        // The file must go before the reload. In the other order, a setting switched on by one
        // test would be read back into memory and carried into the next test.
        std::filesystem::remove(engine_dir() / "settings.json");
        (void)settings::reload_settings_from_disk();
        TempHome::TearDown();
    }

    std::filesystem::path codex(const char* name) const { return root() / ".codex" / name; }

    // Stores a row and returns a copy, so changes made to the result afterwards are not in the
    // database. It uses EXPECT because ASSERT needs a function that returns void.
    Provider add(const std::string& id, Json settings, std::optional<std::string> category = std::nullopt) {
        Provider p;
        p.id = id;
        p.name = id;
        p.settingsConfig = std::move(settings);
        p.category = std::move(category);
        EXPECT_TRUE(database::dao::upsert_provider_row(*db, "codex", p, database::dao::ReplaceEndpoints::No));
        return p;
    }
    static Json api_key_settings(const std::string& config, const std::string& key) {
        return {{"auth", {{"OPENAI_API_KEY", key}}}, {"config", config}};
    }
    Result<void> write_provider(const std::optional<Provider>& previous, const Provider& provider, bool make_current,
                                format::toml::EditorMerge merge = {}) {
        // The operation is fully qualified because this fixture has the same name, and the short
        // name would mean the fixture here.
        return clients::codex::write_codex_provider_live_op(
            *db, context, merge, clients::codex::CodexProviderWrite{previous, provider, make_current});
    }

    database::SharedDatabase db;
    clients::codex::CodexWriteContext context;
    std::vector<std::string> commits;
};

// The context window is used twice: for the catalogue entry, and as an option that a later switch
// has to strip. The text ends inside `[model_providers.acme]`, so a line appended to it becomes a
// key of that table.
const char* kAcme = "model = \"acme-large\"\nmodel_provider = \"acme\"\nmodel_context_window = 200000\n"
                    "[model_providers.acme]\nname = \"Acme\"\nbase_url = \"https://acme.example/v1\"\n";

TEST_F(CodexProviderWrite, SwitchWritesConfigCatalogueAndStashesTheUsersLogin) {
    Json settings = api_key_settings(kAcme, "sk-acme");
    // The catalogue entry names the model only. Its context window of 200000 has to come from
    // `model_context_window` in the config, which is checked further down.
    settings["modelCatalog"] = {{"models", Json::array({Json{{"model", "acme-large"}}})}};
    Provider acme = add("acme", settings);
    add("broken", api_key_settings("model_provider = [", "sk-broken")); // a neighbour that does not parse
    write(codex("config.toml"), "# mine\napproval_policy = \"never\"\n");
    const std::string login = R"({"auth_mode":"chatgpt","tokens":{"refresh_token":"r"}})";
    write(codex("auth.json"), login);

    ASSERT_TRUE(write_provider(std::nullopt, acme, true));
    const std::string config = *read(codex("config.toml"));
    EXPECT_TRUE(config.starts_with("# mine\napproval_policy = \"never\"\n")) << config;
    EXPECT_NE(config.find("model_provider = \"custom\""), std::string::npos) << config;
    // The key travels as a bearer token in config.toml, so the provider does not need auth.json
    // for it.
    EXPECT_NE(config.find("experimental_bearer_token = \"sk-acme\""), std::string::npos) << config;
    EXPECT_NE(config.find("model_catalog_json = "), std::string::npos) << config;
    // The user's login leaves auth.json for the stash, from where a direct card brings it back.
    EXPECT_FALSE(std::filesystem::exists(codex("auth.json")));
    // This login has no id token that would tell whose it is, so it is filed under `unknown`.
    // `last` points to the login that was put away most recently.
    EXPECT_EQ(*parse_json(*read(engine_dir() / "codex-login-stash.json")),
              Json({{"logins", {{"unknown", *parse_json(login)}}}, {"last", "unknown"}, {"version", 1}}));
    auto catalog = parse_json(*read(codex("quvix-model-catalog.json")));
    ASSERT_TRUE(catalog);
    EXPECT_EQ((*catalog)["models"][0]["slug"], "acme-large");
    EXPECT_EQ((*catalog)["models"][0]["context_window"], 200000);
    EXPECT_EQ(commits, std::vector<std::string>{"codex:acme"});
    // Codex clients are told through the catalogue history.
    EXPECT_NE(read(engine_dir() / "codex-catalog-history.json")
                  .value_or("")
                  .find(*live_digest(read(codex("quvix-model-catalog.json")))),
              std::string::npos);

    // "apply" writes the same files and leaves the current provider alone.
    commits.clear();
    // Previous and next are the same provider and `make_current` is false. The list was cleared
    // just before, so an empty list proves that this write did not commit.
    ASSERT_TRUE(write_provider(acme, acme, false));
    EXPECT_TRUE(commits.empty());
}

// The official card has an empty config, so any route in the file comes from the setting alone.
// With it on, official use also runs under the id `custom`; once it is off, applying the same card
// again must take both selector and table out.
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
    ASSERT_TRUE(write_provider(official, official, false));
    std::string plain = *read(codex("config.toml"));
    EXPECT_EQ(plain.find("model_provider"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("model_providers.custom"), std::string::npos) << plain;
    // There was no login to begin with and the card holds none, so neither write may create an
    // auth.json.
    EXPECT_FALSE(std::filesystem::exists(codex("auth.json")));
}

// An option that only the old provider sets is removed on leaving, but only while the live value
// still equals the one that provider wrote. With 200000 in the file it goes; with 300000 it is
// taken for the user's own and stays.
TEST_F(CodexProviderWrite, SwitchingAwayStripsAnOldOptionOnlyWhileItIsTheOldValue) {
    Provider with = add("with", api_key_settings(kAcme, "sk-1"));
    Provider without = add(
        "without",
        api_key_settings("model_provider = \"b\"\n[model_providers.b]\nbase_url = \"https://b.example/v1\"\n", "sk-2"));
    ASSERT_TRUE(write_provider(std::nullopt, with, true));
    // Makes sure the option was there to begin with; otherwise the check after the switch would
    // pass without anything having been stripped.
    ASSERT_NE(read(codex("config.toml"))->find("model_context_window = 200000"), std::string::npos);
    ASSERT_TRUE(write_provider(with, without, true));
    EXPECT_EQ(read(codex("config.toml"))->find("model_context_window"), std::string::npos);

    ASSERT_TRUE(write_provider(without, with, true));
    std::string changed = *read(codex("config.toml"));
    // Six digits replace six digits, so nothing else in the file moves.
    changed.replace(changed.find("200000"), 6, "300000"); // the user's own value now
    write(codex("config.toml"), changed);
    ASSERT_TRUE(write_provider(with, without, true));
    EXPECT_NE(read(codex("config.toml"))->find("model_context_window = 300000"), std::string::npos);
}

TEST_F(CodexProviderWrite, RefusalsWriteNothing) {
    write(codex("config.toml"), "model = \"kept\"\n");
    // The route has its own endpoint and asks for OpenAI auth, but the card has no key. Codex
    // would fall back to the official login for a foreign endpoint, so the plan is refused before
    // anything is written.
    Provider fallback =
        add("fb", Json{{"auth", Json::object()},
                       {"config", "model_provider = \"x\"\n[model_providers.x]\nbase_url = \"https://x\"\n"
                                  "requires_openai_auth = true\n"}});
    auto checked = clients::codex::check_codex_live_plan(*db, fallback);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().key(), "provider.codex.config.official_auth_fallback");
    // A neighbour in the catalogue whose own config cannot be read names no route, and stops no
    // other provider's plan.
    add("broken", Json{{"auth", Json::object()}, {"config", "model_provider = \n"}});
    // Has a key of its own, so the plan should pass. The unreadable neighbour added before must
    // not be able to fail it.
    Provider keyed =
        add("keyed", Json{{"auth", Json{{"OPENAI_API_KEY", "sk-k"}}},
                          {"config", "model_provider = \"k\"\n[model_providers.k]\nbase_url = \"https://k\"\n"}});
    auto planned = clients::codex::check_codex_live_plan(*db, keyed);
    EXPECT_TRUE(planned) << planned.error().display();

    // Bound to a signed-in account: without a sign-in manager, or when the worker dies,
    // nothing is touched.
    Provider bound = add("bound", Json{{"auth", Json::object()}, {"config", ""}}, "official");
    bound.meta = ProviderMeta{};
    bound.meta->authBinding = AuthBinding{AuthBindingSource::ManagedAccount, "codex_oauth", "acct-1"};
    // No sign-in manager has been put into the context yet, so the bound account cannot be
    // resolved, and the error has to name it.
    auto unavailable = write_provider(std::nullopt, bound, true);
    ASSERT_FALSE(unavailable);
    EXPECT_NE(unavailable.error().display().find("acct-1"), std::string::npos);
    auto crashing = std::make_shared<live::test::FakeCodexOAuth>();
    crashing->add("acct-1", "ws-1", "user-1", "r1", 1000);
    // Makes the token request die inside its worker. The exception must come back as an ordinary
    // error result and not escape from the write.
    crashing->token_call_dies = true;
    context.sign_in = crashing;
    auto crashed = write_provider(std::nullopt, bound, true);
    ASSERT_FALSE(crashed);
    EXPECT_EQ(crashed.error().display(), "Codex OAuth token 获取线程异常退出");
    // One comparison covers both failed writes above, since neither may have changed the config,
    // created an auth.json or committed.
    EXPECT_EQ(*read(codex("config.toml")), "model = \"kept\"\n");
    EXPECT_FALSE(std::filesystem::exists(codex("auth.json")));
    EXPECT_TRUE(commits.empty());

    // Edits-only without edits writes nothing.
    EXPECT_TRUE(clients::codex::write_codex_provider_live_op(*db, context, format::toml::EditorMerge{},
                                                             clients::codex::CodexEditsOnly{}));
    EXPECT_EQ(*read(codex("config.toml")), "model = \"kept\"\n");
}

TEST_F(CodexProviderWrite, AccountLoginIsWrittenSortedAndOwnerOnly) {
    Provider bound = add("bound", Json{{"auth", Json::object()}, {"config", ""}}, "official");
    bound.meta = ProviderMeta{};
    bound.meta->authBinding = AuthBinding{AuthBindingSource::ManagedAccount, "codex_oauth", "acct-1"};
    auto sign_in = std::make_shared<live::test::FakeCodexOAuth>();
    sign_in->add("acct-1", "ws-1", "user-1", "r1", 1000);
    context.sign_in = sign_in;
    ASSERT_TRUE(write_provider(std::nullopt, bound, true));
    // The tokens follow from the account added to the fake: refresh token `r1` gives `access-r1`,
    // and the user gives the id token. With a fixed time as well, the whole file can be compared
    // instead of single fields.
    const Json expected = clients::codex::build_codex_chatgpt_auth_json(
        "ws-1", "access-r1", live::test::fake_id_token("user-1"), "r1", "2026-01-02T03:04:05.000000000Z");
    // Keys are sorted before printing, so the same login gives the same bytes whatever order it
    // was built in.
    EXPECT_EQ(*read(codex("auth.json")), to_json_pretty(clients::codex::sorted_json_keys(expected)));
    EXPECT_TRUE(clients::codex::is_codex_live_auth_owned_by_account(expected, "acct-1"));
    // Every file holding a credential is owner-only.
    for (const auto& path : {codex("auth.json"), engine_dir() / "codex_managed_oauth_live_auth.json",
                             engine_dir() / "codex-login-stash.json"}) {
        auto perms = std::filesystem::status(path).permissions();
        // Any permission bit for group or others fails the test. A file that does not exist
        // reports `perms::unknown`, which has those bits set, so the loop also requires all three
        // files to be there.
        EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none)
            << path;
    }
}

// Reapplying takes the current provider from the database, which is why the test marks it there.
// For a provider that is not official the result is a successful `false`, meaning nothing needed
// doing, and no config.toml is created.
TEST_F(CodexProviderWrite, ReapplyWritesOnlyAnOfficialCurrentProvider) {
    Provider acme = add("acme", api_key_settings(kAcme, "sk-1"));
    ASSERT_TRUE(database::dao::mark_provider_current(*db, "codex", "acme"));
    auto skipped = clients::codex::reapply_official_codex_provider(*db, context);
    ASSERT_TRUE(skipped);
    EXPECT_FALSE(*skipped);
    EXPECT_FALSE(std::filesystem::exists(codex("config.toml")));

    add("codex-official", Json{{"auth", Json::object()}, {"config", ""}}, "official");
    ASSERT_TRUE(database::dao::mark_provider_current(*db, "codex", "codex-official"));
    // A route with a key left over from another provider. Reapplying the official card has to
    // remove it, key included, and must not commit, because the current provider does not change.
    write(codex("config.toml"), "model_provider = \"custom\"\n[model_providers.custom]\nexperimental_bearer_token = "
                                "\"sk-1\"\nbase_url = \"https://acme.example/v1\"\n");
    auto written = clients::codex::reapply_official_codex_provider(*db, context);
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_TRUE(*written);
    EXPECT_EQ(read(codex("config.toml"))->find("sk-1"), std::string::npos);
    EXPECT_TRUE(commits.empty());
}

} // namespace

// ---- the login stash, managed accounts and crashes around one write -----------------------------

namespace {

// Subject and workspace decide whose login it is; the refresh token also shapes the access token.
// Two calls that differ only in `refresh` therefore give an older and a newer login of the same
// person.
Json stash_case_login(const std::string& subject, const std::string& workspace, const std::string& refresh = "r") {
    return clients::codex::build_codex_chatgpt_auth_json(
        workspace, "access-" + refresh, live::test::fake_id_token(subject), refresh, "2026-01-02T03:04:05Z");
}

// Adds an official card and an API-key card, the two ends of most switches below. Both are stored
// as rows, not just built in memory.
class CodexLoginWrite : public CodexProviderWrite {
  protected:
    void SetUp() override {
        CodexProviderWrite::SetUp();
        official = add("codex-official", Json{{"auth", Json::object()}, {"config", ""}}, "official");
        acme = add("acme", api_key_settings(kAcme, "sk-acme"));
    }
    void TearDown() override {
        // A failed ASSERT leaves a test early with its hook still set. Since hooks capture the
        // test's local variables, the hook must be cleared before another write can call it.
        fault::set_step_hook(nullptr);
        CodexProviderWrite::TearDown();
    }
    Provider bound_card(const std::string& id, const std::string& account) {
        Provider p = add(id, Json{{"auth", Json::object()}, {"config", ""}}, "official");
        p.meta = ProviderMeta{};
        p.meta->authBinding = AuthBinding{AuthBindingSource::ManagedAccount, "codex_oauth", account};
        // `add` has stored the row before the binding existed, so the card is saved a second time
        // to put the binding into the database as well.
        EXPECT_TRUE(database::dao::upsert_provider_row(*db, "codex", p, database::dao::ReplaceEndpoints::No));
        return p;
    }
    std::filesystem::path stash_file() const { return engine_dir() / "codex-login-stash.json"; }
    std::filesystem::path marker_file() const { return engine_dir() / "codex_managed_oauth_live_auth.json"; }
    // A stash file that does not exist reads as JSON null, which compares unequal to a stash that
    // exists but is empty.
    Json stash() const { return *parse_json(read(stash_file()).value_or("null")); }
    static void set_preserve(bool on) {
        // A failed ASSERT in here returns from this helper only; the test that called it carries
        // on.
        ASSERT_TRUE(settings::modify_settings([on](settings::AppSettings& s) -> Result<void> {
            s.preserve_codex_official_auth_on_switch = on;
            return {};
        }));
    }

    Provider official;
    Provider acme;
};

} // namespace

TEST_F(CodexLoginWrite, OfficialLoginIsStashedForAnApiKeyProviderAndComesBack) {
    const Json login = stash_case_login("u1", "ws-1");
    // The stash files a login under its subject and workspace, so `u1` in `ws-1` becomes this key.
    // Logins of two people or two workspaces do not overwrite each other.
    const std::string key = "sub:u1|account:ws-1";
    write(codex("auth.json"), login.dump());

    ASSERT_TRUE(write_provider(official, acme, true));
    EXPECT_FALSE(std::filesystem::exists(codex("auth.json")));
    EXPECT_EQ(stash(), Json({{"logins", {{key, login}}}, {"last", key}, {"version", 1}}));
    EXPECT_FALSE(has_unsettled_live_operation(engine_dir(), "codex"));

    ASSERT_TRUE(write_provider(acme, official, true));
    // The login was written compactly and comes back sorted and indented: the content is the same,
    // the bytes are not.
    EXPECT_EQ(*read(codex("auth.json")), to_json_pretty(clients::codex::sorted_json_keys(login)));
    // A login that has been given back leaves the stash, and `last` goes with it, so the same
    // login is not kept in two places.
    EXPECT_EQ(stash(), Json({{"logins", Json::object()}, {"version", 1}}));
    EXPECT_EQ(commits, (std::vector<std::string>{"codex:acme", "codex:codex-official"}));

    // With the login kept on switch nothing is stashed and auth.json stays.
    set_preserve(true);
    const std::string before = *read(codex("auth.json"));
    ASSERT_TRUE(write_provider(official, acme, true));
    EXPECT_EQ(*read(codex("auth.json")), before);
    EXPECT_EQ(stash()["logins"], Json::object());
}

// A stash that cannot be read matters only when a login has to go into it. The first switch finds
// no auth.json and goes through; the second would have to add to a file whose content is unknown,
// possibly losing logins in it, and is refused.
TEST_F(CodexLoginWrite, BrokenStashStopsOnlyAWriteThatMustStashALogin) {
    write(stash_file(), "{\"logins\": {");
    write(codex("config.toml"), "approval_policy = \"never\"\n");
    ASSERT_TRUE(write_provider(std::nullopt, acme, true)); // nothing to stash
    EXPECT_EQ(*read(stash_file()), "{\"logins\": {");
    const std::string config = *read(codex("config.toml"));

    const Json login = stash_case_login("u1", "ws-1");
    write(codex("auth.json"), login.dump());
    auto refused = write_provider(official, acme, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().key(), "codex.login_stash_unreadable");
    EXPECT_NE(refused.error().display().find("本次没有写入任何文件"), std::string::npos);
    // `access-r` is the login's access token, and an error text must not reveal it.
    EXPECT_EQ(refused.error().display().find("access-r"), std::string::npos);
    // All three files are compared with their state before the refused write, including the broken
    // stash, which is left for the user and not replaced by a new one.
    EXPECT_EQ(*read(codex("auth.json")), login.dump());
    EXPECT_EQ(*read(codex("config.toml")), config);
    EXPECT_EQ(*read(stash_file()), "{\"logins\": {");
}

TEST_F(CodexLoginWrite, RequiresOpenAiAuthFollowsHowCodexKeepsCredentials) {
    // The added line lands inside `[model_providers.acme]`, because kAcme ends in that table. The
    // card thus asks for OpenAI auth and also brings its own key.
    Provider leaning = add("leaning", api_key_settings(std::string(kAcme) + "requires_openai_auth = true\n", "sk-l"));
    struct Case {
        const char* store;
        bool preserve;
        bool expected;
    };
    // With the login kept on switch, `file`, `keyring` and `auto` give true. `ephemeral` gives
    // false even then, and without keeping the login every store listed here gives false.
    const Case cases[] = {{"ephemeral", true, false}, {"file", true, true},      {"file", false, false},
                          {"keyring", true, true},    {"keyring", false, false}, {"auto", true, true},
                          {"auto", false, false},     {"vault", false, false}};
    for (const Case& c : cases) {
        set_preserve(c.preserve);
        // Both files are set up again for each case, since the previous round has changed the
        // config and may have moved the login away.
        write(codex("auth.json"), stash_case_login("u1", "ws-1").dump());
        write(codex("config.toml"), std::string("cli_auth_credentials_store = \"") + c.store + "\"\n");
        ASSERT_TRUE(write_provider(official, leaning, true)) << c.store;
        const std::string config = *read(codex("config.toml"));
        // The key is expected with an explicit value in both cases; turning it off means writing
        // `false`, not dropping the line.
        EXPECT_NE(config.find(std::string("requires_openai_auth = ") + (c.expected ? "true" : "false")),
                  std::string::npos)
            << c.store << " " << c.preserve << "\n"
            << config;
    }
    // A bearer route that does not ask for it is left without the key.
    ASSERT_TRUE(write_provider(official, acme, true));
    EXPECT_EQ(read(codex("config.toml"))->find("requires_openai_auth"), std::string::npos);
}

TEST_F(CodexLoginWrite, UnreadableAuthJsonIsLeftAloneAndTheRestIsWritten) {
    std::filesystem::create_directories(codex("auth.json")); // cannot be read as a file
    // Captures the warning from the named logger, since the write succeeds and returns nothing
    // about the file it skipped.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    auto logger = core::log::live_logger("quvix_lib::services::provider::codex_direct");
    logger->sinks().push_back(sink);
    auto written = write_provider(std::nullopt, acme, true);
    // Taken off before the checks, because a failing ASSERT would otherwise leave the sink on a
    // logger that outlives the test. Popping the last sink relies on none having been added in
    // between.
    logger->sinks().pop_back();
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_TRUE(std::filesystem::is_directory(codex("auth.json")));
    EXPECT_NE(read(codex("config.toml"))->find("model_provider = \"custom\""), std::string::npos);
    std::string logged;
    for (const auto& line : sink->last_formatted()) logged += line;
    // The warning has to give the full path and the reason, because it is the only sign that the
    // login file was not updated.
    EXPECT_NE(logged.find("读取 Codex auth.json 失败，这次不改动它: IO 错误: " + codex("auth.json").string() + ": "),
              std::string::npos)
        << logged;
}

TEST_F(CodexLoginWrite, ManagedAccountsAroundASwitch) {
    // The fake stands in for the account store. Tests can read back its refresh tokens and count
    // its token calls, which shows what a switch took over from auth.json.
    auto manager = std::make_shared<live::test::FakeCodexOAuth>();
    manager->add("acct-A", "ws-A", "user-A", "rA", 1000);
    manager->add("acct-B", "ws-B", "user-B", "rB", 1000);
    context.sign_in = manager;
    Provider card_a = bound_card("card-a", "acct-A");
    Provider card_a2 = bound_card("card-a2", "acct-A");
    Provider card_b = bound_card("card-b", "acct-B");

    // The user's own login is stashed when a managed account takes its place.
    const Json users = stash_case_login("u1", "ws-1");
    write(codex("auth.json"), users.dump());
    ASSERT_TRUE(write_provider(official, card_a, true));
    Json live_a = *parse_json(*read(codex("auth.json")));
    EXPECT_TRUE(clients::codex::is_codex_live_auth_owned_by_account(live_a, "acct-A"));
    // The login stashed here is the user's own. The same stash content is checked again at the
    // end, to show that no managed login was added along the way.
    EXPECT_EQ(stash()["logins"], Json({{"sub:u1|account:ws-1", users}}));

    // The same account's other card: no adoption, the same login and a fresh marker.
    const int calls = manager->token_calls;
    ASSERT_TRUE(write_provider(card_a, card_a2, true));
    EXPECT_EQ(*parse_json(*read(codex("auth.json"))), live_a);
    EXPECT_TRUE(clients::codex::is_codex_live_auth_owned_by_account(live_a, "acct-A"));
    // Switching between two cards of one account costs exactly one token request, and the login
    // written is the same as before.
    EXPECT_EQ(manager->token_calls, calls + 1);

    // Codex rotates A's refresh token; switching to B takes it into the store first.
    live_a["tokens"]["refresh_token"] = "rA-rotated";
    live_a["last_refresh"] = "2026-03-01T00:00:00Z";
    write(codex("auth.json"), live_a.dump());
    ASSERT_TRUE(write_provider(card_a2, card_b, true));
    EXPECT_EQ(manager->accounts["acct-A"].refresh_token, "rA-rotated");
    EXPECT_TRUE(clients::codex::is_codex_live_auth_owned_by_account(*parse_json(*read(codex("auth.json"))), "acct-B"));

    // Rotated again but without a time: refused, nothing touched.
    Json live_b = *parse_json(*read(codex("auth.json")));
    live_b["tokens"]["refresh_token"] = "rB-rotated";
    // Without `last_refresh` nobody can tell whether the file or the store has the newer token.
    // Guessing could throw away the valid one, so the whole switch is refused and both files stay
    // as they are.
    live_b.erase("last_refresh");
    write(codex("auth.json"), live_b.dump());
    const std::string config = *read(codex("config.toml"));
    auto refused = write_provider(card_b, card_a, true);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("无法安全判断 refresh token 新旧"), std::string::npos);
    EXPECT_EQ(refused.error().display().find("rB-rotated"), std::string::npos);
    EXPECT_EQ(*read(codex("auth.json")), live_b.dump());
    EXPECT_EQ(*read(codex("config.toml")), config);

    // From a managed account to an API-key provider: auth.json and the marker go whatever the
    // preserve setting says, and the managed login is never stashed.
    set_preserve(true);
    // With a time present again, the same rotated token can be judged and taken over, which the
    // check on the store further down confirms.
    live_b["last_refresh"] = "2026-03-02T00:00:00Z";
    write(codex("auth.json"), live_b.dump());
    ASSERT_TRUE(write_provider(card_b, acme, true));
    EXPECT_FALSE(std::filesystem::exists(codex("auth.json")));
    EXPECT_FALSE(std::filesystem::exists(marker_file()));
    EXPECT_EQ(stash()["logins"], Json({{"sub:u1|account:ws-1", users}}));
    EXPECT_EQ(manager->accounts["acct-B"].refresh_token, "rB-rotated");

    // A card bound to an account removed from the store.
    manager->accounts.erase("acct-A");
    // The card still names `acct-A`, but the store no longer has it. The message tells the user to
    // bind the card again and ends with the account id.
    auto gone = write_provider(acme, card_a, true);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(), "绑定的 ChatGPT 账号不可用，请在供应商卡片中点击“选择账号”并重新绑定: acct-A");
}

// A switch back rewrites the file as it was under the card, comments and order included, while
// every change since was the program's own; an edit made in the editor meanwhile ends that.
TEST_F(CodexLoginWrite, TheWayBackToACardEndsAtTheUsersEdit) {
    ASSERT_TRUE(write_provider(std::nullopt, acme, true));
    // The user comments a value the card owns and adds a server of their own.
    std::string mine = *read(codex("config.toml"));
    const std::string model = "model = \"acme-large\"";
    ASSERT_NE(mine.find(model), std::string::npos) << mine;
    // The comment goes right behind the value the card owns. A switch that regenerated this line
    // would lose it, so it shows whether the saved text is really restored.
    mine.insert(mine.find(model) + model.size(), " # the large one");
    mine += "\n[mcp_servers.docs]\ncommand = \"npx\"\n";
    write(codex("config.toml"), mine);
    ASSERT_TRUE(write_provider(acme, official, true));
    ASSERT_TRUE(write_provider(official, acme, true));
    // Compares whole files, so the comment, the added server and the order of lines must all match
    // after going away and back.
    EXPECT_EQ(read(codex("config.toml")), std::optional<std::string>(mine));

    ASSERT_TRUE(write_provider(acme, official, true));
    format::toml::EditorMerge merge;
    merge.edits.push_back(
        {{"mcp_servers", "docs", "command"}, "v = \"npx\"", format::toml::Item(format::toml::Value::string("uvx"))});
    // An edit made while the official card is current: previous and next are the same, and no
    // commit is wanted. From here on, the text remembered for the other card is older than what
    // the user last wanted.
    ASSERT_TRUE(write_provider(official, official, false, merge));
    ASSERT_TRUE(write_provider(official, acme, true));
    const std::string back = *read(codex("config.toml"));
    // Restoring the remembered text would bring back `npx`. Finding `uvx` shows that the user's
    // edit won, while the card's key was written as usual.
    EXPECT_NE(back.find("command = \"uvx\""), std::string::npos) << back;
    EXPECT_NE(back.find("sk-acme"), std::string::npos) << back;
}

// Codex refreshes its login while a switch is deciding what to do with it: the switch then
// refuses as a whole rather than remove or overwrite the fresher login.
TEST_F(CodexLoginWrite, ALoginChangedAfterTheDecisionIsNeverReplaced) {
    // A card whose key Codex reads from auth.json (no endpoint of its own) writes the file.
    Provider keyed = add("keyed", api_key_settings("model = \"gpt-5\"\n", "sk-keyed"));
    struct Case {
        const char* what;
        Provider from;
        Provider to;
        Json before;
        bool stashed; // a login waits in the stash for the official card to bring back
    };
    // The cases cover the three things a switch can do to auth.json: remove it after stashing the
    // login, overwrite it with a key, or overwrite it with a stashed login.
    const Case cases[] = {
        {"a switch that moves the login to the stash", official, acme, stash_case_login("u1", "ws-1"), false},
        {"a switch that writes its own key", official, keyed, stash_case_login("u1", "ws-1"), false},
        {"a switch that brings a stashed login back", acme, official, Json{{"OPENAI_API_KEY", "sk-acme"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(stash_file());
        // A real switch fills the stash with the login of `u2`, so the official card has something
        // to bring back. The live files are then set to the starting state shared by all cases.
        if (c.stashed) {
            write(codex("auth.json"), stash_case_login("u2", "ws-2").dump());
            ASSERT_TRUE(write_provider(official, acme, true));
        }
        write(codex("auth.json"), c.before.dump());
        write(codex("config.toml"), "# mine\nmodel = \"gpt-5\"\n");
        // Empty when no stash exists. The comparison after the write therefore covers both "still
        // absent" and "still the same content".
        const std::optional<std::string> stash_before = read(stash_file());
        const Json refreshed = stash_case_login("u1", "ws-1", "r-refreshed");
        commits.clear();
        // Rewrites auth.json right after the switch has decided what to do with it. Subject and
        // workspace stay the same and only the tokens are new, so a check of the owner alone would
        // miss the change.
        fault::set_step_hook([&](std::string_view step) {
            if (step == "codex-auth-decided") write(codex("auth.json"), refreshed.dump());
        });
        auto written = write_provider(c.from, c.to, true);
        // Cleared right away, because the hook refers to `refreshed`, which ends with this round
        // of the loop.
        fault::set_step_hook(nullptr);
        ASSERT_FALSE(written);
        // A plain refusal, not an editor conflict: no choice of the user's would make it pass.
        EXPECT_NE(written.error().display().find("在写入过程中一直被其他程序修改"), std::string::npos)
            << written.error().display();
        // The newer login must survive, and everything else must be as before: config, stash,
        // commits, and no operation left open in the journal.
        EXPECT_EQ(read(codex("auth.json")), std::optional<std::string>(refreshed.dump()));
        EXPECT_EQ(read(codex("config.toml")), std::optional<std::string>("# mine\nmodel = \"gpt-5\"\n"));
        EXPECT_EQ(read(stash_file()), stash_before);
        EXPECT_TRUE(commits.empty());
        EXPECT_FALSE(has_unsettled_live_operation(engine_dir(), "codex"));
    }
}

// First records the steps of one clean write, then repeats the write once for each step and throws
// there. After recovery the files must be either entirely old or entirely new; a login missing
// from both auth.json and the stash would be lost.
TEST_F(CodexLoginWrite, CrashAtAnyStepRecoversToOneSide) {
    const Json login = stash_case_login("u1", "ws-1");
    const std::string old_config = "# mine\nmodel = \"gpt-5\"\n";
    // Every round needs the same starting point, including no stash, because the round before may
    // have ended on the new side.
    auto reset = [&] {
        write(codex("auth.json"), login.dump());
        write(codex("config.toml"), old_config);
        std::filesystem::remove(stash_file());
        commits.clear();
    };
    // The steps one clean write passes through.
    std::vector<std::string> steps;
    reset();
    fault::set_step_hook([&](std::string_view step) { steps.emplace_back(step); });
    ASSERT_TRUE(write_provider(official, acme, true));
    fault::set_step_hook(nullptr);
    // Guards the loop below: with few or no recorded steps it would pass while testing next to
    // nothing.
    ASSERT_GE(steps.size(), 5u);

    // A type of its own, so that EXPECT_THROW is met only by the simulated crash and not by some
    // other exception from the write.
    struct Crash {};
    for (std::size_t at = 0; at < steps.size(); ++at) {
        reset();
        std::size_t seen = 0;
        fault::set_step_hook([&](std::string_view) {
            // `seen` counts the steps passed so far. With `at` equal to 2, the first two steps go
            // through and the third one throws.
            if (seen++ == at) throw Crash{};
        });
        EXPECT_THROW((void)write_provider(official, acme, true), Crash) << steps[at];
        fault::set_step_hook(nullptr);
        // Does what the next start of the program would do after a crash, now with the hook
        // removed, and each recovered operation has to report success.
        for (const auto& entry : recover_live_operations(context.services, engine_dir(), clients::live_managed_files()))
            EXPECT_TRUE(entry.result) << steps[at];
        EXPECT_FALSE(has_unsettled_live_operation(engine_dir(), "codex")) << steps[at];

        // The clean write removes auth.json, so its absence tells which side recovery has chosen.
        // All other files and the commits must then agree with that side.
        const bool moved = !std::filesystem::exists(codex("auth.json"));
        if (moved) {
            // All new: the login is in the stash, the provider in config.toml, and current.
            EXPECT_EQ(stash()["logins"], Json({{"sub:u1|account:ws-1", login}})) << steps[at];
            EXPECT_NE(read(codex("config.toml"))->find("sk-acme"), std::string::npos) << steps[at];
            // A crash between the commit and the journal's clear commits once more.
            EXPECT_FALSE(commits.empty()) << steps[at];
            // One or two commits are acceptable, so their number is not fixed, but each must name
            // the same provider.
            for (const auto& commit : commits) EXPECT_EQ(commit, "codex:acme") << steps[at];
        } else {
            // All old: nothing of the write is left.
            EXPECT_EQ(*read(codex("auth.json")), login.dump()) << steps[at];
            EXPECT_EQ(*read(codex("config.toml")), old_config) << steps[at];
            EXPECT_FALSE(std::filesystem::exists(stash_file())) << steps[at];
            EXPECT_TRUE(commits.empty()) << steps[at];
        }
        // No staged copy survives, not even one that held the stash's logins.
        for (const auto& dir : {root() / ".codex", engine_dir()})
            for (const auto& name : files_in(dir))
                EXPECT_EQ(name.find("tmp.quvix-live"), std::string::npos) << steps[at] << " " << name;
    }
}
