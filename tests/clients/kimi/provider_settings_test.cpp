// Kimi provider settings: every validation message, the live providers read back from
// `config.toml`, the current provider and the default model chosen for a provider.

#include "clients/kimi/provider_settings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/kimi/config_document.h"
#include "clients/kimi/kimi_test_support.h"

namespace quvix::clients::kimi {
namespace {

using config_test::KimiHome;
using config_test::kKimiUserConfig;

TEST(KimiProviderSettings, ValidationGivesTheFirstFailingMessage) {
    const Json good = Json::parse(R"({"provider":{"type":"openai","base_url":"https://x.example/v1","api_key":"k"},
        "models":{"x/a":{"model":"a","max_context_size":1}}})");
    // Copies `good` and sets one value by JSON pointer, adding the member if it is absent. In a
    // pointer `~1` stands for a slash, so `/models/x~1a/model` reaches the model keyed `x/a`.
    auto with = [&](const char* pointer, Json value) {
        Json s = good;
        s[Json::json_pointer(pointer)] = std::move(value);
        return s;
    };
    // The pointer names the parent of the member to erase; an empty pointer is the whole document,
    // which is how `provider` itself is removed.
    auto without = [&](const char* parent, const char* key) {
        Json s = good;
        s[Json::json_pointer(parent)].erase(key);
        return s;
    };
    struct Case {
        const char* name;
        std::string id;
        Json settings;
        const char* error; // empty: passes
    };
    const char* kKey = "Enter a Kimi Code provider key";
    const char* kType = "Select a supported Kimi Code provider type";
    const char* kUrl = "Enter a valid Kimi Code endpoint URL";
    const char* kCred = "Enter an API key or keep the existing Kimi OAuth reference";
    const char* kMix = "api_key_env cannot be combined with api_key or OAuth";
    const char* kModels = "Add at least one Kimi Code model";
    const char* kModel = "Kimi Code models need a key, model ID, positive context size and matching provider";
    const char* kCaps = "Invalid Kimi Code model capabilities";
    // The key sits in the provider's `env` table instead of `api_key`, and that is enough as a
    // credential.
    Json env_only = without("/provider", "api_key");
    env_only["provider"]["env"] = Json{{"OPENAI_API_KEY", "sk"}};
    // Spaces do not count as a key when they stand alone, but beside `api_key_env` they still
    // count as a combination, so the message is a different one.
    Json spaces_and_env = with("/provider/api_key", "  ");
    spaces_and_env["provider"]["api_key_env"] = "KEY";
    // An empty OAuth object is treated likewise: being present next to `api_key_env` is enough for
    // a refusal.
    Json env_and_empty_oauth = without("/provider", "api_key");
    env_and_empty_oauth["provider"]["api_key_env"] = "KEY";
    env_and_empty_oauth["provider"]["oauth"] = Json::object();
    // Apart from the id and the credential mixes, each failing case changes one thing in `good`,
    // so the message points at that change. An absent `base_url` passes while a malformed one does
    // not. A context size of `4096.0` fails although it is a whole number, because it is stored as
    // a float. The bytes C2 85 are U+0085, a control character outside ASCII.
    for (const auto& c : std::vector<Case>{
             {"valid", "x", good, ""},
             {"id of spaces", "   ", good, kKey},
             {"id with a tab", "a\tb", good, kKey},
             {"id with U+0085", "a\xc2\x85", good, kKey},
             {"id with quotes and a slash", "a\"b/c", good, ""},
             {"no provider", "x", without("", "provider"), kType},
             {"Kimi with a capital", "x", with("/provider/type", "Kimi"), kType},
             {"ftp endpoint", "x", with("/provider/base_url", "ftp://x.example"), kUrl},
             {"https without host", "x", with("/provider/base_url", "https://"), kUrl},
             {"no endpoint", "x", without("/provider", "base_url"), ""},
             {"key of spaces only", "x", with("/provider/api_key", "  "), kCred},
             {"key of spaces beside an env name", "x", spaces_and_env, kMix},
             {"env name beside an empty oauth", "x", env_and_empty_oauth, kMix},
             {"key in env of another vendor", "x", env_only, ""},
             {"models not an object", "x", with("/models", Json::array()), kModels},
             {"no models", "x", with("/models", Json::object()), kModels},
             {"blank model id", "x", with("/models/x~1a/model", " "), kModel},
             {"float context size", "x", with("/models/x~1a/max_context_size", 4096.0), kModel},
             {"zero context size", "x", with("/models/x~1a/max_context_size", 0), kModel},
             {"model of another provider", "x", with("/models/x~1a/provider", "y"), kModel},
             {"model of this provider", "x", with("/models/x~1a/provider", "x"), ""},
             {"capability a number", "x", with("/models/x~1a/capabilities", Json::array({1})), kCaps},
             {"override capability a number", "x",
              with("/models/x~1a/overrides", Json{{"capabilities", Json::array({true})}}), kCaps},
             {"empty capabilities", "x", with("/models/x~1a/capabilities", Json::array()), ""},
         }) {
        SCOPED_TRACE(c.name);
        auto out = validate_kimi_provider_settings(c.id, c.settings);
        // An empty message marks a case that must pass. The streamed `error()` is evaluated just
        // when the expectation fails, so it is not called on a successful result.
        if (*c.error == '\0') {
            EXPECT_TRUE(out) << out.error().display();
        } else {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().kind(), AppError::Kind::InvalidInput);
            EXPECT_EQ(out.error().text(), c.error);
        }
    }
}

