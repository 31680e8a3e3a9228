#include "clients/claude/claude_editor.h"

#include "live/live_test_support.h"

using namespace quvix;
using namespace quvix::live;
using namespace quvix::clients::claude;

namespace {

format::toml::EditorSave save_with_base(const Json& base,
                                        format::toml::ConflictPolicy policy = format::toml::ConflictPolicy::Refuse) {
    format::toml::EditorSave save;
    save.base = base;
    save.on_conflict = policy;
    return save;
}

Json j(const char* text) { return Json::parse(text); }

} // namespace

TEST(ClaudeEditorMerge, ShapeIsCheckedEditedFirst) {
    auto bad = merge_claude_editor_settings(nullptr, j(R"({"env": "x"})"), save_with_base(j("[]")));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().key(), "provider.claude.editor.invalid_shape");
    EXPECT_EQ(bad.error().display(), "Claude 配置必须是 JSON 对象，env 也必须是对象（edited） "
                                     "(Claude configuration and its env must be JSON objects (edited))");
    auto bad_base = merge_claude_editor_settings(nullptr, j(R"({"env": null})"), save_with_base(j("[]")));
    ASSERT_FALSE(bad_base);
    EXPECT_NE(bad_base.error().display().find("(base)"), std::string::npos);
    EXPECT_TRUE(merge_claude_editor_settings(nullptr, j(R"({"env": null})"), save_with_base(j("{}"))));
}

TEST(ClaudeEditorMerge, OwnedKeysGoToTheProviderAndTheRestBecomeEdits) {
    Json stored = j(R"({"env": {"ANTHROPIC_BASE_URL": "https://old", "ANTHROPIC_AUTH_TOKEN": "t"},
                        "model": "m1", "apiFormat": "anthropic"})");
    Json base = j(R"({"permissions": {"allow": ["a"]}, "model": "m1", "apiFormat": "anthropic",
                      "env": {"ANTHROPIC_BASE_URL": "https://old", "ANTHROPIC_AUTH_TOKEN": "t", "MY": "1",
                              "CLAUDE_CODE_DISABLE_THINKING": "1", "ENABLE_TOOL_SEARCH": "true"}})");
    Json edited = j(R"({"permissions": {"allow": ["a", "b"]}, "model": "m2", "apiFormat": "openai",
                        "newTop": 1,
                        "env": {"ANTHROPIC_BASE_URL": "https://new", "MY": "2",
                                "CLAUDE_CODE_DISABLE_THINKING": "1", "DISABLE_INTERLEAVED_THINKING": "1"}})");
    auto merge = merge_claude_editor_settings(&stored, edited, save_with_base(base));
    ASSERT_TRUE(merge);
    // Owned keys replaced from the edit (the token removed); a live behaviour switch left alone
    // (DISABLE_THINKING) is not captured, a new one is; apiFormat is the provider's metadata.
    EXPECT_EQ(merge->settings, j(R"({"env": {"ANTHROPIC_BASE_URL": "https://new",
                                             "DISABLE_INTERLEAVED_THINKING": "1"},
                                     "model": "m2", "apiFormat": "anthropic"})"));
    std::vector<clients::shared::JsonEditorEdit> expected = {
        {{"permissions"}, j(R"({"allow": ["a"]})"), j(R"({"allow": ["a", "b"]})")},
        {{"newTop"}, std::nullopt, Json(1)},
        {{"env", "MY"}, Json("1"), Json("2")},
        // deleting a live behaviour switch removes it from the live file
        {{"env", "ENABLE_TOOL_SEARCH"}, Json("true"), std::nullopt},
    };
    EXPECT_EQ(merge->edits, expected);
}

TEST(ClaudeEditorMerge, ChangedLiveBehaviourSwitchIsStoredInTheProvider) {
    Json base = j(R"({"env": {"CLAUDE_CODE_DISABLE_THINKING": "1"}})");
    // A value of another JSON type is a change too, even when it prints the same.
    for (const char* edited :
         {R"({"env": {"CLAUDE_CODE_DISABLE_THINKING": "0"}})", R"({"env": {"CLAUDE_CODE_DISABLE_THINKING": 1}})"}) {
        SCOPED_TRACE(edited);
        auto merge = merge_claude_editor_settings(nullptr, j(edited), save_with_base(base));
        ASSERT_TRUE(merge);
        EXPECT_EQ(merge->settings, j(edited));
        EXPECT_TRUE(merge->edits.empty());
    }
}

