/*
 * Checks how a provider's saved settings become a projection (a route plus model settings) and how
 * a transform writes that route into a live Codex config. The longer path is settings, project,
 * transform_for, apply; other tests build the transform by hand to isolate one rule. Results are
 * mostly compared as whole rendered text, so comments, blank lines, quoting and key order all
 * count. The tests share constants and helpers but no changing state, so their order does not
 * matter.
 */
#include "clients/codex/codex_projection.h"

#include <gtest/gtest.h>

using namespace quvix;
using namespace quvix::clients::codex;
using quvix::format::toml::Value;

namespace {

const std::string kCodexProjectionPath = "/home/u/.codex/config.toml";

// The live file the switch test starts from. Each part meets one rule: the selected quvix table
// must go, local must stay because profile fast names it, the table under the id openai must come
// back under another id, and the comments, single quotes and unrelated tables must survive.
const char* kLive = R"(# Codex configuration
model = "gpt-5"          # default model
model_provider = "quvix"
model_verbosity = "high"
approval_policy = 'on-request'

[model_providers.quvix]
name = "Quvix"
base_url = "https://api.quvix.dev/v1"
experimental_bearer_token = "RJDSB_TDPZOWF"

# my own local provider
[model_providers.local]
name = "Local"
base_url = "http://127.0.0.1:8080/v1"

[model_providers.openai]
name = "My OpenAI proxy"
base_url = "https://proxy.internal/v1"

[mcp_servers.docs]
command = "npx"
args = ["-y", "@acme/docs-mcp"]   # pinned

[profiles.fast]
model = "gpt-5-mini"
model_provider = "local"
)";

// An empty key leaves auth as an empty object, which is accepted; a config with no auth member at
// all is a different case and is refused.
Json codex_settings(std::string config, std::string key = "") {
    Json s = {{"auth", Json::object()}, {"config", std::move(config)}};
    if (!key.empty()) s["auth"]["OPENAI_API_KEY"] = key;
    return s;
}

// Passes false as the second argument, which means a card that is not the official one; tests of
// the official card call project_codex_provider with true instead. A failure is recorded with its
// message and a default projection comes back, so the calling test runs on and has to check the
// route before it uses it.
CodexProjection project(const Json& s, bool account_backed = false) {
    auto p = project_codex_provider(s, false, account_backed);
    EXPECT_TRUE(p) << (p ? "" : p.error().display());
    return p ? std::move(*p) : CodexProjection{};
}

// The transform edits the parsed document in place, and its result is read for the error alone.
// Each failure comes back as text in angle brackets, so a comparison with TOML fails showing the
// reason, and refusal tests can search the message.
std::string apply(const std::string& live, CodexConfigTransform transform) {
    auto doc = format::parse_toml_document(kCodexProjectionPath, live);
    if (!doc) return "<parse>";
    auto r = transform(kCodexProjectionPath, *doc);
    if (!r) return "<" + format::live_error_to_app_error(r.error()).display() + ">";
    auto out = format::render_toml_document(kCodexProjectionPath, *doc);
    return out ? *out : "<render>";
}

// Copies what a projection knows. The known routes and the settings to strip are not part of it,
// so a test adds those itself. RouteUserOwn has no branch and would end as TargetUnrouted, which
// is why the tests of that route build TargetUserOwn directly.
CodexConfigTransform transform_for(const CodexProjection& p) {
    CodexConfigTransform t;
    if (auto* c = std::get_if<RouteCustom>(&p.route))
        t.target = TargetCustom{c->table};
    else if (auto* b = std::get_if<RouteBuiltIn>(&p.route))
        t.target = TargetBuiltIn{b->id, b->table};
    else if (std::holds_alternative<RouteOfficial>(p.route))
        t.target = TargetOfficial{};
    else
        t.target = TargetUnrouted{};
    t.model_settings = p.model_settings;
    t.nested_settings = p.nested_settings;
    t.optional_settings = p.optional_settings;
    return t;
}

} // namespace

