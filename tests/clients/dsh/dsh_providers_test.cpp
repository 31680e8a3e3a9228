// DeepSeek Harness providers: reading the profiles into provider settings, validating and
// building entries, the checks before a write, and the write plan's locking and restore.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/dsh/dsh_credentials.h"
#include "clients/dsh/dsh_profiles.h"
#include "clients/dsh/dsh_providers.h"
#include "clients/dsh/dsh_write_plan.h"
#include "support/temp_home.h"

namespace quvix::clients::dsh {
namespace {

namespace fs = std::filesystem;

// Text laid out in a temporary home is read into provider settings, and settings are turned back
// into patch entries and credential references. The pure steps (validation, building an entry,
// inserting it into one patch) are tested on strings first, then the checks across profiles, and
// last the plans that combine them: lock, read, compute all new texts, write, run the commit step,
// and restore on failure. The plan tests replace the process-wide file writer to make a write fail
// or to record which files are written and in what order.
const char* kProvWebPatch = "# web profile, edited by hand\n"
                            "- id: ui-theme\n"
                            "  config: {theme: dark}   # keep dark\n"
                            "- id: llm-pi-ai\n"
                            "  config:\n"
                            "    defaultModel: relay/deepseek-v4\n"
                            "    providers:\n"
                            "      relay:\n"
                            "        displayName: Team relay\n"
                            "        api: openai-completions\n"
                            "        baseURL: https://relay.example.invalid/v1\n"
                            "        apiKeyEnv: RELAY_KEY\n"
                            "        extra: {keep: true}\n"
                            "        models:\n"
                            "          - id: DeepSeek-V4\n"
                            "            contextWindow: 128000\n"
                            "          - id: deepseek-chat\n"
                            "            maxTokens: 8192\n"
                            "            input: [text, image]\n"
                            "            reasoningEfforts: false\n"
                            "          - not a model\n"
                            "          - id: deepseek-chat\n"
                            "            maxTokens: 4096\n"
                            "      env-only:\n"
                            "        api: anthropic-messages\n"
                            "        apiKeyEnv: DSH_TEST_ENV_KEY\n"
                            "# trailing note\n";

class DshProviders : public ::testing::Test {
  protected:
    // A provider's key may be looked up in the environment, so the variables that matter are fixed
    // here: one has a known value, and the reference generated for the id fresh is cleared in case
    // the shell defines it.
    void SetUp() override {
        m_home.env().unset("DSH_HOME");
        m_home.env().set("DSH_TEST_ENV_KEY", "from-env");
        m_home.env().unset("TANDRO_DSH_FRESH");
    }
    // The writers set by tests capture local variables by reference. An ASSERT can end a test
    // before its own reset, so the hook is cleared here as well, or a later test would call into
    // variables that no longer exist.
    void TearDown() override { quvix::clients::dsh::detail::dsh_plan_file_writer.set(std::nullopt); }
    fs::path home() const { return m_home.path() / ".dsh"; }
    fs::path patch(const std::string& profile) const { return home() / "profiles" / profile / "varivi.patch.yml"; }
    fs::path credentials() const { return home() / ".credentials.yaml"; }
    test::TempHome m_home;
};

// The models cover the main conversions: a limit with a null output, a modality list with an
// unsupported and a repeated item, and reasoning switched off beside a list of efforts. The
// defaults pass validation, so a test changes just the part it is about.
Json prov_settings(const std::string& url = "https://new.example.invalid/v1", const std::string& key = "sk-new") {
    Json models = Json::object();
    models["deepseek-v4-pro"] = Json::parse(R"({"limit":{"context":65536,"output":null}})");
    models["plain"] = Json::parse(R"({"modalities":{"input":["text","audio","image","image"]},"reasoning":true})");
    models["quiet"] = Json::parse(R"({"reasoning":false,"reasoningEfforts":{"low":"low"}})");
    Json settings = Json::object();
    settings["api"] = "openai-responses";
    settings["name"] = "Fresh";
    settings["options"] = {{"baseURL", url}, {"apiKey", key}, {"headers", {{"X-Team", "a"}}}};
    settings["models"] = std::move(models);
    return settings;
}

// ---- reading ----------------------------------------------------------------------------------

TEST_F(DshProviders, ProfilesAreReadIntoProviderSettings) {
    test::write_text(patch("web"), kProvWebPatch);
    // The provider's value carries a YAML tag. It sits in desktop so that reading it also shows
    // providers from both profiles being merged.
    test::write_text(patch("desktop"), "- id: llm-pi-ai\n  config:\n    providers:\n      tagged: !custom {a: 1}\n");
    test::write_text(credentials(), "version: 1\nrefs:\n  RELAY_KEY: sk-relay\n");
    auto providers = read_dsh_live_providers();
    ASSERT_TRUE(providers) << providers.error().display();

    const Json relay = (*providers)["relay"];
    EXPECT_EQ(relay["name"], "Team relay");
    // A field with no counterpart in the settings is passed through unchanged.
    EXPECT_EQ(relay["extra"], Json({{"keep", true}}));
    // The key is the value behind RELAY_KEY, not the reference itself, and missing headers become
    // an empty object.
    EXPECT_EQ(
        relay["options"],
        Json({{"baseURL", "https://relay.example.invalid/v1"}, {"apiKey", "sk-relay"}, {"headers", Json::object()}}));
    // The list has four items: the plain string is skipped and the repeated id counts once, which
    // leaves two models.
    ASSERT_EQ(relay["models"].size(), 2u);
    const Json v4 = relay["models"]["DeepSeek-V4"];
    // The entry names no efforts, yet these levels come back. The entry built for deepseek-v4-pro
    // further down receives the same set.
    EXPECT_EQ(v4["reasoningEfforts"], Json::parse(R"({"off":null,"high":"high","max":"max"})"));
    // This follows from the efforts above; the patch itself has no such field.
    EXPECT_EQ(v4["reasoning"], true);
    EXPECT_EQ(v4["limit"], Json({{"context", 128000}}));
    EXPECT_FALSE(v4.contains("modalities"));
    // The later copy of a repeated model id wins, in the first one's place.
    const Json chat = relay["models"]["deepseek-chat"];
    EXPECT_EQ(chat["limit"], Json({{"output", 4096}}));
    // The later copy replaces the earlier one whole and is not merged with it. The first copy's
    // reasoningEfforts: false is therefore gone, and nothing is left to derive a reasoning flag
    // from.
    EXPECT_FALSE(chat.contains("reasoning"));
    EXPECT_EQ(relay["models"].begin().key(), "DeepSeek-V4");

    // What the entry leaves out is filled in: the name falls back to the id, the URL becomes null
    // and the models an empty object. The credential document has no such reference, so the key
    // comes from the environment.
    const Json env_only = (*providers)["env-only"];
    EXPECT_EQ(env_only["name"], "env-only");
    EXPECT_EQ(env_only["options"], Json({{"baseURL", nullptr}, {"apiKey", "from-env"}, {"headers", Json::object()}}));
    EXPECT_EQ(env_only["models"], Json::object());
    // A tag is represented as an object with the tag as its one key, so it is still visible in the
    // settings.
    EXPECT_EQ((*providers)["tagged"]["!custom"], Json({{"a", 1}}));
}

// The key: the credential reference when it holds a string (an empty one included, the
// environment is then not asked), else the variable of that name, else nothing.
TEST_F(DshProviders, TheKeyComesFromTheReferenceThenTheEnvironment) {
    m_home.env().unset("QUVIX_TEST_DSH_NOWHERE");
    // The entries stand for a reference stored as an empty string, a name found nowhere, and an
    // apiKeyEnv that is not a string.
    test::write_text(patch("web"), "- id: llm-pi-ai\n  config:\n    providers:\n"
                                   "      empty-ref: {apiKeyEnv: DSH_TEST_ENV_KEY}\n"
                                   "      nowhere: {apiKeyEnv: QUVIX_TEST_DSH_NOWHERE}\n"
                                   "      not-a-name: {apiKeyEnv: 7}\n");
    // The environment holds from-env under this same name, so an empty result for empty-ref shows
    // that the stored empty string was preferred.
    test::write_text(credentials(), "version: 1\nrefs:\n  DSH_TEST_ENV_KEY: \"\"\n");
    auto providers = read_dsh_live_providers();
    ASSERT_TRUE(providers) << providers.error().display();
    for (const char* key : {"empty-ref", "nowhere", "not-a-name"})
        EXPECT_EQ((*providers)[key]["options"]["apiKey"], "") << key;
}

TEST_F(DshProviders, ModelFieldsFollowTheirEntry) {
    test::write_text(patch("web"),
                     "- id: llm-pi-ai\n  config:\n    providers:\n      p:\n        models:\n"
                     "          - {id: m, maxTokens: 10, input: [text, image], reasoningEfforts: false}\n");
    auto providers = read_dsh_live_providers();
    ASSERT_TRUE(providers) << providers.error().display();
    // The original fields stay and the derived ones are added beside them: maxTokens 10 gives
    // limit.output 10, input gives modalities with text as the output, and reasoningEfforts false
    // gives reasoning false.
    EXPECT_EQ((*providers)["p"]["models"]["m"],
              Json::parse(R"({"id":"m","maxTokens":10,"input":["text","image"],"reasoningEfforts":false,
                              "limit":{"output":10},"reasoning":false,
                              "modalities":{"input":["text","image"],"output":["text"]}})"));
}

TEST_F(DshProviders, TheActiveProfileWinsAndOnlyItsErrorsStopTheRead) {
    EXPECT_EQ(*read_dsh_live_providers(), Json::object()); // no profile patch at all
    test::write_text(patch("web"), "- id: llm-pi-ai\n  config:\n    providers:\n      p: {displayName: web}\n");
    test::write_text(patch("desktop"), "- id: llm-pi-ai\n  config:\n    providers:\n      p: {displayName: desk}\n"
                                       "      q: {displayName: only-desk}\n");
    auto both = read_dsh_live_providers();
    ASSERT_TRUE(both);
    EXPECT_EQ((*both)["p"]["name"], "web");
    // q exists in desktop alone, so other profiles add providers that the active one lacks but do
    // not replace those it has.
    EXPECT_EQ((*both)["q"]["name"], "only-desk");

    struct Case {
        std::string desktop, web, error;
    };
    // A case writes just the profile it has text for, and the files stay from case to case. The
    // first breaks desktop for the rest of the loop while web is still valid and the read
    // succeeds; from the second on, web is the broken one and its error is reported.
    for (const auto& c : std::vector<Case>{
             {"- id: llm-pi-ai\n  config:\n", "", ""},
             {"", "- id: llm-pi-ai\n  config:\n", "Invalid DeepSeek Harness llm-pi-ai configuration"},
             {"", "- [broken", "Invalid DeepSeek Harness profile YAML"},
             {"", "- id: llm-pi-ai\n  config:\n    providers:\n      p: {a: {[x]: 1}}\n",
              "Provider 'p' contains dynamic YAML; edit it in DeepSeek Harness"},
             {"", "- id: llm-pi-ai\n  config:\n    providers:\n      p: [1]\n",
              "Invalid DeepSeek Harness provider 'p'"},
             {"", "- id: llm-pi-ai\n  config:\n    providers:\n      1: {}\n", "Invalid DeepSeek Harness provider id"},
         }) {
        SCOPED_TRACE(c.web + c.desktop);
        if (!c.desktop.empty()) test::write_text(patch("desktop"), c.desktop);
        if (!c.web.empty()) test::write_text(patch("web"), c.web);
        auto read = read_dsh_live_providers();
        if (c.error.empty()) {
            ASSERT_TRUE(read) << read.error().display();
            // The desktop patch has a null config by now, so it is passed over as a whole and its
            // provider disappears from the result.
            EXPECT_FALSE(read->contains("q"));
        } else {
            ASSERT_FALSE(read);
            EXPECT_NE(read.error().display().find(c.error), std::string::npos) << read.error().display();
        }
    }
    // The last web text of the loop is still in place, so reading again gives an error and not an
    // earlier good result.
    auto broken = read_dsh_live_providers();
    EXPECT_FALSE(broken);
}

// ---- validation and entries ---------------------------------------------------------------------

TEST_F(DshProviders, SettingsAreValidatedRuleByRule) {
    // Applies one change to a fresh copy of the valid settings, so each case departs from them in
    // a single respect.
    auto with = [](std::function<void(Json&)> change) {
        Json s = prov_settings();
        change(s);
        return s;
    };
    const std::string id_rule =
        "DeepSeek Harness provider ids must be lowercase hyphenated identifiers; deepseek-official is reserved";
    const std::string capacity = "Model capacities must be positive integers";
    struct Case {
        std::string id;
        Json settings;
        std::string error; // empty: valid
    };
    // The reserved id is refused only as a whole word: deepseek and deepseek-official-2 pass. The
    // URL scheme is matched without regard to case, and a key made of a space and an ideographic
    // space counts as empty.
    const std::vector<Case> cases = {
        {"relay-2", prov_settings(), ""},
        {"deepseek", prov_settings(), ""},
        {"deepseek-official-2", prov_settings(), ""},
        {"deepseek-official", prov_settings(), id_rule},
        {"a--b", prov_settings(), id_rule},
        {"-a", prov_settings(), id_rule},
        {"a-", prov_settings(), id_rule},
        {"A1", prov_settings(), id_rule},
        {"", prov_settings(), id_rule},
        {"réseau", prov_settings(), id_rule},
        {"a\"b\nc", prov_settings(), id_rule},
        {"../x", prov_settings(), id_rule},
        {"p", Json::array(), "Select a supported DeepSeek Harness API protocol"},
        {"p", with([](Json& s) { s["api"] = "openai"; }), "Select a supported DeepSeek Harness API protocol"},
        {"p", prov_settings("ftp://x.invalid"), "Enter a valid DeepSeek Harness endpoint URL"},
        {"p", prov_settings("relay.invalid/v1"), "Enter a valid DeepSeek Harness endpoint URL"},
        {"p", prov_settings("HTTPS://x.invalid"), ""},
        {"p", prov_settings("https://x.invalid", " \u3000"),
         "Enter an API key or retain a native credential reference"},
        {"p", with([](Json& s) {
             // An empty reference does not count as one, so there is neither a key nor a place to
             // find it.
             s["options"]["apiKey"] = "";
             s["apiKeyEnv"] = "";
         }),
         "Enter an API key or retain a native credential reference"},
        {"p", with([](Json& s) {
             // The reference alone is enough, and validation does not ask whether NATIVE can be
             // resolved.
             s["options"]["apiKey"] = "";
             s["apiKeyEnv"] = "NATIVE";
         }),
         ""},
        {"p", with([](Json& s) { s["models"] = Json::object(); }), "Add at least one DeepSeek Harness model"},
        {"p", with([](Json& s) { s["models"][" "] = Json::object(); }), "Invalid DeepSeek Harness model"},
        {"p", with([](Json& s) { s["models"]["m"] = 1; }), "Invalid DeepSeek Harness model"},
        {"p", with([](Json& s) {
             s["models"]["m"] = {{"limit", {{"context", 0}}}};
         }),
         capacity},
        {"p", with([](Json& s) {
             s["models"]["m"] = {{"limit", {{"context", -1}}}};
         }),
         capacity},
        {"p", with([](Json& s) {
             s["models"]["m"] = {{"limit", {{"context", 1.5}}}};
         }),
         capacity},
        {"p", with([](Json& s) {
             // Numerically whole, but held as a floating-point value, which is refused just like
             // 1.5.
             s["models"]["m"] = {{"limit", {{"context", 2.0}}}};
         }),
         capacity},
        {"p", with([](Json& s) {
             // Digits inside a string are not converted to a number.
             s["models"]["m"] = {{"limit", {{"output", "8"}}}};
         }),
         capacity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " " + c.settings.dump());
        auto result = validate_dsh_provider_settings(c.id, c.settings);
        // A success is turned into an empty string, so one comparison covers both outcomes. The
        // prefix is the display text for the invalid input kind of error.
        EXPECT_EQ(result ? std::string() : result.error().display(), c.error.empty() ? "" : "无效输入: " + c.error);
    }
}

TEST_F(DshProviders, EntriesAreBuiltAndInlineKeysBecomeReferences) {
    // OLD already holds the very key that prov_settings uses. The settings do not name OLD,
    // though, so the first build still adds a reference of its own.
    const std::string creds = "# mine\nversion: 1\nrefs:\n  OLD: sk-new\n";
    auto built = build_dsh_provider_entry("fresh-one", prov_settings(), creds);
    ASSERT_TRUE(built) << built.error().display();
    // Traced per model: context 65536 becomes contextWindow and the null output is dropped; audio
    // is filtered out while the repeated image stays; reasoning true without a list gives low,
    // medium and high plus an off level; reasoning false wins over the efforts listed beside it.
    EXPECT_EQ(built->entry, Json::parse(R"({
        "api":"openai-responses",
        "models":[
          {"reasoningEfforts":{"off":null,"high":"high","max":"max"},"id":"deepseek-v4-pro","contextWindow":65536},
          {"id":"plain","input":["text","image","image"],"reasoningEfforts":{"off":null,"low":"low","medium":"medium","high":"high"}},
          {"reasoningEfforts":false,"id":"quiet"}],
        "displayName":"Fresh","baseURL":"https://new.example.invalid/v1","headers":{"X-Team":"a"},
        "apiKeyEnv":"TANDRO_DSH_FRESH_ONE"})"));
    // The hyphen in fresh-one becomes an underscore in the reference name. The new line goes to
    // the end of refs and the text before it is unchanged.
    EXPECT_EQ(built->credentials_text, creds + "  TANDRO_DSH_FRESH_ONE: sk-new\n");

    // The key already behind the settings' own reference: nothing to add.
    Json referenced = prov_settings();
    referenced["apiKeyEnv"] = "OLD";
    auto kept = build_dsh_provider_entry("fresh-one", referenced, creds);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->credentials_text, creds);
    EXPECT_EQ(kept->entry["apiKeyEnv"], "OLD");
    // A different key gets the generated reference even when the settings named another.
    referenced["options"]["apiKey"] = "sk-other";
    // sk-other is not what OLD holds. Keeping OLD would leave the provider with the wrong key, and
    // changing its value would affect whatever else uses that reference.
    EXPECT_EQ(build_dsh_provider_entry("fresh-one", referenced, creds)->entry["apiKeyEnv"], "TANDRO_DSH_FRESH_ONE");
    // No inline key: the native reference stays and the document is not read at all.
    Json native = prov_settings();
    native["options"]["apiKey"] = " ";
    native["apiKeyEnv"] = "NATIVE";
    native.erase("name");
    // The credential text is invalid YAML, so success is possible only if it is not parsed.
    auto untouched = build_dsh_provider_entry("p", native, "not: [yaml");
    ASSERT_TRUE(untouched);
    // The name was erased, and a missing name falls back to the id.
    EXPECT_EQ(untouched->entry["displayName"], "p");
    EXPECT_EQ(untouched->entry["apiKeyEnv"], "NATIVE");
    EXPECT_EQ(untouched->credentials_text, "not: [yaml");
    // The key already lives in the program's own environment under the named reference.
    Json from_env = prov_settings("https://new.example.invalid/v1", "from-env");
    // The inline key equals the value that SetUp gave this variable, so the reference already
    // leads to the right key and the document needs no new line.
    from_env["apiKeyEnv"] = "DSH_TEST_ENV_KEY";
    auto env_kept = build_dsh_provider_entry("p", from_env, creds);
    ASSERT_TRUE(env_kept);
    EXPECT_EQ(env_kept->entry["apiKeyEnv"], "DSH_TEST_ENV_KEY");
    EXPECT_EQ(env_kept->credentials_text, creds);

