// Every reader of a client's JSON, JSONC, TOML or YAML text refuses, before it parses, a text
// whose parsed form would pass the limits, with the figures in its error; a text of the same
// size that parses small passes; and an admitted parse holds a share of the reader budget
// while it runs.

#include "format/parse_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "format/jsonc_document.h"
#include "format/live_document.h"
#include "format/parse_budget_testing.h"
#include "format/toml/toml_document.h"
#include "format/yaml_document.h"

namespace quvix::format {
namespace {

constexpr std::string_view kTooLarge = "the text is too large to read";

// Small limits, so that a hostile text of a few hundred kilobytes shows what one of many
// megabytes does; the defaults come back after each test.
class ParseBudget : public ::testing::Test {
  protected:
    void SetUp() override {
        ParseLimits small;
        small.max_parsed_bytes = 4u << 20;
        small.size_multiple = 16;
        small.always_allowed_bytes = 1u << 20;
        set_parse_limits_for_tests(small);
    }
    void TearDown() override {
        set_parse_limits_for_tests(ParseLimits{});
        set_parse_share_source(nullptr);
    }
};

std::string repeated(std::string_view head, std::string_view unit, std::size_t count, std::string_view tail) {
    std::string out(head);
    for (std::size_t i = 0; i < count; ++i) out += unit;
    out += tail;
    return out;
}

// A reader and its error text for a refused text (empty when it read the text).
struct Reader {
    std::string name;
    ParsedFormat format;
    std::function<std::string(const std::string&)> read;
};

std::string live_message(const LiveError& error) {
    const auto* parse = error.as<LiveParseError>();
    return parse ? parse->message : std::string("not a parse error");
}

template <class R> std::string read_error(const R& r) { return r ? std::string() : std::string(r.error()); }

std::vector<Reader> readers() {
    return {
        {"read_json5_value", ParsedFormat::Json,
         [](const std::string& t) { return read_error(jsonc::read_json5_value(t)); }},
        {"parse_jsonc_tree", ParsedFormat::Json,
         [](const std::string& t) { return read_error(jsonc::parse_jsonc_tree(t)); }},
        {"parse_jsonc_document", ParsedFormat::Json,
         [](const std::string& t) {
             auto r = jsonc::parse_jsonc_document(t);
             return r ? std::string() : r.error().display();
         }},
        {"parse_json_allowing", ParsedFormat::Json,
         [](const std::string& t) {
             auto r = jsonc::parse_json_allowing(t, jsonc::JsonComments::Stripped);
             return r ? std::string() : r.error().text();
         }},
        {"parse_json_document_in_place", ParsedFormat::Json,
         [](const std::string& t) {
             auto r = parse_json_document_in_place("c.json", t, jsonc::JsonComments::None);
             return r ? std::string() : live_message(r.error());
         }},
        {"parse_json_document", ParsedFormat::Json,
         [](const std::string& t) {
             auto r = parse_json_document("c.json", t);
             return r ? std::string() : live_message(r.error());
         }},
        {"toml Document::parse", ParsedFormat::Toml,
         [](const std::string& t) {
             toml::TomlSyntaxError error;
             return toml::Document::parse(t, &error) ? std::string() : error.message;
         }},
        {"parse_toml_document", ParsedFormat::Toml,
         [](const std::string& t) {
             auto r = parse_toml_document("c.toml", t);
             return r ? std::string() : live_message(r.error());
         }},
        {"read_yaml_value", ParsedFormat::Yaml,
         [](const std::string& t) { return read_error(yaml::read_yaml_value(t)); }},
        {"parse_yaml_document", ParsedFormat::Yaml,
         [](const std::string& t) {
             auto r = yaml::parse_yaml_document(t, {"quvix_lib::hermes_config", "Hermes config"});
             return r ? std::string() : r.error().display();
         }},
    };
}

// Per format: a text of many small values, and one of about the same size whose values are
// few and long (so the refusal is by what the text builds, not by its size).
struct Texts {
    std::string dense;
    std::string sparse;
};
Texts texts_of(ParsedFormat format) {
    const std::string long_text(300'000, 'x');
    switch (format) {
    case ParsedFormat::Json:
        return {repeated(R"({"a":[)", "{},", 100'000, "{}]}"), R"({"a":")" + long_text + R"(","b":[1,2]})"};
    case ParsedFormat::Toml:
        return {repeated("", "[t.x]\nk = [1, 2]\n", 20'000, ""), "a = \"" + long_text + "\"\n[b]\nc = 1\n"};
    case ParsedFormat::Yaml:
        return {repeated("a:\n", "  - {k: [1, 2]}\n", 20'000, ""), "a: " + long_text + "\nb: [1, 2]\n"};
    }
    return {};
}

TEST_F(ParseBudget, EveryReaderRefusesADenseTextAndReadsASparseOne) {
    for (const auto& reader : readers()) {
        const Texts t = texts_of(reader.format);
        ASSERT_GT(estimated_parse_bytes(t.dense, reader.format), parse_limits().max_parsed_bytes) << reader.name;
        const std::string refused = reader.read(t.dense);
        EXPECT_NE(refused.find(kTooLarge), std::string::npos) << reader.name << ": " << refused;
        // The figures a user needs: the size, and what its parse would have taken.
        EXPECT_NE(refused.find(std::to_string(t.dense.size()) + " bytes"), std::string::npos)
            << reader.name << ": " << refused;
        EXPECT_NE(refused.find("MiB"), std::string::npos) << reader.name << ": " << refused;
        EXPECT_EQ(reader.read(t.sparse), "") << reader.name;
    }
}

// The limits as a table: under the always-allowed size every text passes; past it a text
// may take its size times the multiple, and never more than the maximum.
TEST_F(ParseBudget, TheAllowanceGrowsWithTheTextUpToItsMaximum) {
    struct Case {
        std::string name;
        std::string text;
        bool admitted;
    };
    const std::vector<Case> cases = {
        {"small and dense", repeated("[", "0,", 2'000, "0]"), true},
        {"dense past the allowance", repeated("[", "0,", 40'000, "0]"), false},
        {"as many values in a text long enough for them",
         repeated("[", "\"" + std::string(30, 'v') + "\",", 10'000, "0]"), true},
        {"long enough, but past the maximum", repeated("[", "\"" + std::string(30, 'v') + "\",", 30'000, "0]"), false},
        // Strings and comments hold no values, however many brackets they spell.
        {"brackets inside strings and comments",
         repeated("[\"", "{[,:", 200'000, "\"] // " + std::string(100'000, '[') + "\n/* [[[[,,,, */"), true},
    };
    for (const auto& c : cases) EXPECT_EQ(admit_parse(c.text, ParsedFormat::Json).has_value(), c.admitted) << c.name;
}

// Text nested past a reader's depth is left to the reader, which refuses it as too deep
// having built only what came before; the rest of such a text is not counted.
TEST_F(ParseBudget, TooDeepTextIsLeftToTheReadersOwnRefusal) {
    const std::string deep_json = std::string(200'000, '[') + repeated("", "0,", 200'000, "0");
    EXPECT_TRUE(admit_parse(deep_json, ParsedFormat::Json));
    auto json = jsonc::read_json5_value(deep_json);
    ASSERT_FALSE(json);
    EXPECT_NE(json.error().find("recursion limit"), std::string::npos) << json.error();

    const std::string deep_toml = "v = " + std::string(100'000, '[') + repeated("", "1,", 100'000, "1");
    toml::TomlSyntaxError error;
    EXPECT_FALSE(toml::Document::parse(deep_toml, &error));
    EXPECT_NE(error.message.find("nested"), std::string::npos) << error.message;
}

std::atomic<std::size_t> g_shares_held{0};
std::atomic<std::size_t> g_largest_share{0};
class CountedShare final : public ParseShare {
  public:
    explicit CountedShare(std::size_t bytes) : m_bytes(bytes) {
        g_shares_held += bytes;
        if (bytes > g_largest_share) g_largest_share = bytes;
    }
    ~CountedShare() override { g_shares_held -= m_bytes; }

  private:
    std::size_t m_bytes;
};

TEST_F(ParseBudget, AnAdmittedParseHoldsItsShareUntilItEnds) {
    set_parse_share_source(
        [](std::size_t bytes) -> std::unique_ptr<ParseShare> { return std::make_unique<CountedShare>(bytes); });
    const std::string text = repeated("{\"a\":[", "1,", 1'000, "1]}");
    {
        auto admitted = admit_parse(text, ParsedFormat::Json);
        ASSERT_TRUE(admitted);
        EXPECT_EQ(g_shares_held.load(), admitted->estimated_bytes);
        EXPECT_GE(admitted->estimated_bytes, 1'000u * 2);
    }
    EXPECT_EQ(g_shares_held.load(), 0u);
    g_largest_share = 0;
    ASSERT_TRUE(jsonc::parse_jsonc_document(text));
    EXPECT_GE(g_largest_share.load(), estimated_parse_bytes(text, ParsedFormat::Json));
    EXPECT_EQ(g_shares_held.load(), 0u);
    // A refused text takes no share.
    g_largest_share = 0;
    EXPECT_FALSE(admit_parse(texts_of(ParsedFormat::Json).dense, ParsedFormat::Json));
    EXPECT_EQ(g_largest_share.load(), 0u);
}

} // namespace
} // namespace quvix::format
