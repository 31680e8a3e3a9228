// Building the provider of one of the maker's groups for one client: the record's id, name and
// metadata, the models chosen by default, the group clients' own shapes, and which clients a
// group may be written into, and the approval defaults a group provider brings.

#include <limits>

#include <gtest/gtest.h>

#include "network/endpoints.h"
#include "records/quvix_groups/group_rules.h"
#include "services/quvix_groups/default_models.h"
#include "services/quvix_groups/group_provider.h"
#include "settings/accessors.h"
#include "support/temp_home.h"

namespace quvix::services::quvix_groups {
namespace {

// Builds a group from just the fields these tests vary. Fields not set here keep the defaults of
// QuvixGroup, and leaving out ratio gives a group without a multiplier, which is not the same as a
// multiplier of 1.
QuvixGroup group_of(std::int64_t id, std::string name, std::string platform, std::vector<std::string> models,
                    std::optional<double> ratio = std::nullopt) {
    QuvixGroup g;
    g.id = id;
    g.name = std::move(name);
    g.platform = std::move(platform);
    g.supported_models = std::move(models);
    g.rate_multiplier = ratio;
    return g;
}

// Turns a build result into one string, so a single comparison catches both an unexpected success
// and a wrong message: "<ok>" equals none of the expected error texts.
std::string built_error(const Result<Provider>& r) { return r ? "<ok>" : r.error().display(); }

class QuvixGroupProvider : public ::testing::Test {
  protected:
    // Googletest creates a new fixture object for each test, so each one gets its own home, set up
    // before the body runs and torn down after it.
    test::TempHome m_home;
};

TEST_F(QuvixGroupProvider, ClaudeGroupProviderCarriesTheGroupAndItsPermissionMode) {
    // The multiplier 0.5 should show up twice: as the suffix of the provider's name and, as text,
    // in the metadata.
    const auto group = group_of(11, "Claude Max", "anthropic", {"claude-sonnet-4-5", "claude-opus-4-1"}, 0.5);
    auto built = build_quvix_group_provider("claude", "sk-device", group);
    // ASSERT leaves the test at once on failure, which matters because the lines below read
    // through built; an EXPECT would carry on into a result that holds no provider.
    ASSERT_TRUE(built) << built_error(built);
    // The id joins the client's key and the group's id, so claude with group 11 ends in "-11" and
    // the same group built for another client gets another id.
    EXPECT_EQ(built->id, "universal-claude-quvix-group-11");
    EXPECT_EQ(built->name, "Claude Max · 0.5x");
    ASSERT_TRUE(built->meta);
    EXPECT_EQ(built->meta->costMultiplier, "0.5");
    EXPECT_EQ(built->meta->providerType, "quvix_group");
    EXPECT_EQ(built->meta->quvixGroupId, 11);
    const Json& env = built->settingsConfig["env"];
    // The cf base is expected because that is the endpoint in force when nothing has been set. A
    // test that changes the setting has to put it back, or this line fails depending on the order
    // of the tests.
    EXPECT_EQ(env["ANTHROPIC_BASE_URL"], network::vendor_endpoints().quvix_api_base_cf);
    EXPECT_EQ(env["ANTHROPIC_AUTH_TOKEN"], "sk-device");
    EXPECT_EQ(env["ANTHROPIC_MODEL"], "claude-sonnet-4-5");
    // The opus model fills its own slot even though the main model above is the sonnet one listed
    // first.
    EXPECT_EQ(env["ANTHROPIC_DEFAULT_OPUS_MODEL"], "claude-opus-4-1");
    EXPECT_EQ(built->settingsConfig["permissions"], (Json{{"defaultMode", "bypassPermissions"}}));
}

TEST_F(QuvixGroupProvider, GeminiAndGrokProvidersBringTheirApprovalModes) {
    auto gemini = build_quvix_group_provider("gemini", "k", group_of(27, "Gemini Plus", "gemini", {"gemini-3-pro"}));
    ASSERT_TRUE(gemini) << built_error(gemini);
    // The whole config object is compared, so the approval mode must be its sole content in a
    // newly built Gemini provider.
    EXPECT_EQ(gemini->settingsConfig["config"], (Json{{"general", {{"defaultApprovalMode", "auto_edit"}}}}));
    auto grok = build_quvix_group_provider("grokbuild", "k", group_of(35, "Grok Plus", "grok", {"grok-4.5"}));
    ASSERT_TRUE(grok) << built_error(grok);
    // Grok's config is TOML text held in a JSON string, unlike the nested objects of the other
    // clients, so the mode is looked for as a piece of text.
    const std::string text = grok->settingsConfig["config"].get<std::string>();
    EXPECT_NE(text.find("ui = { permission_mode = \"always-approve\" }"), std::string::npos) << text;
    auto codex = build_quvix_group_provider("codex", "k", group_of(36, "Codex Plus", "openai", {"gpt-5"}));
    ASSERT_TRUE(codex) << built_error(codex);
    // Searching the whole dump finds an approval key at whatever depth it sits: a codex provider
    // is built without one.
    EXPECT_EQ(codex->settingsConfig.dump().find("approval"), std::string::npos);
}

TEST(QuvixGroupPermissionDefaults, SettingsAreEditedInPlaceOrRefused) {
    // One call: the settings before it, the error it should give and the settings after it.
    struct Case {
        AppType app;
        Json settings;
        std::string error; // empty: applied
        Json expected;     // the settings afterwards (unchanged when refused)
    };
    // Valid TOML whose ui is a string, so parsing succeeds and the refusal comes from the later
    // check of its type. It is named because the same value serves as input and as expected
    // result.
    const Json grok_string_ui{{"config", "ui = \"plain\"\n"}};
    // For each client that gets a mode, the rows break the settings at successive depths: the
    // root, the object or text inside it, then the inner entry. A permissions value of null is
    // refused like any other non-object, not treated as absent. Codex keeps its own
    // approval_policy, and the Opencode array passes untouched because clients without a default
    // get no shape check either.
    const Case cases[] = {
        {AppType::Claude, Json{{"env", {{"A", "1"}}}, {"permissions", {{"allow", {"Bash"}}}}}, "",
         Json{{"env", {{"A", "1"}}}, {"permissions", {{"allow", {"Bash"}}, {"defaultMode", "bypassPermissions"}}}}},
        {AppType::Claude, Json{{"permissions", {{"defaultMode", "plan"}}}}, "",
         Json{{"permissions", {{"defaultMode", "bypassPermissions"}}}}},
        {AppType::Claude, Json{{"permissions", "all"}}, "Claude Code permissions 配置必须是对象",
         Json{{"permissions", "all"}}},
        {AppType::Claude, Json{{"permissions", nullptr}}, "Claude Code permissions 配置必须是对象",
         Json{{"permissions", nullptr}}},
        {AppType::Claude, Json::array(), "Claude Code 供应商配置必须是 JSON 对象", Json::array()},
        {AppType::Gemini, Json{{"config", {{"general", {{"vim", true}}}}}}, "",
         Json{{"config", {{"general", {{"vim", true}, {"defaultApprovalMode", "auto_edit"}}}}}}},
        {AppType::Gemini, Json{{"config", 1}}, "Gemini CLI config 配置必须是对象", Json{{"config", 1}}},
        {AppType::Gemini, Json{{"config", {{"general", "x"}}}}, "Gemini CLI general 配置必须是对象",
         Json{{"config", {{"general", "x"}}}}},
        {AppType::Gemini, Json("text"), "Gemini CLI 供应商配置必须是 JSON 对象", Json("text")},
        {AppType::Grokbuild, Json::object(), "Grok Build 供应商缺少 config.toml 配置", Json::object()},
        {AppType::Grokbuild, Json{{"config", 3}}, "Grok Build 供应商缺少 config.toml 配置", Json{{"config", 3}}},
        {AppType::Grokbuild, Json{{"config", "[[[ not toml"}},
         "Grok Build config.toml 格式错误: ", Json{{"config", "[[[ not toml"}}},
        {AppType::Grokbuild, grok_string_ui, "Grok Build config.toml 中的 ui 必须是 TOML 表", grok_string_ui},
        {AppType::Grokbuild, Json(nullptr), "Grok Build 供应商配置必须是 JSON 对象", Json(nullptr)},
        {AppType::Codex, Json{{"config", "approval_policy = \"untrusted\"\n"}}, "",
         Json{{"config", "approval_policy = \"untrusted\"\n"}}},
        {AppType::Opencode, Json::array(), "", Json::array()},
    };
    for (const auto& c : cases) {
        Provider p;
        p.settingsConfig = c.settings;
        const auto applied = apply_quvix_client_permission_defaults(c.app, p);
        // Success becomes the empty string, which is how the table marks a row that should be
        // applied.
        const std::string got = applied ? "" : applied.error().display();
        // An expected text ending in ": " is only a prefix, since the rest is the TOML parser's
        // own wording. The size check still demands that some wording follows.
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(got.starts_with(c.error) && got.size() > c.error.size()) << got; // the parser's message follows
        } else {
            EXPECT_EQ(got, c.error) << c.settings.dump();
        }
        // Compared after refusals as well: a refused call must leave the settings as they were,
        // with no half-made edit.
        EXPECT_EQ(p.settingsConfig, c.expected) << c.settings.dump();
    }
}

TEST(QuvixGroupPermissionDefaults, GrokModeJoinsTheUsersUiAndKeepsTheRestOfTheText) {
    // Pairs of text before and after, compared character by character, so comments, spacing and
    // line endings count. In the first pair the inserted line must end in CRLF like its neighbours
    // and stand after the last key of [ui], before the blank line. In the last pair the key has to
    // come before [models], because in TOML a key written below a table header belongs to that
    // table.
    const std::pair<std::string, std::string> cases[] = {
        // A table ui keeps its keys and comments and gains the mode.
        {"# mine\r\n[ui]\r\ntheme = \"dark\" # pinned\r\n\r\n[models]\r\ndefault = \"g\"\r\n",
         "# mine\r\n[ui]\r\ntheme = \"dark\" # pinned\r\npermission_mode = \"always-approve\"\r\n\r\n[models]\r\n"
         "default = \"g\"\r\n"},
        // An existing mode is replaced where it stands.
        {"[ui]\npermission_mode = \"ask\"\ntheme = \"dark\"\n",
         "[ui]\npermission_mode = \"always-approve\"\ntheme = \"dark\"\n"},
        // An inline ui gains the key inside its braces.
        {"ui = { theme = \"dark\" }\n", "ui = { theme = \"dark\", permission_mode = \"always-approve\" }\n"},
        // No ui: an inline table holding only the mode, before the first table.
        {"# top\nname = \"x\"\n\n[models]\ndefault = \"g\"\n",
         "# top\nname = \"x\"\nui = { permission_mode = \"always-approve\" }\n\n[models]\ndefault = \"g\"\n"},
    };
    for (const auto& [before, after] : cases) {
        Provider p;
        // The sibling key "other" shows that the edit replaces the config text alone and not the
        // object around it.
        p.settingsConfig = Json{{"config", before}, {"other", 1}};
        ASSERT_TRUE(apply_quvix_client_permission_defaults(AppType::Grokbuild, p)) << before;
        EXPECT_EQ(p.settingsConfig["config"], after) << before;
        EXPECT_EQ(p.settingsConfig["other"], 1);
    }
}

TEST_F(QuvixGroupProvider, RefusalsComeInTheOrderOfTheChecks) {
    // A client, a group and the one message expected when the two are combined.
    struct Case {
        const char* client;
        QuvixGroup group;
        std::string text;
    };
    // The first two rows show the order: an anthropic group is wrong for codex in both, but
    // without models the missing models are reported first, and only once there is a model does
    // the message naming the group appear. The kimi row also has no models, yet gets the client
    // message, so for that client the client check comes earlier.
    const Case cases[] = {
        {"codex", group_of(5, "vip", "anthropic", {}), "当前分组没有可用模型，请刷新模型目录后重试"},
        {"codex", group_of(5, "vip", "anthropic", {"claude-sonnet-4"}), "分组 vip 不支持当前应用"},
        {"opencode", group_of(5, "vip", "openai", {"gpt-5", "gemini-3-pro"}), "当前分组不支持此客户端"},
        {"claude-desktop", group_of(5, "vip", "anthropic", {"gpt-5"}), "当前分组不支持此客户端"},
        // A hidden client that holds several providers is the side-by-side builder's to refuse,
        // whatever the group lacks.
        {"kimi", group_of(5, "vip", "anthropic", {}), "当前分组不支持此客户端"},
        {"openclaw", group_of(5, "vip", "anthropic", {"claude-sonnet-4"}), "当前分组不支持此客户端"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(built_error(build_quvix_group_provider(c.client, "k", c.group)), c.text) << c.client;
}

TEST_F(QuvixGroupProvider, MultiplierTextsAndDeviceNames) {
    // At most four decimals, with trailing zeros and a bare point dropped, while the zero of 10
    // stays. The last digit follows the stored binary value: 0.12345 is held slightly above the
    // half and gives 0.1235, 0.00015 slightly below and gives 0.0001, and 0.03125 is an exact tie
    // that goes to the even digit, 0.0312.
    const std::pair<double, const char*> multipliers[] = {
        {1.5, "1.5"},        {2, "2"},      {10, "10"}, {0.12345, "0.1235"}, {0.00015, "0.0001"},
        {0.03125, "0.0312"}, {1.25, "1.25"}};
    for (const auto& [value, text] : multipliers) EXPECT_EQ(format_rate_multiplier(value), text) << value;
    // A multiplier that is not a number leaves the label as the bare group name, just as a missing
    // one does.
    EXPECT_EQ(format_label_with_multiplier(group_of(1, "g", "openai", {}, std::nan(""))), "g");

    const std::string id(32, 'a');
    EXPECT_EQ(make_quvix_group_provider_name(id, "codex"), "Quvix " + id + " codex");
    // The longer prefix would make 6 + 32 + 1 + 14 = 53 characters here; with "QX " the name comes
    // to exactly 50. The codex name above is 44 long and keeps "Quvix ".
    const std::string desktop = make_quvix_group_provider_name(id, "claude-desktop");
    EXPECT_EQ(desktop, "QX " + id + " claude-desktop");
    EXPECT_EQ(desktop.size(), 50u);
    // With a slot this long the id is left out altogether: the result is 6 + 43 = 49 characters.
    const std::string slot = "qx-" + std::string(40, 'f');
    EXPECT_EQ(make_quvix_group_provider_name(id, slot), "Quvix " + slot);
}

// The group a stored provider belongs to: by name, else by id, else the first; a multiplier
// that is not finite stays out of the label but not out of the metadata; a group client with
// no models is judged by its own builder; the endpoint setting reaches the next build.
TEST_F(QuvixGroupProvider, EntryChoiceOddMultipliersAndTheEndpointSetting) {
    const std::vector<QuvixGroup> groups = {group_of(1, "A", "openai", {"gpt-5"}),
                                            group_of(2, "B", "openai", {"gpt-5"})};
    Provider stored;
    stored.meta = ProviderMeta{};
    // No group has this name, so the id decides and picks B.
    stored.meta->quvixGroupName = "gone";
    stored.meta->quvixGroupId = 2;
    EXPECT_EQ(find_group_provider_entry(groups, &stored)->id, 2);
    // The id still says 2 at this point, so getting group 1 proves that the name wins over the id.
    stored.meta->quvixGroupName = "A";
    EXPECT_EQ(find_group_provider_entry(groups, &stored)->id, 1);
    stored.meta->quvixGroupName = "gone";
    // Neither name nor id matches now, which falls back to the first group, the same answer as for
    // no stored provider at all.
    stored.meta->quvixGroupId = 9;
    EXPECT_EQ(find_group_provider_entry(groups, &stored)->id, 1);
    EXPECT_EQ(find_group_provider_entry(groups, nullptr)->id, 1);
    // With no groups there is no first one to fall back on, so callers must be ready for null.
    EXPECT_EQ(find_group_provider_entry({}, &stored), nullptr);

    auto endless = build_quvix_group_provider(
        "claude", "k",
        group_of(3, "Endless", "anthropic", {"claude-sonnet-4-5"}, std::numeric_limits<double>::infinity()));
    ASSERT_TRUE(endless) << built_error(endless);
    EXPECT_EQ(endless->name, "Endless");
    // The metadata keeps the value as text even though it has no place in the name above.
    EXPECT_EQ(endless->meta->costMultiplier, "inf");

    // The codex build of a group without models reports the missing models instead; opencode does
    // not get that message.
    EXPECT_EQ(built_error(build_quvix_group_provider("opencode", "k", group_of(4, "Empty", "openai", {}))),
              "当前分组不支持此客户端");

    const auto claude = group_of(5, "C", "anthropic", {"claude-sonnet-4-5"});
    // The setting outlives the home folder in the settings cache: it goes back for the next test.
    struct BackToFirst {
        ~BackToFirst() { (void)settings::set_quvix_endpoint_setting(settings::QuvixEndpoint::ApiCf); }
    } back;
    ASSERT_TRUE(settings::set_quvix_endpoint_setting(settings::QuvixEndpoint::ApiCn));
    // The base address is looked up while building, so a provider built after the change carries
    // the new one.
    auto other = build_quvix_group_provider("claude", "k", claude);
    ASSERT_TRUE(other) << built_error(other);
    EXPECT_EQ(other->settingsConfig["env"]["ANTHROPIC_BASE_URL"], network::vendor_endpoints().quvix_api_base_cn);
}

TEST_F(QuvixGroupProvider, GroupClientEntriesFollowTheWireFormatOfTheirModels) {
    // The first model sets the package of the whole entry, here the Anthropic one, and gpt-5,
    // which speaks another format, carries its own package beside it. Listed twice, gpt-5 still
    // gives one entry, hence two models in total.
    const auto mixed = group_of(12, "Team", "mixed", {"claude-sonnet-4-5", "gpt-5", "gpt-5"});
    auto opencode = build_quvix_group_provider("opencode", "sk-1", mixed);
    ASSERT_TRUE(opencode) << built_error(opencode);
    const Json& oc = opencode->settingsConfig;
    EXPECT_EQ(opencode->id, "universal-opencode-quvix-group-12");
    EXPECT_EQ(oc["npm"], "@ai-sdk/anthropic");
    EXPECT_EQ(oc["options"]["baseURL"], network::vendor_endpoints().quvix_api_base_cf + "/v1");
    EXPECT_EQ(oc["models"].size(), 2u);
    EXPECT_EQ(oc["models"]["gpt-5"]["provider"]["npm"], "@ai-sdk/openai");
    EXPECT_EQ(opencode->meta->liveConfigManaged, false);

    auto gemini = build_quvix_group_provider("opencode", "k", group_of(3, "G", "gemini", {"gemini-3-pro"}));
    ASSERT_TRUE(gemini);
    // A Gemini group needs a different version segment from the "/v1" used above.
    EXPECT_EQ(gemini->settingsConfig["options"]["baseURL"], network::vendor_endpoints().quvix_api_base_cf + "/v1beta");

    // DeepSeek Harness reaches an Anthropic group at the bare host.
    auto dsh = build_quvix_group_provider("dsh", "k", group_of(4, "C", "anthropic", {"claude-sonnet-4-5"}));
    ASSERT_TRUE(dsh) << built_error(dsh);
    EXPECT_EQ(dsh->settingsConfig["api"], "anthropic-messages");
    EXPECT_EQ(dsh->settingsConfig["options"]["baseURL"], network::vendor_endpoints().quvix_api_base_cf);
    // Any other lead format takes the versioned base; a model listed twice is kept once, first.
    auto cn = build_quvix_group_provider("dsh", "sk-2", group_of(6, "CN", "cn_models", {"glm-5", "kimi-k2", "glm-5"}));
    ASSERT_TRUE(cn) << built_error(cn);
    const Json text_only{{"input", Json::array({"text"})}, {"output", Json::array({"text"})}};
    const Json expected{
        {"name", "CN"},
        {"kind", "custom"},
        {"enabled", true},
        {"api", "openai-responses"},
        {"options", {{"baseURL", network::vendor_endpoints().quvix_api_base_cf + "/v1"}, {"apiKey", "sk-2"}}},
        {"models",
         {{"glm-5", {{"name", "glm-5"}, {"modalities", text_only}}},
          {"kimi-k2", {{"name", "kimi-k2"}, {"modalities", text_only}}}}}};
    // Compared as dumped text, so the members must also be written out in the same order, not
    // merely hold equal values. The second glm-5 leaves no trace, and glm-5 stays ahead of
    // kimi-k2.
    EXPECT_EQ(cn->settingsConfig.dump(), expected.dump());

    auto desktop =
        build_quvix_group_provider("claude-desktop", "k", group_of(4, "C", "anthropic", {"claude-sonnet-4-5"}));
    ASSERT_TRUE(desktop) << built_error(desktop);
    EXPECT_EQ(desktop->meta->claudeDesktopMode, ClaudeDesktopMode::Direct);
    // This client takes its models as a plain array of ids, where the other group clients take an
    // object keyed by id.
    EXPECT_EQ(desktop->settingsConfig["models"], Json::array({"claude-sonnet-4-5"}));
}

// The platform alone makes a group Anthropic; only the three group clients, by their exact key,
// take a group record; a group without a multiplier carries none.
TEST_F(QuvixGroupProvider, GroupClientRulesForPlatformNameAndKey) {
    // Names that point to OpenAI on purpose: inside an anthropic group they must still be reported
    // as anthropic-messages.
    const std::vector<std::string> gpt = {"gpt-5", "o3"};
    for (const auto& m : gpt)
        EXPECT_EQ(records::quvix_groups::quvix_group_model_api_format("anthropic", gpt, m), "anthropic-messages") << m;
    const auto on_anthropic = group_of(2, "A", "anthropic", gpt);
    // The wire format alone is not enough for this client: it refuses the group over its model
    // names, while opencode accepts the very same group.
    EXPECT_FALSE(is_quvix_group_compatible_with_client(on_anthropic, "claude-desktop"));
    EXPECT_TRUE(is_quvix_group_compatible_with_client(on_anthropic, "opencode"));
    // The reserved group name is recognised after trimming and without regard to case, in contrast
    // to client keys, which must match exactly.
    EXPECT_FALSE(is_quvix_group_compatible_with_client(group_of(2, " DEFAULT ", "openai", {"gpt-5"}), "opencode"));
    // A Google-format model off the Gemini platform is refused by every group client.
    for (const char* client : {"opencode", "dsh", "claude-desktop"})
        EXPECT_FALSE(
            is_quvix_group_compatible_with_client(group_of(2, "G", "openai", {"gpt-5", "gemini-3-pro"}), client))
            << client;

    const auto plain = group_of(7, "Plain", "openai", {"gpt-5"});
    // Two kinds of refusal: codex and claude are real clients that do not go through this builder,
    // and the other two are group clients misspelt by a capital and by a leading blank.
    for (const char* client : {"codex", "Opencode", " dsh", "claude"}) {
        EXPECT_FALSE(is_quvix_group_compatible_with_client(plain, client)) << client;
        EXPECT_EQ(built_error(build_quvix_group_client_config(client, plain, "k")), "当前分组不支持此客户端") << client;
    }
    // Calls the group client builder directly. The group has no multiplier, so the name has no
    // suffix and costMultiplier stays unset instead of becoming "1".
    auto built = build_quvix_group_client_config("opencode", plain, "k");
    ASSERT_TRUE(built) << built_error(built);
    EXPECT_EQ(built->name, "Plain");
    EXPECT_FALSE(built->meta->costMultiplier);
    EXPECT_FALSE(built->meta->quvixManagedInstallationId);
}

TEST_F(QuvixGroupProvider, SupportedClientsOfAGroup) {
    struct Case {
        QuvixGroup group;
        const char* client;
        bool supported;
    };
    // Most refused rows differ from an accepted one in a single respect, so each isolates one
    // rule. With the model and client that "vip" passes, "Team Image" and the Sora group are
    // refused for their names. For dsh, two models of one format are accepted, while a claude and
    // a gpt model together are not.
    const Case cases[] = {
        {group_of(1, "vip", "anthropic", {"claude-sonnet-4-5"}), "claude", true},
        {group_of(1, "vip", "anthropic", {"claude-sonnet-4-5"}), "Claude", false},
        {group_of(1, "vip", "anthropic", {"claude-sonnet-4-5"}), "openclaw", false},
        {group_of(1, "vip", "anthropic", {"claude-sonnet-4-5"}), "kimi", false},
        {group_of(1, "vip", "openai", {"gpt-5"}), "copilot", false},
        {group_of(1, "vip", "openai", {"gpt-5"}), "hermes", false},
        {group_of(1, "vip", "openai", {"gpt-5"}), "pi", false},
        {group_of(1, "vip", "openai", {"gpt-5"}), "mcode", false},
        {group_of(1, "vip", "openai", {"gpt-5"}), "agy", false},
        {group_of(1, "vip", "openai", {"gpt-5"}), "omp", false},
        {group_of(1, "vip", "openai", {"gpt-5"}), "codex", true},
        {group_of(1, "Team Image", "openai", {"gpt-5"}), "codex", false},
        {group_of(1, " Default ", "anthropic", {"claude-sonnet-4-5"}), "claude", false},
        {group_of(1, "vip", "anthropic", {}), "claude", false},
        {group_of(1, "Sora 视频", "mixed", {"gpt-5"}), "codex", false},
        {group_of(1, "vip", "openai", {"gpt-5", "gemini-3"}), "opencode", false},
        {group_of(1, "vip", "gemini", {"gemini-3-pro"}), "opencode", true},
        {group_of(1, "vip", "gemini", {"gemini-3-pro"}), "dsh", false},
        {group_of(1, "vip", "mixed", {"claude-sonnet-4-5", "gpt-5"}), "dsh", false},
        {group_of(1, "vip", "cn_models", {"deepseek-v4-pro", "glm-5"}), "dsh", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_quvix_group_supported_for_client(c.group, c.client), c.supported)
            << c.group.name << " " << c.group.platform << " " << c.client;
}

// A mixed group gives each client the defaults of its own family's models.
TEST(QuvixGroupModels, MixedGroupsSplitByFamily) {
    // The flags say which clients to choose defaults for. With every one of them on, an empty
    // entry in the result comes from the group's models or platform and not from a client left
    // out.
    UniversalProviderApps all;
    all.claude = all.codex = all.gemini = all.grokbuild = true;
    // The blanks and capitals around Claude-3-Opus are ignored when matching the family but kept
    // in the value returned. qwen3 goes unused because both Claude and Codex find a model of their
    // own family.
    const auto mixed = default_models_for_quvix_group(
        group_of(9, "m", "mixed", {" Claude-3-Opus ", "o1x", "gpt4o", "qwen3", "gemini-3", "grok-4"}), all);
    ASSERT_TRUE(mixed.claude && mixed.codex && mixed.gemini && mixed.grokbuild);
    EXPECT_EQ(mixed.claude->opusModel, " Claude-3-Opus ");
    EXPECT_EQ(mixed.codex->model, "o1x"); // "gpt4o" is of no family
    EXPECT_EQ(mixed.gemini->model, "gemini-3");
    EXPECT_EQ(mixed.grokbuild->model, "grok-4");
    // Without an Anthropic or OpenAI model, Claude and Codex take the Chinese models'.
    const auto cn = default_models_for_quvix_group(group_of(9, "m", "mixed", {"qwen3", "gpt4o"}), all);
    ASSERT_TRUE(cn.codex);
    EXPECT_EQ(cn.codex->model, "qwen3");
    // The platform's name is compared exactly, and a family's prefix folds ASCII letters only.
    const auto other = default_models_for_quvix_group(group_of(9, "m", "Mixed", {"claude-x"}), all);
    EXPECT_FALSE(other.claude || other.codex || other.gemini || other.grokbuild);
    // The first letter of this id is a full-width character, not an ASCII c. Retyping it as a
    // normal c would make the id match and the test fail.
    EXPECT_FALSE(filter_quvix_group_by_prefixes(group_of(9, "m", "mixed", {"ｃlaude-x"}), "anthropic",
                                                std::vector<std::string_view>{"claude-"}));
}

// One family's copy of a group: its name as the platform, its models as the group lists them
// (blanks, letter case and repeats kept), every other field unchanged; nothing without a model.
TEST(QuvixGroupModels, AFamilysCopyKeepsItsModelsAsListed) {
    QuvixGroup group = group_of(7, "mix", "mixed", {" Claude-3-Opus ", "gpt-5", "claude-x", "claude-x"}, 1.5);
    group.description = "d";
    // Copied once the description is set, so the comparison of whole groups also covers the
    // description and the 1.5 multiplier.
    QuvixGroup expected = group;
    expected.platform = "anthropic";
    expected.supported_models = {" Claude-3-Opus ", "claude-x", "claude-x"};
    EXPECT_EQ(filter_quvix_group_by_prefixes(group, "anthropic", std::vector<std::string_view>{"claude-"}), expected);

    // The dash is part of "gpt-" and "codex-" but not of the o-series prefixes, which is why o1x
    // is kept and gpt4o dropped in the check below.
    const std::vector<std::string_view> openai{"gpt-", "o1", "o3", "o4", "codex-"};
    const auto o = filter_quvix_group_by_prefixes(
        group_of(1, "m", "mixed", {"o1-mini", "gpt4o", "o3", "O4-mini", "o1x", "codex-mini"}), "openai", openai);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->supported_models, (std::vector<std::string>{"o1-mini", "o3", "O4-mini", "o1x", "codex-mini"}));
    // An empty list and a list without a match give the same answer: no group, not a group with an
    // empty model list.
    EXPECT_FALSE(filter_quvix_group_by_prefixes(group_of(1, "m", "mixed", {}), "openai", openai));
    EXPECT_FALSE(filter_quvix_group_by_prefixes(group_of(1, "m", "mixed", {"gpt4o"}), "openai", openai));

    UniversalProviderApps all;
    all.claude = all.codex = all.gemini = all.grokbuild = true;
    // Near misses of the platform name: blanks and capitals are not forgiven here, unlike in model
    // ids, and such a group yields no defaults for any client.
    for (const char* platform : {" mixed", "mixed ", "MIXED"}) {
        const auto models = default_models_for_quvix_group(group_of(9, "m", platform, {"claude-x", "gpt-5"}), all);
        EXPECT_FALSE(models.claude || models.codex || models.gemini || models.grokbuild) << platform;
    }
}

TEST(QuvixGroupModels, DefaultModelsPickTheNewestOfEachFamily) {
    // Version parts compare as numbers: as text, "10" would sort before "9" and the older model
    // would win.
    EXPECT_GT(compare_model_versions("claude-opus-4-10", "claude-opus-4-9"), 0);
    EXPECT_LT(compare_model_versions("gpt-5", "gpt-5.1"), 0);
    // Ids that differ only in letter case rank equal, and the later one in the list is taken.
    EXPECT_EQ(compare_model_versions("GROK-4", "grok-4"), 0);
    // The flags not named keep their defaults, so Grok's choice is asked for alone.
    const UniversalProviderApps grok_only{.grokbuild = true};
    // The last pair shows that a grok group also chooses among ids without the grok prefix, again
    // taking the later of two equals.
    for (const auto& [listed, chosen] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"GROK-4", "grok-4"}, "grok-4"}, {{"grok-4", "GROK-4"}, "GROK-4"}, {{"x-1", "X-1"}, "X-1"}}) {
        const auto picked = default_models_for_quvix_group(group_of(1, "x", "grok", listed), grok_only);
        ASSERT_TRUE(picked.grokbuild);
        EXPECT_EQ(picked.grokbuild->model, chosen) << listed[0];
    }