    // Model edge shapes: a null name, a null context, modalities with nothing kept, a
    // reasoning model that already names its efforts.
    Json shapes = prov_settings();
    // A null name is kept as null, unlike the missing name above, which was replaced by the id.
    shapes["name"] = nullptr;
    shapes["models"] = Json::object();
    // A null limit is treated as absent and an empty input list is left out, so only maxTokens 8
    // remains beside the id.
    shapes["models"]["n"] = Json::parse(R"({"limit":{"context":null,"output":8},"input":[]})");
    // modalities takes precedence over input. Once audio is filtered out nothing is left, and the
    // plain input list is not used in its place.
    shapes["models"]["a"] = Json::parse(R"({"modalities":{"input":["audio"]},"input":["text"]})");
    // Efforts that are already listed stay as they are, without the off level that the built-in
    // list has.
    shapes["models"]["r"] = Json::parse(R"({"reasoning":true,"reasoningEfforts":{"low":"low"}})");
    auto shaped = build_dsh_provider_entry("p", shapes, creds);
    ASSERT_TRUE(shaped) << shaped.error().display();
    EXPECT_TRUE(shaped->entry["displayName"].is_null());
    EXPECT_EQ(shaped->entry["models"], Json::parse(R"([{"id":"n","maxTokens":8},{"id":"a"},
        {"reasoningEfforts":{"low":"low"},"id":"r"}])"));
    // The settings carry an inline key, so here the document does have to be read, and its version
    // is refused.
    EXPECT_EQ(build_dsh_provider_entry("p", prov_settings(), "version: 2\n").error().display(),
              "配置错误: " + std::string(kDshUnsupportedCredentials));
}

TEST_F(DshProviders, EntriesGoIntoOnePatchAndHeadlessGetsTheCredentialsPlugin) {
    const Json entry = {{"displayName", "X"}, {"apiKeyEnv", "K"}};
    auto added = apply_dsh_provider_entry(kProvWebPatch, "fresh", entry, true);
    ASSERT_TRUE(added) << added.error().display();
    // The entry ahead of the providers keeps its spacing and its trailing comment, so the
    // insertion did not reformat the whole document.
    EXPECT_TRUE(added->starts_with("# web profile, edited by hand\n- id: ui-theme\n  config: {theme: dark}   # keep "
                                   "dark\n"));
    auto read_back = find_dsh_provider_in_patch(*added, "fresh");
    // The lookup can fail and can also succeed without finding anything, hence the two conditions.
    ASSERT_TRUE(read_back && *read_back);
    EXPECT_EQ((*read_back)->find("apiKeyEnv")->string_value(), "K");

    // The last argument demands that the id is new. With it set, an existing provider is reported
    // as a conflict and not replaced.
    EXPECT_EQ(apply_dsh_provider_entry(kProvWebPatch, "relay", entry, true).error().display(),
              "并发冲突: DeepSeek Harness provider 'relay' already exists");
    // No entry means removal, and removing an id that is not there returns the text unchanged.
    EXPECT_EQ(*apply_dsh_provider_entry(kProvWebPatch, "nobody", std::nullopt, false), kProvWebPatch);
    // A tagged provider sits in the same entry, so the entry cannot be rewritten as text.
    const std::string tagged = "- id: llm-pi-ai\n  config:\n    providers:\n      t: !custom {a: 1}\n      u: {}\n";
    EXPECT_NE(apply_dsh_provider_entry(tagged, "u", std::nullopt, false).error().display().find("uses YAML tags"),
              std::string::npos);

    const std::string creds = "version: 1\nrefs:\n  K: sk\n";
    // It takes both a headless profile and a stored value for the reference K that the entry
    // names. Only then is the credentials plugin entry added.
    EXPECT_EQ(*ensure_dsh_headless_credentials_plugin(patch("headless"), "[]\n", entry, creds),
              "- id: credentials\n  disabled: false\n");
    EXPECT_EQ(*ensure_dsh_headless_credentials_plugin(patch("web"), "[]\n", entry, creds), "[]\n");
    // An entry that is already there is left alone even when it is disabled, so the user's choice
    // stands.
    EXPECT_EQ(*ensure_dsh_headless_credentials_plugin(patch("headless"), "- id: credentials\n  disabled: true\n", entry,
                                                      creds),
              "- id: credentials\n  disabled: true\n");
    // The document does not define K, so the plugin would have nothing to supply and the patch
    // stays as it is.
    EXPECT_EQ(*ensure_dsh_headless_credentials_plugin(patch("headless"), "[]\n", entry, "version: 1\n"), "[]\n");
}

// ---- checks -----------------------------------------------------------------------------------

TEST_F(DshProviders, WriteChecksRefuseShadowingTakenKeysAndDivergedCopies) {
    const fs::path home_patch = home() / "varivi.patch.yml";
    // The config decides: an empty file, a null config and an entry for another plugin do not
    // shadow the profiles, but an empty mapping does, since it would still override them.
    for (const auto& [text, shadowed] : std::vector<std::pair<std::string, bool>>{
             {"", false},
             {" \n\n", false},
             {"- id: llm-pi-ai\n  config: ~\n", false},
             {"- id: llm-pi-ai\n  config: {}\n", true},
             {"- id: other\n  config: {}\n", false},
         }) {
        test::write_text(home_patch, text);
        auto checked = check_dsh_providers_not_shadowed(home_patch);
        EXPECT_EQ(!checked, shadowed) << text;
        if (!checked) {
            EXPECT_EQ(checked.error().key(), "dsh.providers_shadowed_by_home");
        }
    }

    // No profile patch exists yet, so `web` is the active one; a list without it starts at 0.
    EXPECT_EQ(find_active_dsh_profile_index({patch("desktop"), patch("web")}), 1u);
    EXPECT_EQ(find_active_dsh_profile_index({patch("desktop"), patch("acp")}), 0u);

    // The texts passed below line up with these paths by index, so the third text belongs to acp.
    const std::vector<fs::path> paths = {patch("web"), patch("desktop"), patch("acp")};
    const std::string a =
        "- id: llm-pi-ai\n  config:\n    providers:\n      p: {x: 1, models: [{id: m, maxTokens: 5}]}\n";
    // The same content as the first text with its keys in another order, to show that copies are
    // compared by value and not by spelling.
    const std::string reordered =
        "- id: llm-pi-ai\n  config:\n    providers:\n      p:\n        models: [{maxTokens: 5, "
        "id: m}]\n        x: 1\n";
    const std::string changed =
        "- id: llm-pi-ai\n  config:\n    providers:\n      p: {x: 1, models: [{id: m, maxTokens: "
        "6}]}\n";
    // An empty file and an empty list both count as not holding the key, so the search goes on to
    // the third text and names acp in the message.
    auto taken = check_dsh_provider_key_free(paths, {"", "[]", a}, "p");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().display(),
              "供应商 key 'p' 已经在 profile 'acp' 里被占用；请改用一个新 key，或先在那个 profile "
              "里移除它。 (Provider key 'p' is already used by the 'acp' profile; choose "
              "another key, or remove it from that profile first.)");
    EXPECT_TRUE(check_dsh_provider_not_diverged(paths, 0, {a, reordered, ""}, "p"));
    // The active profile, index 0, does not hold p. There is no copy to compare with, so the
    // difference between the other two is not reported.
    EXPECT_TRUE(check_dsh_provider_not_diverged(paths, 0, {"", a, changed}, "p"));
    // Now the active copy has maxTokens 5 and acp has 6, while the reordered one in desktop still
    // counts as equal.
    auto diverged = check_dsh_provider_not_diverged(paths, 0, {a, reordered, changed}, "p");
    ASSERT_FALSE(diverged);
    EXPECT_EQ(diverged.error().english(),
              "Provider 'p' differs between the 'acp' and 'web' profiles; Tandro only knows the 'web' copy, so writing "
              "would discard your changes in 'acp'. Make them identical in DeepSeek Harness, or edit "
              "profiles/acp/varivi.patch.yml directly.");
}

