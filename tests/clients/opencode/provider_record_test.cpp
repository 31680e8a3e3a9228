// Reading a legacy OpenCode provider entry into its typed record: defaults, skipped and kept
// members, and the messages of entries that do not fit.

#include <gtest/gtest.h>

#include "clients/opencode/provider_entries.h"

namespace quvix::clients::opencode {
namespace {

Json ocrec_json(const char* text) { return Json::parse(text); }

// The error is compared whole, so the exact wording, with its backticks and quotes, is part of
// what the reader must keep.
TEST(OpenCodeProviderRecord, ReadsOrRefusesWithTheReadersMessage) {
    struct Case {
        const char* entry;
        const char* error; // nullptr: the entry reads
    };
    // Null is accepted for the entry's name, for headers and for a limit's output, but refused for
    // npm, options, models and a model's name, even where leaving the member out is fine. A
    // negative limit is an invalid value, since it is an integer out of range, while 1.5 is an
    // invalid type.
    const Case cases[] = {
        {R"({"npm": "x", "package": 1, "settings": {"a": 1}})", nullptr},
        {R"({"name": null, "options": {"headers": null}})", nullptr},
        {R"({"models": {"m": {"limit": {"output": null}}}})", nullptr},
        {R"({"npm": null})", "invalid type: null, expected a string"},
        {R"({"options": null})", "invalid type: null, expected struct OpenCodeProviderOptions"},
        {R"({"options": []})", "invalid type: sequence, expected struct OpenCodeProviderOptions"},
        {R"({"models": null})", "invalid type: null, expected a map"},
        {R"({"options": {"headers": {"X": 1}}})", "invalid type: integer `1`, expected a string"},
        {R"({"models": {"m": {"name": null}}})", "invalid type: null, expected a string"},
        {R"({"models": {"m": {"name": 1}}})", "invalid type: integer `1`, expected a string"},
        {R"({"models": {"m": "x"}})", "invalid type: string \"x\", expected struct OpenCodeModel"},
        {R"({"models": {"m": {"options": 1}}})", "invalid type: integer `1`, expected a map"},
        {R"({"models": {"m": {"limit": {"context": -1}}}})", "invalid value: integer `-1`, expected u64"},
        {R"({"models": {"m": {"limit": {"context": 1.5}}}})", "invalid type: floating point `1.5`, expected u64"},
        {R"("entry")", "invalid type: string \"entry\", expected struct OpenCodeProviderConfig"},
    };
    for (const auto& c : cases) {
        auto read = read_opencode_provider_config(ocrec_json(c.entry));
        if (!c.error) {
            // The error is fetched only when the read failed, because a successful result holds
            // none.
            EXPECT_TRUE(read) << c.entry << ": " << (read ? "" : read.error());
            continue;
        }
        // This must stop the test: the next line takes the error, which exists only on failure.
        ASSERT_FALSE(read) << c.entry;
        EXPECT_EQ(read.error(), c.error) << c.entry;
    }
}

TEST(OpenCodeProviderRecord, DefaultsAndKeptMembers) {
    auto empty = read_opencode_provider_config(ocrec_json("{}"));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->npm, "");
    EXPECT_EQ(empty->name, std::nullopt);
    EXPECT_EQ(empty->options.baseURL, std::nullopt);
    EXPECT_EQ(empty->options.apiKey, std::nullopt);
    EXPECT_EQ(empty->options.headers, std::nullopt);
    EXPECT_EQ(empty->options.extra, Json::object());
    EXPECT_TRUE(empty->models.empty());

    // Members of options and of a model that the record has no field for are collected in extra,
    // such as timeout and tags.
    auto full = read_opencode_provider_config(ocrec_json(R"({
        "npm": "@ai-sdk/openai-compatible", "skipped": true,
        "options": {"baseUrl": "lower", "apiKey": "k", "timeout": 5000},
        "models": {"only-limit": {"limit": {"context": 200000}}, "b": {"name": "B", "tags": [1, 2]}}})"));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->options.baseURL, std::nullopt); // the key is `baseURL`, case counts
    EXPECT_EQ(full->options.apiKey, "k");
    EXPECT_EQ(full->options.extra, ocrec_json(R"({"baseUrl": "lower", "timeout": 5000})"));
    ASSERT_EQ(full->models.size(), 2u);
    // Models keep the order of the text: "only-limit" comes before "b", which a sorted map would
    // turn round.
    const auto& [id, model] = full->models[0];
    EXPECT_EQ(id, "only-limit");
    EXPECT_EQ(model.name, "");
    EXPECT_EQ(model.options, std::nullopt);
    ASSERT_TRUE(model.limit);
    EXPECT_EQ(model.limit->context, 200000u);
    EXPECT_EQ(model.limit->output, std::nullopt);
    EXPECT_EQ(full->models[1].second.name, "B");
    EXPECT_EQ(full->models[1].second.extra, ocrec_json(R"({"tags": [1, 2]})"));
    // Written back, a model that had no name gains none.
    EXPECT_EQ(core::codec::Codec<OpenCodeModel>::write(model).dump(), R"({"limit":{"context":200000}})");
}

// An array gives the fields by position: npm, name, options, models. The last two may be left off,
// but name must be there even if null, so one element is too few and five are too many. A limit in
// array form needs both numbers, with null allowed for the output.
TEST(OpenCodeProviderRecord, ArrayForms) {
    const std::pair<const char*, bool> cases[] = {
        {R"(["x"])", false},
        {R"(["x", null])", true},
        {R"(["x", "N", {"apiKey": "k"}, {}])", true},
        {R"(["x", null, {}, {}, 1])", false},
        {R"({"models": {"m": {"limit": [200000, null]}}})", true},
        {R"({"models": {"m": {"limit": [200000]}}})", false},
    };
    for (const auto& [entry, reads] : cases)
        EXPECT_EQ(read_opencode_provider_config(ocrec_json(entry)).has_value(), reads) << entry;

    // Positions left off at the end get the same defaults as members missing from an object.
    auto two = read_opencode_provider_config(ocrec_json(R"(["x", null])"));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->npm, "x");
    EXPECT_TRUE(two->models.empty());
    EXPECT_EQ(two->options.extra, Json::object());
}

} // namespace
} // namespace quvix::clients::opencode