TEST(ClaudeEditorMerge, BedrockKeyStaysWhereTheProviderKeptIt) {
    Json stored = j(R"({"apiKey": "old", "env": {"CLAUDE_CODE_USE_BEDROCK": "1", "AWS_REGION": "r"}})");
    // The view showed the key as AWS_BEARER_TOKEN_BEDROCK; the user changed it there.
    Json edited = j(R"({"env": {"CLAUDE_CODE_USE_BEDROCK": "1", "AWS_REGION": "r",
                                "AWS_BEARER_TOKEN_BEDROCK": "new"}})");
    auto merge = merge_claude_editor_settings(&stored, edited, save_with_base(edited));
    ASSERT_TRUE(merge);
    EXPECT_EQ(merge->settings, j(R"({"apiKey": "new", "env": {"CLAUDE_CODE_USE_BEDROCK": "1", "AWS_REGION": "r"}})"));
    // A stored env that is not an object is replaced rather than failing the save.
    EXPECT_EQ(rebuild_claude_provider_settings(j(R"({"env": 3, "x": 1})"), split_claude_settings(edited)),
              j(R"({"env": {"CLAUDE_CODE_USE_BEDROCK": "1", "AWS_REGION": "r", "AWS_BEARER_TOKEN_BEDROCK": "new"},
                    "x": 1})"));
}

TEST(JsonEditorRows, ConflictsUnderEachPolicy) {
    Json live = j(R"({"a": 1, "b": 2, "c": 3})");
    std::vector<clients::shared::JsonEditorEdit> edits = {
        {{"a"}, Json(1), Json(10)},               // live still holds the base
        {{"b"}, Json(5), Json(20)},               // changed by someone else: conflict
        {{"c"}, Json(9), Json(3)},                // live already holds the saved value
        {{"d"}, std::nullopt, Json(4)},           // absent on both sides
        {{"x", "y"}, std::nullopt, std::nullopt}, // removal of an absent key
    };
    auto refused =
        clients::shared::check_editor_rows_json(format::toml::ConflictPolicy::Refuse, "settings.json", edits, live);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), format::LiveError::edit_conflict("settings.json", {"b"}));
    auto theirs =
        clients::shared::check_editor_rows_json(format::toml::ConflictPolicy::KeepTheirs, "settings.json", edits, live);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->size(), 4u);
    EXPECT_EQ(
        clients::shared::check_editor_rows_json(format::toml::ConflictPolicy::KeepMine, "settings.json", edits, live)
            ->size(),
        5u);
    EXPECT_EQ(clients::shared::claude_editor_edit_conflict({{}, Json(1), Json(2)}, Json(3)), "<root>");

    format::JsonPatch patch = clients::shared::editor_rows_to_json_patch(*theirs);
    ASSERT_EQ(patch.set.size(), 3u);
    EXPECT_EQ(patch.remove, (std::vector<format::KeyPath>{{"x", "y"}}));
}

using ClaudeEditorLive = live::test::TempHome;

namespace {

ClaudeLiveContext context(const std::filesystem::path& root, std::vector<std::string>& current, int& syncs) {
    LiveCommitServices services{[&current](const std::string& app, const std::string& id) -> Result<void> {
        current.push_back(app + ":" + id);
        return {};
    }};
    ClaudeLiveContext ctx{services, root / ".quvix", root / ".quvix", (root / ".claude" / "settings.json").string(), {},
                          {}};
    ctx.sync_shared_layers = [&syncs](const std::filesystem::path&) { ++syncs; };
    return ctx;
}

Provider provider(const char* id, const char* settings) {
    Provider p;
    p.id = id;
    p.name = id;
    p.settingsConfig = Json::parse(settings);
    return p;
}

} // namespace

