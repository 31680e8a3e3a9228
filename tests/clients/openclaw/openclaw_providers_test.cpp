// OpenClaw provider entries: which entries fit the typed record, what a round trip keeps,
// and where a removal leaves the other providers.

#include "clients/openclaw/openclaw_providers.h"

#include <filesystem>

#include <gtest/gtest.h>

#include <limits>

#include "format/jsonc_document.h"
#include "settings/store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::openclaw {
namespace {

// Checks provider entries on two levels: as single JSON values turned into a typed record and
// back, and as members of `models.providers` in a config file. The record test pins the exact
// error texts, the key order and the number forms. The file tests write, remove and list providers
// in a temporary home, reading the file again after each change. The typed listing goes through
// the same record parsing, so an entry that fails there is missing from that list but not from the
// raw one.
TEST(OpenClawProviderRecord, FitsAndRoundTrips) {
    struct Case {
        const char* entry;
        const char* error; // nullptr: the entry fits
    };
    // The limits of `contextWindow` are those of 32 unsigned bits: 4294967295 fits and 4294967296
    // does not. 128000.0 is refused although it is whole, because it is written as a
    // floating-point number. Null stands for an absent value in the three text fields, but not in
    // `models` or `headers`, where only leaving the key out gives an empty container.
    const Case cases[] = {
        {R"({"models": [{"id": "m", "contextWindow": 4294967295}]})", nullptr},
        {R"({"baseUrl": null, "apiKey": null, "api": null})", nullptr},
        {R"({"models": [{"id": "m", "contextWindow": 4294967296}]})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"models": [{"id": "m", "contextWindow": -1}]})", "invalid value: integer `-1`, expected u32"},
        {R"({"models": [{"id": "m", "contextWindow": 128000.0}]})",
         "invalid type: floating point `128000.0`, expected u32"},
        {R"({"models": [{"name": "no id"}]})", "missing field `id`"},
        {R"({"models": [{"id": "m", "cost": {"input": 1}}]})", "missing field `output`"},
        {R"({"models": {"m": {}}})", "invalid type: map, expected a sequence"},
        {R"({"models": null})", "invalid type: null, expected a sequence"},
        {R"({"headers": null})", "invalid type: null, expected a map"},
        {R"({"headers": {"X": 1}})", "invalid type: integer `1`, expected a string"},
        {R"({"baseUrl": 5})", "invalid type: integer `5`, expected a string"},
        {R"([])", "invalid type: sequence, expected struct OpenClawProviderConfig"},
        {R"({"models": ["m"]})", "invalid type: string \"m\", expected struct OpenClawModelEntry"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_openclaw_provider_config(Json::parse(c.entry));
        if (!c.error) {
            EXPECT_TRUE(parsed) << c.entry << ": " << (parsed ? "" : parsed.error());
            continue;
        }
        // Stops the test on an entry that was wrongly accepted, since there would be no error to
        // read below.
        ASSERT_FALSE(parsed) << c.entry;
        EXPECT_EQ(parsed.error(), c.error) << c.entry;
    }

    // `baseURL` is not `baseUrl`; a cost keeps its own unknown keys; an absent list or map is empty.
    auto kept = parse_openclaw_provider_config(Json::parse(R"({"baseURL": "u",
        "models": [{"id": "m", "cost": {"input": 3, "output": 15, "cache": 1}, "contextWindow": 200000}]})"));
    ASSERT_TRUE(kept) << kept.error();
    // Keys match by exact case, so `baseURL` leaves the typed field unset and lands in `extra`,
    // from where it can be written back.
    EXPECT_EQ(kept->baseUrl, std::nullopt);
    EXPECT_EQ(kept->extra, Json::parse(R"({"baseURL": "u"})"));
    EXPECT_TRUE(kept->headers.empty());
    ASSERT_EQ(kept->models.size(), 1u);
    ASSERT_TRUE(kept->models[0].cost);
    // Prices are held as floating-point numbers, so the integer 3 from the file compares as 3.0.
    EXPECT_EQ(kept->models[0].cost->input, 3.0);
    EXPECT_EQ(kept->models[0].cost->output, 15.0);
    EXPECT_EQ(kept->models[0].cost->extra, Json::parse(R"({"cache": 1})"));
    EXPECT_EQ(kept->models[0].contextWindow, 200000u);

    // Unknown keys survive and come after the known ones; empty lists and maps are dropped.
    auto parsed = parse_openclaw_provider_config(Json::parse(R"({
        "zeta": 1, "headers": {}, "api": "x", "baseUrl": "u",
        "models": [{"tier": "gold", "cost": {"cache": 0.1, "output": 2, "input": 1}, "id": "m", "alias": "a"}]})"));
    ASSERT_TRUE(parsed);
    auto built = build_openclaw_provider_json(*parsed);
    ASSERT_TRUE(built);
    // Comparing dumped text pins order and number form. The input starts with `zeta` and ends with
    // `models`, yet the output runs baseUrl, api, models, zeta; inside the model, `tier` moves
    // behind `cost`, and inside the cost, `cache` moves behind `output`. The price 1 comes back as
    // 1.0, and the empty `headers` is gone.
    EXPECT_EQ(built->dump(), R"({"baseUrl":"u","api":"x","models":[{"id":"m","alias":"a","cost":{"input":1.0,)"
                             R"("output":2.0,"cache":0.1},"tier":"gold"}],"zeta":1})");

    // A price the file could only hold as NaN or Infinity is written as null.
    Json odd = Json::parse(R"({"models": [{"id": "m", "cost": {"input": 1, "output": 2}}]})");
    // JSON text has no literal for infinity, so the value is put in after parsing.
    odd["models"][0]["cost"]["input"] = std::numeric_limits<double>::infinity();
    auto odd_built = build_openclaw_provider_json(*parse_openclaw_provider_config(odd));
    ASSERT_TRUE(odd_built);
    EXPECT_EQ(odd_built->dump(), R"({"models":[{"id":"m","cost":{"input":null,"output":2.0}}]})");
}

TEST(OpenClawProviderMap, WriteKeepsPlacesAndRemovalMovesTheLastIn) {
    test::TempHome home;
    ASSERT_TRUE(settings::reload_settings_from_disk());
    const auto file = home.path() / ".openclaw" / "openclaw.json";
    test::write_text(file, "{ models: { mode: 'custom', providers: { a: {}, b: { old: 1 }, c: {}, d: {} } } }\n");
    ASSERT_TRUE(write_openclaw_provider_to_config("b", Json{{"baseUrl", "new"}}));
    // Reads the file again on each call and returns the provider ids in file order.
    auto ids = [&] {
        std::vector<std::string> out;
        auto providers = read_openclaw_live_providers();
        EXPECT_TRUE(providers);
        for (auto it = providers->begin(); it != providers->end(); ++it) out.push_back(it.key());
        return out;
    };
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c", "d"}));
    // The entry is replaced as a whole, not merged: `old` is gone, while `b` keeps its second
    // place.
    EXPECT_EQ((*read_openclaw_live_providers())["b"], (Json{{"baseUrl", "new"}}));
    // An existing `mode` is left alone; "merge" is only filled in when the section has to be
    // created.
    EXPECT_EQ((*read_openclaw_config())["models"]["mode"], "custom");

    ASSERT_TRUE(remove_openclaw_provider_from_config("b"));
    // The last entry fills the gap: taking `b` out of a, b, c, d moves `d` into second place and
    // leaves `c` at the end.
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "d", "c"}));
    const std::string text = test::read_text(file);
    // Removing an unknown id succeeds without a write, hence no backup and unchanged bytes.
    auto missing = remove_openclaw_provider_from_config("zz");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->backupPath);
    EXPECT_EQ(test::read_text(file), text);

    // No models section at all: one is added with mode "merge".
    test::write_text(file, "{ // mine\n  tools: {},\n}\n");
    ASSERT_TRUE(write_openclaw_provider_to_config("x", Json::object()));
    auto config = read_openclaw_config();
    ASSERT_TRUE(config);
    EXPECT_EQ((*config)["models"], (Json{{"mode", "merge"}, {"providers", {{"x", Json::object()}}}}));
    // The new section goes after the existing members, so the user's comment and `tools` keep
    // their bytes.
    EXPECT_TRUE(test::read_text(file).starts_with("{ // mine\n  tools: {},\n  models: {")) << test::read_text(file);
}

// An entry that does not fit the record drops out of the typed list alone, with a warning;
// the raw listing still shows it.
TEST(OpenClawProviderMap, EntryThatDoesNotFitIsLeftOutOfTheTypedList) {
    test::TempHome home;
    ASSERT_TRUE(settings::reload_settings_from_disk());
    // Only `b` is misshapen: its `models` is a map where the record needs a list.
    test::write_text(home.path() / ".openclaw" / "openclaw.json",
                     "{ models: { providers: { a: {}, b: { models: { m: {} } }, c: { api: 'x' } } } }\n");
    // Has to exist before the read, because the warning is logged while the entries are being
    // parsed.
    test::TargetLogCapture log("quvix_lib::openclaw_config");
    auto typed = read_openclaw_provider_configs();
    ASSERT_TRUE(typed);
    std::vector<std::string> ids;
    for (const auto& [id, config] : *typed) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "c"}));
    // Exactly one line is expected, so the entries that fit must log nothing.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "warning Failed to parse OpenClaw provider 'b': invalid type: map, expected a sequence"}));
    auto raw = read_openclaw_live_providers();
    ASSERT_TRUE(raw);
    EXPECT_TRUE(raw->contains("b"));
}

} // namespace
} // namespace quvix::clients::openclaw