TEST(CodexProjection, RoutesAndErrors) {
    EXPECT_TRUE(std::holds_alternative<RouteUnrouted>(project(codex_settings("")).route));
    // The empty config that was merely unrouted above becomes an error once there is a key,
    // because no provider table exists to carry it.
    EXPECT_EQ(project_codex_provider(codex_settings("", "sk-1"), false, false).error().key(),
              "provider.codex.config.missing");
    EXPECT_EQ(project_codex_provider(Json::array(), false, false).error().display(),
              "配置错误: Codex 供应商配置必须是 JSON 对象");
    EXPECT_EQ(project_codex_provider(Json{{"config", ""}}, false, false).error().text(),
              "Codex 供应商配置缺少 'auth' 字段");
    EXPECT_EQ(project_codex_provider(codex_settings("a = "), false, false).error().key(),
              "provider.codex.config.invalid");
    auto missing = project_codex_provider(codex_settings("model_provider = \"x\""), false, false);
    EXPECT_EQ(missing.error().text(), "Codex 配置选择了 model_provider = \"x\"，但没有对应的 [model_providers.x] 表");
    // Compares the first 20 bytes, not characters: "Codex " takes 6 and each Chinese character 3,
    // so the cut falls inside the fifth one, at the same place on both sides. Wording after that
    // is not checked.
    EXPECT_EQ(project_codex_provider(codex_settings("model_provider = \"openai\"", "k"), false, false)
                  .error()
                  .text()
                  .substr(0, 20),
              std::string("Codex 第三方配置必须包含自定义 model_providers 条目以承载 API 密钥").substr(0, 20));

    // The table has no name, so the provider id fills it, and the key moves from auth into the
    // table as the bearer token.
    auto custom = project(
        codex_settings("model_provider = \"acme\"\n[model_providers.acme]\nbase_url = \"https://a/v1\"\n", "sk-1"));
    auto* route = std::get_if<RouteCustom>(&custom.route);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->mode, CodexAuthMode::Bearer);
    EXPECT_EQ(route->table.get("name")->value->as_string(), "acme");
    EXPECT_EQ(route->table.get("experimental_bearer_token")->value->as_string(), "sk-1");

    // A top-level base_url with no model_provider still makes a custom route. Its trailing spaces
    // are trimmed, and with no id to borrow the name becomes "Custom".
    auto base = project(codex_settings("base_url = \"https://b/v1  \"\nmodel = 'm1'\n", "k"));
    auto* base_route = std::get_if<RouteCustom>(&base.route);
    ASSERT_TRUE(base_route);
    EXPECT_EQ(base_route->table.get("base_url")->value->as_string(), "https://b/v1");
    EXPECT_EQ(base_route->table.get("name")->value->as_string(), "Custom");
    ASSERT_EQ(base.model_settings.size(), 1u);
    // The raw spelling is carried, single quotes included, so a value reaches the live file as its
    // author wrote it.
    EXPECT_EQ(base.model_settings[0].second.repr, "'m1'");

    // A built-in id is accepted with neither a table nor a key.
    auto bedrock = project(codex_settings("model_provider = \"amazon-bedrock\""));
    EXPECT_EQ(std::get<RouteBuiltIn>(bedrock.route).id, "amazon-bedrock");
}

