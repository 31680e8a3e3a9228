// A freshly built group provider merged into the settings stored for it: the managed keys
// follow the group, everything the user set stays; the model sync and the switch's checks on
// the live settings.

#include <gtest/gtest.h>

#include "services/quvix_groups/group_settings.h"

#include "clients/shared/quvix_group_settings.h"

namespace quvix::services::quvix_groups {
namespace {

using quvix_console::QuvixGroup;

// Merges into `stored` in place and folds the outcome into one string, so that one comparison
// covers success ("<ok>") or the exact refusal text, and an unexpected error is printed by the
// failing check.
std::string merge_error(AppType app, Json& stored, const Json& fresh) {
    auto r = merge_quvix_group_settings(app, stored, fresh);
    return r ? "<ok>" : r.error().display();
}

// Built anew on each call, so tests can erase or edit keys freely. The main model carries the [1m]
// marker while the sonnet and opus ones do not, which the marker checks rely on.
Json claude_fresh() {
    return Json{{"env",
                 {{"ANTHROPIC_BASE_URL", "https://api.new"},
                  {"ANTHROPIC_AUTH_TOKEN", "sk-new"},
                  {"ANTHROPIC_MODEL", "gpt-5.6-sol[1m]"},
                  {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "gpt-5.4-mini"},
                  {"ANTHROPIC_DEFAULT_SONNET_MODEL", "gpt-5.6-sol"},
                  {"ANTHROPIC_DEFAULT_OPUS_MODEL", "gpt-5.6-sol"}}},
                {"modelOverrides", {{"claude-opus-4-6", "gpt-5.6-sol[1m]"}}}};
}

TEST(QuvixGroupSettings, ClaudeMergeKeepsTheUsersModelsAndMapsThem) {
    // Each entry stands for one case: endpoint and token are replaced, MY_FLAG is unknown to the
    // template, two models differ from the group's only in case, marker or a trailing space, one
    // is the user's own, and the haiku model is missing.
    Json stored{{"env",
                 {{"ANTHROPIC_BASE_URL", "https://old"},
                  {"ANTHROPIC_AUTH_TOKEN", "sk-old"},
                  {"MY_FLAG", "1"},
                  {"ANTHROPIC_MODEL", "GPT-5.6-SOL"},
                  {"ANTHROPIC_DEFAULT_SONNET_MODEL", "GPT-5.6-Sol "},
                  {"ANTHROPIC_DEFAULT_OPUS_MODEL", "my-own-model"}}},
                {"permissions", {{"defaultMode", "default"}}}};
    ASSERT_EQ(merge_error(AppType::Claude, stored, claude_fresh()), "<ok>");
    const Json& env = stored["env"];
    EXPECT_EQ(env["ANTHROPIC_BASE_URL"], "https://api.new");
    EXPECT_EQ(env["ANTHROPIC_AUTH_TOKEN"], "sk-new");
    EXPECT_EQ(env["MY_FLAG"], "1");
    EXPECT_EQ(env["ANTHROPIC_MODEL"], "GPT-5.6-SOL[1m]"); // the one-million family gets its marker
    // The trailing space is trimmed before the marker is added, and the user's capitals stay. The
    // marker comes from the model family, as the group's own sonnet value has none.
    EXPECT_EQ(env["ANTHROPIC_DEFAULT_SONNET_MODEL"], "GPT-5.6-Sol[1m]");
    EXPECT_EQ(env["ANTHROPIC_DEFAULT_OPUS_MODEL"], "my-own-model");  // the user's own choice survives
    EXPECT_EQ(env["ANTHROPIC_DEFAULT_HAIKU_MODEL"], "gpt-5.4-mini"); // missing: the group's
    // The template's map has only claude-opus-4-6, with the group's model. Finding the user's opus
    // model under claude-opus-4-7 shows that the map is worked out from the merged env and not
    // copied from the template.
    EXPECT_EQ(stored["modelOverrides"]["claude-opus-4-7"], "my-own-model");
    EXPECT_EQ(stored["permissions"]["defaultMode"], "default");

    Json plain{{"env", {{"ANTHROPIC_MODEL", "claude-x"}}}, {"modelOverrides", {{"a", "b"}}}};
    Json fresh = claude_fresh();
    // Without a map in the template, the stored one must stay exactly {"a": "b"}; the whole-object
    // check would catch an added entry. "claude-x" is outside the one-million family, so it gets
    // no marker.
    fresh.erase("modelOverrides");
    ASSERT_EQ(merge_error(AppType::Claude, plain, fresh), "<ok>");
    EXPECT_EQ(plain["env"]["ANTHROPIC_MODEL"], "claude-x");
    EXPECT_EQ(plain["modelOverrides"], (Json{{"a", "b"}}));

    // A stored model equal to the group's but for its one-million marker and letter case takes
    // the group's; a one-million model that already carries "[1M]" is kept as written.
    Json marked{{"env", {{"ANTHROPIC_DEFAULT_HAIKU_MODEL", "CLAUDE-X"}, {"ANTHROPIC_MODEL", "gpt-5.6-sol[1M]"}}}};
    Json marked_fresh = claude_fresh();
    marked_fresh["env"]["ANTHROPIC_DEFAULT_HAIKU_MODEL"] = "claude-x[1m]";
    ASSERT_EQ(merge_error(AppType::Claude, marked, marked_fresh), "<ok>");
    EXPECT_EQ(marked["env"]["ANTHROPIC_DEFAULT_HAIKU_MODEL"], "claude-x[1m]");
    // The marker is recognised in either case; otherwise the result would be
    // "gpt-5.6-sol[1M][1m]".
    EXPECT_EQ(marked["env"]["ANTHROPIC_MODEL"], "gpt-5.6-sol[1M]");
    EXPECT_EQ(clients::shared::strip_one_million_suffix(" gpt-5.6-sol[1M] "), "gpt-5.6-sol");

    Json not_object = nullptr;
    ASSERT_EQ(merge_error(AppType::Claude, not_object, fresh), "<ok>");
    EXPECT_EQ(not_object, fresh);
}

// Holds the top-level keys and the provider table that the merge copies from, and ends without a
// newline. A test below compares a result with it character by character, so merely reformatting
// the text would fail there.
const char* const kCodexFresh = "model_provider = \"custom\"\nmodel = \"gpt-5\"\n\n[model_providers.custom]\n"
                                "name = \"Quvix\"\nbase_url = \"https://api.new/v1\"\nwire_api = \"responses\"\n"
                                "requires_openai_auth = true\nstream_idle_timeout_ms = 60000";

TEST(QuvixGroupSettings, CodexMergeEditsTheUsersFileInPlace) {
    const Json fresh{{"auth", {{"OPENAI_API_KEY", "sk-new"}}}, {"config", kCodexFresh}};
    // The user's file selects another provider, sets their own model and already has a custom
    // table. After the merge the selection must be "custom" while the model, the comment and the
    // other tables stay; the storage switch and the old `auth` entry must be gone.
    Json stored{{"auth", {{"OPENAI_API_KEY", "sk-old"}}},
                {"config",
                 "# mine\nmodel = \"gpt-4.1\"\nmodel_provider = \"other\"\ndisable_response_storage = true\n\n"
                 "[profiles.fast]\nmodel = \"o3\"\n\n[model_providers.other]\nname = \"Other\"\n\n"
                 "[model_providers.custom]\nauth = \"x\"\nname = \"Old\"\n"}};
    ASSERT_EQ(merge_error(AppType::Codex, stored, fresh), "<ok>");
    const std::string text = stored["config"].get<std::string>();
    EXPECT_EQ(stored["auth"]["OPENAI_API_KEY"], "sk-new");
    EXPECT_NE(text.find("# mine"), std::string::npos);
    EXPECT_NE(text.find("model = \"gpt-4.1\""), std::string::npos);
    EXPECT_NE(text.find("model_provider = \"custom\""), std::string::npos);
    EXPECT_NE(text.find("[profiles.fast]"), std::string::npos);
    EXPECT_NE(text.find("[model_providers.other]"), std::string::npos);
    EXPECT_NE(text.find("base_url = \"https://api.new/v1\""), std::string::npos);
    EXPECT_EQ(text.find("disable_response_storage"), std::string::npos);
    // The search starts with a newline on purpose: "requires_openai_auth = true" contains "auth =
    // " and would otherwise match, though it belongs in the merged table.
    EXPECT_EQ(text.find("\nauth = "), std::string::npos);

    // An inline table is valid TOML for the same data, but the result must have a
    // [model_providers.custom] header, so the merge has to turn it into an ordinary table.
    Json inline_custom{{"config", "model_providers = { custom = { name = \"Old\" } }\n"}};
    ASSERT_EQ(merge_error(AppType::Codex, inline_custom, fresh), "<ok>");
    EXPECT_NE(inline_custom["config"].get<std::string>().find("[model_providers.custom]"), std::string::npos)
        << inline_custom["config"].get<std::string>();

    Json broken{{"config", "model_providers = \"x\"\n"}};
    const Json before = broken;
    EXPECT_EQ(merge_error(AppType::Codex, broken, fresh), "Codex config.toml 中的 model_providers 必须是 TOML 表");
    EXPECT_EQ(broken, before);

    // Text that is not TOML at all has nothing to edit, so here the merge takes the template's
    // text instead of failing. The model sync, given such a file, refuses.
    Json unreadable{{"config", "[[[ not toml"}};
    ASSERT_EQ(merge_error(AppType::Codex, unreadable, fresh), "<ok>");
    EXPECT_EQ(unreadable["config"], kCodexFresh);
}

TEST(QuvixGroupSettings, GrokMergePointsTheUsersDefaultModelAtTheService) {
    // The quotes in [model."grok-4.5"] matter: without them TOML reads the dot as a separator and
    // nests a table "5" inside "grok-4".
    const Json fresh{{"config", "[models]\ndefault = \"grok-4.5\"\n\n[model.\"grok-4.5\"]\nmodel = \"grok-4.5\"\n"
                                "base_url = \"https://api.new/v1\"\nname = \"G\"\napi_key = \"sk-new\"\n"
                                "api_backend = \"responses\"\ncontext_window = 500000\n"}};
    // The default "mine" leads to [model.mine], the table to be edited. Endpoint, key and backend
    // there become the group's; model, name and the window of 1000 stay, although the template
    // says 500000.
    Json stored{{"config",
                 "[ui]\ntheme = \"dark\"\n\n[models]\ndefault = \"mine\"\n\n[model.mine]\nmodel = \"my-model\"\n"
                 "base_url = \"https://old\"\nname = \"Mine\"\napi_key = \"sk-old\"\napi_backend = \"chat\"\n"
                 "context_window = 1000\n"}};
    ASSERT_EQ(merge_error(AppType::Grokbuild, stored, fresh), "<ok>");
    const std::string text = stored["config"].get<std::string>();
    EXPECT_NE(text.find("theme = \"dark\""), std::string::npos);
    EXPECT_NE(text.find("default = \"mine\""), std::string::npos);
    EXPECT_NE(text.find("model = \"my-model\""), std::string::npos);
    EXPECT_NE(text.find("base_url = \"https://api.new/v1\""), std::string::npos);
    EXPECT_NE(text.find("api_key = \"sk-new\""), std::string::npos);
    EXPECT_NE(text.find("context_window = 1000"), std::string::npos);
    EXPECT_NE(text.find("name = \"Mine\""), std::string::npos);
    EXPECT_NE(text.find("api_backend = \"responses\""), std::string::npos);
    EXPECT_EQ(text.find("permission_mode"), std::string::npos);

    // Here the default names a model without a table of its own, so there is nothing to edit; the
    // group's key must still end up in the text.
    Json missing_table{{"config", "[models]\ndefault = \"mine\"\n"}};
    ASSERT_EQ(merge_error(AppType::Grokbuild, missing_table, fresh), "<ok>");
    EXPECT_NE(missing_table["config"].get<std::string>().find("api_key = \"sk-new\""), std::string::npos)
        << missing_table["config"].get<std::string>();
}

// A template lacking what the merge copies, or a user file the merge cannot edit, is refused
// with its own text, and the stored settings are left exactly as they were.
TEST(QuvixGroupSettings, EveryRefusalNamesWhatIsMissingAndChangesNothing) {
    const Json codex_fresh{{"auth", {{"OPENAI_API_KEY", "sk-new"}}}, {"config", kCodexFresh}};
    // Follows the path down to the parent of its last name and erases that name there. For {"env",
    // "ANTHROPIC_AUTH_TOKEN"} the loop steps once, into env; for {"auth"} it does not run and the
    // root loses the key. The path must hold at least one name. `j` is a copy, so the template
    // passed in is untouched.
    auto without = [](Json j, std::initializer_list<const char*> path) {
        Json* at = &j;
        for (auto it = path.begin(); it + 1 != path.end(); ++it) at = &(*at)[*it];
        at->erase(*(path.end() - 1));
        return j;
    };
    auto with = [](Json j, const char* key, Json value) {
        j[key] = std::move(value);
        return j;
    };
    const struct {
        const char* name;
        AppType app;
        Json stored;
        Json fresh;
        const char* error; // the whole text, or its start when it ends in ": "
    } cases[] = {
        {"claude template without env", AppType::Claude, Json{{"env", {{"A", "1"}}}}, without(claude_fresh(), {"env"}),
         "Quvix 受管配置缺少 env 对象"},
        {"claude template without the token", AppType::Claude, Json{{"env", {{"A", "1"}}}},
         without(claude_fresh(), {"env", "ANTHROPIC_AUTH_TOKEN"}), "Quvix 受管配置缺少 env.ANTHROPIC_AUTH_TOKEN"},
        {"codex template without auth", AppType::Codex, Json{{"config", "model = \"a\"\n"}},
         without(codex_fresh, {"auth"}), "Quvix 受管配置缺少 auth 对象"},
        {"codex template without config", AppType::Codex, Json{{"config", "model = \"a\"\n"}},
         without(codex_fresh, {"config"}), "Quvix Codex 受管配置缺少 config.toml"},
        {"codex template not TOML", AppType::Codex, Json{{"config", "model = \"a\"\n"}},
         with(codex_fresh, "config", "[[[ x"), "Quvix Codex 受管 config.toml 格式错误: "},
        {"codex custom is a string", AppType::Codex, Json{{"config", "[model_providers]\ncustom = \"x\"\n"}},
         codex_fresh, "Codex config.toml 中的 model_providers.custom 必须是 TOML 表"},
        {"grok template without config", AppType::Grokbuild, Json{{"config", "[ui]\n"}}, Json::object(),
         "Quvix Grok Build 受管配置缺少 config.toml"},
        {"grok template not TOML", AppType::Grokbuild, Json{{"config", "[ui]\n"}}, Json{{"config", "[[[ x"}},
         "Quvix Grok Build 受管 config.toml 格式错误: "},
        {"grok template without a default", AppType::Grokbuild, Json{{"config", "[ui]\n"}},
         Json{{"config", "[model.g]\nmodel = \"g\"\n"}}, "Quvix Grok Build 受管配置缺少默认模型"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The merge edits its argument, so it gets a copy; comparing that with the row afterwards
        // catches a refusal that comes after some keys were already written.
        Json stored = c.stored;
        const std::string error = merge_error(c.app, stored, c.fresh);
        const std::string_view want = c.error;
        if (want.ends_with(": ")) {
            EXPECT_TRUE(error.starts_with(want) && error.size() > want.size()) << error;
        } else
            EXPECT_EQ(error, want);
        EXPECT_EQ(stored, c.stored);
    }

    // The model sync refuses a file it cannot read, on either side.
    for (AppType app : {AppType::Codex, AppType::Grokbuild}) {
        Json target{{"config", "[[[ x"}};
        auto synced = sync_quvix_group_models(app, target, Json{{"config", ""}});
        ASSERT_FALSE(synced);
        EXPECT_TRUE(synced.error().display().starts_with("模型配置格式错误: ")) << synced.error().display();
        EXPECT_EQ(target, (Json{{"config", "[[[ x"}}));
    }
}

TEST(QuvixGroupSettings, GeminiMergeTakesOnlyTheEndpointAndKey) {
    Json stored{{"env",
                 {{"GOOGLE_GEMINI_BASE_URL", "https://old"},
                  {"GEMINI_API_KEY", "k-old"},
                  {"GEMINI_MODEL", "my-gemini"},
                  {"MINE", "1"}}}};
    const Json fresh{{"env",
                      {{"GOOGLE_GEMINI_BASE_URL", "https://api.new"},
                       {"GEMINI_API_KEY", "k-new"},
                       {"GEMINI_MODEL", "group-gemini"}}}};
    ASSERT_EQ(merge_error(AppType::Gemini, stored, fresh), "<ok>");
    // Whole-object equality also rules out added keys. The group's "group-gemini" is ignored
    // although the client has the same key, unlike the endpoint and the API key.
    EXPECT_EQ(stored, (Json{{"env",
                             {{"GOOGLE_GEMINI_BASE_URL", "https://api.new"},
                              {"GEMINI_API_KEY", "k-new"},
                              {"GEMINI_MODEL", "my-gemini"},
                              {"MINE", "1"}}}}));
}

TEST(QuvixGroupSettings, MergeAndModelSyncRefuseClientsWithoutGroups) {
    Json stored = Json::object();
    EXPECT_EQ(merge_error(AppType::Copilot, stored, Json::object()), "当前应用暂不支持 Quvix 分组同步");
    auto synced = sync_quvix_group_models(AppType::Agy, stored, Json::object());
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error().display(), "当前应用不支持同步模型");

    for (AppType app : {AppType::Omp, AppType::Copilot}) {
        auto refused = sync_quvix_group_models(app, stored, Json::object());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().display(), "当前应用不支持同步模型");
    }