// ---- write plans ------------------------------------------------------------------------------

TEST_F(DshProviders, AFailedWriteOrCommitPutsEveryWrittenFileBack) {
    test::write_text(patch("web"), kProvWebPatch);
    const std::string creds = "# keys\nversion: 1\nrefs:\n  RELAY_KEY: sk-relay\n";
    test::write_text(credentials(), creds);

    // The second profile's write fails: the credential document and web get their bytes back.
    std::vector<std::string> written;
    quvix::clients::dsh::detail::dsh_plan_file_writer.set(
        [&](const fs::path& path, std::string_view text) -> Result<void> {
            // The refusal comes before anything is recorded, so written lists only the files that
            // really reached the disk.
            if (path == patch("desktop")) return AppError::message("disk full");
            written.push_back(dsh_profile_label(path));
            test::write_text(path, std::string(text));
            return ok();
        });
    auto failed = write_dsh_provider_to_live("fresh", prov_settings());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "disk full");
    // The credential document, labelled by its directory, goes first, so no profile on disk refers
    // to a key that is not stored yet. The list has no further names after the failure, so putting
    // the files back does not go through this writer.
    EXPECT_EQ(written, (std::vector<std::string>{".dsh", "web"}));
    EXPECT_EQ(test::read_text(patch("web")), kProvWebPatch);
    EXPECT_EQ(test::read_text(credentials()), creds);
    EXPECT_FALSE(fs::exists(patch("desktop")));
    // Back to the real writer, because the next plan has to get past the desktop patch to reach
    // its commit step.
    quvix::clients::dsh::detail::dsh_plan_file_writer.set(std::nullopt);

    // A failing commit step restores all three, deleting the desktop patch it created.
    bool committed = false;
    auto refused = run_dsh_provider_write_plan("fresh", prov_settings(), true, [&]() -> Result<void> {
        committed = true;
        // The commit step runs after the last file is written, so it sees the new provider even in
        // the patch that the plan created.
        EXPECT_NE(test::read_text(patch("desktop")).find("fresh"), std::string::npos);
        // The locks are still held at this point, which keeps other writers out until the commit
        // has succeeded or the files are restored.
        EXPECT_TRUE(fs::exists(patch("web").string() + ".lock"));
        return AppError::database("row refused");
    });
    EXPECT_TRUE(committed);
    EXPECT_EQ(refused.error().display(), AppError::database("row refused").display());
    EXPECT_EQ(test::read_text(patch("web")), kProvWebPatch);
    EXPECT_EQ(test::read_text(credentials()), creds);
    EXPECT_FALSE(fs::exists(patch("desktop")));
    // No lock or temporary file is left behind.
    for (const auto& entry : fs::recursive_directory_iterator(home())) {
        const std::string name = entry.path().filename().string();
        // Lock files and half-written temporary files would sit beside the files they belong to,
        // so the whole tree is searched by name.
        EXPECT_TRUE(name.find(".lock") == std::string::npos && name.find(".tmp.") == std::string::npos) << name;
    }

    // When a restore fails too, both are reported.
    quvix::clients::dsh::detail::dsh_plan_file_writer.set(
        [&](const fs::path& path, std::string_view text) -> Result<void> {
            test::write_text(path, std::string(text));
            return ok();
        });
    fs::create_directories(patch("desktop").parent_path());
    auto doubled = run_dsh_provider_write_plan("fresh", prov_settings(), true, [&]() -> Result<void> {
        // The plan created this patch, so undoing it means deleting it. Putting a directory there
        // makes that step fail.
        fs::remove(patch("desktop"));
        fs::create_directory(patch("desktop")); // a directory cannot be deleted as a file
        // The content matters: an empty directory could still be removed by a plain remove call,
        // but one with a file in it cannot.
        test::write_text(patch("desktop") / "keep", "x");
        return AppError::message("commit failed");
    });
    ASSERT_FALSE(doubled);
    // The commit's own error comes first and the failed restore is appended, so the original cause
    // is not lost.
    EXPECT_TRUE(doubled.error().display().starts_with(
        "commit failed; restoring DeepSeek Harness configuration failed: IO 错误: "))
        << doubled.error().display();
    // The restore that failed does not end the others: every other file is back as it was.
    EXPECT_EQ(test::read_text(patch("web")), kProvWebPatch);
    EXPECT_EQ(test::read_text(credentials()), creds);
}

