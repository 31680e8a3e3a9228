// Signed-in Kimi accounts as official providers: the sign-in's write of provider, models and
// services together with the credential file, selecting an account, labels and the
// normalisation of stored records.

#include "clients/kimi/official_accounts.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/kimi/config_document.h"
#include "clients/kimi/kimi_test_support.h"
#include "clients/kimi/provider_settings.h"

namespace quvix::clients::kimi {
namespace {

namespace fs = std::filesystem;
using config_test::KimiHome;

// The same reference is passed to each sign-in and compared as a whole object, both in the
// provider table and under `services`, so a field dropped or added on the way to the file fails
// the test.
const Json kOfficialOauth = Json{{"storage", "file"}, {"key", "oauth/kimi-code"}};

// The order of the pairs matters. The first key becomes the default model when the config has
// none, and the sign-in test edits `second[0]` expecting `kimi-code/k2`. Each call builds a new
// list, so a test can change its copy without affecting the others.
KimiOfficialModels kimi_official_models() {
    return {
        {"kimi-code/k2", Json::parse(R"({"provider":"managed:kimi-code","model":"k2","max_context_size":262144,
                                           "capabilities":["thinking"]})")},
        {"kimi-code/k2-fast", Json::parse(R"({"provider":"managed:kimi-code","model":"k2f","max_context_size":8})")}};
}

TEST(KimiOfficialAccounts, SignInWritesProviderModelsServicesAndCredentials) {
    KimiHome home;
    // The test creates neither the `credentials` folder nor `config.toml`, so this first sign-in
    // has to start from an empty home.
    const fs::path creds = home.kimi_dir() / "credentials" / "kimi-code.json";
    ASSERT_TRUE(apply_kimi_official_models(home.kimi_dir(), kKimiManagedProviderId, creds, "{\"t\":1}",
                                           "https://api.kimi.example/coding/v1", kOfficialOauth,
                                           kimi_official_models()));
    Json config = *read_kimi_config_json(home.config());
    EXPECT_EQ(config["default_model"], "kimi-code/k2");
    // The table is compared whole: `api_key` has to be present and empty, next to the OAuth
    // reference, not left out.
    EXPECT_EQ(config["providers"]["managed:kimi-code"], (Json{{"type", "kimi"},
                                                              {"base_url", "https://api.kimi.example/coding/v1"},
                                                              {"api_key", ""},
                                                              {"oauth", kOfficialOauth}}));
    // The service address is the sign-in's base URL with a suffix: `.../coding/v1` becomes
    // `.../coding/v1/fetch`.
    EXPECT_EQ(config["services"]["moonshot_fetch"]["base_url"], "https://api.kimi.example/coding/v1/fetch");
    EXPECT_EQ(config["services"]["moonshot_search"]["oauth"], kOfficialOauth);
    EXPECT_EQ(quvix::test::read_text(creds), "{\"t\":1}");
    // The mask keeps just the others-read bit. Mode 0644 would leave that bit set and fail, while
    // 0600 gives `none` and passes.
    EXPECT_EQ(fs::status(creds).permissions() & fs::perms::others_read, fs::perms::none);

    // A second sign-in keeps the user's edits but not a withdrawn capability.
    std::string text = quvix::test::read_text(home.config());
    // `config` stays as it was read and `edited` is the changed copy. The write below takes both,
    // so the copy must be made before any edit.
    Json edited = config;
    edited["services"]["moonshot_search"]["base_url"] = "https://mine.example/search";
    edited["providers"]["managed:kimi-code"]["note"] = "mine";
    edited["models"]["kimi-code/k2"]["display"] = "K2";
    edited["default_model"] = "kimi-code/k2-fast";
    ASSERT_TRUE(write_kimi_config_toml(home.config(), config, edited));
    auto second = kimi_official_models();
    // Together with the `display` field added above, this separates two kinds of field missing
    // from the new model record: `display` is the user's and stays, `capabilities` came from the
    // earlier sign-in and has to go. Overlaying the new record on the stored one would keep both.
    second[0].second.erase("capabilities");
    ASSERT_TRUE(apply_kimi_official_models(home.kimi_dir(), kKimiManagedProviderId, creds, "{\"t\":2}",
                                           "https://api.kimi.example/coding/v1", kOfficialOauth, second));
    config = *read_kimi_config_json(home.config());
    EXPECT_EQ(config["services"]["moonshot_search"]["base_url"], "https://mine.example/search");
    EXPECT_EQ(config["providers"]["managed:kimi-code"]["note"], "mine");
    EXPECT_EQ(config["models"]["kimi-code/k2"]["display"], "K2");
    EXPECT_FALSE(config["models"]["kimi-code/k2"].contains("capabilities"));
    // `kimi-code/k2` is still first in the list, but a default that is already set is left where
    // the user put it.
    EXPECT_EQ(config["default_model"], "kimi-code/k2-fast");
}

TEST(KimiOfficialAccounts, ASignInThatCannotFinishChangesNothing) {
    KimiHome home;
    // The key is one the sign-in wants to write, but its entry names `team` instead of
    // `managed:kimi-code`. That alone makes it a conflict; no `[providers.team]` table is needed.
    const std::string user = "[models.\"kimi-code/k2\"]\nprovider = \"team\"\nmodel = \"x\"\nmax_context_size = 1\n";
    quvix::test::write_text(home.config(), user);
    const fs::path creds = home.kimi_dir() / "credentials" / "kimi-code.json";
    auto taken = apply_kimi_official_models(home.kimi_dir(), kKimiManagedProviderId, creds, "{}",
                                            "https://api.kimi.example", kOfficialOauth, kimi_official_models());
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().text(), "Kimi Code model key 'kimi-code/k2' belongs to another provider");
    // The comparison is on the raw text, so even a rewrite with equal values but other spacing
    // would fail.
    EXPECT_EQ(quvix::test::read_text(home.config()), user);
    EXPECT_FALSE(fs::exists(creds));

