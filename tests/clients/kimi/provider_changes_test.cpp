// Merging, replacing and removing one Kimi provider: the default and secondary model guards,
// model key ownership, the signed-in account rules, and the two file operations.

#include "clients/kimi/provider_changes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/kimi/config_document.h"
#include "clients/kimi/kimi_test_support.h"
#include "clients/kimi/provider_settings.h"

namespace quvix::clients::kimi {
namespace {

using config_test::kimi_settings;
using config_test::KimiHome;
using config_test::kKimiUserConfig;

// The text goes through the real reader, so the tests work on the document that the file
// operations would see. The result is built before `home` is destroyed and needs no file
// afterwards.
Json kimi_changes_user_config() {
    KimiHome home;
    quvix::test::write_text(home.config(), kKimiUserConfig);
    return *read_kimi_config_json(home.config());
}

// A provider's models are the entries naming it exactly, kept in the table's order.
TEST(KimiProviderChanges, AProvidersModelsAreThoseNamingItExactly) {
    // Just `z` and `a` qualify: `b` differs in case, `c` is a string instead of a table, and `d`
    // holds the name inside an array.
    const Json config = Json::parse(R"({"providers":{"team":{"type":"kimi"}},"models":{
        "z":{"provider":"team","model":"z"},"b":{"provider":"Team"},"c":"team","a":{"provider":"team"},
        "d":{"provider":["team"]}}})");
    // Comparing the dump as text makes the order count: `z` comes before `a`, as in the table and
    // not by alphabet.
    EXPECT_EQ(kimi_provider_settings_from_config(config, "team")["models"].dump(),
              R"({"z":{"provider":"team","model":"z"},"a":{"provider":"team"}})");
}

TEST(KimiProviderChanges, GuardsRefuseAndLeaveTheValueAlone) {
    const Json config = kimi_changes_user_config();
    const char* kDefault = "Select another default model in Kimi Code before removing this model or provider";
    const char* kSecondary = "Update the secondary model selection in Kimi Code before removing this model or provider";
    // A model entry with no `provider` field belongs to nobody, yet a provider may not claim it.
    // The guard asks whether the entry names this provider, not whether it names another one.
    Json plain_model = config;
    plain_model["models"]["bare"] = Json{{"model", "b"}, {"max_context_size", 1}};
    // `settings` without a value asks for removal; with a value it asks for an add or an update,
    // depending on `is_new`.
    struct Case {
        const char* name;
        Json config;
        std::string id;
        std::optional<Json> settings;
        bool is_new;
        std::string error;
    };
    // In the user's config the default is `team/k2` and the secondary model is `local/q`. Updating
    // `team` with just `team/other` would drop `team/k2`, so it is refused like a removal. The
    // cases with id `new` pass `is_new` as false although no such provider exists; they are
    // refused for the model key or the URL, not for the absent id.
    for (const auto& c : std::vector<Case>{
             {"add an existing id", config, "team", kimi_settings("https://t", "k", "team/k2"), true,
              "Kimi Code provider key 'team' already exists"},
             {"add an existing id with the settings it already has", config, "team",
              kimi_provider_settings_from_config(config, "team"), true, "Kimi Code provider key 'team' already exists"},
             {"remove the default model's provider", config, "team", std::nullopt, false, kDefault},
             {"update dropping the default model", config, "team", kimi_settings("https://t", "k", "team/other"), false,
              kDefault},
             {"remove the secondary model's provider", config, "local", std::nullopt, false, kSecondary},
             {"take another provider's model key", config, "new", kimi_settings("https://n", "k", "local/q"), false,
              "Kimi Code model key 'local/q' belongs to another provider"},
             {"take a model key without owner", plain_model, "new", kimi_settings("https://n", "k", "bare"), false,
              "Kimi Code model key 'bare' belongs to another provider"},
             {"invalid settings", config, "new", kimi_settings("ftp://n", "k", "n/a"), false,
              "Enter a valid Kimi Code endpoint URL"},
         }) {
        SCOPED_TRACE(c.name);
        auto out = upsert_or_remove_kimi_provider(c.config, c.id, c.settings, c.is_new);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind(), AppError::Kind::InvalidInput);
        EXPECT_EQ(out.error().text(), c.error);
    }
}

