/*
 * Checks that provider entries in a YAML models file are edited as lines of text, so that comments
 * and unrelated keys survive, and that text unfit for such editing is refused with an error. The
 * text tests go through two small helpers around the same edit call, and several parse the result
 * again to show that the entry reads back as the JSON that was put in. A table then covers which
 * entries count as valid. The remaining tests work on real files in a temporary home: size-limited
 * reads, writes that need the expected old content, rollback after a failed step, and lookups of
 * values and roles. They rely on the fixture clearing the environment and reloading the settings
 * first.
 */
#include "clients/omp/omp_models.h"

#include <gtest/gtest.h>

#include "clients/omp/omp_entries.h"
#include "clients/omp/omp_files.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::omp {
namespace {

namespace fs = std::filesystem;

// The key order matters: the expected YAML blocks list baseUrl, apiKey and api in this order.
const Json kEntry = {{"baseUrl", "https://new.example/v1"}, {"apiKey", "NEW_KEY"}, {"api", "openai-completions"}};

// An absent entry asks for removal. A failed edit is reported here and yields an empty string, so
// the caller's comparisons fail too instead of reading a value that is not there.
std::string edited(std::string_view text, std::string_view id, const std::optional<Json>& entry) {
    auto result = edit_omp_models_text(text, id, entry);
    EXPECT_TRUE(result) << text << " -> " << (result ? "" : result.error().display());
    return result ? *result : std::string();
}

// An edit that unexpectedly succeeds gives "(no error)", which then shows up plainly in the failed
// comparison.
std::string edit_error(std::string_view text, std::string_view id, const std::optional<Json>& entry) {
    auto result = edit_omp_models_text(text, id, entry);
    return result ? "(no error)" : result.error().display();
}

// The text is built from three pieces so that the parts around the edited entry can be compared
// byte for byte, including comments, blank lines and the odd spacing before a comment.
TEST(OmpModelsText, ReplacingAnEntryKeepsEveryOtherLine) {
    const std::string head = "# my providers\n"
                             "theme: dark   # unrelated\n"
                             "providers:\n"
                             "  first:\n"
                             "    baseUrl: https://first.example\n"
                             "    auth: none\n"
                             "  # between the two\n"
                             "\n";
    const std::string second = "  second:\n"
                               "    baseUrl: 'https://second.example'\n";
    // The indented comment after the last entry belongs to the tail: replacing or removing
    // "second" must not take it along. The flow mapping below it is allowed, as it lies outside
    // providers.
    const std::string tail = "  # after the last entry\n"
                             "\n"
                             "modelRoles: {default: first/m}\n";
    std::string text = edited(head + second + tail, "second", kEntry);
    ASSERT_TRUE(text.starts_with(head)) << text;
    ASSERT_TRUE(text.ends_with(tail)) << text;
    Json providers = *extract_omp_providers(*parse_omp_yaml_root(text));
    EXPECT_EQ(providers["second"], kEntry);
    // Replacing keeps the entry's place, so "first" is still the first provider.
    EXPECT_EQ(providers.begin().key(), "first");

    // Removing it leaves the comments where they were; a new entry goes right after the
    // last entry's lines, before the comments that follow them.
    std::string removed = edited(text, "second", std::nullopt);
    EXPECT_EQ(removed, head + tail);
    std::string again = edited(removed, "second", kEntry);
    EXPECT_TRUE(again.ends_with("  # between the two\n\n" + tail)) << again;
    // Equal offsets prove two things at once: nothing before the insertion point moved, and
    // "second" follows directly on the last line of "first".
    EXPECT_EQ(again.find("    auth: none\n  second:\n"), head.find("    auth: none\n")) << again;
}

// Each row adds the id "fresh" and compares the whole file. A null value, written as ~ or null, is
// dropped from the providers line while its comment stays. A missing final line break is supplied
// before the block. With siblings indented by four blanks, the new id is also at four, but its
// fields are at six, two deeper than the id, even though the sibling's own fields stand at eight.
TEST(OmpModelsText, InsertionShapes) {
    const std::string block = "  fresh:\n"
                              "    baseUrl: \"https://new.example/v1\"\n"
                              "    apiKey: NEW_KEY\n"
                              "    api: openai-completions\n";
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"empty file", "", "providers:\n" + block},
        {"no providers key, no final line break", "theme: dark", "theme: dark\nproviders:\n" + block},
        {"document marker on top", "---\nproviders:\n", "---\nproviders:\n" + block},
        {"null with a comment", "providers: ~ # none yet\nx: 1\n", "providers: # none yet\n" + block + "x: 1\n"},
        // The comment must not swallow the new entry when the line closes the file unbroken.
        {"null with a comment on the last line", "providers: ~ # none yet", "providers: # none yet\n" + block},
        {"explicit null", "providers: null\n", "providers:\n" + block},
        {"last line without a break", "providers:\n  a:\n    auth: none", "providers:\n  a:\n    auth: none\n" + block},
        {"placeholder of an emptied block", "providers:\n  {}\nx: 1\n", "providers:\n" + block + "x: 1\n"},
        {"four-blank indentation", "providers:\n    a:\n        auth: none\n",
         "providers:\n    a:\n        auth: none\n    fresh:\n      baseUrl: \"https://new.example/v1\"\n"
         "      apiKey: NEW_KEY\n      api: openai-completions\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(edited(c.before, "fresh", kEntry), c.after) << c.name;
}

// YAML 1.1 readers take U+0085, U+2028 and U+2029 for line breaks: written raw in a quoted id
// they would end its line in the middle.
TEST(OmpModelsText, IdsWithLineBreakCharactersStayOnTheirLine) {
    for (const char* id : {"relay\u2028evil: 1", "relay\u2029x", "relay\u0085x"}) {
        std::string text = edited("providers:\n  a:\n    auth: none\n", id, kEntry);
        for (const char* raw : {"\u2028", "\u2029", "\u0085"}) EXPECT_EQ(text.find(raw), std::string::npos) << text;
        Json providers = *extract_omp_providers(*parse_omp_yaml_root(text));
        // The exact id comes back from the parser, so the characters were escaped and not dropped.
        EXPECT_EQ(providers[id], kEntry) << text;
        // Two providers, "a" and the new one: the "evil: 1" part of the first id did not become a
        // key of its own.
        EXPECT_EQ(providers.size(), 2U) << text;
    }
}

// A bare "providers:" would read as null, so an empty mapping is left in its place. The insertion
// table has the way back, where a new entry replaces this {} line.
TEST(OmpModelsText, RemovingTheLastEntryLeavesAValidEmptyMapping) {
    std::string text = edited("providers:\n  only:\n    auth: none\nother: 1\n", "only", std::nullopt);
    EXPECT_EQ(text, "providers:\n  {}\nother: 1\n");
    EXPECT_EQ(*extract_omp_providers(*parse_omp_yaml_root(text)), Json::object());
}

// Two kinds of refusal: manualEdit for YAML that the line editor does not take on, and invalidYaml
// for text that does not parse or has a list where a mapping is needed. Note that "providers: {}"
// on one line is refused, while the {} on its own line that a removal leaves behind is accepted.
TEST(OmpModelsText, RefusesWhatTheLineEditorCannotHandleSafely) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"tab in a comment", "# a\tb\nproviders:\n", "配置错误: omp.errors.manualEdit"},
        {"flow mapping", "providers: {}\n", "配置错误: omp.errors.manualEdit"},
        {"anchor", "providers:\n  a: &base\n    auth: none\n", "配置错误: omp.errors.manualEdit"},
        {"alias", "base: &b {auth: none}\nproviders:\n  a: *b\n", "配置错误: omp.errors.manualEdit"},
        {"merge key", "base: &b {auth: none}\nproviders:\n  a:\n    <<: *b\n", "配置错误: omp.errors.manualEdit"},
        {"tag", "providers:\n  a: !!map\n    auth: none\n", "配置错误: omp.errors.manualEdit"},
        {"numeric top-level key", "2024: x\nproviders:\n", "配置错误: omp.errors.manualEdit"},
        {"document end marker", "providers:\n...\n", "配置错误: omp.errors.manualEdit"},
        {"providers is a list", "providers:\n  - a\n", "配置错误: omp.errors.invalidYaml"},
        {"does not parse", "providers: [\n", "配置错误: omp.errors.invalidYaml"},
        {"root is a list", "- a\n", "配置错误: omp.errors.invalidYaml"},
    };
    for (const auto& c : cases) EXPECT_EQ(edit_error(c.text, "fresh", kEntry), c.error) << c.name;
    // The entry is checked as well as the text: this file could be edited, but an empty models
    // list alone does not make a provider.
    EXPECT_EQ(edit_error("providers:\n", "fresh", Json{{"models", Json::array()}}),
              "配置错误: omp.errors.invalidProvider");
}