TEST(CodexProjection, Authentication) {
    // This table leans on the OpenAI login and has no key of its own. The same text is refused,
    // made keyless or given a bearer token below, depending on what else the card brings.
    const char* fallback =
        "model_provider = \"a\"\n[model_providers.a]\nbase_url = \"https://a\"\nrequires_openai_auth = true\n";
    EXPECT_EQ(project_codex_provider(codex_settings(fallback), false, false).error().key(),
              "provider.codex.config.official_auth_fallback");
    // An account-backed card may lack a key, but the requires_openai_auth flag is then taken out
    // of the table; with a key, as in the next case, it stays.
    auto keyless = project(codex_settings(fallback), true);
    EXPECT_EQ(std::get<RouteCustom>(keyless.route).mode, CodexAuthMode::Keyless);
    EXPECT_FALSE(std::get<RouteCustom>(keyless.route).table.get("requires_openai_auth"));
    auto bearer = project(codex_settings(fallback, "k"));
    EXPECT_EQ(std::get<RouteCustom>(bearer.route).mode, CodexAuthMode::Bearer);
    EXPECT_TRUE(std::get<RouteCustom>(bearer.route).table.get("requires_openai_auth"));
    // The header name is matched without regard to case, and a table that brings its own
    // authorization needs no key.
    auto header = project(codex_settings("model_provider = \"a\"\n[model_providers.a]\nbase_url = \"https://a\"\n"
                                         "http_headers = { AUTHORIZATION = \"Bearer x\" }\n"));
    EXPECT_EQ(std::get<RouteCustom>(header.route).mode, CodexAuthMode::ProviderAuth);
    // env_key wins over the key in auth, and the table passes without a base_url.
    auto env = project(codex_settings("model_provider = \"a\"\n[model_providers.a]\nenv_key = \"A_KEY\"\n", "k"));
    EXPECT_EQ(std::get<RouteCustom>(env.route).mode, CodexAuthMode::EnvKey);
}

TEST(CodexProjection, SwitchKeepsEverythingTheProviderDoesNotOwn) {
    auto p = project(codex_settings("model = \"gpt-5-codex\"\nmodel_provider = \"acme\"\n"
                                    "[model_providers.acme]\nbase_url = \"https://acme.example/v1\"\n",
                                    "sk-acme"));
    auto t = transform_for(p);
    // `local` is a catalogue route too, but the profile names it, so it stays.
    t.known_routes = {{"quvix", "https://api.quvix.dev/v1"}, {"local", "http://127.0.0.1:8080/v1"}};
    // The live file has the same value, "high", so the line goes; the test below covers a value
    // that differs.
    t.strip_settings = {{"model_verbosity", format::toml::Value::string("high")}};
    // The model changes value but keeps its trailing comment and spacing. The quvix table leaves
    // with its key, and the new custom table joins the other provider tables, ahead of
    // mcp_servers. The profile still selects local, which is no obstacle because no top-level
    // profile key makes it the active one.
    EXPECT_EQ(apply(kLive, t), R"(# Codex configuration
model = "gpt-5-codex"          # default model
model_provider = "custom"
approval_policy = 'on-request'

# my own local provider
[model_providers.local]
name = "Local"
base_url = "http://127.0.0.1:8080/v1"

[model_providers.tandro]
name = "My OpenAI proxy"
base_url = "https://proxy.internal/v1"

[model_providers.custom]
base_url = "https://acme.example/v1"
name = "acme"
experimental_bearer_token = "sk-acme"

[mcp_servers.docs]
command = "npx"
args = ["-y", "@acme/docs-mcp"]   # pinned

[profiles.fast]
model = "gpt-5-mini"
model_provider = "local"
)");
}

TEST(CodexProjection, StripOnlyWhileTheValueIsTheOldProviders) {
    CodexConfigTransform t;
    t.target = TargetOfficial{};
    // "low" against a live "high" leaves the line alone, so a value the user has changed since is
    // kept; the second round strips "high" and leaves just x.
    t.strip_settings = {{"model_verbosity", format::toml::Value::string("low")}};
    EXPECT_EQ(apply("model_verbosity = \"high\"\n", t), "model_verbosity = \"high\"\n");
    t.strip_settings = {{"model_verbosity", format::toml::Value::string("high")}};
    EXPECT_EQ(apply("model_verbosity = \"high\"\nx = 1\n", t), "x = 1\n");
}

