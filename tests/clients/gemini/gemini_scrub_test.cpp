/*
 * Checks the one-time clean-up that takes credentials out of the shared Gemini snippet, out of
 * stored providers that hold the same values, and out of `.env`. Each test gets a temporary home
 * with its own database, fills these places, runs the scrub and reads them back. Two settings
 * carry state from run to run: a done mark, which makes later runs leave everything alone, and an
 * audit of what was removed. A run that fails sets no done mark and is therefore repeated.
 */
#include "clients/gemini/gemini_scrub.h"

#include "live/live_test_support.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "clients/gemini/paths.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "database/database.h"

namespace quvix {
namespace {

namespace dao = database::dao;
using clients::gemini::kGeminiScrubAuditKey;
using clients::gemini::kGeminiScrubDoneKey;
using clients::gemini::scrub_gemini_common_config_credentials;

class GeminiCredentialScrub : public live::test::TempHome {
  protected:
    void SetUp() override {
        // The home has to exist first, because the database is opened in the engine directory that
        // belongs to it.
        TempHome::SetUp();
        auto opened = database::open_main_database(engine_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        state.db = *opened;
    }
    void TearDown() override {
        // Lets go of the database before the base class takes down the home it lies in.
        state.db.reset();
        TempHome::TearDown();
    }

    void add_provider(const std::string& id, Json env) {
        Provider p;
        p.id = id;
        p.name = id;
        p.settingsConfig = Json{{"env", std::move(env)}, {"config", Json::object()}};
        ASSERT_TRUE(dao::upsert_provider_row(*state.db, "gemini", p, dao::ReplaceEndpoints::No));
    }
    Json stored_env(const std::string& id) {
        auto p = dao::query_provider_by_id(*state.db, id, "gemini");
        EXPECT_TRUE(p && *p);
        return p && *p ? (**p).settingsConfig["env"] : Json();
    }
    void set_snippet(const std::string& text) {
        ASSERT_TRUE(dao::write_common_config_snippet(*state.db, "gemini", text));
    }
    std::optional<std::string> snippet() { return *dao::read_common_config_snippet(*state.db, "gemini"); }
    std::optional<std::string> setting(std::string_view key) { return *dao::read_setting(*state.db, key); }
    void run_ok() {
        // A failed ASSERT here ends only this helper; the calling test goes on to its own checks.
        auto r = scrub_gemini_common_config_credentials(state);
        ASSERT_TRUE(r) << r.error().display();
    }

    app::AppState state;
};

TEST_F(GeminiCredentialScrub, MovesSharedCredentialsOutOfSnippetProvidersAndEnvFile) {
    // Names decide what goes: the API key in either letter case, a name with COOKIE in it, and
    // HEADERS even with a number as its value. X_HEADERS, the base URL and the model stay.
    set_snippet(R"({"GEMINI_API_KEY":"k1","GOOGLE_GEMINI_BASE_URL":"https://g","MY_COOKIE_JAR":"c",)"
                R"("gemini_api_key":"k2","X_HEADERS":"h","HEADERS":7,"GEMINI_MODEL":"m"})");
    add_provider("shared", {{"GEMINI_API_KEY", "k1"}, {"GEMINI_MODEL", "m"}, {"MY_COOKIE_JAR", "c"}, {"OTHER", "o"}});
    // Its key differs from the snippet's `k1`, so it is the provider's own and must survive.
    add_provider("own", {{"GEMINI_API_KEY", "typed-by-hand"}, {"GEMINI_MODEL", "m"}});
    add_provider("numbers", {{"HEADERS", 7}});
    const auto env_path = clients::gemini::get_gemini_env_path();
    // The first key line counts as `k1` despite its `export` and extra blanks. The last line has
    // no `=` and no line end, and has to come through unchanged.
    write(env_path, "# keep me\n  export GEMINI_API_KEY =  k1 \nGEMINI_API_KEY=\"k1\"\nHEADERS=7\nMY_COOKIE_JAR=c\n"
                    "GEMINI_MODEL=m\nbroken line");

    run_ok();

    // Kept entries only, pretty-printed in their order.
    EXPECT_EQ(snippet(),
              "{\n  \"GOOGLE_GEMINI_BASE_URL\": \"https://g\",\n  \"X_HEADERS\": \"h\",\n  \"GEMINI_MODEL\": \"m\"\n}");
    // Removed members take the last member into their place, as stored settings are edited.
    EXPECT_EQ(stored_env("shared"), Json({{"OTHER", "o"}, {"GEMINI_MODEL", "m"}}));
    EXPECT_EQ(stored_env("own"), Json({{"GEMINI_API_KEY", "typed-by-hand"}, {"GEMINI_MODEL", "m"}}));
    EXPECT_EQ(stored_env("numbers"), Json::object());
    // The audit lists key names and provider ids but no values; `own` is missing because nothing
    // was taken from it.
    EXPECT_EQ(setting(kGeminiScrubAuditKey),
              R"({"removedFromSnippet":["GEMINI_API_KEY","MY_COOKIE_JAR","gemini_api_key","HEADERS"],)"
              R"("providers":["numbers","shared"]})");
    // Exact values only: the quoted copy differs, and a non-text value is not looked for.
    EXPECT_EQ(read(env_path), "# keep me\nGEMINI_API_KEY=\"k1\"\nHEADERS=7\nGEMINI_MODEL=m\nbroken line");
    EXPECT_EQ(setting(kGeminiScrubDoneKey), "true");

    // Done once: a credential put back later is left to the user.
    set_snippet(R"({"GEMINI_API_KEY":"k3"})");
    run_ok();
    EXPECT_EQ(snippet(), R"({"GEMINI_API_KEY":"k3"})");
}

TEST_F(GeminiCredentialScrub, NothingToCleanStillMarksDone) {
    struct Case {
        std::optional<std::string> snippet;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt}, {"not json"}, {"[1,2]"}, {R"({"GEMINI_MODEL":"m"})"}}) {
        // Without this, the mark left by the previous case would make the next run return without
        // looking at its snippet.
        ASSERT_TRUE(dao::delete_setting(*state.db, kGeminiScrubDoneKey));
        ASSERT_TRUE(dao::write_common_config_snippet(*state.db, "gemini", c.snippet));
        run_ok();
        // Text that is not a JSON object is left exactly as it was, not repaired or deleted.
        EXPECT_EQ(snippet(), c.snippet) << c.snippet.value_or("<none>");
        EXPECT_EQ(setting(kGeminiScrubDoneKey), "true");
        EXPECT_EQ(setting(kGeminiScrubAuditKey), std::nullopt);
    }
}

TEST_F(GeminiCredentialScrub, OnlyCredentialsDeletesTheSnippet) {
    set_snippet(R"({"GEMINI_API_KEY":"k1"})");
    run_ok();
    // The row itself goes; no empty object is left behind.
    EXPECT_EQ(snippet(), std::nullopt);
    EXPECT_EQ(setting(kGeminiScrubAuditKey), R"({"removedFromSnippet":["GEMINI_API_KEY"],"providers":[]})");
}

TEST_F(GeminiCredentialScrub, FailedRunIsRepeatedAndKeepsTheFirstAudit) {
    set_snippet(R"({"GEMINI_API_KEY":"k1","GEMINI_MODEL":"m"})");
    add_provider("shared", {{"GEMINI_API_KEY", "k1"}});
    // `.env` that cannot be read as text: the scrub stops after saving the providers.
    write(clients::gemini::get_gemini_env_path(), "GEMINI_API_KEY=k1\n\xff\xfe\n");
    EXPECT_FALSE(scrub_gemini_common_config_credentials(state));
    EXPECT_EQ(setting(kGeminiScrubDoneKey), std::nullopt);
    EXPECT_EQ(stored_env("shared"), Json::object());
    // The snippet still holds the key after the failure. It is the source of the values to look
    // for, so the repeated run can still find them in `.env`.
    EXPECT_EQ(snippet(), R"({"GEMINI_API_KEY":"k1","GEMINI_MODEL":"m"})");
    const auto first_audit = setting(kGeminiScrubAuditKey);
    EXPECT_EQ(first_audit, R"({"removedFromSnippet":["GEMINI_API_KEY"],"providers":["shared"]})");

    // The next start runs again in full; the provider has nothing left, the audit stays.
    write(clients::gemini::get_gemini_env_path(), "GEMINI_API_KEY=k1\nSECRET=s\n");
    set_snippet(R"({"GEMINI_API_KEY":"k1","SECRET":"s"})");
    run_ok();
    // SECRET is removed only in the second run, yet the audit is still the first one and does not
    // list it.
    EXPECT_EQ(setting(kGeminiScrubAuditKey), first_audit);
    // Both lines matched, which leaves an empty file rather than none.
    EXPECT_EQ(read(clients::gemini::get_gemini_env_path()), "");
    EXPECT_EQ(snippet(), std::nullopt);
    EXPECT_EQ(setting(kGeminiScrubDoneKey), "true");
}

} // namespace
} // namespace quvix