// A marker counts only where a value or key can start, so the ones inside x&y*z! are plain text.
// Quotes must be followed to their real end: the doubled '' in 'it''s *x' and the escaped \" in
// the last row do not close the string, so the *x after them is still quoted. The wide blank
// U+3000 before *x counts as a blank.
TEST(OmpModelsText, ReferencesAreFoundOnlyOutsideQuotesAndComments) {
    struct Case {
        const char* line;
        bool found;
    } cases[] = {
        {"  a: &base", true},   {"  a: *base", true},        {"  a: !tag x", true},      {"  <<: x", true},
        {"  - *x", true},       {"  a: [1, *x]", true},      {"  a: '&base'", false},    {"  a: \"*x\"", false},
        {"  a: b # &c", false}, {"  a: x&y*z!", false},      {"  a: 'it''s *x'", false}, {"  a:\u3000*x", true},
        {"# *x", false},        {"  a: \"\\\" *x\"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(line_has_yaml_references(c.line), c.found) << c.line;
}

// Quotes are taken off the key, and a colon inside them does not end it. Keys that YAML would read
// as something other than a string, such as 2024, true or a list, give no result.
TEST(OmpModelsText, LineKeys) {
    EXPECT_EQ(*parse_yaml_line_key("providers:"), "providers");
    EXPECT_EQ(*parse_yaml_line_key("\"a:b\": 1"), "a:b");
    EXPECT_EQ(*parse_yaml_line_key("'x y': z"), "x y");
    for (const char* bad : {"2024: x", "true: x", "no colon", "[a, b]: x"})
        EXPECT_FALSE(parse_yaml_line_key(bad)) << bad;
}

TEST(OmpEntries, ValidationTable) {
    // This api is accepted on a model but refused on the entry itself, as the "model-only api on
    // the entry" row shows.
    const Json model = {{"id", "m"}, {"api", "openai-images"}};
    // Some neighbouring rows differ in one point to show where a rule ends. Empty headers are
    // enough for an entry, an empty models list is not; disableStrictTools counts only when true.
    // A cost needs all four prices, but their sign is not checked, so -1 passes, while a
    // contextWindow or timeoutMs of 0 fails. Unknown compat keys are let through, yet known ones
    // are checked even inside whenThinking.
    struct Case {
        const char* name;
        Json entry;
        bool ok;
    } cases[] = {
        {"unknown key only", {{"custom", 1}}, false},
        {"empty models only", {{"models", Json::array()}}, false},
        {"baseUrl only", {{"baseUrl", "https://x"}}, true},
        {"auth none only", {{"auth", "none"}}, true},
        {"auth oauth only", {{"auth", "oauth"}}, false},
        {"disableStrictTools false", {{"disableStrictTools", false}}, false},
        {"disableStrictTools true", {{"disableStrictTools", true}}, true},
        {"empty headers", {{"headers", Json::object()}}, true},
        {"models without baseUrl", {{"apiKey", "k"}, {"models", Json::array({model})}}, false},
        {"models with oauth", {{"baseUrl", "u"}, {"auth", "oauth"}, {"models", Json::array({model})}}, true},
        {"model without id",
         {{"baseUrl", "u"}, {"apiKey", "k"}, {"models", Json::array({{{"api", "typesafe"}}})}},
         false},
        {"model without api, none on entry",
         {{"baseUrl", "u"}, {"apiKey", "k"}, {"models", Json::array({{{"id", "m"}}})}},
         false},
        {"model api from entry",
         {{"baseUrl", "u"}, {"apiKey", "k"}, {"api", "typesafe"}, {"models", Json::array({{{"id", "m"}}})}},
         true},
        {"model-only api on the entry", {{"baseUrl", "u"}, {"api", "openai-images"}}, false},
        {"cost without cacheWrite",
         {{"baseUrl", "u"},
          {"apiKey", "k"},
          {"models",
           Json::array(
               {{{"id", "m"}, {"api", "typesafe"}, {"cost", {{"input", 1}, {"output", 1}, {"cacheRead", 1}}}}})}},
         false},
        {"negative cost",
         {{"baseUrl", "u"},
          {"apiKey", "k"},
          {"models", Json::array({{{"id", "m"},
                                   {"api", "typesafe"},
                                   {"cost", {{"input", -1}, {"output", 1}, {"cacheRead", 0}, {"cacheWrite", 0}}}}})}},
         true},
        {"contextWindow 0",
         {{"baseUrl", "u"},
          {"apiKey", "k"},
          {"models", Json::array({{{"id", "m"}, {"api", "typesafe"}, {"contextWindow", 0}}})}},
         false},
        {"ollama discovery without api", {{"discovery", {{"type", "ollama"}}}}, false},
        {"proxy discovery without api", {{"discovery", {{"type", "proxy"}}}}, true},
        {"injectV1 with lm-studio",
         {{"api", "typesafe"}, {"discovery", {{"type", "lm-studio"}, {"injectV1", true}}}},
         false},
        {"timeoutMs 0", {{"discovery", {{"type", "proxy"}, {"timeoutMs", 0}}}}, false},
        {"thinkingFormat zai", {{"compat", {{"thinkingFormat", "zai"}, {"own", 1}}}}, true},
        {"thinkingFormat anthropic", {{"compat", {{"thinkingFormat", "anthropic"}}}}, false},
        {"effort level a number", {{"compat", {{"reasoningEffortMap", {{"high", 3}}}}}}, false},
        {"whenThinking checked", {{"compat", {{"whenThinking", {{"supportsStore", "yes"}}}}}}, false},
    };
    // Only acceptance is compared, so a refused row does not tell which rule refused it.
    for (const auto& c : cases) EXPECT_EQ(validate_omp_provider_entry("p", c.entry).has_value(), c.ok) << c.name;
    EXPECT_FALSE(validate_omp_provider_entry("   ", {{"baseUrl", "u"}}));
    // The entry has no address of its own and neither has its first model, so the search goes on
    // to the second model.
    EXPECT_EQ(*get_omp_provider_base_url({{"models", Json::array({{{"id", "a"}}, {{"baseUrl", "https://b"}}})}}),
              "https://b");
    EXPECT_EQ(get_omp_provider_base_url({{"auth", "none"}}).error().display(),
              "无效输入: Oh My Pi provider has no request URL");
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own temporary
// home and no files from the test before.
class OmpFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // MY_KEY is cleared too, because the lookup test needs it unset until it sets it itself.
        for (const char* name : {"OMP_PROFILE", "PI_PROFILE", "PI_CONFIG_DIR", "PI_CODING_AGENT_DIR", "MY_KEY"})
            home.env().unset(name);
        // Comes after the clearing, so that settings loaded by an earlier test do not carry over
        // into this home.
        ASSERT_TRUE(settings::reload_settings_from_disk());
    }
    // The default folder, which holds only while the variables cleared in SetUp stay unset.
    fs::path agent() const { return home.path() / ".omp" / "agent"; }
    test::TempHome home;
};

// The size limit is inclusive: a file of exactly kOmpMaxFileBytes is read, one byte more is
// refused. A missing file is no error but an empty optional, the same value a writer passes to say
// that it expects no file.
TEST_F(OmpFiles, BoundedReadAndCompareAndSwap) {
    const fs::path file = agent() / "models.yml";
    test::write_text(file, std::string(kOmpMaxFileBytes, 'a'));
    EXPECT_TRUE(read_omp_file_bounded(file));
    test::write_text(file, std::string(kOmpMaxFileBytes + 1, 'a'));
    EXPECT_EQ(read_omp_file_bounded(file).error().display(), "配置错误: omp.errors.fileTooLarge");
    EXPECT_EQ(*read_omp_file_bounded(agent() / "missing.yml"), std::nullopt);

    // Created meanwhile by someone else: a write that expected no file is refused.
    test::write_text(file, "x: 1\n");
    EXPECT_EQ(update_omp_file(file, std::nullopt, "y: 2\n").error().display(), "并发冲突: omp.errors.externalChange");
    EXPECT_EQ(test::read_text(file), "x: 1\n");
    // The write goes through because the expected content equals what the file holds now.
    EXPECT_TRUE(update_omp_file(file, std::string("x: 1\n"), "y: 2\n"));
    EXPECT_EQ(test::read_text(file), "y: 2\n");
}

// The file is written first, then the step runs; if the step fails, the old state is put back and
// the step's own error is returned.
TEST_F(OmpFiles, AFailedStepPutsTheFileBack) {
    const fs::path file = agent() / "models.yml";
    auto failing = [] { return Result<void>(AppError::database("boom")); };
    EXPECT_EQ(commit_omp_file_with_step(file, std::nullopt, "a: 1\n", failing).error().display(),
              AppError::database("boom").display());
    // There was no file before, so putting it back means deleting the new one.
    EXPECT_FALSE(fs::exists(file));

    test::write_text(file, "old: 1\n");
    EXPECT_FALSE(commit_omp_file_with_step(file, std::string("old: 1\n"), "new: 1\n", failing));
    EXPECT_EQ(test::read_text(file), "old: 1\n");

    // Changed again before the rollback: the newer content stays.
    auto meddling = [&] {
        test::write_text(file, "theirs: 1\n");
        return Result<void>(AppError::database("boom"));
    };
    // The conflict is reported in place of the step's "boom", since the caller must learn that the
    // file was not restored.
    EXPECT_EQ(commit_omp_file_with_step(file, std::string("old: 1\n"), "new: 1\n", meddling).error().display(),
              "并发冲突: omp.errors.rollbackConflict");
    EXPECT_EQ(test::read_text(file), "theirs: 1\n");
}

// Both callbacks note their name, which shows which of them ran and how often. With an unknown id
// in Replace mode the call still succeeds, and the file stays the same to the byte.
TEST_F(OmpFiles, AReplaceOfAnIdTheFileDoesNotHoldRunsOnlyTheFallback) {
    const fs::path file = agent() / "models.yml";
    const std::string text = "# mine\nproviders:\n  a:\n    auth: none\n";
    test::write_text(file, text);
    std::vector<std::string> ran;
    auto fallback = [&] {
        ran.push_back("fallback");
        return ok();
    };
    auto following = [&](const std::optional<Json>&) {
        ran.push_back("following");
        return ok();
    };
    ASSERT_TRUE(edit_omp_models_file("b", Json{{"auth", "none"}}, OmpEditMode::Replace, fallback, following));
    EXPECT_EQ(ran, std::vector<std::string>{"fallback"});
    EXPECT_EQ(test::read_text(file), text);
    // The comparison is exact: "A" is not "a".
    ASSERT_TRUE(edit_omp_models_file("A", std::nullopt, OmpEditMode::Replace, fallback, following));
    EXPECT_EQ(ran, (std::vector<std::string>{"fallback", "fallback"}));
    EXPECT_EQ(test::read_text(file), text);
}

TEST_F(OmpFiles, ConfigValuesResolveThroughEnvironmentAndDotEnvFiles) {
    // A value starting with "!" resolves to an empty string and is not handed back as if it were a
    // key.
    EXPECT_EQ(resolve_omp_config_value("!pass show key"), "");
    EXPECT_EQ(resolve_omp_config_value("sk-live.key"), "sk-live.key");
    // A name found nowhere is returned unchanged, just like a literal key.
    EXPECT_EQ(resolve_omp_config_value("MY_KEY"), "MY_KEY");
    // One line covers the accepted spellings: a leading export, blanks around the equals sign,
    // quotes that keep the inner blank, and a comment after the value.
    test::write_text(agent() / ".env", "# keys\nexport MY_KEY = \"a b\" # note\n");
    EXPECT_EQ(resolve_omp_config_value("MY_KEY"), "a b");
    // An empty value does not end the search: the agent folder's file is passed over and the one
    // in the home folder answers, without its comment and carriage return.
    test::write_text(agent() / ".env", "MY_KEY=\n");
    test::write_text(home.path() / ".env", "MY_KEY=x # trailing\r\n");
    EXPECT_EQ(resolve_omp_config_value("MY_KEY"), "x");
    // A variable that is set wins over the .env files, although the home folder's file still says
    // x.
    home.env().set("MY_KEY", "from-env");
    EXPECT_EQ(resolve_omp_config_value("MY_KEY"), "from-env");
}

// The provider is the part before the slash, so acme/big-model gives acme, and a role without a
// slash is returned whole. A missing file gives an empty optional, whereas one that does not parse
// is an error, so callers can tell "not set" from "unreadable".
TEST_F(OmpFiles, DefaultRoleProvider) {
    EXPECT_EQ(*read_omp_default_role_provider(), std::nullopt);
    test::write_text(agent() / "config.yml", "modelRoles:\n  default: acme/big-model\n");
    EXPECT_EQ(*read_omp_default_role_provider(), "acme");
    test::write_text(agent() / "config.yml", "modelRoles:\n  default: plain\n");
    EXPECT_EQ(*read_omp_default_role_provider(), "plain");
    test::write_text(agent() / "config.yml", "modelRoles: [\n");
    EXPECT_EQ(read_omp_default_role_provider().error().display(), "配置错误: omp.errors.invalidYaml");
}

} // namespace
} // namespace quvix::clients::omp