    // Tables of the wrong kind are refused before anything is written.
    struct Refusal {
        const char* text;
        const char* error;
    };
    // In the first text `services` is a string where a table is expected; in the second the
    // `models` table is fine but the entry to be merged is a string. Both give a `Config` error,
    // since the fault lies in the file and not in the arguments.
    for (const auto& r : {Refusal{"services = \"off\"\n", "Invalid Kimi Code services table"},
                          Refusal{"[models]\n\"kimi-code/k2\" = \"x\"\n", "Invalid Kimi Code model 'kimi-code/k2'"}}) {
        quvix::test::write_text(home.config(), r.text);
        auto refused = apply_kimi_official_models(home.kimi_dir(), kKimiManagedProviderId, creds, "{}",
                                                  "https://api.kimi.example", kOfficialOauth, kimi_official_models());
        ASSERT_FALSE(refused) << r.text;
        EXPECT_EQ(refused.error().kind(), AppError::Kind::Config);
        EXPECT_EQ(refused.error().text(), r.error);
        EXPECT_EQ(quvix::test::read_text(home.config()), r.text);
        EXPECT_FALSE(fs::exists(creds));
    }

    // The credential file cannot be written (a folder stands in its place): `config.toml` is put
    // back as it was, or removed again when there was none.
    for (bool existed : {true, false}) {
        SCOPED_TRACE(existed);
        // The comment line makes the check strict: putting back parsed values alone would lose `#
        // mine`.
        const std::string prior = "# mine\n[loop_control]\nmax_steps_per_run = 3\n";
        if (existed)
            quvix::test::write_text(home.config(), prior);
        else
            fs::remove(home.config());
        // A directory at the credential path makes the file write fail. The checks above left that
        // path free, and in the second round the directory already exists, which
        // `create_directories` accepts.
        fs::create_directories(creds);
        auto failed = apply_kimi_official_models(home.kimi_dir(), kKimiManagedProviderId, creds, "{}",
                                                 "https://api.kimi.example", kOfficialOauth, kimi_official_models());
        EXPECT_FALSE(failed);
        if (existed) {
            EXPECT_EQ(quvix::test::read_text(home.config()), prior);
        } else
            EXPECT_FALSE(fs::exists(home.config()));
    }
}

TEST(KimiOfficialAccounts, SelectingAnAccount) {
    KimiHome home;
    // The default model `t/a` belongs to `team`, which makes `team` the current provider. It has
    // no OAuth reference, so it cannot be selected as an account.
    quvix::test::write_text(home.config(), "default_model = \"t/a\"\n[providers.team]\ntype = \"openai\"\n"
                                           "[models.\"t/a\"]\nprovider = \"team\"\n");
    auto refused = use_kimi_account_provider(home.kimi_dir(), "team");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Sign in to Kimi Code to add official models first");

    const fs::path creds = home.kimi_dir() / "credentials" / "kimi-code.json";
    ASSERT_TRUE(apply_kimi_official_models(home.kimi_dir(), kKimiManagedProviderId, creds, "{}",
                                           "https://api.kimi.example", kOfficialOauth, kimi_official_models()));
    // This call takes no path. It finds the same file through the environment that `home` set up,
    // so `home` has to outlive it.
    EXPECT_EQ(*get_current_kimi_provider_id(), "team"); // the sign-in does not take over
    ASSERT_TRUE(use_kimi_account_provider(home.kimi_dir(), kKimiManagedProviderId));
    EXPECT_EQ(*get_current_kimi_provider_id(), "managed:kimi-code");
}

TEST(KimiOfficialAccounts, LabelsAndNormalisedRecords) {
    struct Case {
        std::string id;
        std::optional<std::string> label;
        std::string expected;
    };
    // A label is trimmed and wins when something is left of it; a blank one counts as none.
    // Without a label the id is shortened: `kimi-code-duz-1234567890` loses its prefix and keeps
    // eight characters, `12345678`. The last case shows that characters are counted, not bytes:
    // eight Chinese characters take 24 bytes in UTF-8.
    for (const auto& c : std::vector<Case>{
             {"managed:kimi-code", std::nullopt, "Kimi Official"},
             {"managed:kimi-code", "  Alice  ", "Kimi Official \u00b7 Alice"},
             {"kimi-code-duz-1234567890", std::nullopt, "Kimi Official (12345678)"},
             {"abc", "  ", "Kimi Official (abc)"},
             {"Kimi Subscription Bob", std::nullopt, "Kimi Official \u00b7 Bob"},
             {"Kimi 订阅 小明", std::nullopt, "Kimi Official \u00b7 小明"},
             {"kimi-code-duz-账号一二三四五六七八", std::nullopt, "Kimi Official (账号一二三四五六)"},
         }) {
        EXPECT_EQ(kimi_official_provider_label(c.id, c.label), c.expected) << c.id;
    }

    Provider official;
    official.id = "kimi-code-duz-7";
    // The `kimi` type with a non-blank OAuth key marks the record as a signed-in account, and the
    // `api.moonshot.ai` endpoint leads to the international website below.
    official.settingsConfig = Json::parse(R"({"provider":{"type":"kimi","base_url":"https://api.moonshot.ai/v1",
                                            "oauth":{"key":"oauth/duz-7"}},"models":{}})");
    official.name = "Kimi Official (old)";
    normalize_kimi_official_provider_record(official, "Carol");
    // The old name has the generated form, so it is replaced, and the label is used instead of the
    // id's `7`.
    EXPECT_EQ(official.name, "Kimi Official \u00b7 Carol");
    EXPECT_EQ(official.category, "official");
    EXPECT_EQ(official.icon, "kimi");
    EXPECT_EQ(official.websiteUrl, std::string(kKimiInternationalWebsite));

    // A name without the generated form and a website already filled in are the user's own, so a
    // second pass with the same label leaves both alone.
    official.name = "My work account";
    official.websiteUrl = "https://mine.example";
    normalize_kimi_official_provider_record(official, "Carol");
    EXPECT_EQ(official.name, "My work account");
    EXPECT_EQ(official.websiteUrl, "https://mine.example");

    // Without the OAuth reference the record is no longer an account, and the `official` category
    // set by the earlier passes is cleared.
    official.settingsConfig["provider"].erase("oauth");
    normalize_kimi_official_provider_record(official, std::nullopt);
    EXPECT_EQ(official.category, std::nullopt);
}

} // namespace
} // namespace quvix::clients::kimi