// An entry holding the forwarding placeholder instead of a key is this program's own and goes,
// unless a profile still names it; a table of the user's beside it stays.
TEST(CodexProjection, PlaceholderEntriesGoUnlessAProfileNamesThem) {
    CodexConfigTransform t;
    t.target = TargetOfficial{};
    // The blank line between the tables belongs to the second one, so it outlives the first and
    // the output starts with a newline. The table mine has a key of its own and stays.
    EXPECT_EQ(apply("[model_providers.relay]\nbase_url = \"http://127.0.0.1:15721/v1\"\n"
                    "experimental_bearer_token = \"RJDSB_TDPZOWF\"\n\n"
                    "[model_providers.mine]\nbase_url = \"https://mine.example/v1\"\n"
                    "experimental_bearer_token = \"sk-mine\"\n",
                    t),
              "\n[model_providers.mine]\nbase_url = \"https://mine.example/v1\"\n"
              "experimental_bearer_token = \"sk-mine\"\n");
    // Profile p names relay, so removing the table would leave the profile pointing at nothing;
    // the text must come back unchanged.
    const std::string named = "[profiles.p]\nmodel_provider = \"relay\"\n\n[model_providers.relay]\n"
                              "experimental_bearer_token = \"RJDSB_TDPZOWF\"\n";
    EXPECT_EQ(apply(named, t), named);
}

// The four nested model keys: carried as plain values, set where the live file has them,
// removed only where their tables exist, and refused under a key that is not a table.
TEST(CodexProjection, NestedModelKeysFollowTheProvider) {
    // max is no model key and is not carried. With consolidation_model left out as well, two
    // settings remain.
    auto p = project(codex_settings("[agents]\ndefault_subagent_model = \"s\"   # mine\nmax = 3\n"
                                    "[memories]\nextract_model = { name = \"t\" }\n[memories.consolidation_model]\n"
                                    "name = \"u\"\n"));
    // An inline table at the leaf is a value and is carried; a standard table is not.
    ASSERT_EQ(p.nested_settings.size(), 2u);
    EXPECT_EQ(p.nested_settings[0].first, (format::KeyPath{"agents", "default_subagent_model"}));
    EXPECT_EQ(p.nested_settings[0].second.repr, "\"s\"");
    // The provider's own "# mine" is dropped on the way, so that it cannot replace the comment
    // standing in the live file.
    EXPECT_FALSE(p.nested_settings[0].second.decor.suffix.has_value());
    EXPECT_EQ(p.nested_settings[1].first, (format::KeyPath{"memories", "extract_model"}));
    // Without extract_model the provider has no opinion on it, so the transform must remove it
    // from the live file rather than set it.
    p.nested_settings.pop_back();

    auto t = transform_for(p);
    t.target = TargetOfficial{};
    // The subagent model goes from "old" to "s" and keeps "# kept", extract_model disappears, and
    // the neighbours max and keep are untouched.
    EXPECT_EQ(apply("[agents]\ndefault_subagent_model = \"old\" # kept\nmax = 1\n"
                    "[memories]\nextract_model = \"x\"\nkeep = 1\n",
                    t),
              "[agents]\ndefault_subagent_model = \"s\" # kept\nmax = 1\n[memories]\nkeep = 1\n");
    // A missing agents table is created because there is a value to put in it; memories is not,
    // since there would only be something to remove.
    EXPECT_EQ(apply("x = 1\n", t), "x = 1\n\n[agents]\ndefault_subagent_model = \"s\"\n");
    // Setting a key under a number is refused instead of overwriting the user's value.
    EXPECT_NE(apply("agents = 1\n", t).find(" 里的 agents 不是表"), std::string::npos);
    t.nested_settings.clear();
    EXPECT_EQ(apply("memories = 2\n", t), "memories = 2\n"); // nothing to walk, nothing created
}

TEST(CodexProjection, InlineProvidersStayInlineAndTandroNamesCount) {
    CodexConfigTransform t;
    format::toml::Table table;
    table.set("base_url", format::toml::Item(format::toml::Value::string("https://n")));
    t.target = TargetCustom{table};
    // The entry under openai has to change its id, and tandro is already taken, so it becomes
    // tandro-2. The new provider goes inside the inline table, because a separate
    // [model_providers.custom] header could not extend an inline table in valid TOML.
    EXPECT_EQ(apply("model_providers = { tandro = { base_url = \"x\" }, openai = { base_url = \"y\" } }\n", t),
              "model_providers = { tandro = { base_url = \"x\" }, tandro-2 = { base_url = \"y\" }, custom = { base_url "
              "= \"https://n\" } }\nmodel_provider = \"custom\"\n");
}

