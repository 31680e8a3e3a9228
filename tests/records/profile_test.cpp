// The stored snapshot of a profile and the records the profile commands answer with.

#include "records/profile.h"

#include <gtest/gtest.h>

namespace quvix {
namespace {

using StrList = std::vector<std::string>;

// Each text is read on its own and compared with a payload built in code. Input is lenient in
// these cases: a missing section, an empty object and an empty array all give the default payload,
// and unknown keys are dropped.
TEST(ProfilePayloadForm, ReadsEachSectionAndEntryByItsOwnRules) {
    struct Case {
        const char* text;
        ProfilePayload expected;
    };
    ProfilePayload codex_only;
    codex_only.providers.codex = "p-codex";
    // Three values fill all three apps by position, while the one value given for prompts lands in
    // claude and leaves the other two absent.
    ProfilePayload by_position;
    by_position.providers = {"a", "b", "c"};
    by_position.prompts.claude = "only-claude";
    ProfilePayload empty_list;
    // An engaged optional holding an empty list differs from the default nullopt, so this case
    // fails if the reader folds [] into absent.
    empty_list.mcp.claude = StrList{};
    ProfilePayload duplicates;
    // The repeated "s" has to survive, because the lists are kept as sent, neither made unique nor
    // sorted.
    duplicates.skills.codex = StrList{"s", "s", "t"};
    ProfilePayload positional;
    positional.providers.claude = "x";
    positional.mcp.codex = StrList{"m"};
    ProfilePayload desktop;
    desktop.mcp.claude_desktop = StrList{"m"};
    const Case cases[] = {
        {R"({"providers":{"codex":"p-codex"}})", codex_only},
        {"{}", {}},
        {"[]", {}},
        {R"({"providers":[],"mcp":{},"skills":[],"prompts":{}})", {}},
        // The array form of PerApp: claude, claude-desktop, codex; a short array sets the first.
        {R"({"providers":["a","b","c"],"prompts":["only-claude"]})", by_position},
        // An empty list is a present entry; null reads as absent.
        {R"({"mcp":{"claude":[],"codex":null}})", empty_list},
        {R"({"skills":{"codex":["s","s","t"]}})", duplicates},
        // The payload's own array form: providers, mcp, skills, prompts.
        {R"([{"claude":"x"},{"codex":["m"]}])", positional},
        // The hyphenated key is the only spelling; anything else is skipped with its value.
        {R"({"mcp":{"claudeDesktop":["x"],"claude-desktop":["m"]},"extra":{"deep":[1]}})", desktop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The ASSERT has to come before the dereference, since a failed read holds an error and no
        // payload. It also ends the whole test, so the trace above is what names the failing text.
        auto read = core::codec::read_profile_payload_text(c.text);
        ASSERT_TRUE(read.has_value()) << read.error().text();
        EXPECT_EQ(*read, c.expected);
    }
}

// Null is accepted for an entry inside a section but refused for the section itself. A repeated
// key is refused at both levels rather than letting the last one win, and a section array may hold
// no more than three values.
TEST(ProfilePayloadForm, RefusesNullSectionsRepeatedKeysAndWrongTypes) {
    const char* bad[] = {
        R"({"providers":null})",
        R"({"mcp":{"claude":["a"],"claude":["b"]}})",
        R"({"prompts":{},"prompts":{}})",
        R"({"mcp":{"claude":"not-a-list"}})",
        R"({"providers":{"codex":["x"]}})",
        R"("text")",
        "not json",
        R"({"providers":["a","b","c","d"]})",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        auto read = core::codec::read_profile_payload_text(text);
        EXPECT_FALSE(read.has_value());
    }
    // The column is that of the last character of null: the brace is 1, the quoted key 2 to 12,
    // the colon 13 and null 14 to 17.
    EXPECT_EQ(core::codec::read_profile_payload_text(R"({"providers":null})").error().text(),
              "invalid type: null, expected struct PerApp at line 1 column 17");
}

TEST(ProfilePayloadForm, WritesEveryKeyInOrderWithAbsentAsNull) {
    ProfilePayload p;
    p.providers.claude = "prov";
    p.mcp.claude = StrList{};
    p.skills.claude = StrList{"s1", "s2"};
    // An empty string is a present value and must be written as "", not as null.
    p.prompts.claude = "";
    const std::string text = core::codec::write_profile_payload_text(p);
    EXPECT_EQ(text, R"({"providers":{"claude":"prov","claude-desktop":null,"codex":null},)"
                    R"("mcp":{"claude":[],"claude-desktop":null,"codex":null},)"
                    R"("skills":{"claude":["s1","s2"],"claude-desktop":null,"codex":null},)"
                    R"("prompts":{"claude":"","claude-desktop":null,"codex":null}})");
    // Reading the text back gives an equal payload because the written nulls read as absent while
    // [] and "" stay present.
    EXPECT_EQ(core::codec::read_profile_payload_text(text), p);
}

TEST(ProfileListRecords, WriteTheirKeysAsThePageReadsThem) {
    // Even an empty listing writes all three current ids as null. The key is claudeDesktop here
    // but claude-desktop inside a payload, so the two forms cannot share one key table.
    EXPECT_EQ(core::codec::write_profile_listing({}),
              Json::parse(R"({"profiles":[],"currentIds":{"claude":null,"claudeDesktop":null,"codex":null}})"));

    // Absent times are left out altogether, unlike absent payload entries, which are written as
    // null.
    SavedProfile timeless{"id-1", "Work", {}, std::nullopt, std::nullopt};
    const Json written = core::codec::write_saved_profile(timeless);
    EXPECT_FALSE(written.contains("createdAt"));
    EXPECT_FALSE(written.contains("updatedAt"));
    EXPECT_EQ(written["payload"]["prompts"], Json::parse(R"({"claude":null,"claude-desktop":null,"codex":null})"));

    ProfileListing listing;
    listing.profiles.push_back(SavedProfile{"id-2", "Home", {}, 10, 20});
    listing.current_ids.claude_desktop = "id-2";
    const Json out = core::codec::write_profile_listing(listing);
    // Collecting the keys by iteration checks their order as well as their presence.
    std::vector<std::string> keys;
    for (auto it = out["profiles"][0].begin(); it != out["profiles"][0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (StrList{"id", "name", "payload", "createdAt", "updatedAt"}));
    EXPECT_EQ(out["currentIds"], Json::parse(R"({"claude":null,"claudeDesktop":"id-2","codex":null})"));
    EXPECT_EQ(core::codec::read_profile_listing(out), listing);
}

TEST(ProfileScopeText, ParsesOnlyTheThreeExactTexts) {
    // Writing a scope and parsing the text again must return the same scope for each entry of
    // kProfileScopes, so a new scope needs both directions.
    for (ProfileScope scope : kProfileScopes) EXPECT_EQ(parse_profile_scope(profile_scope_text(scope)), scope);
    EXPECT_EQ(profile_scope_app(ProfileScope::ClaudeDesktop), AppType::ClaudeDesktop);
    // Matching is exact: other letter case, the camelCase or underscore spelling, a leading space
    // and the empty text are all refused, and the error ends with the text as it was given.
    for (const char* text : {"Claude", "claudeDesktop", "claude_desktop", " codex", "gemini", ""}) {
        auto parsed = parse_profile_scope(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error().display(), std::string("无效输入: Unknown profile scope: ") + text);
    }
}

} // namespace
} // namespace quvix
