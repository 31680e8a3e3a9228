// Antigravity key profiles: the launch check, the profile's settings file and shared
// configuration link, and the resume commands that name a profile.

#include "clients/agy/key_profile.h"

#include <gtest/gtest.h>

#include "clients/agy/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "support/temp_home.h"

namespace quvix::clients::agy {
namespace {

namespace fs = std::filesystem;

// Runs validate_gemini_provider_env on providers built in memory and checks both the returned
// AgyLaunchProfile and what is left on disk below a temporary home. A provider with a key gets a
// folder of its own, with a settings file and a link to the shared configuration; refused
// providers, official ones and those without a key leave the profile root uncreated. The folder
// name is derived from the provider id. The last test goes the other way and leads a resume
// command naming such a folder back to the provider row in the database.
Provider kp_provider(std::string id, Json settings, std::optional<std::string> category = std::nullopt) {
    Provider p;
    p.id = std::move(id);
    p.name = p.id;
    p.settingsConfig = std::move(settings);
    p.category = std::move(category);
    return p;
}

// An absent url or model leaves its member out instead of storing null or "", so a test can tell
// "not configured" from a bad value. Without a model there is no "config" object either.
Json kp_settings(const std::string& key, const std::optional<std::string>& url,
                 const std::optional<std::string>& model) {
    Json env = {{"GEMINI_API_KEY", key}};
    if (url) env["GOOGLE_GEMINI_BASE_URL"] = *url;
    Json settings = {{"env", env}};
    if (model) settings["config"] = {{"model", {{"name", *model}}}};
    return settings;
}

class AgyKeyProfile : public ::testing::Test {
  protected:
    // Joins the id unchanged, so it agrees with get_agy_key_profile_dir only for ids that keep
    // their name, such as "p1" but not "my provider".
    fs::path profile(const std::string& id) const { return agy::agy_account_dirs_root() / id; }
    fs::path profile_settings(const std::string& id) const { return profile(id) / "antigravity-cli" / "settings.json"; }
    test::TempHome m_home;
};

TEST_F(AgyKeyProfile, ProfileNamesAreSafeFolderNames) {
    const std::string letters65(65, 'a');
    // Ids of up to 64 letters, digits, '.', '_' or '-' keep their name. For the others (a space,
    // an empty id, a lone dot, a path) characters that do not fit are dropped and '-' with 16
    // characters is added, so ids reduced to the same stem can still differ.
    const std::pair<std::string, std::string> cases[] = {
        {"p1", "p1"},
        {"a.b_c-D9", "a.b_c-D9"},
        {"my provider", "myprovider-5e42cbe5f92af0b0"},
        {"", "-cbf29ce484222325"},
        {".", "-af63a34c86018bb1"},
        {"../x", "x-"},
        {std::string(64, 'b'), std::string(64, 'b')},
    };
    for (const auto& [id, name] : cases) {
        auto dir = get_agy_key_profile_dir(id);
        EXPECT_EQ(dir.parent_path(), agy::agy_account_dirs_root()) << id;
        // The table holds just the stem here: "../x" must give "x-" and 16 more characters, 18 in
        // all.
        if (name.ends_with('-')) {
            EXPECT_TRUE(dir.filename().string().starts_with(name) && dir.filename().string().size() == name.size() + 16)
                << dir;
        } else
            EXPECT_EQ(dir.filename().string(), name) << id;
    }
    // One letter over the limit: 65 letters are cut to 32, and '-' with the 16-character suffix
    // makes 49.
    const std::string hashed = get_agy_key_profile_dir(letters65).filename().string();
    EXPECT_EQ(hashed.substr(0, 33), std::string(32, 'a') + "-");
    EXPECT_EQ(hashed.size(), 33u + 16u);
}

TEST_F(AgyKeyProfile, RefusedProvidersWriteNothing) {
    struct Case {
        const char* name;
        Json settings;
        std::string error; // display text
    };
    // A key of one space counts as missing. The bytes C2 85 are U+0085 in UTF-8, a control
    // character that a test for bytes below 0x20 would miss. Where two values are bad, the tab in
    // the key is reported and not the boolean model, so the key is checked in full first.
    const Case cases[] = {
        {"endpoint without key",
         {{"env", {{"GOOGLE_GEMINI_BASE_URL", "https://g.example"}, {"GEMINI_API_KEY", " "}}}},
         "Gemini 配置缺少必需字段: GEMINI_API_KEY (Gemini config missing required field: GEMINI_API_KEY)"},
        {"line feed in key", kp_settings("k\nexport X=1", std::nullopt, std::nullopt),
         "配置错误: Antigravity credentials, endpoint and model must be single-line values"},
        {"C1 control in endpoint", kp_settings("k", "https://g.example/\xC2\x85", std::nullopt),
         "配置错误: Antigravity credentials, endpoint and model must be single-line values"},
        {"number as model",
         {{"env", {{"GEMINI_API_KEY", "k"}}}, {"config", {{"model", {{"name", 3}}}}}},
         "配置错误: Antigravity credentials, endpoint and model must be strings"},
        {"first failing pointer decides",
         {{"env", {{"GEMINI_API_KEY", "a\tb"}, {"GEMINI_MODEL", false}}}},
         "配置错误: Antigravity credentials, endpoint and model must be single-line values"},
        {"env not an object",
         {{"env", "k"}},
         "Gemini 配置格式错误: env 必须是对象 (Gemini config invalid: env must be an object)"},
    };
    for (const Case& c : cases) {
        auto result = validate_gemini_provider_env(kp_provider("p1", c.settings));
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().display(), c.error) << c.name;
    }
    // All cases share one home, so one check after the loop covers them: validation has to finish
    // before the first folder is made.
    EXPECT_FALSE(fs::exists(agy::agy_account_dirs_root()));
}

TEST_F(AgyKeyProfile, WithoutKeyOrAsOfficialTheSignedInAccountIsUsed) {
    auto model_only = validate_gemini_provider_env(kp_provider("p1", {{"config", {{"model", {{"name", "m1"}}}}}}));
    ASSERT_TRUE(model_only) << model_only.error().display();
    EXPECT_EQ(*model_only, (AgyLaunchProfile{{}, std::nullopt, "m1"}));

    // The category "official" outranks the key and endpoint in the settings: both are dropped and
    // only the model remains.
    auto official = validate_gemini_provider_env(
        kp_provider("google", kp_settings("k", "https://g.example", "m2"), std::string("official")));
    ASSERT_TRUE(official) << official.error().display();
    EXPECT_EQ(*official, (AgyLaunchProfile{{}, std::nullopt, "m2"}));

    auto official_without_env =
        validate_gemini_provider_env(kp_provider("g2", Json::object(), std::string("official")));
    ASSERT_TRUE(official_without_env);
    EXPECT_EQ(*official_without_env, AgyLaunchProfile{});
    EXPECT_FALSE(fs::exists(agy::agy_account_dirs_root()));
}

TEST_F(AgyKeyProfile, KeyProfileHoldsSettingsAndSharedConfigLink) {
    auto launched = validate_gemini_provider_env(kp_provider("p1", kp_settings("sk-1", std::nullopt, "gemini-pro")));
    ASSERT_TRUE(launched) << launched.error().display();
    AgyLaunchProfile expected;
    // The endpoint is listed as a variable without a value; leaving the entry out would fail the
    // comparison. The model stays unset in the result because it goes into the profile's settings
    // file.
    expected.env = {{"GEMINI_API_KEY", "sk-1"}, {"GOOGLE_GEMINI_BASE_URL", std::nullopt}};
    expected.gemini_dir = profile("p1");
    EXPECT_EQ(*launched, expected);

    auto written = Json::parse(test::read_text(profile_settings("p1")));
    EXPECT_EQ(written, Json({{"modelProvider", "gemini"}, {"model", "gemini-pro"}}));
    EXPECT_TRUE(fs::is_symlink(profile("p1") / "config"));
    EXPECT_EQ(fs::read_symlink(profile("p1") / "config"), agy::get_agy_shared_config_dir());
    EXPECT_TRUE(fs::is_directory(agy::get_agy_shared_config_dir()));
    // The key goes to the child's environment only, never into a file.
    EXPECT_EQ(test::read_text(profile_settings("p1")).find("sk-1"), std::string::npos);

    // A second preparation leaves the file itself in place: a replaced file would drop the
    // extra name given to the old one.
    fs::create_hard_link(profile_settings("p1"), profile("p1") / "witness");
    ASSERT_TRUE(validate_gemini_provider_env(kp_provider("p1", kp_settings("sk-1", std::nullopt, "gemini-pro"))));
    // Two names mean settings.json and witness are still one file; a new file renamed over the old
    // one would leave a count of 1.
    EXPECT_EQ(fs::hard_link_count(profile_settings("p1")), 2u);
}

TEST_F(AgyKeyProfile, ClientWrittenMembersStayAndModelFollowsTheProvider) {
    test::write_text(
        profile_settings("p1"),
        "\xEF\xBB\xBF{\n    \"theme\": \"dark\",\n    \"model\": \"old\",\n    \"modelProvider\": \"x\"\n}\n");
    // This provider has no model, so the "model" already in the file is removed, not kept.
    // "modelProvider" is overwritten, "theme" and the four-space indent stay, and the byte order
    // mark is gone afterwards.
    ASSERT_TRUE(validate_gemini_provider_env(kp_provider("p1", kp_settings("k", "https://g.example", std::nullopt))));
    const std::string text = test::read_text(profile_settings("p1"));
    EXPECT_EQ(text, "{\n    \"theme\": \"dark\",\n    \"modelProvider\": \"gemini\"\n}\n");

    test::write_text(profile_settings("p1"), "{\"theme\": ");
    auto broken = validate_gemini_provider_env(kp_provider("p1", kp_settings("k", std::nullopt, "m")));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().key(), "live.parse_error") << broken.error().display();
    EXPECT_EQ(test::read_text(profile_settings("p1")), "{\"theme\": ");
}

