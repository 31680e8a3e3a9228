/*
 * Checks how Hermes providers are read, written, removed and switched in a config.yaml under a
 * temporary home. The fixture points HERMES_HOME there, so a test writes YAML text, calls the
 * functions under test and looks at what the file holds afterwards. Sections are parsed again
 * where the content matters, and the raw text is compared where a call has to leave the file as it
 * was. The model record is also run through its codec with no file at all, by a table of JSON
 * texts.
 */
#include "clients/hermes/hermes_providers.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

// The constructor body needs both members, which exist by then. They are destroyed in reverse
// order, so env goes before the home its variable points into.
class HermesProvidersFile : public ::testing::Test {
  protected:
    HermesProvidersFile() { env.set("HERMES_HOME", (home.path() / "hermes-home").string()); }
    fs::path config() const { return home.path() / "hermes-home" / "config.yaml"; }
    // Loads the file anew on each call, so it shows the last write. A load that fails is recorded
    // with EXPECT, as gtest's ASSERT macros cannot be used in a function that returns a value, and
    // gives null, the same as a missing section.
    Json section(const char* name) {
        auto loaded = clients::hermes::load_hermes_config();
        EXPECT_TRUE(loaded) << loaded.error().display();
        return loaded && loaded->contains(name) ? (*loaded)[name] : Json(nullptr);
    }

    test::TempHome home;
    test::ScopedEnv env;
};

TEST_F(HermesProvidersFile, DuplicateNamesAndAListThatIsNotOne) {
    test::write_text(config(), "custom_providers:\n- {name: k, a: 1}\n- {name: other}\n- {name: k, a: 2}\n");
    // Only the first k is replaced, and as a whole: its a: 1 is gone and the second k keeps a: 2.
    // The value passed has no name, so the writer adds it from the key.
    ASSERT_TRUE(clients::hermes::write_hermes_provider_to_config("k", Json{{"a", 3}}));
    EXPECT_EQ(section("custom_providers"),
              (Json::array({Json{{"a", 3}, {"name", "k"}}, Json{{"name", "other"}}, Json{{"name", "k"}, {"a", 2}}})));
    // The reader keeps the first position and the last value.
    auto live = clients::hermes::read_hermes_live_providers();
    ASSERT_TRUE(live);
    ASSERT_EQ(live->size(), 2u);
    EXPECT_EQ((*live)[0].first, "k");
    // This is 2 and not the 3 just written, because the write went to the first k while the reader
    // takes its value from the last one.
    EXPECT_EQ((*live)[0].second["a"], 2);

    auto removed = clients::hermes::remove_hermes_provider_from_config("k");
    ASSERT_TRUE(removed);
    // Removal takes both entries named k, where the write touched one.
    EXPECT_EQ(section("custom_providers"), Json::array({Json{{"name", "other"}}}));

    const std::string scalar = "custom_providers: nope  # mine\nmodel: {default: d}\n";
    test::write_text(config(), scalar);
    auto nothing = clients::hermes::remove_hermes_provider_from_config("k");
    ASSERT_TRUE(nothing);
    // Success with an empty optional means that there was nothing to remove. The text must then
    // match to the byte, comment included, which a rewrite from parsed data could lose.
    EXPECT_FALSE(nothing->has_value());
    EXPECT_EQ(test::read_text(config()), scalar);
    EXPECT_TRUE(clients::hermes::read_hermes_live_providers()->empty());
    // A write does not give up on the scalar: the text nope is replaced by a list holding the one
    // new entry.
    ASSERT_TRUE(clients::hermes::write_hermes_provider_to_config("k", Json::object()));
    EXPECT_EQ(section("custom_providers"), Json::array({Json{{"name", "k"}}}));

    // Model ids are trimmed of every kind of white space (here U+3000 and U+00A0).
    ASSERT_TRUE(clients::hermes::write_hermes_provider_to_config(
        "k", Json{{"models", Json::array({Json{{"id", "\xe3\x80\x80m1\xc2\xa0"}, {"x", 1}}})}}));
    // The models list is stored as a map keyed by id, so the id leaves the entry and x: 1 stays as
    // its value. The field model was not passed in; it is filled with the trimmed id m1.
    EXPECT_EQ(section("custom_providers"),
              Json::array({Json{{"models", {{"m1", {{"x", 1}}}}}, {"name", "k"}, {"model", "m1"}}}));
}

