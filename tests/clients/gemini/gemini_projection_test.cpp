/*
 * Checks how a provider's settings become edits of Gemini CLI's `.env` and settings.json. The
 * plain tests stay in memory: settings are projected, the projection becomes a patch, and the
 * patch is applied to a given text or Json value. The fixture tests run whole switches on files
 * below a temporary home and read both files back, after refusals too. Three rules recur: values
 * the provider owns are replaced, the rest of each file stays as the user had it, and a refused
 * operation changes neither file.
 */
#include "clients/gemini/gemini_projection.h"

#include "format/jsonc_document.h"

#include "live/live_test_support.h"

using namespace quvix;
using namespace quvix::live;
using namespace quvix::clients::gemini;

namespace {

// Takes settings through projection, patch and text without a disk, always with the official flag
// off. A nullopt `current` means there is no `.env` yet. A refusal comes back as `<error>`, so the
// calling comparison fails with readable text instead of dereferencing a failed result.
std::string env_after(const std::optional<std::string>& current, const Json& settings) {
    auto patch = build_gemini_env_patch(project_gemini_provider(settings, false));
    auto out = apply_dotenv_patch(patch, ".env", current);
    return out ? *out : "<error>";
}

// A card with these settings, switched in by the client's own write.
Result<void> switch_card(const LiveCommitServices& services, const std::filesystem::path& engine_dir,
                         const std::string& env, const std::string& settings, const Json& settings_config) {
    // With no name, category or promotion key set, the card does not count as Google's own, so
    // switches through this helper end in `gemini-api-key`.
    Provider card;
    card.id = "p1";
    card.settingsConfig = settings_config;
    return switch_gemini_provider(GeminiLiveContext{services, engine_dir, env, settings}, card);
}

} // namespace

TEST(GeminiDotenv, ReadsEntriesAndKeys) {
    // The later `A=3` replaces the value of `A=1` but keeps its place, so A still comes before B.
    // `export`, the blanks around key and value, and the CR of the third line are dropped; the
    // comment and the key with a space in it give no entry.
    auto entries = parse_dotenv_entries("A=1\nexport B = two \nA=3\r\n#C=4\nbad key=5\n");
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{{"A", "3"}, {"B", "two"}}));
    EXPECT_EQ(dotenv_line_key("_A9=1"), "_A9");
    EXPECT_EQ(dotenv_line_key(" \texport  KEY_1 =v"), "KEY_1");
    // White space around a key is any Unicode white space, before "export" too.
    EXPECT_EQ(dotenv_line_key("\u00a0export \u3000KEY_2\u2003=v"), "KEY_2");
    // White space is skipped before `#` as well, so an indented comment names no key even though
    // it contains an `=`.
    EXPECT_EQ(dotenv_line_key("\u3000\v# KEY_3=v"), std::nullopt);
    // Reasons differ: nothing is left between `export` and `=`, there is no `=` at all, the line
    // is a comment, or the name holds a character such as `-` that a key may not have.
    for (const char* unnamed : {"export =x", "export", "  # A=1", "MY-KEY=1", "=1", "NOEQUALS"})
        EXPECT_FALSE(dotenv_line_key(unnamed)) << unnamed;
}