TEST_F(AgyKeyProfile, ConfigLinkIsRepointedButARealDirectoryStays) {
    fs::path elsewhere = m_home.path() / "elsewhere";
    fs::create_directories(elsewhere / "keep");
    fs::create_directories(profile("p1"));
    fs::create_directory_symlink(elsewhere, profile("p1") / "config");
    // The link itself is replaced and its old target is left alone, which "keep" proves.
    ASSERT_TRUE(validate_gemini_provider_env(kp_provider("p1", kp_settings("k", std::nullopt, std::nullopt))));
    EXPECT_EQ(fs::read_symlink(profile("p1") / "config"), agy::get_agy_shared_config_dir());
    EXPECT_TRUE(fs::exists(elsewhere / "keep"));

    fs::create_directories(profile("p2") / "config" / "mine");
    // A real folder named "config" may hold the user's own data, so it stays without a link and
    // the launch still succeeds.
    auto real_dir = validate_gemini_provider_env(kp_provider("p2", kp_settings("k", std::nullopt, std::nullopt)));
    ASSERT_TRUE(real_dir) << real_dir.error().display();
    EXPECT_FALSE(fs::is_symlink(profile("p2") / "config"));
    EXPECT_TRUE(fs::exists(profile("p2") / "config" / "mine"));
}