TEST_F(ClaudeEditorLive, ViewShowsTheProjectionAndWhatItWouldNotCarry) {
    std::vector<std::string> current;
    int syncs = 0;
    auto ctx = context(root(), current, syncs);
    write(ctx.settings_path, R"({"theme": "dark", "env": {"ANTHROPIC_MODEL": "old", "MY": "live"}})");
    Provider previous = provider("p0", R"({"env": {"ANTHROPIC_MODEL": "old"}})");
    Json edited = j(R"({"theme": "dark", "permissions": {"allow": []}, "apiFormat": "x",
                        "env": {"ANTHROPIC_BASE_URL": "https://b", "MY": "mine", "CLAUDE_CODE_DISABLE_THINKING": "1"}})");
    auto view = build_claude_editor_view(ctx, &previous, edited);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->settings, j(R"({"theme": "dark", "env": {"MY": "live", "ANTHROPIC_BASE_URL": "https://b",
                                    "CLAUDE_CODE_DISABLE_THINKING": "1"}})"));
    EXPECT_EQ(view->inactive, (std::vector<clients::shared::JsonInactiveEntry>{{{"permissions"}, j(R"({"allow": []})")},
                                                                               {{"env", "MY"}, Json("mine")}}));
    EXPECT_EQ(clients::shared::write_json_editor_view(*view)["inactive"][1],
              j(R"({"path": ["env", "MY"], "value": "mine"})"));

    write(ctx.settings_path, "[]");
    auto refused = build_claude_editor_view(ctx, nullptr, edited);
    ASSERT_FALSE(refused);
}

TEST_F(ClaudeEditorLive, WriteModes) {
    std::vector<std::string> current;
    int syncs = 0;
    auto ctx = context(root(), current, syncs);
    // Edits only, none of them: no live operation at all.
    ASSERT_TRUE(write_claude_live_for_provider(ctx, {}, format::toml::ConflictPolicy::Refuse, {}));
    EXPECT_FALSE(std::filesystem::exists(engine_dir()));
    EXPECT_FALSE(std::filesystem::exists(ctx.settings_path));
    EXPECT_EQ(syncs, 0);

    write(ctx.settings_path, R"({"permissions": {"allow": ["a"]}, "env": {"ANTHROPIC_MODEL": "old"}})");
    Provider stored = provider("p1", R"({"env": {"ANTHROPIC_MODEL": "old"}})");
    Provider saved = provider("p1", R"({"env": {"ANTHROPIC_BASE_URL": "https://b"}})");
    std::vector<clients::shared::JsonEditorEdit> edits = {
        {{"permissions"}, j(R"({"allow": ["a"]})"), j(R"({"allow": ["b"]})")}};
    // Mode 1: the edits first, then the projection of the new provider, which becomes current.
    ASSERT_TRUE(write_claude_live_for_provider(ctx, edits, format::toml::ConflictPolicy::Refuse,
                                               {&saved, &stored, ClaudeLiveMode::Switch}));
    EXPECT_EQ(j(read(ctx.settings_path)->c_str()),
              j(R"({"permissions": {"allow": ["b"]}, "env": {"ANTHROPIC_BASE_URL": "https://b"}})"));
    EXPECT_EQ(current, std::vector<std::string>{"claude:p1"});
    EXPECT_EQ(syncs, 1);

    // Someone else changed the key since the view: refuse leaves the file as it is...
    std::string before = *read(ctx.settings_path);
    std::vector<clients::shared::JsonEditorEdit> stale = {
        {{"permissions"}, j(R"({"allow": ["a"]})"), j(R"({"allow": ["c"]})")},
        {{"theme"}, std::nullopt, Json("light")}};
    auto refused = write_claude_live_for_provider(ctx, stale, format::toml::ConflictPolicy::Refuse,
                                                  {&saved, &saved, ClaudeLiveMode::Apply});
    ASSERT_FALSE(refused);
    EXPECT_EQ(*read(ctx.settings_path), before);
    EXPECT_EQ(syncs, 1);
    // ...keepTheirs writes the other edits only, keepMine overwrites.
    ASSERT_TRUE(write_claude_live_for_provider(ctx, stale, format::toml::ConflictPolicy::KeepTheirs, {}));
    EXPECT_EQ(j(read(ctx.settings_path)->c_str())["permissions"], j(R"({"allow": ["b"]})"));
    EXPECT_EQ(j(read(ctx.settings_path)->c_str())["theme"], "light");
    ASSERT_TRUE(write_claude_live_for_provider(ctx, stale, format::toml::ConflictPolicy::KeepMine, {}));
    EXPECT_EQ(j(read(ctx.settings_path)->c_str())["permissions"], j(R"({"allow": ["c"]})"));
    EXPECT_EQ(current.size(), 1u); // "apply" never moves the pointer
}