TEST(KimiProviderChanges, ProvidersAndTheirModelsMoveTogether) {
    const Json config = kimi_changes_user_config();
    // Removing an absent id changes nothing.
    EXPECT_EQ(*upsert_or_remove_kimi_provider(config, "ghost", std::nullopt, false), config);

    // Models are stored with `provider` set, and replaced wholesale on update.
    Json settings = kimi_settings("https://n.example", "k", "n/a");
    settings["models"]["n/b"] = Json{{"model", "b"}, {"max_context_size", 2}};
    Json added = *upsert_or_remove_kimi_provider(config, "n", settings, true);
    // `kimi_settings` leaves `provider` out of its models, so the value seen here was filled in
    // from the id.
    EXPECT_EQ(added["models"]["n/a"]["provider"], "n");
    // The default was already set, so adding a provider does not move it.
    EXPECT_EQ(added["default_model"], "team/k2");
    // The update now brings `n/b` alone. `n/a` has to disappear from the config, because a
    // provider's models are replaced as a set and not merged one by one.
    settings["models"].erase("n/a");
    Json updated = *upsert_or_remove_kimi_provider(added, "n", settings, false);
    EXPECT_FALSE(updated["models"].contains("n/a"));
    EXPECT_EQ(kimi_provider_settings_from_config(updated, "n")["models"].size(), 1u);

    // Neither guard applies here: the default belongs to `team` and the secondary model to
    // `local`, so the provider goes together with its remaining model `n/b`.
    Json removed = *upsert_or_remove_kimi_provider(updated, "n", std::nullopt, false);
    EXPECT_FALSE(removed["providers"].contains("n"));
    EXPECT_FALSE(removed["models"].contains("n/b"));

    // An empty default model is replaced by the first model of the settings.
    Json blank = config;
    blank["default_model"] = "";
    EXPECT_EQ(
        (*upsert_or_remove_kimi_provider(blank, "n", kimi_settings("https://n", "k", "n/z"), true))["default_model"],
        "n/z");
}

TEST(KimiProviderChanges, SignedInAccountsKeepTheirTableAndHandOverServices) {
    // Two signed-in accounts share the file. The default `m/a` belongs to the managed one, so the
    // other can be removed. The search service uses that other account's OAuth key, while the
    // fetch service uses a key that belongs to neither.
    Json config = Json::parse(R"({
        "default_model":"m/a",
        "providers":{
          "managed:kimi-code":{"type":"kimi","base_url":"https://api.kimi.example","api_key":"","oauth":{"key":"oauth/kimi-code"}},
          "kimi-code-duz-7":{"type":"kimi","base_url":"https://api.kimi.example","api_key":"","oauth":{"key":"oauth/duz-7"}}},
        "models":{"m/a":{"provider":"managed:kimi-code","model":"a","max_context_size":9},
                  "d/a":{"provider":"kimi-code-duz-7","model":"a","max_context_size":9}},
        "services":{"moonshot_search":{"oauth":{"key":"oauth/duz-7"}},"moonshot_fetch":{"oauth":{"key":"other"}}}})");
    // The type, URL and API key all differ from the stored account, so writing any of them would
    // show up in the comparison below.
    Json edited = kimi_settings("https://elsewhere.example", "sk", "d/b");
    Json merged = *merge_kimi_provider_into_config(config, "kimi-code-duz-7", edited, false);
    // The provider table of a signed-in account stays as stored, OAuth reference included, while
    // its model list still follows the edit: `d/b` replaces `d/a`.
    EXPECT_EQ(merged["providers"]["kimi-code-duz-7"], config["providers"]["kimi-code-duz-7"]);
    EXPECT_TRUE(merged["models"].contains("d/b"));
    EXPECT_FALSE(merged["models"].contains("d/a"));

    Json removed = *merge_kimi_provider_into_config(config, "kimi-code-duz-7", std::nullopt, false);
    // The service used `oauth/duz-7`, which leaves with its account, so it takes the managed
    // account's reference. The fetch service does not match the removed key and keeps its own.
    EXPECT_EQ(removed["services"]["moonshot_search"]["oauth"], (Json{{"key", "oauth/kimi-code"}}));
    EXPECT_EQ(removed["services"]["moonshot_fetch"]["oauth"], (Json{{"key", "other"}}));

    // Removing the managed account itself hands nothing over.
    config["default_model"] = "d/a";
    Json managed_gone = *merge_kimi_provider_into_config(config, "managed:kimi-code", std::nullopt, false);
    EXPECT_EQ(managed_gone["services"], config["services"]);
}