TEST(GeminiDotenv, ProviderKeysAreReplacedAndTheRestKept) {
    // HTTPS_PROXY is in the settings but is not the provider's to write, so it does not reach the
    // file. The model is a number, not text, and counts as no value.
    Json settings = {{"env", {{"GEMINI_API_KEY", "k"}, {"HTTPS_PROXY", "http://p"}, {"GEMINI_MODEL", 5}}}};
    // Both old provider lines go: GEMINI_MODEL has no usable new value, and GOOGLE_CLOUD_PROJECT
    // falls under the `GOOGLE_` prefix although the settings never mention it. GOOGLEX lacks the
    // underscore and stays.
    EXPECT_EQ(env_after("GEMINI_MODEL=old\nGOOGLE_CLOUD_PROJECT=x\nGOOGLEX=1\n", settings),
              "GOOGLEX=1\nGEMINI_API_KEY=k\n");
    Json m3 = {{"env", {{"GEMINI_MODEL", "m3"}, {"GEMINI_API_KEY", "k"}}}};
    // The first GEMINI_MODEL line is rewritten where it stands and keeps its `export`; the second
    // is dropped, as it would otherwise override the new value with m2. The text has no final line
    // end, so the result has none either.
    EXPECT_EQ(env_after("# comment\nexport GEMINI_MODEL=m1\nOTHER=1\nGEMINI_MODEL=m2", m3),
              "# comment\nexport GEMINI_MODEL=m3\nOTHER=1\nGEMINI_API_KEY=k");
    // Appended lines take over the CRLF of the existing ones.
    EXPECT_EQ(env_after("A=1\r\nB=2\r\n", m3), "A=1\r\nB=2\r\nGEMINI_MODEL=m3\r\nGEMINI_API_KEY=k\r\n");
    // Without a file the lines end in LF, the last one included, and follow the order of the
    // settings.
    EXPECT_EQ(env_after(std::nullopt, m3), "GEMINI_MODEL=m3\nGEMINI_API_KEY=k\n");
    // A CR with no line feed after it ends the last line itself, not a line break.
    EXPECT_EQ(env_after("A=1\nB=2\r", m3), "A=1\nB=2\r\nGEMINI_MODEL=m3\nGEMINI_API_KEY=k");
    DotenvPatch patch;
    // The comparison is made on the value as read, without its quotes: `"v"` reads as v and its
    // line goes, `'w'` reads as w and stays.
    patch.remove_if_equal = {{"X", {"v"}}};
    EXPECT_EQ(*apply_dotenv_patch(patch, ".env", std::string("X=\"v\"\nX='w'\n")), "X='w'\n");
}

