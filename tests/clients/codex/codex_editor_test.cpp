/*
 * Exercises both directions of the Codex config editor: splitting a saved text into the provider's
 * stored settings and edits for the user's live file, and building the text the editor shows from
 * both. The merge tests work on plain values. Stored settings give the origin, the save carries
 * the base the editor started from, and differences between base and edited text decide what
 * becomes a live edit. The view tests need the fixture, which supplies a temporary home, reloaded
 * settings and an open database. They write config.toml first, because the view reads it from
 * disk, and they set the current provider through a fixture field that a callback reads.
 */
#include "clients/codex/codex_editor.h"
#include "clients/codex/codex_projection.h"

#include "live/live_test_support.h"

#include "database/dao/providers.h"
#include "database/database.h"
#include "settings/store.h"

using namespace quvix;
using namespace quvix::live;
using namespace quvix::clients::codex;

namespace {

// With an empty key, `auth` stays an empty object instead of holding an empty OPENAI_API_KEY, so
// tests can tell a card without a key from one that has a key.
Json settings_of(const std::string& config, const std::string& key = "") {
    Json s = {{"auth", Json::object()}, {"config", config}};
    if (!key.empty()) s["auth"]["OPENAI_API_KEY"] = key;
    return s;
}

// The base stands for what the editor was opened with. Handing in the stored settings as base
// means that only the test's own text change counts as a user edit. The policy in here is Refuse,
// but the merge also takes a policy as its last argument, and that one ends up in the result.
format::toml::EditorSave save_from(const Json& base) {
    return format::toml::EditorSave{base, std::nullopt, format::toml::ConflictPolicy::Refuse};
}

std::string config_of(const format::toml::EditorMerge& merge) { return merge.settings["config"].get<std::string>(); }

// Comments, the trailing `# mine` and the blank line are part of the test data: they show whether
// the text is kept as written or rebuilt from parsed values. `approval_policy` stands for a key
// that is the provider's own but not a managed one.
const std::string kStored = "model = \"a-1\"\nmodel_provider = \"acme\"\n# the provider's own notes\n"
                            "approval_policy = \"never\"  # mine\n\n"
                            "[model_providers.acme]\nname = \"Acme\"\nbase_url = \"https://acme.example/v1\"\n";

// Base and stored settings are equal here, so the changed model is the only difference. It is a
// managed key and must end in the stored settings, leaving the list of live edits empty.
TEST(CodexEditorMerge, ManagedKeysComeFromTheSavedTextAndTheRestStays) {
    Json stored = settings_of(kStored, "sk-1");
    std::string edited_text = kStored;
    edited_text.replace(edited_text.find("a-1"), 3, "a-2");
    auto merge =
        merge_codex_editor_save(stored, settings_of(edited_text, "sk-1"), save_from(stored),
                                *parse_codex_editor_origin(stored), false, false, format::toml::ConflictPolicy::Refuse);
    ASSERT_TRUE(merge) << merge.error().display();
    EXPECT_TRUE(merge->edits.empty());
    const std::string config = config_of(*merge);
    // The comment and the line below it are searched as one string, so their order, their
    // adjacency and the trailing comment are all checked at once.
    EXPECT_NE(config.find("# the provider's own notes\napproval_policy = \"never\"  # mine\n"), std::string::npos)
        << config;
    // The closing bracket matters: this looks for a bare parent header, which
    // `[model_providers.custom]` does not match. Moving the table to a new id must not leave such
    // a header behind.
    EXPECT_EQ(config.find("[model_providers]"), std::string::npos) << config;
    EXPECT_NE(config.find("model = \"a-2\""), std::string::npos) << config;
    // The id `acme` becomes `custom` in two places, the selector and the table header. If just one
    // of them moved, the selector would name a table that does not exist.
    EXPECT_NE(config.find("model_provider = \"custom\""), std::string::npos) << config;
    EXPECT_NE(config.find("[model_providers.custom]"), std::string::npos) << config;
    // The key equals auth's: it lives under auth only.
    EXPECT_EQ(config.find("experimental_bearer_token"), std::string::npos) << config;
    EXPECT_EQ(config.find("[model_providers.acme]"), std::string::npos) << config;
}

// The base has `model_context_window = 9000`, which the stored settings lack, so it can only have
// come from the live file. The edited text drops that line and gains a table. Compared with the
// base that makes two changes, and neither belongs to the provider.
TEST(CodexEditorMerge, TheUsersOtherChangesBecomeLiveEdits) {
    Json stored = settings_of(kStored + "", "sk-1");
    Json base = settings_of("model_context_window = 9000\n" + kStored, "sk-1");
    // A new table and a deleted live-file option.
    Json edited = settings_of(kStored + "[mcp_servers.docs]\ncommand = \"npx\"\n", "sk-1");
    auto merge = merge_codex_editor_save(stored, edited, save_from(base), *parse_codex_editor_origin(stored), false,
                                         false, format::toml::ConflictPolicy::KeepMine);
    ASSERT_TRUE(merge) << merge.error().display();
    // Neither change may leak into the provider's stored config; if it did, the user's own options
    // would travel with the card to every later switch.
    EXPECT_EQ(config_of(*merge).find("mcp_servers"), std::string::npos);
    EXPECT_EQ(config_of(*merge).find("model_context_window"), std::string::npos);
    // The save itself says Refuse, so KeepMine can only have come from the argument.
    EXPECT_EQ(merge->on_conflict, format::toml::ConflictPolicy::KeepMine);
    ASSERT_EQ(merge->edits.size(), 2u);
    std::vector<std::vector<std::string>> paths;
    for (const format::toml::EditorEdit& edit : merge->edits) {
        paths.push_back(edit.path);
        // A new table is one edit at `mcp_servers.docs`, not one for each key inside it. An
        // addition has an item but no base text, since there was nothing to compare with; a
        // removal has no item.
        if (edit.path == std::vector<std::string>{"mcp_servers", "docs"}) {
            EXPECT_FALSE(edit.base_text);
            EXPECT_TRUE(edit.item);
        } else {
            EXPECT_FALSE(edit.item); // removed from the live file
        }
    }
    // The loop accepts whatever path lands in its else branch, so the removed key still has to be
    // looked up by name.
    EXPECT_NE(std::find(paths.begin(), paths.end(), std::vector<std::string>{"model_context_window"}), paths.end());
}

// The config asks for OpenAI auth while `auth` holds no key, and nothing is stored yet, as for a
// new card. The merge must still succeed. The whole dump is searched, so the placeholder may turn
// up neither under `auth` nor in the config text.
TEST(CodexEditorMerge, MissingKeyUsesThePlaceholderWithoutStoringIt) {
    const std::string fallback = "model_provider = \"x\"\n[model_providers.x]\nbase_url = \"https://x\"\n"
                                 "requires_openai_auth = true\n";
    Json edited = settings_of(fallback);
    auto merge = merge_codex_editor_save(std::nullopt, edited, save_from(edited), *parse_codex_editor_origin(edited),
                                         false, false, format::toml::ConflictPolicy::Refuse);
    ASSERT_TRUE(merge) << merge.error().display();
    EXPECT_EQ(merge->settings.dump().find(kPendingKeyPlaceholder), std::string::npos) << merge->settings.dump();

    // `a = ` has no value and does not parse. The base and origin are valid here, so the error has
    // to say that it was the edited text that failed, which the search for "edited" checks.
    auto invalid =
        merge_codex_editor_save(std::nullopt, settings_of("a = "), save_from(edited),
                                *parse_codex_editor_origin(edited), false, false, format::toml::ConflictPolicy::Refuse);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().key(), "provider.codex.editor.invalid_toml");
    EXPECT_NE(invalid.error().display().find("edited"), std::string::npos);
}