TEST(KimiProviderChanges, FileOperationsWriteOnlyWhatChanged) {
    KimiHome home;
    quvix::test::write_text(home.config(), kKimiUserConfig);
    // The time is taken after the setup write, so a later change can come just from the operation
    // under test.
    const auto before_time = std::filesystem::last_write_time(home.config());

    // Nothing to remove: the file is not written at all.
    ASSERT_TRUE(apply_provider_to_kimi_config(home.config(), "ghost", std::nullopt, false));
    EXPECT_EQ(std::filesystem::last_write_time(home.config()), before_time);
    EXPECT_EQ(quvix::test::read_text(home.config()), kKimiUserConfig);

    // Updating the current provider without its default model is refused.
    const Json moved = kimi_settings("https://gw.example.invalid/v1", "sk", "team/k3");
    auto refused = apply_provider_to_kimi_config(home.config(), "team", moved, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "Select another default model in Kimi Code before removing this model or provider");
    // A refused update must leave the text byte for byte as it was, comments included.
    EXPECT_EQ(quvix::test::read_text(home.config()), kKimiUserConfig);
}

// Making a provider current: the current provider's default follows its new model list;
// another provider becomes current through its first model; one without models is refused.
TEST(KimiProviderChanges, MakingAProviderCurrentMovesTheDefaultModel) {
    KimiHome home;
    quvix::test::write_text(home.config(), kKimiUserConfig);
    const Json moved = kimi_settings("https://gw.example.invalid/v1", "sk", "team/k3");
    // The same settings are refused for this provider by `apply_provider_to_kimi_config`. Here the
    // provider is being made current, so the default may follow its new list from `team/k2` to
    // `team/k3`.
    ASSERT_TRUE(apply_kimi_provider_to_config("team", moved));
    Json now = *read_kimi_config_json(home.config());
    EXPECT_EQ(now["default_model"], "team/k3");
    EXPECT_FALSE(now["models"].contains("team/k2"));
    EXPECT_EQ(now["models"]["team/k3"]["provider"], "team");
    // Comments do not survive in the parsed `Json`, so the raw text is searched for them. One
    // stands beside a table the program does not manage, the other between two provider tables.
    const std::string text = quvix::test::read_text(home.config());
    EXPECT_NE(text.find("[loop_control]   # not ours"), std::string::npos) << text;
    EXPECT_NE(text.find("# local experiments"), std::string::npos) << text;

    // A provider that is not current keeps its models; the default moves to its first one.
    ASSERT_TRUE(apply_kimi_provider_to_config("fresh", kimi_settings("https://f.example", "sk", "fresh/a")));
    now = *read_kimi_config_json(home.config());
    EXPECT_EQ(now["default_model"], "fresh/a");
    // The current provider is not stored by itself; it is found by looking up the default model
    // and reading the provider its entry names.
    EXPECT_EQ(kimi_default_model_provider(now), std::optional<std::string>("fresh"));

    // The current provider with no models at all: refused, the file untouched.
    Json empty = moved;
    empty["models"] = Json::object();
    // The text is taken after the two successful changes, because the refusal has to preserve that
    // state and not the original config.
    const std::string kept = quvix::test::read_text(home.config());
    auto refused = apply_kimi_provider_to_config("fresh", empty);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "The Kimi Code provider has no models");
    EXPECT_EQ(quvix::test::read_text(home.config()), kept);
}

} // namespace
} // namespace quvix::clients::kimi