TEST(GeminiDotenv, ValuesThatWouldNotSurviveBareAreQuoted) {
    // Written bare, the `#` could be read as the start of a comment, and the blanks around the URL
    // would be trimmed away.
    Json settings = {{"env", {{"GEMINI_API_KEY", "gk-abc#def"}, {"GOOGLE_GEMINI_BASE_URL", " http://u "}}}};
    // Quotes are added only to values the patch writes: the user's `A="x" # mine` keeps its own
    // quoting and its comment.
    const std::string text = env_after("export GEMINI_API_KEY=old\nA=\"x\" # mine\n", settings);
    EXPECT_EQ(text, "export GEMINI_API_KEY='gk-abc#def'\nA=\"x\" # mine\nGOOGLE_GEMINI_BASE_URL=' http://u '\n");
    // Reading the written text back has to give the original values, outer blanks included; this
    // is what the quoting is for.
    EXPECT_EQ(parse_dotenv_entries(text),
              (std::vector<std::pair<std::string, std::string>>{
                  {"GEMINI_API_KEY", "gk-abc#def"}, {"A", "x"}, {"GOOGLE_GEMINI_BASE_URL", " http://u "}}));
    // No quote kind can carry this one: refused, nothing written.
    DotenvPatch patch;
    // Single quote, double quote and backtick all occur in the value, and the `#` rules out
    // writing it bare.
    patch.set = {{"GEMINI_API_KEY", "'\"`#"}};
    auto refused = apply_dotenv_patch(patch, ".env", std::string("A=1\n"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(std::holds_alternative<format::LiveShapeError>(refused.error().detail));
}

TEST(GeminiProjection, ValidationAndSettingsPatch) {
    // A base URL without a key is refused for a provider that is not official. The empty env on
    // the next check passes, although it has no key either.
    EXPECT_EQ(validate_gemini_provider_settings({{"env", {{"GOOGLE_GEMINI_BASE_URL", "u"}}}}, false).error().key(),
              "gemini.validation.missing_api_key");
    EXPECT_TRUE(validate_gemini_provider_settings({{"env", Json::object()}}, false));
    // A wrong type has its own error key per member: `env` as a number and `config` as a string
    // are told apart from a missing key.
    EXPECT_EQ(validate_gemini_provider_settings({{"env", 1}}, false).error().key(), "gemini.validation.invalid_env");
    EXPECT_EQ(validate_gemini_provider_settings({{"config", "x"}}, false).error().key(),
              "gemini.validation.invalid_config");

    // One document is patched twice in this test, so the second expectation builds on the result
    // of the first.
    Json live = {{"model", {{"name", "old"}, {"maxTurns", 3}}}, {"ui", {{"theme", "x"}}}};
    // A null in the config asks for removal: `model.name` disappears while `maxTurns` beside it
    // stays. The official flag selects `oauth-personal`.
    auto official = project_gemini_provider({{"config", {{"model", {{"name", nullptr}}}}}}, true);
    ASSERT_TRUE(format::apply_json_patch_at_path("s", live, build_gemini_settings_patch(official)));
    EXPECT_EQ(live.dump(),
              R"({"model":{"maxTurns":3},"ui":{"theme":"x"},"security":{"auth":{"selectedType":"oauth-personal"}}})");
    // An API-key provider signs in with its key, and names its model.
    auto keyed = project_gemini_provider({{"config", {{"model", {{"name", "g-2"}}}}}}, false);
    // The sign-in type is overwritten in place, whereas the name, removed by the first patch,
    // comes back as a new member after `maxTurns`.
    ASSERT_TRUE(format::apply_json_patch_at_path("s", live, build_gemini_settings_patch(keyed)));
    EXPECT_EQ(
        live.dump(),
        R"({"model":{"maxTurns":3,"name":"g-2"},"ui":{"theme":"x"},"security":{"auth":{"selectedType":"gemini-api-key"}}})");
}

TEST(GeminiProjection, EnvChangeRows) {
    // The two settings differ in GOOGLE_X as well, yet no row is expected for it: keys owned by
    // the provider are not reported, and neither is SAME, whose value is equal on both sides.
    Json first = {
        {"env", {{"GOOGLE_X", "a"}, {"HTTPS_PROXY", "p1"}, {"ONLY_FIRST", "1"}, {"SAME", "s"}, {"NUM", "n"}}}};
    Json second = {
        {"env", {{"GOOGLE_X", "b"}, {"HTTPS_PROXY", "p2"}, {"SAME", "s"}, {"NUM", 5}, {"ONLY_SECOND", "2"}}}};
    // Rows follow the order of the first env, then come the keys found only in the second. NUM
    // turns from text into the number 5, which counts as having no value, so it is reported like a
    // removal.
    EXPECT_EQ(gemini_env_changes(first, second), (std::vector<GeminiEnvChange>{
                                                     {"HTTPS_PROXY", "p1", "p2"},
                                                     {"ONLY_FIRST", "1", std::nullopt},
                                                     {"NUM", "n", std::nullopt},
                                                     {"ONLY_SECOND", std::nullopt, "2"},
                                                 }));
}

using GeminiLiveWrite = live::test::TempHome;

// A line break in any value would write a variable of its own into `.env`: refused, and
// neither file changes.
TEST_F(GeminiLiveWrite, LineBreaksInValuesAreRefused) {
    std::string env = (root() / ".gemini" / ".env").string();
    std::string settings = (root() / ".gemini" / "settings.json").string();
    write(env, "GEMINI_API_KEY=old\n");
    write(settings, "{}\n");
    // The callback accepts every call, so a refusal below cannot come from recording the current
    // provider.
    LiveCommitServices services{[](const std::string&, const std::string&) -> Result<void> { return {}; }};
    const std::pair<const char*, const char*> cases[] = {
        {"GEMINI_API_KEY", "k1\nNODE_OPTIONS=--require /x/evil.js"},
        {"GEMINI_API_KEY", "k1\r\nNODE_OPTIONS=x"},
        {"GOOGLE_GEMINI_BASE_URL", "https://api.example.com\rNODE_OPTIONS=x"},
    };
    for (const auto& [key, value] : cases) {
        // Starts from a valid key so that the base URL case is refused for its line break and not
        // for a missing API key.
        Json provider = {{"env", {{"GEMINI_API_KEY", "k"}}}};
        provider["env"][key] = value;
        auto refused = switch_card(services, engine_dir(), env, settings, provider);
        ASSERT_FALSE(refused) << key;
        EXPECT_EQ(refused.error().key(), "live.shape_error") << key;
        // The message has to name the key, so the user can tell which value to correct.
        EXPECT_NE(refused.error().english().find(std::string(key) + " in "), std::string::npos)
            << refused.error().english();
        EXPECT_NE(refused.error().english().find("is not a single line of text"), std::string::npos)
            << refused.error().english();
        // The files are not written again between the cases, so a change let through by one case
        // would also show in the next.
        EXPECT_EQ(*read(env), "GEMINI_API_KEY=old\n");
        EXPECT_EQ(*read(settings), "{}\n");
    }
}

TEST_F(GeminiLiveWrite, BothFilesInOneOperation) {
    std::string env = (root() / ".gemini" / ".env").string();
    std::string settings = (root() / ".gemini" / "settings.json").string();
    write(env, "GEMINI_API_KEY=old\nMY=1\n");
    // An array cannot take a `name` member, while the `.env` part of the same switch would be
    // possible on its own.
    write(settings, "{\n  \"model\": []\n}\n");
    LiveCommitServices services{[](const std::string&, const std::string&) -> Result<void> { return {}; }};
    Json provider = {{"env", {{"GEMINI_API_KEY", "new"}}}, {"config", {{"model", {{"name", "gemini-x"}}}}}};
    // `model` is not an object in settings.json: the whole operation fails and neither file changes.
    auto refused = switch_card(services, engine_dir(), env, settings, provider);
    ASSERT_FALSE(refused);
    // The key is still the old one: the refusal over settings.json also held back the `.env` edit.
    EXPECT_EQ(*read(env), "GEMINI_API_KEY=old\nMY=1\n");
    // With an object in that place the same card goes through, which ties the refusal to the array
    // alone.
    write(settings, "{\n  \"model\": {}\n}\n");
    ASSERT_TRUE(switch_card(services, engine_dir(), env, settings, provider));
    EXPECT_EQ(*read(env), "GEMINI_API_KEY=new\nMY=1\n");
    // `model` was written as `{}` on one line and stays on one line when it gets its name.
    // `security` did not exist and is added after it, indented by two like the rest of the file.
    EXPECT_EQ(*read(settings), "{\n  \"model\": {\"name\": \"gemini-x\"},\n  \"security\": {\n    \"auth\": {\n"
                               "      \"selectedType\": \"gemini-api-key\"\n    }\n  }\n}\n");
}

TEST(GeminiProjection, OfficialOrDirectProvider) {
    struct Case {
        const char* name;
        std::optional<std::string> category;
        std::optional<std::string> promotion;
        bool expected;
        bool google; // is_google_official_provider: the category plays no part
    };
    // The category `official` settles the first result whatever the other fields say. Without it
    // the promotion key comes next: the Google key counts in any letter case, one partner's key
    // rules Google out even under the name Google, and an unknown key such as `other` leaves the
    // decision to the name. The name must be `google` or start with `google` and a space, in any
    // letter case, so `Googler` does not match.
    const Case cases[] = {
        {"Anything", "official", std::nullopt, true, false},
        {"Google", std::nullopt, std::nullopt, true, true},
        {"google vertex", std::nullopt, std::nullopt, true, true},
        {"Googler", std::nullopt, std::nullopt, false, false},
        {"Acme", std::nullopt, "GOOGLE-Official", true, true},
        {"Google", std::nullopt, "PackyCode", false, false},
        {"Google", "official", "PackyCode", true, false},
        {"Google", std::nullopt, "other", true, true},
        {"Acme", "custom", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Provider p;
        p.name = c.name;
        p.category = c.category;
        if (c.promotion) {
            // `meta` is itself optional and stays empty in rows without a promotion key, so those
            // rows also cover a provider that has no meta.
            p.meta.emplace();
            p.meta->partnerPromotionKey = c.promotion;
        }
        EXPECT_EQ(is_official_or_direct_provider(p), c.expected);
        EXPECT_EQ(is_google_official_provider(p), c.google);
    }
}

TEST(GeminiProjection, OwnedPathsAreStripped) {
    Json doc = Json::parse(R"({"security": {"auth": {"selectedType": "x"}}, "model": {"name": "m", "t": 1}})");
    // The empty path stands for the whole document. `security` goes entirely because nothing is
    // left in it once `selectedType` is out; `model` keeps `t`.
    EXPECT_EQ(strip_gemini_owned_paths({}, doc), Json::parse(R"({"model": {"t": 1}})"));
    // With a path given, the value is the part of the document found there. nullopt means nothing
    // remains of it, either because it only held owned values or, as in the next check, because
    // the path is itself owned.
    EXPECT_EQ(strip_gemini_owned_paths({"security"}, doc["security"]), std::nullopt);
    EXPECT_EQ(strip_gemini_owned_paths({"model", "name"}, Json("m")), std::nullopt);
    EXPECT_EQ(strip_gemini_owned_paths({"ui"}, Json("dark")), Json("dark"));
    Json pruned = doc;
    // The result tells whether the document was left empty, not whether something was removed:
    // `security` is pruned here and the answer is false because `model` remains. A path that is
    // not there also gives false, and only `{"a": {"b": 1}}` without its one value gives true.
    EXPECT_FALSE(remove_json_path_pruning(pruned, {"security", "auth", "selectedType"}));
    EXPECT_EQ(pruned, Json::parse(R"({"model": {"name": "m", "t": 1}})"));
    EXPECT_FALSE(remove_json_path_pruning(pruned, {"nothing", "here"}));
    Json single = Json::parse(R"({"a": {"b": 1}})");
    EXPECT_TRUE(remove_json_path_pruning(single, {"a", "b"}));
}

TEST(GeminiTransforms, EditorEditsNeverChangeOwnedValues) {
    // An edit holds a path, the value the editor saw and the new value. nullopt as the seen value
    // fits the file below: its `security` and `model` hold nothing but owned values, and stripped
    // of those they count as absent.
    GeminiEditorPatch editor;
    // Replacing the whole security and model objects keeps the two owned values.
    editor.settings_edits = {
        {{"security"}, std::nullopt, Json::parse(R"({"folderTrust": true})")},
        {{"model"}, std::nullopt, Json::parse(R"({"maxTurns": 3})")},
    };
    // nullopt in place of a projection means only the user's edits are applied, with no provider
    // values to write.
    auto transform = gemini_settings_transform(std::nullopt, editor);
    auto out = transform("settings.json", std::string(R"({"security": {"auth": {"selectedType": "oauth-personal"}},
                                                         "model": {"name": "m"}})"));
    ASSERT_TRUE(out);
    EXPECT_EQ(Json::parse(**out), Json::parse(R"({"security": {"auth": {"selectedType": "oauth-personal"},
                                                 "folderTrust": true}, "model": {"name": "m", "maxTurns": 3}})"));
    // An edit that changes security.auth itself never conflicts on the owned value.
    editor.settings_edits = {{{"security", "auth"}, std::nullopt, Json::parse(R"({"x": 1})")}};
    // The replacement `{"x": 1}` leaves out `selectedType`, yet the file's value must survive next
    // to `x`; otherwise saving an editor view would sign the user out of the chosen method.
    out = gemini_settings_transform(std::nullopt, editor)(
        "settings.json", std::string(R"({"security": {"auth": {"selectedType": "gemini-api-key"}}})"));
    ASSERT_TRUE(out);
    EXPECT_EQ(Json::parse(**out), Json::parse(R"({"security": {"auth": {"selectedType": "gemini-api-key", "x": 1}}})"));
}

TEST(GeminiTransforms, DotenvEditsThenProjection) {
    GeminiEditorPatch editor;
    // Each row is key, value seen and new value: the first changes a line, the second has no new
    // value and removes one, the third saw none and adds one.
    editor.env_edits = {{"HTTPS_PROXY", "p1", "p2"}, {"DEBUG", "1", std::nullopt}, {"NEW", std::nullopt, "x"}};
    DotenvPatch projection =
        build_gemini_env_patch(project_gemini_provider(Json::parse(R"({"env": {"GEMINI_API_KEY": "k2"}})"), false));
    std::string current = "GEMINI_API_KEY=k1\r\nHTTPS_PROXY=p1\r\nDEBUG=1\r\n";
    // Both sources act on one text: the projection turns k1 into k2, the edits do the rest, and
    // the added NEW line takes the file's CRLF.
    auto out = gemini_env_transform(projection, editor)(".env", current);
    ASSERT_TRUE(out);
    EXPECT_EQ(**out, "GEMINI_API_KEY=k2\r\nHTTPS_PROXY=p2\r\nNEW=x\r\n");
    // The proxy was changed by someone else since the view: refuse names it.
    auto refused = gemini_env_transform(std::nullopt, editor)(".env", std::string("HTTPS_PROXY=p9\nDEBUG=1\n"));
    ASSERT_FALSE(refused);
    // Only the proxy is named. DEBUG still holds the `1` that was seen and NEW is still absent, so
    // these two rows do not conflict.
    EXPECT_EQ(refused.error(), format::LiveError::edit_conflict(".env", {".env HTTPS_PROXY"}));
    // A key the file holds twice is compared against its first occurrence.
    const std::vector<std::pair<std::string, std::string>> twice = {{"A", "1"}, {"A", "2"}};
    // The row that saw `1` passes and the one that saw `2` is refused, although `2` is the value
    // `parse_dotenv_entries` would keep for such a text. The pairs are handed over directly, so
    // both occurrences reach the check.
    EXPECT_TRUE(check_editor_rows_dotenv(format::toml::ConflictPolicy::Refuse, ".env", {{"A", "1", "3"}}, twice));
    EXPECT_EQ(check_editor_rows_dotenv(format::toml::ConflictPolicy::Refuse, ".env", {{"A", "2", "3"}}, twice).error(),
              format::LiveError::edit_conflict(".env", {".env A"}));
    // Neither a projection nor edits: the bytes pass unchanged, absence included.
    EXPECT_EQ(*gemini_env_transform(std::nullopt, GeminiEditorPatch{})(".env", std::nullopt), std::nullopt);
}

TEST_F(GeminiLiveWrite, ApplyKeepsTheCurrentProviderSwitchMovesIt) {
    std::vector<std::string> current;
    // Records each request to make a provider current, which is how the test tells an apply from a
    // switch. `current` is captured by reference and must outlive the services.
    LiveCommitServices services{[&](const std::string& app, const std::string& id) -> Result<void> {
        current.push_back(app + ":" + id);
        return {};
    }};
    GeminiLiveContext ctx{services, engine_dir(), (root() / ".gemini" / ".env").string(),
                          (root() / ".gemini" / "settings.json").string()};
    Provider google;
    google.id = "g";
    google.name = "Google";
    google.settingsConfig = Json::parse(R"({"env": {"GOOGLE_GEMINI_BASE_URL": "u"}})"); // no key: signs in instead
    ASSERT_TRUE(apply_gemini_provider(ctx, google));
    // The apply wrote both files but never asked for a change of the current provider.
    EXPECT_TRUE(current.empty());
    EXPECT_EQ(Json::parse(*read(ctx.settings_path))["security"]["auth"]["selectedType"], "oauth-personal");
    EXPECT_EQ(*read(ctx.env_path), "GOOGLE_GEMINI_BASE_URL=u\n");
    // The copy takes over the settings without a key; only the name decides that they are
    // acceptable for one provider and not for the other.
    Provider keyed = google;
    keyed.id = "k";
    keyed.name = "Acme";
    auto refused = switch_gemini_provider(ctx, keyed); // not Google: an API key is required
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().key(), "gemini.validation.missing_api_key");
    keyed.settingsConfig = Json::parse(R"({"env": {"GEMINI_API_KEY": "k"}})");
    ASSERT_TRUE(switch_gemini_provider(ctx, keyed));
    // Exactly one entry: neither the apply nor the refused switch reached the callback.
    EXPECT_EQ(current, std::vector<std::string>{"gemini:k"});
    // The base URL written by the earlier apply is gone, because the new settings do not have it
    // and its key belongs to the provider.
    EXPECT_EQ(*read(ctx.env_path), "GEMINI_API_KEY=k\n");
    EXPECT_EQ(Json::parse(*read(ctx.settings_path))["security"]["auth"]["selectedType"], "gemini-api-key");
}

// Gemini CLI refuses what strict JSON refuses once the comments are out (a trailing comma,
// single quotes): so does a switch, at the place, and neither file is written.
TEST_F(GeminiLiveWrite, SettingsTheClientRefusesAreRefused) {
    std::string env = (root() / ".gemini" / ".env").string();
    std::string settings = (root() / ".gemini" / "settings.json").string();
    LiveCommitServices services{[](const std::string&, const std::string&) -> Result<void> { return {}; }};
    Json provider = {{"env", {{"GEMINI_API_KEY", "new"}}}};
    for (const char* text : {"{\n  // mine\n  \"ui\": {},\n}\n", "{'ui': {}}"}) {
        SCOPED_TRACE(text);
        // Both files are written afresh for each text, so a round does not depend on the one
        // before.
        write(env, "GEMINI_API_KEY=old\n");
        write(settings, text);
        auto refused = switch_card(services, engine_dir(), env, settings, provider);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().key(), "live.parse_error") << refused.error().display();
        EXPECT_EQ(*read(settings), text);
        // The new key could have been written to `.env`; it is held back because settings.json
        // could not be parsed.
        EXPECT_EQ(*read(env), "GEMINI_API_KEY=old\n");
    }
}

