/*
 * Checks how an edited Gemini settings document is split up and written back. The merge tests pass
 * stored, edited and base JSON to merge_gemini_editor_settings, which separates what is stored
 * with the provider from edit rows meant for the live `.env` and settings.json. The live tests
 * work in a temporary home, where context() supplies both file paths and a callback that records
 * the provider made current. There the view combines live files with stored settings, and
 * write_gemini_editor_live applies a merge's rows along with an optional provider.
 */
#include "clients/gemini/gemini_editor.h"

#include "live/live_test_support.h"

using namespace quvix;
using namespace quvix::live;
using namespace quvix::clients::gemini;

namespace {

Json json_of(const char* text) { return Json::parse(text); }

} // namespace

TEST(GeminiEditorMerge, RefusesBadShapesWithTheValidationText) {
    // The arguments run stored, edited, base. Each of the two calls breaks a different document,
    // and the label in the error, (edited) or (base), tells which one was refused.
    auto bad = merge_gemini_editor_settings(nullptr, json_of(R"({"env": []})"), json_of("{}"),
                                            format::toml::ConflictPolicy::Refuse);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().key(), "provider.gemini.editor.invalid_shape");
    // The inner validation error is already bilingual and is placed whole into both the Chinese
    // and the English half, so its text appears twice.
    EXPECT_EQ(
        bad.error().display(),
        "Gemini 配置格式错误（edited）：Gemini 配置格式错误: env 必须是对象 (Gemini config invalid: env must be an "
        "object) (Invalid Gemini configuration (edited): Gemini 配置格式错误: env 必须是对象 (Gemini config "
        "invalid: env must be an object))");
    auto bad_base = merge_gemini_editor_settings(nullptr, json_of("{}"), json_of(R"({"config": 1})"),
                                                 format::toml::ConflictPolicy::Refuse);
    ASSERT_FALSE(bad_base);
    EXPECT_NE(bad_base.error().english().find("(base)"), std::string::npos);
}

TEST(GeminiEditorMerge, OwnedPartsStoredOtherChangesBecomeEdits) {
    // GOOGLE_CLOUD_PROJECT is stored but missing from the edit, so it drops out of the merged
    // settings, while KEEP, equally missing, survives because it is not owned.
    Json stored = json_of(R"({"env": {"GEMINI_API_KEY": "old", "GOOGLE_CLOUD_PROJECT": "p", "KEEP": "s"},
                        "config": {"model": {"name": "m1"}, "ui": {"theme": "a"}}})");
    Json base = json_of(R"({"env": {"GEMINI_API_KEY": "old", "DEBUG": "1", "N": 5},
                      "config": {"model": {"name": "m1"}, "ui": {"theme": "a"},
                                 "security": {"auth": {"selectedType": "gemini-api-key"}}}})");
    Json edited = json_of(R"({"env": {"GEMINI_API_KEY": "new", "DEBUG": "1", "ADDED": "x", "N": 6, "GEMINI_MODEL": 7},
                        "config": {"ui": {"theme": "b"},
                                   "security": {"auth": {"selectedType": "oauth-personal"}}}})");
    auto merge = merge_gemini_editor_settings(&stored, edited, base, format::toml::ConflictPolicy::KeepMine);
    ASSERT_TRUE(merge);
    // Owned env keys only from the edit (string values); the stored non-owned entry stays and
    // the added one is not stored; the removed model name takes its emptied object along.
    EXPECT_EQ(merge->settings, json_of(R"({"env": {"KEEP": "s", "GEMINI_API_KEY": "new"},
                                     "config": {"ui": {"theme": "a"}}})"));
    // Rows come from comparing base with edited: DEBUG is equal on both sides, N and GEMINI_MODEL
    // are numbers rather than strings, and GEMINI_API_KEY is owned. Only ADDED is left, with
    // nullopt as its old value because base lacks it.
    EXPECT_EQ(merge->env_edits, (std::vector<DotenvEditorEdit>{{"ADDED", std::nullopt, "x"}}));
    // A path inside settings.json; the changed selectedType is owned and gives no edit.
    EXPECT_EQ(merge->settings_edits,
              (std::vector<clients::shared::JsonEditorEdit>{{{"ui", "theme"}, Json("a"), Json("b")}}));
    EXPECT_EQ(merge->on_conflict, format::toml::ConflictPolicy::KeepMine);

    auto named = merge_gemini_editor_settings(nullptr, json_of(R"({"config": {"model": {"name": "m2"}}})"),
                                              json_of("{}"), format::toml::ConflictPolicy::Refuse);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->settings, json_of(R"({"env": {}, "config": {"model": {"name": "m2"}}})"));
}

TEST(GeminiEditorMerge, DiffRecursesIntoObjectsOnly) {
    std::vector<clients::shared::JsonEditorEdit> rows;
    // Equal values such as c give no row. When d turns from an object into 3, one row replaces it
    // whole instead of removing d.e. A nullopt side means the key is absent there, which keeps the
    // removed f apart from g, added with a real JSON null.
    diff_json_objects_into_rows({}, json_of(R"({"a": {"b": 1, "c": [1]}, "d": {"e": 1}, "f": 1})"),
                                json_of(R"({"a": {"b": 2, "c": [1]}, "d": 3, "g": null})"), rows);
    EXPECT_EQ(rows, (std::vector<clients::shared::JsonEditorEdit>{{{"a", "b"}, Json(1), Json(2)},
                                                                  {{"d"}, json_of(R"({"e": 1})"), Json(3)},
                                                                  {{"f"}, Json(1), std::nullopt},
                                                                  {{"g"}, std::nullopt, Json(nullptr)}}));
}

