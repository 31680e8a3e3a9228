#include "clients/claude/claude_projection.h"

#include "live/live_test_support.h"

using namespace quvix;
using namespace quvix::live;
using namespace quvix::clients::claude;

namespace {

const char* kSettings = "{\n"
                        "    \"permissions\": {\n"
                        "        \"allow\": [\"Bash(git status)\"]\n"
                        "    },\n"
                        "    \"model\": \"opus\",\n"
                        "    \"env\": {\n"
                        "        \"ANTHROPIC_BASE_URL\": \"https://old.example\",\n"
                        "        \"ANTHROPIC_MODEL\": \"old-model\",\n"
                        "        \"MY_FLAG\": \"1\",\n"
                        "        \"CLAUDE_CODE_DISABLE_THINKING\": \"0\",\n"
                        "        \"CLAUDE_CODE_MAX_CONTEXT_TOKENS\": 983616\n"
                        "    }\n"
                        "}\n";

std::string project(const std::string& text, const Json* previous, const Json& next) {
    auto prev = previous ? std::optional<ClaudeSettingsSplit>(split_claude_settings(*previous)) : std::nullopt;
    auto transform =
        claude_settings_transform(build_claude_projection_patch(prev ? &*prev : nullptr, split_claude_settings(next)));
    auto out = transform("settings.json", text);
    if (!out) return "<" + format::live_error_to_app_error(out.error()).display() + ">";
    return out->value_or("<none>");
}

} // namespace

TEST(ClaudeProjection, SwitchReplacesOnlyProviderKeys) {
    Json previous = {{"env", {{"ANTHROPIC_MODEL", "old-model"}, {"CLAUDE_CODE_DISABLE_THINKING", "1"}}}};
    Json next = {{"env", {{"ANTHROPIC_BASE_URL", "https://new.example"}, {"ANTHROPIC_AUTH_TOKEN", "sk-new"}}}};
    EXPECT_EQ(project(kSettings, &previous, next), "{\n"
                                                   "    \"permissions\": {\n"
                                                   "        \"allow\": [\"Bash(git status)\"]\n"
                                                   "    },\n"
                                                   "    \"env\": {\n"
                                                   "        \"ANTHROPIC_BASE_URL\": \"https://new.example\",\n"
                                                   "        \"MY_FLAG\": \"1\",\n"
                                                   "        \"CLAUDE_CODE_DISABLE_THINKING\": \"0\",\n"
                                                   "        \"ANTHROPIC_AUTH_TOKEN\": \"sk-new\"\n"
                                                   "    }\n"
                                                   "}\n");
}

TEST(ClaudeProjection, ContextPresetsAndBehaviourKeys) {
    Json next = Json::object();
    EXPECT_EQ(project(R"({"env":{"CLAUDE_CODE_MAX_CONTEXT_TOKENS":"983616"}})", nullptr, next), R"({"env":{}})");
    EXPECT_EQ(project(R"({"env":{"CLAUDE_CODE_MAX_CONTEXT_TOKENS":983616}})", nullptr, next), R"({"env":{}})");
    EXPECT_EQ(project(R"({"env":{"CLAUDE_CODE_MAX_CONTEXT_TOKENS":500000}})", nullptr, next),
              R"({"env":{"CLAUDE_CODE_MAX_CONTEXT_TOKENS":500000}})");
    Json previous = {{"env", {{"CLAUDE_CODE_DISABLE_THINKING", "1"}}}};
    EXPECT_EQ(project(R"({"env":{"CLAUDE_CODE_DISABLE_THINKING":"1"}})", &previous, next), R"({"env":{}})");
    EXPECT_NE(project(R"({"env":null})", nullptr, next).find("settings.json 里的 env 不是对象"), std::string::npos);
}

TEST(ClaudeProjection, BedrockKeyMovesIntoEnv) {
    auto split = split_claude_settings({{"apiKey", "k"}, {"env", {{"CLAUDE_CODE_USE_BEDROCK", "true"}}}});
    EXPECT_FALSE(split.provider_settings.contains("apiKey"));
    EXPECT_EQ(split.provider_env["AWS_BEARER_TOKEN_BEDROCK"], "k");
    auto off = split_claude_settings({{"apiKey", "k"}, {"env", {{"CLAUDE_CODE_USE_BEDROCK", "off"}}}});
    EXPECT_EQ(off.provider_settings["apiKey"], "k");
    for (auto [value, truthy] : std::vector<std::pair<Json, bool>>{{2.5, true},
                                                                   {"TRUE ", true},
                                                                   {"enabled", false},
                                                                   {0, false},
                                                                   {nullptr, false},
                                                                   {"yes", true},
                                                                   {"\u3000on\u00a0", true}}) {
        EXPECT_EQ(json_value_is_truthy(&value), truthy) << value.dump();
    }
    EXPECT_FALSE(json_value_is_truthy(nullptr));
}

TEST(ClaudeProjection, ConfigDirRuleRemovesOnlyAccountStorePaths) {
    format::JsonPatch patch;
    add_claude_config_dir_rule(patch, "/home/u/.quvix");
    const std::string id = "0123456789abcdef0123456789abcdef";
    const std::string root = "/home/u/.quvix/claude-accounts/";
    const struct {
        std::string value;
        bool removed;
    } cases[] = {
        {root + id + "/config", true},
        {"  " + root + id + "/config\n", true},
        {root + id + "/config/", true},
        {"/home/u/claude-work", false},
        {root + "0123456789ABCDEF0123456789ABCDEF/config", false},
        {root + id + "/Config", false},
        {root + id + "/config/extra", false},
        {root + id, false},
        // Only the account folder itself: no detour through another folder of the store.
        {root + "other/../" + id + "/config", false},
        {root + id + "/./config", false},
    };
    for (const auto& c : cases) {
        Json settings = {{"env", {{"CLAUDE_CONFIG_DIR", c.value}}}};
        ASSERT_TRUE(format::apply_json_patch_at_path("s", settings, patch));
        EXPECT_EQ(settings["env"].contains("CLAUDE_CONFIG_DIR"), !c.removed) << c.value;
    }
}