namespace {

// Replaces every occurrence, one pair after the other, so a later pair also sees what an earlier
// one put in. The search goes on behind the inserted text, so a replacement that contains its own
// pattern is not replaced again. `from` must not be empty, or the loop would never end.
std::string swapped(std::string text, const std::vector<std::pair<std::string, std::string>>& swaps) {
    for (const auto& [from, to] : swaps)
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    return text;
}

// The settings without the two values a provider owns, as Gemini CLI reads them.
Json unowned(const std::string& text) {
    auto value = format::jsonc::parse_json_allowing(text, format::jsonc::JsonComments::Stripped);
    EXPECT_TRUE(value) << text;
    // The failed expectation above does not stop the test, so null is returned rather than reading
    // a value that is not there.
    if (!value) return nullptr;
    // Settings made up of owned values alone strip to nullopt; an empty object in its place keeps
    // the two sides of a comparison alike.
    return strip_gemini_owned_paths({}, *value).value_or(Json::object());
}

} // namespace

// A switch edits a commented settings.json in place: the comments (one naming an owned key
// among them), the layout and the line ends stay; only the owned values change, and a switch
// back to the first provider's values gives the same bytes again.
TEST_F(GeminiLiveWrite, CommentedSettingsKeepEveryByteTheSwitchDoesNotOwn) {
    struct Case {
        const char* name;
        std::string start;
        const char* switched; // none: the start with the owned values swapped
    };
    // Rows with nullptr already hold both owned values, so a switch only exchanges two strings.
    // The others lack at least one and spell out the result, since a new member needs a comma and
    // a place. The comma goes right behind the last member, before a comment on the same line:
    // `"maxTurns": 2 // mine` becomes `"maxTurns": 2, // mine`. A comment on a line of its own
    // stays below the added members.
    const Case cases[] = {
        {"comments before the owned keys",
         "// kept by hand\n{\n  /* \"model\": {\"name\": \"mine\"} was here */\n"
         "  \"security\": {\"auth\": {\"selectedType\": \"oauth-personal\"}},\n"
         "  // the model I use\n  \"model\": {\"name\": \"gemini-2.5-pro\"}\n}\n",
         nullptr},
        {"comments inside the edited objects",
         "{\n  \"security\": {\n    \"auth\": {\n      // chosen by the switch\n"
         "      \"selectedType\": \"oauth-personal\" /* was a key */\n    },\n    \"folderTrust\": true // mine\n  },\n"
         "  \"model\": {\n    \"name\": \"gemini-2.5-pro\", // default\n    \"maxTurns\": 3\n  }\n}\n",
         nullptr},
        {"a comment after the last member", "{\n  \"ui\": {\"theme\": \"dark\"}\n  // the end of my settings\n}\n",
         "{\n  \"ui\": {\"theme\": \"dark\"},\n  \"security\": {\n    \"auth\": {\n      \"selectedType\": "
         "\"gemini-api-key\"\n    }\n  },\n  \"model\": {\n    \"name\": \"gemini-x\"\n  }\n"
         "  // the end of my settings\n}\n"},
        {"an owned key present, the other not",
         "{\n  // signed in\n  \"security\": {\"auth\": {\"selectedType\": \"oauth-personal\"}, \"x\": 1}, /* after "
         "*/\n"
         "  \"model\": {\n    // mine\n    \"maxTurns\": 2\n  }\n}\n",
         "{\n  // signed in\n  \"security\": {\"auth\": {\"selectedType\": \"gemini-api-key\"}, \"x\": 1}, /* after "
         "*/\n"
         "  \"model\": {\n    // mine\n    \"maxTurns\": 2,\n    \"name\": \"gemini-x\"\n  }\n}\n"},
        {"CRLF line ends",
         "{\r\n  // mine\r\n  \"security\": {\r\n    \"auth\": {\"selectedType\": \"oauth-personal\"}\r\n  },\r\n"
         "  \"model\": {\"name\": \"gemini-2.5-pro\"} /* last */\r\n}\r\n",
         nullptr},
        {"CRLF line ends, keys added", "{\r\n  \"ui\": {}\r\n  // mine\r\n}\r\n",
         "{\r\n  \"ui\": {},\r\n  \"security\": {\r\n    \"auth\": {\r\n      \"selectedType\": \"gemini-api-key\"\r\n"
         "    }\r\n  },\r\n  \"model\": {\r\n    \"name\": \"gemini-x\"\r\n  }\r\n  // mine\r\n}\r\n"},
        {"a comment on the last member's line",
         "{\n  \"security\": {\"auth\": {\"selectedType\": \"oauth-personal\"}},\n"
         "  \"model\": {\n    \"maxTurns\": 2 // mine\n  }\n}\n",
         "{\n  \"security\": {\"auth\": {\"selectedType\": \"gemini-api-key\"}},\n"
         "  \"model\": {\n    \"maxTurns\": 2, // mine\n    \"name\": \"gemini-x\"\n  }\n}\n"},
        {"CRLF, a block comment on the last member's line", "{\r\n  \"ui\": {} /* mine */\r\n}\r\n",
         "{\r\n  \"ui\": {}, /* mine */\r\n  \"security\": {\r\n    \"auth\": {\r\n      \"selectedType\": "
         "\"gemini-api-key\"\r\n    }\r\n  },\r\n  \"model\": {\r\n    \"name\": \"gemini-x\"\r\n  }\r\n}\r\n"},
    };
    LiveCommitServices services{[](const std::string&, const std::string&) -> Result<void> { return {}; }};
    const std::string env = (root() / ".gemini" / ".env").string();
    const std::string settings = (root() / ".gemini" / "settings.json").string();
    const Json keyed = {{"env", {{"GEMINI_API_KEY", "k"}}}, {"config", {{"model", {{"name", "gemini-x"}}}}}};
    // Built by hand because `switch_card` sets no name, and it is the name `Google` that allows
    // the empty env and selects `oauth-personal`.
    Provider google;
    google.id = "g";
    google.name = "Google";
    google.settingsConfig = {{"env", Json::object()}, {"config", {{"model", {{"name", "gemini-2.5-pro"}}}}}};
    // The quotes are part of the patterns, so only whole JSON strings are exchanged.
    const std::vector<std::pair<std::string, std::string>> to_keyed = {{"\"oauth-personal\"", "\"gemini-api-key\""},
                                                                       {"\"gemini-2.5-pro\"", "\"gemini-x\""}};
    const std::vector<std::pair<std::string, std::string>> to_google = {{"\"gemini-api-key\"", "\"oauth-personal\""},
                                                                        {"\"gemini-x\"", "\"gemini-2.5-pro\""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(env, "GEMINI_API_KEY=old\n");
        write(settings, c.start);
        ASSERT_TRUE(switch_card(services, engine_dir(), env, settings, keyed));
        const std::string after = *read(settings);
        EXPECT_EQ(after, c.switched ? std::string(c.switched) : swapped(c.start, to_keyed));
        auto read_back = format::jsonc::parse_json_allowing(after, format::jsonc::JsonComments::Stripped);
        ASSERT_TRUE(read_back) << after;
        // Reads the values through the parser as well, so the check does not rest on the expected
        // text alone.
        EXPECT_EQ((*read_back)["security"]["auth"]["selectedType"], "gemini-api-key");
        EXPECT_EQ((*read_back)["model"]["name"], "gemini-x");
        EXPECT_EQ(unowned(after), unowned(c.start));

        ASSERT_TRUE(switch_gemini_provider(GeminiLiveContext{services, engine_dir(), env, settings}, google));
        const std::string back = *read(settings);
        // Switching back exchanges values but takes no members out: keys added by the first switch
        // remain, now with Google's values.
        EXPECT_EQ(back, swapped(after, to_google));
        // Only a file that held both owned keys from the start can return to its first bytes.
        if (!c.switched) {
            EXPECT_EQ(back, c.start);
        }
        EXPECT_EQ(unowned(back), unowned(c.start));
    }
}