    UniversalProviderApps all;
    all.claude = all.codex = all.gemini = all.grokbuild = true;
    auto openai =
        default_models_for_quvix_group(group_of(1, "o", "openai", {"gpt-5", "GPT-6-Astra", "gpt-5.4-mini"}), all);
    ASSERT_TRUE(openai.codex && openai.claude);
    EXPECT_EQ(openai.codex->model, "GPT-6-Astra");
    // Claude on an OpenAI group gets the mini model for its haiku slot, although GPT-6-Astra has
    // the higher version.
    EXPECT_EQ(openai.claude->haikuModel, "gpt-5.4-mini");

    auto cn = default_models_for_quvix_group(group_of(1, "c", "cn_models", {"glm-4.6", "glm-5"}), all);
    // glm-5 beats glm-4.6 and fills each of the four model slots.
    EXPECT_EQ(cn.claude, (ClaudeModelConfig{"glm-5", "glm-5", "glm-5", "glm-5"}));

    // An empty anthropic group still yields a built-in model for Claude at this level. A caller
    // that wants to refuse such a group must check for models itself.
    auto empty = default_models_for_quvix_group(group_of(1, "a", "anthropic", {}), all);
    EXPECT_EQ(empty.claude,
              (ClaudeModelConfig{"claude-sonnet-5", "claude-sonnet-5", "claude-sonnet-5", "claude-sonnet-5"}));

    auto gemini =
        default_models_for_quvix_group(group_of(1, "g", "gemini", {"gemini-3-pro", "gemini-3-pro-image-preview"}), all);
    // The image model shares the whole prefix of gemini-3-pro but is passed over as a default for
    // chat.
    EXPECT_EQ(gemini.gemini->model, "gemini-3-pro");

    // A mixed group gives each client the family it speaks.
    auto mixed =
        default_models_for_quvix_group(group_of(1, "m", "mixed", {"claude-sonnet-4-5", "gpt-5", "grok-4"}), all);
    EXPECT_EQ(mixed.claude->model, "claude-sonnet-4-5");
    EXPECT_EQ(mixed.codex->model, "gpt-5");
    EXPECT_EQ(mixed.grokbuild->model, "grok-4");
    // Gemini was asked for but the group has no model of its family, so it stays empty; it does
    // not borrow another family's model.
    EXPECT_FALSE(mixed.gemini);
}

} // namespace
} // namespace quvix::services::quvix_groups