TEST(CodexProjection, ActiveProfileRouteCheck) {
    CodexConfigTransform t;
    t.target = TargetBuiltIn{"ollama", std::nullopt};
    // The active profile sets the route to the very target being written, so it is no conflict.
    // The new top-level key has to go above the [profiles.p] header, or it would be read as part
    // of that table.
    EXPECT_EQ(apply("profile = \"p\"\n[profiles.p]\nmodel_provider = \"ollama\"\n", t),
              "profile = \"p\"\nmodel_provider = \"ollama\"\n[profiles.p]\nmodel_provider = \"ollama\"\n");
    // A base URL in the active profile would redirect requests even though the provider id is not
    // overridden, so this is refused too.
    auto refused = apply("profile = \"p\"\n[profiles.p]\nopenai_base_url = \"https://x\"\n", t);
    EXPECT_NE(refused.find("Codex 当前生效的 profile \"p\"（[profiles.p]）设置了 openai_base_url"), std::string::npos);
    // This target brings no table of its own, yet a model_providers that is not a table is still
    // refused.
    EXPECT_NE(apply("model_providers = 3\n", t).find("model_providers 不是表"), std::string::npos);
}

// The refusal as the page and the logs get it: its key, both texts and the log's line.
TEST(CodexProjection, ActiveProfileRouteRefusalTexts) {
    const format::LiveError refusal = codex_profile_route_error("fast", "model_provider");
    // The short form names the profile and the key; the AppError made from the same refusal adds
    // the table and what the user can do.
    EXPECT_EQ(format::live_error_display(refusal), "Codex 当前生效的 profile \"fast\" 覆盖了 model_provider");
    const AppError route = format::live_error_to_app_error(refusal);
    EXPECT_EQ(route.key(), "provider.codex.config.profile_overrides_route");
    EXPECT_EQ(route.text(), "Codex 当前生效的 profile \"fast\"（[profiles.fast]）设置了 model_provider，切换后请求仍会"
                            "按它发出，不会发往目标供应商。请删掉这个 profile 里的 model_provider，或把顶层的 profile "
                            "改掉。本次没有写入任何文件");
    EXPECT_EQ(route.english(), "The active Codex profile \"fast\" ([profiles.fast]) sets model_provider, so requests "
                               "would keep following it instead of the target provider. Remove model_provider from "
                               "that profile or change the top-level profile. Nothing was written");
}

TEST(CodexProjection, CanonicalConfigAndCatalogReference) {
    auto p = project(
        codex_settings("model = 'm'\nmodel_provider = \"a\"\n[model_providers.a]\nbase_url = \"https://a\"\n", "k"));
    // The provider id a gives way to the fixed id custom and lives on as the name. The key is
    // written into the table, so this text contains the bearer token.
    EXPECT_EQ(render_codex_canonical_config(p),
              "model = 'm'\nmodel_provider = \"custom\"\n\n[model_providers.custom]\nbase_url = \"https://a\"\n"
              "name = \"a\"\nexperimental_bearer_token = \"k\"\n");
    format::toml::Document doc;
    EXPECT_EQ(codex_model_catalog_json_value("/home/u/.codex", doc), "/home/u/.codex/quvix-model-catalog.json");
    // A path on the \\wsl$ share has meaning on the Windows side but not inside the Linux system,
    // so the bare file name is written instead of a full path.
    EXPECT_EQ(codex_model_catalog_json_value("\\\\wsl$\\d\\c", doc), "quvix-model-catalog.json");
    // The file name decides, whatever the directory; TOML single quotes keep the backslashes
    // literal. Text that does not parse, as in the next check, counts as no match instead of an
    // error.
    EXPECT_TRUE(config_points_at_managed_catalog("model_catalog_json = 'C:\\x\\quvix-model-catalog.json'"));
    EXPECT_FALSE(config_points_at_managed_catalog("model_catalog_json = "));
}