// The page sends `auth` and `config` alone: a card taken over from the user's own files keeps
// what they held and its provider's own name.
TEST(CodexEditorMerge, TheUsersOwnSetupSurvivesAnEdit) {
    // Unlike `acme` in the first merge test, this id must not be renamed to `custom`. What differs
    // is that the stored settings carry the user's own files.
    const std::string relay = "model = \"a-1\"\nmodel_provider = \"myrelay\"\n[model_providers.myrelay]\n"
                              "base_url = \"https://relay/v1\"\nrequires_openai_auth = true\n";
    Json stored = settings_of(relay, "sk-1");
    // The member holds the file's raw text, final newline included, not parsed JSON. The edited
    // settings passed to the merge lack this member, so it can only survive by being taken from
    // the stored ones.
    stored[kCodexUserFilesMember] = {{kCodexUserAuthFile, "{\"OPENAI_API_KEY\": \"sk-1\"}\n"}};
    std::string edited_text = relay;
    edited_text.replace(edited_text.find("a-1"), 3, "a-2");
    auto merge =
        merge_codex_editor_save(stored, settings_of(edited_text, "sk-1"), save_from(stored),
                                *parse_codex_editor_origin(stored), false, false, format::toml::ConflictPolicy::Refuse);
    ASSERT_TRUE(merge) << merge.error().display();
    EXPECT_EQ(merge->settings[kCodexUserFilesMember], stored[kCodexUserFilesMember]);
    const std::string config = config_of(*merge);
    EXPECT_NE(config.find("model_provider = \"myrelay\""), std::string::npos) << config;
    // Three consecutive lines are matched as one string, so a key inserted between them or a
    // change of order would fail the test.
    EXPECT_NE(config.find("[model_providers.myrelay]\nbase_url = \"https://relay/v1\"\nrequires_openai_auth = true"),
              std::string::npos)
        << config;
    EXPECT_EQ(config.find("custom"), std::string::npos) << config;
    EXPECT_NE(config.find("model = \"a-2\""), std::string::npos) << config;
}