// A custom entry hides a dictionary entry of the same name; what cannot be read is skipped
// with a line in the log and the rest is still listed.
TEST_F(HermesProvidersFile, CustomEntriesHideTheDictionaryAndOddEntriesAreSkipped) {
    test::write_text(config(), "custom_providers:\n- {name: OR, models: {m1: ~, m2: 3, m3: {x: 1}}}\n"
                               "providers:\n  openrouter: {name: '  OR  ', base_url: https://or}\n"
                               "  listed: [1, 2]\n  kept: {base_url: https://k}\n");
    test::TargetLogCapture log("quvix_lib::hermes_config");
    auto live = clients::hermes::read_hermes_live_providers();
    ASSERT_TRUE(live) << live.error().display();
    // Four entries give two providers. The entry under openrouter is hidden because its trimmed
    // name is OR, although its key differs; listed is a sequence and is dropped; OR from the
    // custom list and kept remain.
    ASSERT_EQ(live->size(), 2u);
    EXPECT_EQ((*live)[0].first, "OR");
    // Comparing the dump pins the key order too. The null m1 still counts and becomes an object
    // with just its id, the number 3 under m2 is dropped, and m3 gets its id after its own x.
    EXPECT_EQ((*live)[0].second.dump(),
              R"({"name":"OR","models":[{"id":"m1"},{"x":1,"id":"m3"}],"_tandro_source":"custom_providers"})");
    EXPECT_EQ((*live)[1].first, "kept");
    // An entry from the dictionary carries the key it was stored under.
    EXPECT_EQ((*live)[1].second["provider_key"], "kept");
    // The whole list is compared, so the hidden openrouter entry must not be logged. The bad model
    // is a warning and the bad provider a debug line, with the custom list read first.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"warning Unexpected Hermes model entry for 'm2': 3, skipping",
                                                     "debug Skipping Hermes providers['listed']: not a mapping"}));
}

TEST_F(HermesProvidersFile, RemovalHandsTheTitleModelToTheCurrentProvider) {
    test::write_text(config(), "custom_providers:\n- {name: a, title_generation_model: t-a}\n"
                               "- {name: b, title_generation_model: ' t-b '}\n"
                               "model: {provider: b}\n"
                               "auxiliary:\n  keep: 1\n  title_generation: {model: t-a}\n");
    auto removed = clients::hermes::remove_hermes_provider_from_config("a");
    ASSERT_TRUE(removed) << removed.error().display();
    // The blanks around t-b stay in the provider's own entry; they are trimmed only in the copy
    // that goes to the title model below.
    EXPECT_EQ(section("custom_providers"), Json::array({Json{{"name", "b"}, {"title_generation_model", " t-b "}}}));
    // The title model was t-a, from the entry just removed, and becomes t-b because model.provider
    // names b. The neighbouring keep must survive the change.
    EXPECT_EQ(section("auxiliary"), (Json{{"keep", 1}, {"title_generation", {{"model", "t-b"}}}}));

    // A key no entry carries: nothing is written, the title model included.
    const std::string before = test::read_text(config());
    auto nothing = clients::hermes::remove_hermes_provider_from_config("b2");
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->has_value());
    EXPECT_EQ(test::read_text(config()), before);
}