// Switching to the official route takes the route keys and the custom provider away, but the
// user's comments (the file's own header among them) stay where they were.
TEST(CodexProjection, OfficialSwitchKeepsTheUsersComments) {
    CodexConfigTransform t;
    t.target = TargetOfficial{};
    // The transform has no model settings, so the live model line goes as well as the route.
    // Comments on lines of their own above a removed key move on to the next one, while "# newest"
    // shares its line with the key and goes with it.
    EXPECT_EQ(apply(R"(# my Codex setup, kept by hand

# the model I use
model = "gpt-5"   # newest
# route through the proxy
model_provider = "custom"
approval_policy = "never"

# the proxy
[model_providers.custom]
name = "Proxy"
base_url = "https://proxy.example/v1"

[mcp_servers.docs]
command = "npx"
)",
                    t),
              R"(# my Codex setup, kept by hand

# the model I use
# route through the proxy
approval_policy = "never"

# the proxy

[mcp_servers.docs]
command = "npx"
)");
}

namespace {

std::string codex_projection_cleaned(const std::string& text) {
    auto doc = format::parse_toml_document(kCodexProjectionPath, text);
    if (!doc) return "<parse>";
    // Works on the document in place, so the render below shows its effect.
    remove_legacy_desktop_reasoning_efforts(*doc);
    return doc->render();
}

} // namespace