// The stored token is `a` while the editor showed the live one, `live`. Edited text and base are
// equal, so the user changed nothing and the stored login stays; taking over the shown value would
// copy a login the user never entered here.
TEST(CodexEditorMerge, OfficialLoginChangesOnlyWhenTheUserChangedIt) {
    Json login = {{"tokens", {{"access_token", "a"}}}};
    Json stored = {{"auth", login}, {"config", ""}};
    Json shown = {{"auth", {{"tokens", {{"access_token", "live"}}}}}, {"config", ""}};
    auto kept = merge_codex_editor_save(stored, shown, save_from(shown), *parse_codex_editor_origin(stored), true,
                                        false, format::toml::ConflictPolicy::Refuse);
    ASSERT_TRUE(kept) << kept.error().display();
    EXPECT_EQ(kept->settings["auth"], login);
    // With nothing stored and the login untouched, the new card gets an empty `auth` rather than a
    // copy of the live login.
    auto fresh = merge_codex_editor_save(std::nullopt, shown, save_from(shown), *parse_codex_editor_origin(shown), true,
                                         false, format::toml::ConflictPolicy::Refuse);
    EXPECT_EQ(fresh->settings["auth"], Json::object());
    // Now `auth` differs from the base, so it replaces the stored login as a whole; the old tokens
    // are not merged into it.
    Json changed = shown;
    changed["auth"] = {{"OPENAI_API_KEY", "sk-new"}};
    auto replaced = merge_codex_editor_save(stored, changed, save_from(shown), *parse_codex_editor_origin(stored), true,
                                            false, format::toml::ConflictPolicy::Refuse);
    EXPECT_EQ(replaced->settings["auth"], changed["auth"]);
}

TEST(CodexEditorEntries, UnmanagedEntriesSkipManagedKeysAndProtectedTables) {
    auto doc =
        format::toml::Document::parse("model = \"m\"\nweb_search = \"live\"\nfoo = 1\n"
                                      "[agents]\ndefault_subagent_model = \"s\"\nmax = 3\n"
                                      "[model_providers.custom]\nname = \"c\"\n[model_providers.mine]\nname = \"m\"\n"
                                      "[model_providers.other]\nname = \"o\"\n",
                                      nullptr);
    ASSERT_TRUE(doc);
    std::vector<std::vector<std::string>> paths;
    // `model`, `web_search` and `agents.default_subagent_model` are managed, `custom` is the
    // managed route, and `mine` is protected by the argument. That leaves `foo`, `agents.max` and
    // the table `other`. `agents` is reported key by key because only part of it is managed, a
    // provider table as a whole. The comparison also fixes the order, which is that of the
    // document.
    for (const auto& entry : collect_codex_unmanaged_entries(*doc, {"mine"})) paths.push_back(entry.path);
    EXPECT_EQ(paths, (std::vector<std::vector<std::string>>{{"foo"}, {"agents", "max"}, {"model_providers", "other"}}));
    // A value that is not an object has no place for a key and gives nullopt. An empty object gets
    // its `auth` member created along with the placeholder.
    EXPECT_EQ(with_pending_key_placeholder(Json::array()), std::nullopt);
    EXPECT_EQ((*with_pending_key_placeholder(Json::object()))["auth"]["OPENAI_API_KEY"], kPendingKeyPlaceholder);
}