TEST(KimiProviderSettings, AnOAuthProviderIsAKimiTypeWithANonBlankOAuthKey) {
    // The second key is made of an ordinary space and an ideographic one, so blank covers more
    // than ASCII. The type is matched with its case. The last two inputs have the wrong shape, a
    // string for `provider` and an array for the whole, and must give false instead of throwing.
    struct Case {
        const char* settings;
        bool oauth;
    } cases[] = {
        {R"({"provider":{"type":"kimi","oauth":{"key":"oauth/kimi-code"}}})", true},
        {R"({"provider":{"type":"kimi","oauth":{"key":" 　"}}})", false},
        {R"({"provider":{"type":"kimi","oauth":{"key":7}}})", false},
        {R"({"provider":{"type":"kimi","oauth":{}}})", false},
        {R"({"provider":{"type":"Kimi","oauth":{"key":"k"}}})", false},
        {R"({"provider":{"type":"openai","oauth":{"key":"k"}}})", false},
        {R"({"provider":"kimi"})", false},
        {R"([])", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_kimi_oauth_provider_config(Json::parse(c.settings)), c.oauth) << c.settings;
}

TEST(KimiProviderSettings, LiveProvidersAndTheCurrentOneComeFromTheFile) {
    KimiHome home;
    // There is no file yet. That is not an error for any of the three calls: they succeed with an
    // empty object, an empty id and false.
    EXPECT_EQ(*read_kimi_live_config(), Json::object());
    EXPECT_EQ(*get_current_kimi_provider_id(), "");
    EXPECT_FALSE(*kimi_provider_exists("team"));

    // The user's text ends with a newline, so the added tables start on a line of their own.
    // `empty` is a provider without models, and `stray` is a model whose provider has no table.
    quvix::test::write_text(home.config(), std::string(kKimiUserConfig) +
                                               "[providers.empty]\ntype = \"kimi\"\n"
                                               "[models.stray]\nprovider = \"gone\"\nmodel = \"s\"\n");
    auto live = read_kimi_live_config();
    ASSERT_TRUE(live) << live.error().display();
    std::vector<std::string> ids;
    for (const auto& [id, settings] : live->items()) ids.push_back(id);
    // Providers come in file order, and `gone` is not among them: a model that names a provider
    // does not create one.
    EXPECT_EQ(ids, (std::vector<std::string>{"team", "local", "empty"}));
    EXPECT_EQ((*live)["team"]["models"].size(), 1u);
    EXPECT_EQ((*live)["team"]["provider"]["api_key_env"], "TEAM_KEY");
    EXPECT_EQ((*live)["empty"]["models"], Json::object());
    // A model without a matching provider must not be attached to another one either.
    for (const auto& [id, settings] : live->items()) EXPECT_FALSE(settings["models"].contains("stray")) << id;
    EXPECT_EQ(*get_current_kimi_provider_id(), "team");
    EXPECT_TRUE(*kimi_provider_exists("empty"));

    // The default model's provider deleted by hand: no current provider.
    Json config = *read_kimi_config_json(home.config());
    // The default `team/k2` and its model entry remain and still name `team`. The provider's own
    // table has to exist as well for it to count as current.
    config["providers"].erase("team");
    EXPECT_EQ(kimi_default_model_provider(config), std::nullopt);
}

TEST(KimiProviderSettings, DefaultModelForAProvider) {
    // The default `b2` is the second model of `b`, so the first call can tell keeping the default
    // from resetting it to the first model, `b1`.
    Json config = Json::parse(R"({"default_model":"b2","models":{
        "a1":{"provider":"a"},"b1":{"provider":"b"},"b2":{"provider":"b"}}})");
    ASSERT_TRUE(select_kimi_default_model_for_provider(config, "b"));
    EXPECT_EQ(config["default_model"], "b2"); // already the provider's: kept
    // The default now belongs to another provider, so it moves to the first model of `a`.
    ASSERT_TRUE(select_kimi_default_model_for_provider(config, "a"));
    EXPECT_EQ(config["default_model"], "a1");
    auto none = select_kimi_default_model_for_provider(config, "c");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "The Kimi Code provider has no models");
    // A failed selection leaves the default from the previous call in place, so a caller still
    // holds a usable config.
    EXPECT_EQ(config["default_model"], "a1");
}

} // namespace
} // namespace quvix::clients::kimi