    // Every client that lists its models under `models` takes the group's, hidden ones included.
    for (AppType app : {AppType::Opencode, AppType::ClaudeDesktop, AppType::Dsh, AppType::Openclaw, AppType::Hermes,
                        AppType::Pi, AppType::Mcode, AppType::Kimi}) {
        SCOPED_TRACE(std::string(app_type_as_str(app)));
        // The list is replaced whole, not joined: "old" is gone after the sync while `mine` beside
        // it stays.
        Json settings{{"models", {{"old", 1}}}, {"mine", true}};
        ASSERT_TRUE(sync_quvix_group_models(app, settings, Json{{"models", {{"new", 2}}}}));
        EXPECT_EQ(settings, (Json{{"models", {{"new", 2}}}, {"mine", true}}));
        ASSERT_TRUE(sync_quvix_group_models(app, settings, Json::object()));
        // A group without `models` clears the client's list instead of leaving it. operator[]
        // gives null for an absent key as well, so the check does not say whether the key itself
        // remains.
        EXPECT_TRUE(settings["models"].is_null());
    }
    Json codex{{"config", "model = \"a\"\n[model_providers.custom]\nname = \"x\"\n"}};
    ASSERT_TRUE(sync_quvix_group_models(AppType::Codex, codex, Json{{"config", kCodexFresh}}));
    EXPECT_NE(codex["config"].get<std::string>().find("model = \"gpt-5\""), std::string::npos);
    // The sync carries over more than the model name: the custom table, which had only a name,
    // must also gain requires_openai_auth.
    EXPECT_NE(codex["config"].get<std::string>().find("requires_openai_auth = true"), std::string::npos);
}

// The model sync replaces the client's model choices by the group's and leaves the rest.
TEST(QuvixGroupSettings, ModelSyncTakesTheGroupsModels) {
    // The reverse of the merge: models the user chose give way to the group's, while MY_FLAG and
    // the override "keep" stay because the template does not name them.
    Json claude{{"env", {{"ANTHROPIC_MODEL", "mine"}, {"ANTHROPIC_DEFAULT_OPUS_MODEL", "my-opus"}, {"MY_FLAG", "1"}}},
                {"model", "mine"},
                {"modelOverrides", {{"claude-opus-4-7", "my-opus"}, {"keep", "me"}}}};
    Json fresh = claude_fresh();
    fresh["env"].erase("ANTHROPIC_DEFAULT_OPUS_MODEL");
    ASSERT_TRUE(sync_quvix_group_models(AppType::Claude, claude, fresh));
    EXPECT_EQ(claude["env"]["ANTHROPIC_MODEL"], "gpt-5.6-sol[1m]");
    EXPECT_EQ(claude["env"]["ANTHROPIC_DEFAULT_HAIKU_MODEL"], "gpt-5.4-mini");
    EXPECT_EQ(claude["env"]["ANTHROPIC_DEFAULT_OPUS_MODEL"], "my-opus"); // absent from the group's: kept
    EXPECT_EQ(claude["env"]["MY_FLAG"], "1");
    // The top-level model mirrors the template's ANTHROPIC_MODEL, but only where the client
    // already has that key, as the two small cases below show.
    EXPECT_EQ(claude["model"], "gpt-5.6-sol[1m]");
    EXPECT_EQ(claude["modelOverrides"]["claude-opus-4-6"], "gpt-5.6-sol[1m]");
    EXPECT_EQ(claude["modelOverrides"]["keep"], "me");
    Json no_main{{"model", "mine"}};
    ASSERT_TRUE(sync_quvix_group_models(AppType::Claude, no_main, Json{{"env", Json::object()}}));
    EXPECT_TRUE(no_main["model"].is_null());
    Json no_model_key{{"env", Json::object()}};
    ASSERT_TRUE(sync_quvix_group_models(AppType::Claude, no_model_key, claude_fresh()));
    // `contains` is used because reading with operator[] would itself create the key.
    EXPECT_FALSE(no_model_key.contains("model"));

    Json gemini{{"env", {{"GEMINI_MODEL", "mine"}, {"GEMINI_API_KEY", "k"}}}};
    ASSERT_TRUE(sync_quvix_group_models(AppType::Gemini, gemini, Json{{"env", {{"GEMINI_MODEL", "gemini-3"}}}}));
    EXPECT_EQ(gemini, (Json{{"env", {{"GEMINI_MODEL", "gemini-3"}, {"GEMINI_API_KEY", "k"}}}}));
    ASSERT_TRUE(sync_quvix_group_models(AppType::Gemini, gemini, Json::object()));
    EXPECT_TRUE(gemini["env"]["GEMINI_MODEL"].is_null());

    // Table "a" exists on both sides and keeps the user's model; "b" exists only in the group's
    // and is added; the default moves from "mine" to "b".
    Json grok{{"config", "[models]\ndefault = \"mine\"\n\n[model.a]\nmodel = \"my-a\"\n"}};
    const Json grok_fresh{{"config", "[models]\ndefault = \"b\"\n\n[model.a]\nmodel = \"group-a\"\n\n"
                                     "[model.b]\nmodel = \"group-b\"\n"}};
    ASSERT_TRUE(sync_quvix_group_models(AppType::Grokbuild, grok, grok_fresh));
    const std::string text = grok["config"].get<std::string>();
    EXPECT_NE(text.find("default = \"b\""), std::string::npos) << text;
    EXPECT_NE(text.find("model = \"my-a\""), std::string::npos) << text; // a table the user has stays
    EXPECT_EQ(text.find("group-a"), std::string::npos) << text;
    EXPECT_NE(text.find("model = \"group-b\""), std::string::npos) << text;
}

TEST(QuvixGroupSettings, LiveChecksOfTheSwitch) {
    QuvixGroup group;
    group.platform = "OpenAI";
    group.supported_models = {"gpt-5.6-sol", "gpt-5"};
    // Matches "gpt-5" only once the spaces, the [1m] marker and the capitals are set aside.
    const Json live{{"env", {{"ANTHROPIC_MODEL", " GPT-5[1m] "}, {"ANTHROPIC_AUTH_TOKEN", "sk-1"}}}};
    EXPECT_TRUE(is_live_model_in_quvix_group(AppType::Claude, &live, group));
    // With no live settings there is nothing to contradict the group, so the check passes.
    EXPECT_TRUE(is_live_model_in_quvix_group(AppType::Claude, nullptr, group));
    const Json other{{"env", {{"GEMINI_MODEL", "gemini-3"}}}};
    EXPECT_FALSE(is_live_model_in_quvix_group(AppType::Gemini, &other, group));
    QuvixGroup any = group;
    // An empty list of supported models means no restriction: the same gemini-3 that was refused
    // above now passes.
    any.supported_models.clear();
    EXPECT_TRUE(is_live_model_in_quvix_group(AppType::Gemini, &other, any));

    // The model belongs to the group but has neither the marker nor overrides, so it does not
    // count as mapped. The next value has both, its override written in capitals.
    const Json unmarked{{"env", {{"ANTHROPIC_MODEL", "gpt-5.6-sol"}}}};
    EXPECT_FALSE(is_claude_openai_model_mapped(AppType::Claude, &unmarked, group));
    const Json mapped{{"env", {{"ANTHROPIC_MODEL", "gpt-5.6-sol[1m]"}}},
                      {"modelOverrides", {{"x", "GPT-5.6-SOL[1m]"}}}};
    EXPECT_TRUE(is_claude_openai_model_mapped(AppType::Claude, &mapped, group));
    // The mapping concerns Claude, so Codex passes even with null settings.
    EXPECT_TRUE(is_claude_openai_model_mapped(AppType::Codex, nullptr, group));

    EXPECT_TRUE(live_settings_use_key(AppType::Claude, live, "sk-1"));
    EXPECT_FALSE(live_settings_use_key(AppType::Claude, live, "sk-2"));
}

} // namespace
} // namespace quvix::services::quvix_groups
