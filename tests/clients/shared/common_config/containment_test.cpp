/*
 * Pins down when one settings tree contains another and how a shared snippet is taken out of
 * settings or merged into them, in JSON and in TOML. Objects and tables are matched by key, arrays
 * element by element in any order. The tree functions edit their target in place, while the
 * functions that take an app return new settings or an error and pick the snippet's format by that
 * app. The expected texts also fix member order, comments and blank lines.
 */
#include "clients/shared/common_config/containment.h"

#include <gtest/gtest.h>

#include "records/app_type.h"

namespace quvix::clients::shared::common_config {
namespace {

// A fatal assertion cannot be used in a function that returns a value, so bad input is recorded as
// a failure and null is returned to let the remaining cases run.
Json containment_json(const char* text) {
    auto value = parse_json(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : Json();
}

// The root is moved out of the document into an item, because containment compares items. The item
// then owns the tree and stays valid after the local document is gone.
format::toml::Item containment_toml(const char* text) {
    format::toml::TomlSyntaxError error;
    auto document = format::toml::Document::parse(text, &error);
    EXPECT_TRUE(document.has_value()) << text << ": " << error.message;
    return document ? format::toml::Item(std::move(document->root())) : format::toml::Item();
}

TEST(CommonConfigContainment, JsonContainmentRules) {
    struct Case {
        const char* haystack;
        const char* needle;
        bool contained;
    };
    // In the first case the needle asks for b.c to hold 2. The haystack's array [1, 2] has it at
    // the second place, and the extra members a and d do not count against the match. An empty
    // object asks for nothing and is contained, but an empty array is not contained in an object,
    // since the kinds differ.
    const Case cases[] = {
        {R"({"a": 1, "b": {"c": [1, 2], "d": "x"}})", R"({"b": {"c": [2]}})", true},
        {R"({"a": 1})", "{}", true},
        {"[1]", "[1, 1]", false},   // two equal needle elements need two haystack elements
        {"[3, 2, 1]", "[1]", true}, // at any position
        {"[{\"k\": 1, \"x\": 2}, {\"k\": 1}]", "[{\"k\": 1}, {\"k\": 1}]", true},
        {"1.0", "1", false}, // stored differently
        {"1", "1", true},
        {"-1", "-1", true},
        {"null", "null", true},
        {R"({"a": null})", R"({"a": 0})", false},
        {R"({"a": "x"})", R"({"a": "X"})", false},
        {R"("{}")", "{}", false},
        {"[]", "[]", true},
        {"{}", "[]", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_value_contains(containment_json(c.haystack), containment_json(c.needle)), c.contained)
            << c.haystack << " ⊇ " << c.needle;
}

TEST(CommonConfigContainment, JsonNestingBeyondTheBoundIsNotContained) {
    // The loop wraps an empty array kMaxTreeDepth + 10 times, which puts the innermost level past
    // the bound.
    Json deep = Json::array();
    for (int i = 0; i < kMaxTreeDepth + 10; ++i) deep = Json::array({std::move(deep)});
    // The same tree is on both sides and would contain itself at a smaller depth, so the false
    // result comes from the depth limit.
    EXPECT_FALSE(json_value_contains(deep, deep));
}

TEST(CommonConfigContainment, StripRemovesTheSnippetAndEmptiedMembers) {
    Json target = containment_json(R"({"env": {"X": "1"}, "model": "m", "list": ["a", "b"], "keep": true,
                                       "perm": {"allow": ["x"], "deny": ["y"]}})");
    // Member by member: env.X matches and goes, which empties env; "b" leaves the list; keep stays
    // because true is not false; perm.allow is emptied and goes, while deny keeps perm alive. The
    // snippet need not be contained as a whole for its matching parts to be removed.
    strip_contained_json(target, containment_json(R"({"env": {"X": "1"}, "list": ["b"], "keep": false,
                                                      "perm": {"allow": ["x"]}})"));
    // `env` went, emptied; the last member took its place.
    EXPECT_EQ(to_json_compact(target), R"({"perm":{"deny":["y"]},"model":"m","list":["a"],"keep":true})");

    // An array target has no members to match against an object snippet, so it is left alone
    // without an error.
    Json untouched = containment_json("[1]");
    strip_contained_json(untouched, containment_json(R"({"a": 1})"));
    EXPECT_EQ(untouched, containment_json("[1]"));
}

TEST(CommonConfigContainment, DeepMergeCombinesObjectsAndReplacesTheRest) {
    Json target = containment_json(R"({"a": {"x": 1}, "list": [1, 2], "gone": {"y": 1}, "only": 1})");
    // Just a, an object on both sides, is combined. The list becomes [3] and not [1, 2, 3], and
    // null is stored as a value: it does not delete the member, as a JSON merge patch would.
    deep_merge_json(target, containment_json(R"({"a": {"z": 2}, "list": [3], "gone": null, "new": true})"));
    EXPECT_EQ(to_json_compact(target), R"({"a":{"x":1,"z":2},"list":[3],"gone":null,"only":1,"new":true})");

    // A target that is no object has nothing to merge into, so the snippet replaces it whole.
    Json scalar = containment_json("5");
    deep_merge_json(scalar, containment_json(R"({"a": 1})"));
    EXPECT_EQ(scalar, containment_json(R"({"a": 1})"));
}

TEST(CommonConfigContainment, TomlContainment) {
    struct Case {
        const char* haystack;
        const char* needle;
        bool contained;
    };
    // Values are compared after parsing, so 0x10 equals 16 and the two quote styles match. The
    // type still counts: the integer 1 is not the float 1.0. As in JSON, [1, 2] does not contain
    // [2, 2], because one element cannot serve two needle elements.
    const Case cases[] = {
        {"a = 1\n[t]\nb = 'x'\nc = [1, 2]\n", "[t]\nb = \"x\"\n", true},
        {"a = 0x10\n", "a = 16\n", true},
        {"a = 1\n", "a = 1.0\n", false},
        {"t = { b = 1, c = 2 }\n", "[t]\nb = 1\n", true}, // inline and standard tables alike
        {"a = [1, 2]\n", "a = [2, 2]\n", false},
        {"a = [3, 1]\n", "a = [1]\n", true},
        {"a = 'x'\n", "[a]\nb = 1\n", false},
        {"d = 1979-05-27\n", "d = 1979-05-27\n", true},
        {"[[p]]\nx = 1\n", "[[p]]\nx = 1\n", false}, // arrays of tables are not compared
        {"f = 1e3\n", "f = 1000.0\n", true},         // floats by value
        {"f = nan\n", "f = nan\n", false},           // a NaN never matches
        // Date-times by their parts: separator and spelling of a zero offset do not matter,
        // a missing offset or time part does.
        {"d = 1979-05-27T07:32:00Z\n", "d = 1979-05-27 07:32:00+00:00\n", true},
        {"d = 1979-05-27T07:32:00.000\n", "d = 1979-05-27T07:32:00\n", true},
        {"d = 1979-05-27T07:32:00Z\n", "d = 1979-05-27T07:32:00\n", false},
        {"d = 1979-05-27T07:32:00\n", "d = 1979-05-27\n", false},
        {"d = 1979-05-27T07:32:00+01:00\n", "d = 1979-05-27T07:32:00+02:00\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toml_item_contains(containment_toml(c.haystack), containment_toml(c.needle)), c.contained)
            << c.haystack << " ⊇ " << c.needle;
}

TEST(CommonConfigContainment, StripByAppKeepsTheRestOfTheSettings) {
    // Codex: the snippet's keys leave the config text; the rest stays as written.
    Json codex = {{"auth", {{"OPENAI_API_KEY", "k"}}},
                  {"config", "model = \"m\" # mine\napproval_policy = \"never\"\n\n[tools]\nweb = true\n"}};
    // The Codex config is TOML text inside a JSON member, and the snippet is TOML as well. The
    // tools table goes together with the blank line before it, while the comment after the model
    // value survives.
    auto stripped =
        strip_codex_common_config(AppType::Codex, codex, "approval_policy = \"never\"\n[tools]\nweb = true");
    ASSERT_TRUE(stripped) << stripped.error().display();
    EXPECT_EQ((*stripped)["config"], "model = \"m\" # mine\n");
    EXPECT_EQ((*stripped)["auth"], codex["auth"]);

    // Gemini: only `env` is stripped.
    Json gemini = {{"env", {{"A", "1"}, {"B", "2"}}}, {"config", {{"A", "1"}}}};
    // The snippet is a flat set of variables, held against env and not against the settings root.
    // The A in config has the same name and value and still stays.
    stripped = strip_codex_common_config(AppType::Gemini, gemini, R"({"A": "1"})");
    ASSERT_TRUE(stripped);
    EXPECT_EQ(to_json_compact(*stripped), R"({"env":{"B":"2"},"config":{"A":"1"}})");

    // Blank snippet: unchanged. Bad snippet or config: a message naming what failed.
    EXPECT_EQ(*strip_codex_common_config(AppType::Claude, gemini, " \n"), gemini);
    struct Bad {
        AppType app;
        Json settings;
        const char* snippet;
        const char* prefix;
    };
    // The two Codex cases break one input each, first the stored config and then the snippet, so
    // the prefix must tell which of them failed. The comparison stops at the prefix because the
    // parser's own words follow it.
    const Bad bad[] = {
        {AppType::Claude, Json::object(), "{", "Invalid Claude common config: "},
        {AppType::Gemini, Json::object(), "nope", "Invalid Gemini common config: "},
        {AppType::Codex, Json{{"config", "a = "}}, "b = 1", "Invalid Codex config.toml while removing common config: "},
        {AppType::Codex, Json{{"config", "a = 1"}}, "b = ", "Invalid Codex common config snippet: "},
    };
    for (const auto& c : bad) {
        auto result = strip_codex_common_config(c.app, c.settings, c.snippet);
        ASSERT_FALSE(result) << c.snippet;
        EXPECT_EQ(result.error().kind(), AppError::Kind::Message);
        EXPECT_TRUE(result.error().text().starts_with(c.prefix)) << result.error().text();
    }
}

// What a provider's settings keep once an app's snippet is taken out of them.
TEST(CommonConfigContainment, SnippetStrippingByAppAndShape) {
    struct Case {
        const char* label;
        AppType app;
        Json settings;
        const char* snippet;
        Json expected;
    };
    // Used both as input and as expected result. Parsing this text would fail, so the first case
    // passes only if a blank snippet returns before the config is read.
    const Json broken_config = {{"config", "a = ["}};
    // Arrays lose one element for each snippet element: a, b, a without a leaves b, a. Elements
    // the array lacks are skipped, so ["a"] is emptied by ["a", "z"] and its key goes. Two results
    // are easy to miss: Codex settings without a config gain an empty one, and an emptied Gemini
    // env stays as an empty object.
    const Case cases[] = {
        {"blank snippet, broken config", AppType::Codex, broken_config, " \n\t", broken_config},
        {"no config member: an empty document", AppType::Codex, Json{{"auth", {{"OPENAI_API_KEY", "k"}}}}, "x = 1",
         Json{{"auth", {{"OPENAI_API_KEY", "k"}}}, {"config", ""}}},
        {"a table left empty goes whole", AppType::Codex, Json{{"config", "model = \"m\"\n\n[features]\nx = true\n"}},
         "[features]\nx = true\n", Json{{"config", "model = \"m\"\n"}}},
        {"one array element per snippet element", AppType::Codex, Json{{"config", "tools = [\"a\", \"b\", \"a\"]\n"}},
         "tools = [\"a\"]", Json{{"config", "tools = [\"b\", \"a\"]\n"}}},
        {"an array emptied goes", AppType::Codex, Json{{"config", "m = 1\ntools = [\"a\"]\n"}},
         "tools = [\"a\", \"z\"]", Json{{"config", "m = 1\n"}}},
        {"a different value stays", AppType::Codex, Json{{"config", "n = 1\n"}}, "n = 2", Json{{"config", "n = 1\n"}}},
        {"inline table keeps what the snippet lacks", AppType::Codex, Json{{"config", "t = { a = 1, b = 2 }\n"}},
         "t = { a = 1 }", Json{{"config", "t = { b = 2 }\n"}}},
        {"comments and order of the rest stay", AppType::Codex,
         Json{{"config", "# mine\nmodel = \"m\" # pinned\napproval_policy = \"never\"\n[p]\nq = 1\n"}},
         "approval_policy = \"never\"", Json{{"config", "# mine\nmodel = \"m\" # pinned\n[p]\nq = 1\n"}}},
        {"gemini: only env is matched", AppType::Gemini, Json{{"env", {{"X", "1"}, {"Y", "2"}}}, {"X", "1"}},
         R"({"X": "1"})", Json{{"env", {{"Y", "2"}}}, {"X", "1"}}},
        {"gemini: an emptied env stays, empty", AppType::Gemini, Json{{"env", {{"X", "1"}}}}, R"({"X": "1"})",
         Json{{"env", Json::object()}}},
        {"claude: nested members", AppType::Claude,
         Json{{"env", {{"A", "1"}, {"B", "2"}}}, {"includeCoAuthoredBy", false}}, R"({"env": {"A": "1"}})",
         Json{{"env", {{"B", "2"}}}, {"includeCoAuthoredBy", false}}},
        {"another app ignores even a broken snippet", AppType::Opencode, Json{{"k", 1}}, "{ not json", Json{{"k", 1}}},
    };
    for (const auto& c : cases) {
        // The copy lets the last check show that the result is new and the caller's settings were
        // not edited in place.
        const Json before = c.settings;
        auto stripped = strip_common_config_from_settings(c.app, c.settings, c.snippet);
        ASSERT_TRUE(stripped) << c.label << ": " << stripped.error().display();
        EXPECT_EQ(*stripped, c.expected) << c.label << "\n" << stripped->dump();
        EXPECT_EQ(c.settings, before) << c.label;
    }
}

} // namespace
} // namespace quvix::clients::shared::common_config