TEST_F(HermesProvidersFile, SwitchRewritesTheModelSectionInItsOwnOrder) {
    test::write_text(config(), "model:\n  extra: 1\n  base_url: null\n  max_tokens: 5\n  default: old\n");
    auto switched = clients::hermes::switch_hermes_live_provider("p", Json{{"models", Json::array({"not-an-object"})}});
    ASSERT_TRUE(switched) << switched.error().display();
    // The file has extra first and default last, yet the result starts with default and provider
    // and puts the unknown key at the end. The null base_url disappears, max_tokens is kept, and
    // default stays old because a model that is not an object offers no id to replace it.
    EXPECT_EQ(section("model").dump(), R"({"default":"old","provider":"p","max_tokens":5,"extra":1})");

    test::write_text(config(), "model: {context_length: -1}\n");
    auto negative = clients::hermes::read_hermes_model_config();
    ASSERT_FALSE(negative);
    EXPECT_TRUE(negative.error().display().find("Failed to parse Hermes model config: ") != std::string::npos);
    // The switch fails on the same section that the reader refuses, and does so before writing, so
    // the bad value is still in the file for the user to see.
    EXPECT_FALSE(clients::hermes::switch_hermes_live_provider("p", Json::object()));
    EXPECT_EQ(test::read_text(config()), "model: {context_length: -1}\n");
}

TEST(HermesModelRecord, ReadsKeepsAndRefuses) {
    struct Case {
        const char* section;
        const char* want; // the written form, or "error: " and the reading error's message
    };
    // Unknown keys such as x pass through, and null fields count as absent, so they are not
    // written back. Zero is a value of its own and is kept. Numbers are not converted: a numeric
    // string and 1.5 are both refused.
    const Case cases[] = {
        {R"({"default":"m","provider":"p","base_url":"u","context_length":128000,"x":[1]})",
         R"({"default":"m","provider":"p","base_url":"u","context_length":128000,"x":[1]})"},
        {R"({"max_tokens":null,"default":null})", "{}"},
        {R"({"max_tokens":0})", R"({"max_tokens":0})"},
        {R"({"max_tokens":-1})", "error: invalid value: integer `-1`, expected u64"},
        {R"({"context_length":"128000"})", "error: invalid type: string \"128000\", expected u64"},
        {R"({"context_length":1.5})", "error: invalid type: floating point `1.5`, expected u64"},
        {R"({"provider":1})", "error: invalid type: integer `1`, expected a string"},
        {"null", "error: invalid type: null, expected struct HermesModelConfig"},
        {R"("gpt")", "error: invalid type: string \"gpt\", expected struct HermesModelConfig"},
        {"[]", "error: invalid type: sequence, expected struct HermesModelConfig"},
    };
    // Success and failure are folded into one string, so each case needs a single comparison. The
    // codec is called directly, which is why its messages lack the prefix that the file reader
    // puts in front.
    for (const auto& c : cases) {
        auto read = core::codec::Codec<clients::hermes::HermesModelConfig>::read(Json::parse(c.section));
        std::string got =
            read ? clients::hermes::hermes_model_config_to_json(*read).dump() : "error: " + read.error().message;
        EXPECT_EQ(got, c.want) << c.section;
    }
}

TEST_F(HermesProvidersFile, ModelSectionOfTheWrongKindIsReportedWithItsSection) {
    test::write_text(config(), "model: gpt-5\n");
    auto plain = clients::hermes::read_hermes_model_config();
    ASSERT_FALSE(plain);
    // The error joins the file reader's prefix to the codec's own message, so both parts are
    // searched for as one text.
    EXPECT_NE(
        plain.error().display().find(
            "Failed to parse Hermes model config: invalid type: string \"gpt-5\", expected struct HermesModelConfig"),
        std::string::npos)
        << plain.error().display();

    test::write_text(config(), "other: 1\n");
    auto missing = clients::hermes::read_hermes_model_config();
    ASSERT_TRUE(missing) << missing.error().display();
    // A file without a model section is no error: the call succeeds with an empty optional, which
    // callers have to tell apart from a failed read.
    EXPECT_FALSE(missing->has_value());
}

} // namespace
} // namespace quvix