using GeminiEditorLive = live::test::TempHome;

namespace {

// The callback holds current by reference, so the caller's vector must outlive every use of the
// context.
GeminiLiveContext context(const std::filesystem::path& root, std::vector<std::string>& current) {
    LiveCommitServices services{[&current](const std::string& app, const std::string& id) -> Result<void> {
        current.push_back(app + ":" + id);
        return {};
    }};
    return GeminiLiveContext{services, root / ".quvix", (root / ".gemini" / ".env").string(),
                             (root / ".gemini" / "settings.json").string()};
}

} // namespace

TEST_F(GeminiEditorLive, ViewProjectsBothFiles) {
    std::vector<std::string> current;
    auto ctx = context(root(), current);
    write(ctx.env_path, "GEMINI_API_KEY=live\nHTTPS_PROXY=p\n");
    write(ctx.settings_path, R"({"ui": {"theme": "dark"}, "model": {"name": "live-model"}})");
    Json settings = json_of(R"({"name": "x", "env": {"GOOGLE_GEMINI_BASE_URL": "u", "DEBUG": "1", "HTTPS_PROXY": "p"},
                          "config": {"ui": {"theme": "light"}, "model": {"name": "mine"}, "tools": {}}})");
    auto view = build_gemini_editor_view(ctx, settings, std::string("official"));
    ASSERT_TRUE(view);
    // The live GEMINI_API_KEY is left out: owned keys come from the stored settings, which have
    // none here. Other keys are shown as the live file has them.
    EXPECT_EQ(view->settings["env"], json_of(R"({"HTTPS_PROXY": "p", "GOOGLE_GEMINI_BASE_URL": "u"})"));
    EXPECT_EQ(view->settings["config"], json_of(R"({"ui": {"theme": "dark"}, "model": {"name": "mine"},
                                              "security": {"auth": {"selectedType": "oauth-personal"}}})"));
    EXPECT_EQ(view->settings["name"], "x");
    // Inactive entries are stored, non-owned values that the live files do not hold. HTTPS_PROXY
    // matches its live value and is not listed, while ui differs and tools is absent.
    EXPECT_EQ(view->inactive,
              (std::vector<clients::shared::JsonInactiveEntry>{{{"env", "DEBUG"}, Json("1")},
                                                               {{"config", "ui"}, json_of(R"({"theme": "light"})")},
                                                               {{"config", "tools"}, Json::object()}}));
    // Without the official category the view shows the API-key sign-in.
    auto keyed = build_gemini_editor_view(ctx, settings, std::string("custom"));
    ASSERT_TRUE(keyed);
    EXPECT_EQ(keyed->settings["config"]["security"]["auth"]["selectedType"], "gemini-api-key");
    write(ctx.settings_path, R"({"model": 1})");
    EXPECT_FALSE(build_gemini_editor_view(ctx, settings, std::nullopt));
}

TEST_F(GeminiEditorLive, WriteWithAndWithoutProvider) {
    std::vector<std::string> current;
    auto ctx = context(root(), current);
    GeminiEditorMerge merge;
    // No provider and no edits: nothing runs at all.
    ASSERT_TRUE(write_gemini_editor_live(ctx, merge, nullptr, false));
    EXPECT_FALSE(std::filesystem::exists(engine_dir()));

    // No provider, only `.env` edits: an "apply" that writes `.env` alone.
    merge.env_edits = {{"DEBUG", std::nullopt, "1"}};
    ASSERT_TRUE(write_gemini_editor_live(ctx, merge, nullptr, false));
    EXPECT_EQ(*read(ctx.env_path), "DEBUG=1\n");
    EXPECT_FALSE(std::filesystem::exists(ctx.settings_path));

    // A provider that fails validation writes nothing.
    Provider p;
    p.id = "p1";
    p.name = "Acme";
    p.settingsConfig = json_of(R"({"env": {"GOOGLE_GEMINI_BASE_URL": "u"}})");
    // The old value "1" matches what the previous write left, so the refusal comes from the
    // provider, which has a base URL but no API key.
    merge.env_edits = {{"DEBUG", "1", "2"}};
    ASSERT_FALSE(write_gemini_editor_live(ctx, merge, &p, true));
    EXPECT_EQ(*read(ctx.env_path), "DEBUG=1\n");

    // An added provider: edits and projection in one "switch".
    p.settingsConfig = json_of(R"({"env": {"GEMINI_API_KEY": "k"}, "config": {"model": {"name": "m"}}})");
    merge.settings_edits = {{{"ui", "theme"}, std::nullopt, Json("dark")}};
    // The DEBUG row is used again unchanged and still fits, because the refused call left the file
    // at 1.
    ASSERT_TRUE(write_gemini_editor_live(ctx, merge, &p, true));
    EXPECT_EQ(*read(ctx.env_path), "DEBUG=2\nGEMINI_API_KEY=k\n");
    EXPECT_EQ(json_of(read(ctx.settings_path)->c_str()),
              json_of(R"({"ui": {"theme": "dark"}, "security": {"auth": {"selectedType": "gemini-api-key"}},
                    "model": {"name": "m"}})"));
    // One entry for the whole test: neither the writes without a provider nor the refused one
    // reached the callback.
    EXPECT_EQ(current, std::vector<std::string>{"gemini:p1"});
}