// Gives each view test its own home and database. `env` borrows from the fixture: it holds a raw
// database pointer and a lambda bound to `this`, so it must not be used once `db` has been reset.
class CodexEditorView : public live::test::TempHome {
  protected:
    void SetUp() override {
        TempHome::SetUp();
        // Runs after the base has set up the temporary home, so the settings held in memory are
        // the ones from that home.
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(engine_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
        env.db = db.get();
        // Reads `current` at the time of the call, so a test can set it after SetUp. Left empty,
        // it means there is no current provider.
        env.current_provider = [this]() -> Result<std::optional<Provider>> { return current; };
    }
    void TearDown() override {
        // Released before the base tears down the home in which the database was opened.
        db.reset();
        (void)settings::reload_settings_from_disk();
        TempHome::TearDown();
    }
    std::filesystem::path config_path() const { return root() / ".codex" / "config.toml"; }

    database::SharedDatabase db;
    CodexEditorEnv env;
    std::optional<Provider> current;
};

// The live file supplies the comment, the old model and one server; the provider supplies a new
// model, a route and another server. The view must start from the live text and lay the provider's
// managed keys over it, so `old` turns into `new` while `# live` stays first.
TEST_F(CodexEditorView, ShowsTheProviderMergedIntoTheLiveFile) {
    write(config_path(), "# live\nmodel = \"old\"\n[mcp_servers.docs]\ncommand = \"npx\"\n");
    Json settings = settings_of("model = \"new\"\nmodel_provider = \"acme\"\n[model_providers.acme]\n"
                                "base_url = \"https://acme.example/v1\"\nrequires_openai_auth = true\n"
                                "[mcp_servers.extra]\ncommand = \"uvx\"\n");
    auto view = build_codex_editor_view(env, settings, std::nullopt, std::nullopt);
    ASSERT_TRUE(view) << view.error().display();
    const std::string config = view->settings["config"].get<std::string>();
    EXPECT_TRUE(config.starts_with("# live\n")) << config;
    EXPECT_NE(config.find("model = \"new\""), std::string::npos) << config;
    EXPECT_NE(config.find("[mcp_servers.docs]"), std::string::npos) << config;
    // The settings hold no key, so none may be made up: there is no bearer token in the text, and
    // `auth` is an empty object.
    EXPECT_EQ(config.find("experimental_bearer_token"), std::string::npos) << config;
    EXPECT_EQ(view->settings["auth"], Json::object());
    // The provider's own route table is never inactive; its other table is.
    ASSERT_EQ(view->inactive.size(), 1u);
    // `mcp_servers.extra` is in the provider's config but not in the live file, so it is reported
    // as having no effect at present instead of being merged in silently.
    EXPECT_EQ(view->inactive[0].path, (std::vector<std::string>{"mcp_servers", "extra"}));
    // Nothing was written.
    EXPECT_EQ(*read(config_path()), "# live\nmodel = \"old\"\n[mcp_servers.docs]\ncommand = \"npx\"\n");

    // A live file that does not parse gives an error, not a view built from the provider alone,
    // which would hide the user's own content.
    write(config_path(), "model = \n");
    auto broken = build_codex_editor_view(env, settings, std::nullopt, std::nullopt);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().key(), "live.parse_error");
}

// The card's own `auth` is empty, so the login shown can only come from auth.json. The last check
// makes sure that building the view left that file byte for byte as it was.
TEST_F(CodexEditorView, OfficialCardShowsTheLoginASwitchWouldLeave) {
    const std::string login = R"({"auth_mode":"chatgpt","tokens":{"refresh_token":"r"}})";
    write(root() / ".codex" / "auth.json", login);
    auto view = build_codex_editor_view(env, settings_of(""), std::string("official"), std::nullopt);
    ASSERT_TRUE(view) << view.error().display();
    EXPECT_EQ(view->settings["auth"], *parse_json(login));
    EXPECT_EQ(*read(root() / ".codex" / "auth.json"), login);
}

// `web_search = "live"` stands both in the live file and in the current provider's config, so it
// is counted as the provider's. `model_verbosity` is in the live file alone and is therefore the
// one entry left for the user. Without `current` set there would be no provider to compare with.
TEST_F(CodexEditorView, LiveOptionsOfTheCurrentProviderAreNotTheUsers) {
    Provider acme;
    acme.id = "acme";
    acme.settingsConfig = settings_of("web_search = \"live\"\nmodel_provider = \"a\"\n[model_providers.a]\n"
                                      "base_url = \"https://a.example\"\n",
                                      "sk");
    current = acme;
    write(config_path(), "web_search = \"live\"\nmodel_verbosity = \"low\"\n");
    auto origin = collect_live_user_model_options(env);
    ASSERT_TRUE(origin) << origin.error().display();
    ASSERT_EQ(origin->entries.size(), 1u);
    EXPECT_EQ(origin->entries[0].path, std::vector<std::string>{"model_verbosity"});
}

} // namespace