TEST_F(AgyKeyProfile, ResumeCommandsAreBuiltAndRecognised) {
    EXPECT_EQ(agy_resume_command(std::nullopt, "abc"), "agy --conversation=abc");
    EXPECT_EQ(agy_resume_command(fs::path("/h/.quvix/agy/p1"), "abc"),
              "agy --gemini_dir=/h/.quvix/agy/p1 --conversation=abc");
    // The quotes go round the whole argument, flag name included; a space, a backslash or a single
    // quote in the path calls for them.
    EXPECT_EQ(agy_resume_command(fs::path("/h/my dir/p1"), "abc"),
              "agy '--gemini_dir=/h/my dir/p1' --conversation=abc");
    EXPECT_EQ(agy_resume_command(fs::path("C:\\Users\\me\\p1"), "x"),
              "agy '--gemini_dir=C:\\Users\\me\\p1' --conversation=x");
    // Single quotes allow no escape inside them, so the quote in "it's" closes the string, follows
    // escaped, and reopens it.
    EXPECT_EQ(agy_resume_command(fs::path("/h/it's/p1"), "x"), "agy '--gemini_dir=/h/it'\\''s/p1' --conversation=x");

    auto db = database::open_main_database(m_home.data_dir());
    ASSERT_TRUE(db) << db.error().display();
    // The hashed folder name of "my provider" cannot be turned back into its id, so a match needs
    // stored providers whose folder names can be compared.
    for (const char* id : {"p1", "my provider"})
        ASSERT_TRUE(database::dao::upsert_provider_row(**db, "agy", kp_provider(id, Json::object()),
                                                       database::dao::ReplaceEndpoints::No));
    // Stored JSON that no longer parses does not hide a provider from the match.
    {
        auto lock = (*db)->lock();
        ASSERT_TRUE(lock);
        ASSERT_TRUE((*lock)->exec("UPDATE providers SET settings_config = '{broken', meta = 'nope' WHERE id = 'p1'"));
    }
    // With an empty conversation id the command ends in "--conversation=": adding "9f" completes
    // it, and alone it is the case of an empty id.
    const std::string spaced = agy_resume_command(get_agy_key_profile_dir("my provider"), "");
    struct Case {
        std::string command;
        std::optional<std::pair<std::string, std::string>> found;
    };
    // Letters, digits and '-' make a conversation id, even with '-' in front; '_', '.' and an
    // empty id do not match. The leading "x" shows that the command must match from its start.
    const Case cases[] = {
        {agy_resume_command(get_agy_key_profile_dir("p1"), "c-1A"), std::pair<std::string, std::string>{"p1", "c-1A"}},
        {spaced + "9f", std::pair<std::string, std::string>{"my provider", "9f"}},
        {agy_resume_command(get_agy_key_profile_dir("p1"), "-c1"), std::pair<std::string, std::string>{"p1", "-c1"}},
        {agy_resume_command(get_agy_key_profile_dir("p1"), "c_1"), std::nullopt},
        {agy_resume_command(get_agy_key_profile_dir("p1"), "c.1"), std::nullopt},
        {spaced, std::nullopt},
        {"agy --conversation=abc", std::nullopt},
        {"x" + spaced + "9f", std::nullopt},
    };
    for (const Case& c : cases) {
        // No match is a success holding an empty optional, not an error, so both levels are
        // checked before the pair is read.
        auto found = match_antigravity_launch(**db, c.command);
        ASSERT_TRUE(found) << found.error().display();
        if (!c.found) {
            EXPECT_FALSE(found->has_value()) << c.command;
            continue;
        }
        ASSERT_TRUE(found->has_value()) << c.command;
        EXPECT_EQ((*found)->first.id, c.found->first);
        EXPECT_EQ((*found)->second, c.found->second);
    }
}

} // namespace
} // namespace quvix::clients::agy