TEST(CodexConfigCleanup, LegacyDesktopReasoningListGoesOnlyInItsExactForm) {
    // Begins in the middle of the key: the cases put "enabled-reasoning-" in front to complete it.
    // The order and the six values are what the clean-up must recognise.
    const std::string legacy = R"(efforts = ["low", "medium", "high", "xhigh", "ultra", "max"])";
    struct Case {
        std::string in;
        // Empty means the text must come back unchanged. No case expects an empty result, so the
        // two cannot be confused. In the first case the removed list was the only key, so the
        // emptied [desktop] header and the blank line before it go too.
        std::string out;
    } const cases[] = {
        {"model = \"m\"\n\n[desktop]\nenabled-reasoning-" + legacy + "\n", "model = \"m\"\n"},
        {"[desktop]\nenabled-reasoning-" + legacy + "\nrunCodexInWindowsSubsystemForLinux = true\n",
         "[desktop]\nrunCodexInWindowsSubsystemForLinux = true\n"},
        // The user's own list: another order, a value more, a non-string: all stay.
        {"[desktop]\nenabled-reasoning-efforts = [\"medium\", \"low\", \"high\", \"xhigh\", \"ultra\", \"max\"]\n", ""},
        {"[desktop]\nenabled-reasoning-efforts = [\"low\", \"medium\", \"high\", \"xhigh\", \"ultra\", \"max\", "
         "\"none\"]\n",
         ""},
        {"[desktop]\nenabled-reasoning-efforts = [\"low\", \"medium\", \"high\", \"xhigh\", \"ultra\", 6]\n", ""},
        {"desktop = \"x\"\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(codex_projection_cleaned(c.in), c.out.empty() ? c.in : c.out) << c.in;
}

TEST(CodexConfigCleanup, StaleRouteKeysAndProfileProviders) {
    const std::vector<std::string> carried = {"model"};
    const std::vector<std::string> written = {"model_provider"};
    // A route key is stale when the new provider neither carries it nor has it written: model is
    // carried, model_provider is written, and wire_api is in neither list.
    EXPECT_FALSE(is_stale_codex_route_key("model", carried, written));
    EXPECT_FALSE(is_stale_codex_route_key("model_provider", carried, written));
    EXPECT_TRUE(is_stale_codex_route_key("wire_api", carried, written));
    EXPECT_TRUE(is_stale_codex_route_key("experimental_bearer_token", {}, {}));
    // Not a route key, so it is not stale even with both lists empty.
    EXPECT_FALSE(is_stale_codex_route_key("approval_policy", {}, {}));

    auto doc = format::parse_toml_document(kCodexProjectionPath,
                                           std::string("[profiles.a]\nmodel_provider = \" local \"\n"
                                                       "[profiles.b]\nmodel_provider = \"  \"\n"
                                                       "[profiles.c]\nmodel_provider = 3\n"
                                                       "[profiles]\nd = { model_provider = \"inline\" }\ne = \"x\"\n"));
    ASSERT_TRUE(doc);
    const auto* profiles = doc->root().get("profiles")->table_like();
    ASSERT_NE(profiles, nullptr);
    // The name is trimmed. Blank text and a number count as no provider, an inline table is read
    // like a standard one, and a profile that is itself a string gives nothing.
    EXPECT_EQ(profile_model_provider(*profiles->get("a")), "local");
    EXPECT_EQ(profile_model_provider(*profiles->get("b")), std::nullopt);
    EXPECT_EQ(profile_model_provider(*profiles->get("c")), std::nullopt);
    EXPECT_EQ(profile_model_provider(*profiles->get("d")), "inline");
    EXPECT_EQ(profile_model_provider(*profiles->get("e")), std::nullopt);
}

// A set-up taken over from the user's own files goes back under its own name and as written;
// the same settings without what the user's files held take the program's "custom" route.
TEST(CodexProjection, TheUsersOwnSetupKeepsItsProviderName) {
    const std::string relay = "model_provider = \"myrelay\"\n[model_providers.myrelay]\n"
                              "name = \"My relay\"   # by hand\nbase_url = \"https://relay/v1\"\n"
                              "requires_openai_auth = true\n";
    Json own = codex_settings(relay, "sk-orig");
    // The presence of this member is what turns the card into the user's own set-up; the auth text
    // inside must come back byte for byte, final newline included.
    own[kCodexUserFilesMember] = {{kCodexUserAuthFile, "{\"OPENAI_API_KEY\": \"sk-orig\"}\n"}};
    EXPECT_EQ(user_codex_auth_file_text(own), std::optional<std::string>("{\"OPENAI_API_KEY\": \"sk-orig\"}\n"));
    EXPECT_TRUE(std::holds_alternative<RouteCustom>(project(codex_settings(relay, "sk-orig")).route));
    auto projected = project(own);
    const auto* route = std::get_if<RouteUserOwn>(&projected.route);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->id, "myrelay");

    // No key for a table that leans on auth.json's login: refused as for any card.
    Json keyless = codex_settings(relay);
    // Even an empty member marks the card as the user's own, so this shows that the mark does not
    // lift the key rule.
    keyless[kCodexUserFilesMember] = Json::object();
    EXPECT_EQ(project_codex_provider(keyless, false, false).error().key(),
              "provider.codex.config.official_auth_fallback");

    struct Case {
        const char* what;
        std::string live;
        std::string expected;
    };
    // First, the unnamed custom table goes and the user's table comes in with its comment. Second,
    // the old myrelay table is replaced where it stands, so "Old" is gone, while custom stays
    // because profile p names it. Third, the table turns inline and loses "# by hand", as a
    // comment there would swallow the rest of the line.
    const Case cases[] = {
        {"after another card",
         "model_provider = \"custom\"\n\n[model_providers.custom]\nbase_url = \"https://o\"\n"
         "experimental_bearer_token = \"sk-other\"\n",
         "model_provider = \"myrelay\"\n[model_providers.myrelay]\nname = \"My relay\"   # by hand\n"
         "base_url = \"https://relay/v1\"\nrequires_openai_auth = true\n"},
        {"its table still there, a profile on custom",
         "model_provider = \"custom\"\n[model_providers.myrelay]\nname = \"Old\"\n[model_providers.custom]\n"
         "base_url = \"https://o\"\n[profiles.p]\nmodel_provider = \"custom\"\n",
         "model_provider = \"myrelay\"\n[model_providers.myrelay]\nname = \"My relay\"   # by hand\n"
         "base_url = \"https://relay/v1\"\nrequires_openai_auth = true\n[model_providers.custom]\n"
         "base_url = \"https://o\"\n[profiles.p]\nmodel_provider = \"custom\"\n"},
        {"inline providers", "model_providers = { custom = { base_url = \"https://o\" } }\n",
         "model_providers = { myrelay = { name = \"My relay\", base_url = \"https://relay/v1\", "
         "requires_openai_auth = true } }\nmodel_provider = \"myrelay\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(apply(c.live, CodexConfigTransform{TargetUserOwn{route->id, route->table}}), c.expected);
    }
}

// The user's own relay signed in with Codex's login: the official card taken over from their
// files names it again, but only while this device's file still defines it, and never rewrites
// its table; without it the card is the plain official route.
TEST(CodexProjection, AnOwnRelayOnTheSignInIsNamedOnlyWhereTheFileDefinesIt) {
    const std::string relay = "model_provider = \"myrelay\"\n[model_providers.myrelay]\n"
                              "base_url = \"https://relay/v1\"\nrequires_openai_auth = true\n";
    Json card = codex_settings(relay);
    // With the official flag set, a relay in the config text alone does not count; the user-files
    // member added next is what makes the route the user's own.
    EXPECT_TRUE(std::holds_alternative<RouteOfficial>(project_codex_provider(card, true, false)->route));
    card[kCodexUserFilesMember] = {{kCodexUserAuthFile, "{}"}};
    auto projected = project_codex_provider(card, true, false);
    ASSERT_TRUE(projected);
    const auto* route = std::get_if<RouteUserOwn>(&projected->route);
    ASSERT_TRUE(route);
    EXPECT_TRUE(route->login_route);
    // Nothing of the relay enters the canonical text the catalogue is built from.
    EXPECT_EQ(render_codex_canonical_config(*projected).find("myrelay"), std::string::npos);
    // A reserved id is never taken for the user's relay.
    Json reserved = codex_settings("model_provider = \"ollama\"\n[model_providers.ollama]\nbase_url = \"x\"\n");
    // The member is present here as well, so it is the id alone that sends this card back to the
    // official route.
    reserved[kCodexUserFilesMember] = Json::object();
    EXPECT_TRUE(std::holds_alternative<RouteOfficial>(project_codex_provider(reserved, true, false)->route));

    struct Case {
        const char* what;
        std::string live;
        // Matters when the live file lacks the relay: false leaves no provider keys at all, true
        // writes a custom table that uses the OpenAI login.
        bool unified;
        std::string expected;
    };
    // In the first case the live table says b-relay where the card says relay, and b-relay must
    // remain: the card supplies the id, not the address. The last case also loses its model line,
    // because the transform carries no model.
    const Case cases[] = {
        {"after another card: named again, this device's table as it is",
         "model_provider = \"custom\" # mine\n[model_providers.myrelay]\nbase_url = \"https://b-relay/v1\"\n"
         "[model_providers.custom]\nbase_url = \"https://o\"\n",
         false, "model_provider = \"myrelay\" # mine\n[model_providers.myrelay]\nbase_url = \"https://b-relay/v1\"\n"},
        {"no such relay here: the official route",
         "model_provider = \"custom\"\n[model_providers.custom]\nbase_url = \"https://o\"\n", false, ""},
        {"no such relay here, histories unified", "model = \"m\"\n", true,
         "model_provider = \"custom\"\n\n[model_providers.custom]\nname = \"OpenAI\"\n"
         "requires_openai_auth = true\nsupports_websockets = true\nwire_api = \"responses\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The third value marks a relay that uses the sign-in; without it the card's table would
        // be written over this device's, as in the test above.
        EXPECT_EQ(apply(c.live, CodexConfigTransform{TargetUserOwn{route->id, route->table, true, c.unified}}),
                  c.expected);
    }
}