TEST(ClaudeProjection, ModelPicker) {
    EXPECT_EQ(
        build_claude_model_picker({{"ANTHROPIC_DEFAULT_SONNET_MODEL", "claude-x[1M]"}}, "Acme").dump(),
        R"({"replaceBuiltInOptions":true,"options":[{"model":"sonnet","label":"Sonnet · claude-x","description":"Acme · claude-x · 1M"}]})");
    EXPECT_EQ(build_claude_model_picker(Json::object(), "Acme").dump(),
              R"({"replaceBuiltInOptions":false,"options":[]})");
    // Blanks of any kind around the id and before the marker are not part of the name.
    EXPECT_EQ(
        build_claude_model_picker({{"ANTHROPIC_DEFAULT_OPUS_MODEL", "\u00a0claude-y\u3000[1m]\u3000"},
                                   {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "\u3000"}},
                                  "Acme")
            .dump(),
        R"({"replaceBuiltInOptions":true,"options":[{"model":"opus","label":"Opus · claude-y","description":"Acme · claude-y · 1M"}]})");
}

using ClaudeLiveWrite = live::test::TempHome;

TEST_F(ClaudeLiveWrite, SwitchWritesSettingsAndMakesTheProviderCurrent) {
    std::string path = (root() / ".claude" / "settings.json").string();
    write(path, "{\n\t\"theme\": \"dark\"\n}\r\n");
    std::vector<std::string> current;
    LiveCommitServices services{[&](const std::string& app, const std::string& id) -> Result<void> {
        current.push_back(app + ":" + id);
        return {};
    }};
    const ClaudeLiveContext ctx{services, engine_dir(), root() / ".quvix", path, {}, {}};
    Provider provider;
    provider.id = "p9";
    provider.settingsConfig = {{"env", {{"ANTHROPIC_BASE_URL", "https://b"}}}};
    ASSERT_TRUE(apply_claude_provider_live(ctx, nullptr, provider, "p9"));
    // Edited in place: the user's own line breaks stay, the new lines take the file's CRLF and tab.
    EXPECT_EQ(*read(path),
              "{\n\t\"theme\": \"dark\",\r\n\t\"env\": {\r\n\t\t\"ANTHROPIC_BASE_URL\": \"https://b\"\r\n\t}\n}\r\n");
    EXPECT_EQ(current, std::vector<std::string>{"claude:p9"});
    Provider emptied;
    emptied.settingsConfig = Json::object();
    ASSERT_TRUE(apply_claude_provider_live(ctx, &provider, emptied, std::nullopt));
    EXPECT_EQ(current.size(), 1u); // "apply" leaves the current provider alone
    EXPECT_EQ(*read(path), "{\n\t\"theme\": \"dark\",\r\n\t\"env\": {\r\n\t}\n}\r\n");
}

namespace {

Provider official_card(std::optional<std::string> account) {
    Provider p;
    p.id = "official";
    p.name = "Claude Official";
    p.category = "official";
    p.settingsConfig = {{"env", Json::object()}};
    if (account) {
        ProviderMeta meta;
        AuthBinding binding;
        binding.source = AuthBindingSource::ManagedAccount;
        binding.authProvider = "claude_official";
        binding.accountId = *account;
        meta.authBinding = binding;
        p.meta = meta;
    }
    return p;
}

} // namespace

TEST_F(ClaudeLiveWrite, OfficialLoginSwapWrapsTheWrite) {
    std::string path = (root() / ".claude" / "settings.json").string();
    std::vector<std::string> calls;
    LiveCommitServices services{[](const std::string&, const std::string&) -> Result<void> { return {}; }};
    ClaudeLiveContext ctx{services, engine_dir(), root() / ".quvix", path, {}, {}};
    ctx.login.before = [&](const Provider& p) -> Result<std::optional<ClaudeOfficialSwitch>> {
        calls.push_back("before " + p.id);
        return ClaudeOfficialSwitch{"acct", root() / "acct", std::nullopt, std::nullopt};
    };
    ctx.login.after = [&](const std::optional<ClaudeOfficialSwitch>& swap, bool written) {
        calls.push_back(std::string("after ") + (swap ? swap->account_id : "none") + (written ? " ok" : " failed"));
    };
    Provider provider = official_card(std::nullopt);
    ASSERT_TRUE(apply_claude_provider_live(ctx, nullptr, provider, std::nullopt));
    EXPECT_EQ(calls, (std::vector<std::string>{"before official", "after acct ok"}));

    // A write that fails (the live file is not JSON) settles the swap as failed, so the
    // previous sign-in is put back.
    calls.clear();
    write(path, "{ not json");
    EXPECT_FALSE(apply_claude_provider_live(ctx, nullptr, provider, "official"));
    EXPECT_EQ(calls, (std::vector<std::string>{"before official", "after acct failed"}));

    // A refused swap stops the write before anything is touched.
    calls.clear();
    write(path, "{}");
    ctx.login.before = [&](const Provider&) -> Result<std::optional<ClaudeOfficialSwitch>> {
        return AppError::message("too slow");
    };
    auto refused = apply_claude_provider_live(ctx, nullptr, provider, "official");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "too slow");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(*read(path), "{}");
}