TEST_F(DshProviders, PlansStopBeforeWritingOnLocksBadFilesAndCountMismatches) {
    test::write_text(patch("web"), kProvWebPatch);
    {
        // One held lock is enough to stop the plan, even though it is on a patch that does not
        // exist yet. The enclosing block releases it before the steps that follow, which would
        // otherwise report the same conflict.
        auto held = acquire_dsh_file_lock(patch("desktop"));
        ASSERT_TRUE(held);
        auto busy = write_dsh_provider_to_live("fresh", prov_settings());
        EXPECT_EQ(busy.error().display(), "并发冲突: " + std::string(kDshBusyMessage));
        EXPECT_EQ(test::read_text(patch("web")), kProvWebPatch);
        // The credential document would be the first file written, so its absence shows that the
        // plan stopped before any write.
        EXPECT_FALSE(fs::exists(credentials()));
    }
    // The byte is not valid UTF-8, which is reported as an I/O error from reading, before the text
    // is parsed as YAML.
    test::write_text(patch("desktop"), "- id: x\n  bad: \xff\n");
    auto not_utf8 = write_dsh_provider_to_live("fresh", prov_settings());
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().kind(), AppError::Kind::Io);
    EXPECT_EQ(test::read_text(patch("web")), kProvWebPatch);

    test::write_text(patch("desktop"), "- [broken\n");
    auto broken = write_dsh_provider_to_live("fresh", prov_settings());
    ASSERT_FALSE(broken);
    // Several files take part in one plan, so the message ends with the path of the one that does
    // not parse.
    EXPECT_TRUE(broken.error().display().ends_with("(" + patch("desktop").string() + ")")) << broken.error().display();

    // The callback must return one text for each path, in the same order. Returning none for one
    // path cannot be matched up, so the plan refuses before writing.
    auto mismatch = run_dsh_write_plan(
        {patch("web")},
        [](const auto&, const auto&) { return Result<std::vector<std::string>>(std::vector<std::string>{}); }, {});
    EXPECT_EQ(mismatch.error().display(),
              "DeepSeek Harness write plan returned 0 file(s) for 1 file(s); nothing was written");

    // Only files whose text changes are written: a key already behind its reference leaves the
    // credential document alone, and a removal never creates a missing patch.
    test::write_text(patch("desktop"), "[]\n");
    // RELAY_KEY already holds the key that prov_settings carries, so no reference has to be added
    // once the settings name it.
    const std::string creds = "# keys\nversion: 1\nrefs:\n  RELAY_KEY: sk-new\n";
    test::write_text(credentials(), creds);
    std::vector<std::string> written;
    quvix::clients::dsh::detail::dsh_plan_file_writer.set(
        [&](const fs::path& path, std::string_view text) -> Result<void> {
            // Recorded as directory and file name, so a write to the credential document would
            // appear in the list too.
            written.push_back(path.parent_path().filename().string() + "/" + path.filename().string());
            test::write_text(path, std::string(text));
            return ok();
        });
    Json referenced = prov_settings();
    referenced["apiKeyEnv"] = "RELAY_KEY";
    ASSERT_TRUE(write_dsh_provider_to_live("fresh", referenced));
    EXPECT_EQ(written, (std::vector<std::string>{"web/varivi.patch.yml", "desktop/varivi.patch.yml"}));
    EXPECT_EQ(test::read_text(credentials()), creds);
    written.clear();
    // web still holds providers but not nobody, and desktop has no patch. The removal must leave
    // the one alone and not create the other.
    fs::remove(patch("desktop"));
    int removals = 0;
    EXPECT_TRUE(run_dsh_provider_write_plan("nobody", std::nullopt, false, [&]() -> Result<void> {
        ++removals;
        return ok();
    }));
    // The commit step runs although no file changed, since the catalogue row may have to go even
    // when no profile holds the provider.
    EXPECT_EQ(removals, 1);
    EXPECT_TRUE(written.empty());
    EXPECT_FALSE(fs::exists(patch("desktop")));
    quvix::clients::dsh::detail::dsh_plan_file_writer.set(std::nullopt);

    // Removing a provider no profile holds writes nothing but still runs the commit step;
    // with no profile file at all it takes no lock either.
    fs::remove_all(home());
    int commits = 0;
    EXPECT_TRUE(run_dsh_provider_write_plan("nobody", std::nullopt, false, [&]() -> Result<void> {
        ++commits;
        // Locks live beside the files they guard, so taking one would have created the directory.
        // Checking inside the commit step catches it while the lock would still be held.
        EXPECT_FALSE(fs::exists(home()));
        return ok();
    }));
    EXPECT_EQ(commits, 1);
}

} // namespace
} // namespace quvix::clients::dsh
