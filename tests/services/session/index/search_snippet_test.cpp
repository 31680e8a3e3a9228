#include <gtest/gtest.h>

#include "services/session/index/search_snippet.h"

namespace quvix::services::session::index {
namespace {

using H = std::vector<SearchHighlight>;

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

TEST(SearchSnippet, WindowAroundTheFirstMatch) {
    // Match at character 10: no leading ellipsis, 90 characters after the match.
    std::string text = repeat('a', 10) + "needle" + repeat('b', 200);
    auto near = build_search_snippet(text, "needle");
    EXPECT_EQ(near.text, repeat('a', 10) + "needle" + repeat('b', 90) + "…");
    EXPECT_EQ(near.highlights, (H{{10, 16}}));

    // Match at character 100: ellipsis, then the text from character 70.
    std::string far_text = repeat('a', 100) + "needle" + repeat('b', 10);
    auto far = build_search_snippet(far_text, "needle");
    EXPECT_EQ(far.text, "…" + repeat('a', 30) + "needle" + repeat('b', 10));
    EXPECT_EQ(far.highlights, (H{{31, 37}}));
}

TEST(SearchSnippet, WithoutAMatch) {
    auto whole = build_search_snippet(repeat('x', 50), "zzz");
    EXPECT_EQ(whole.text, repeat('x', 50));
    EXPECT_TRUE(whole.highlights.empty());
    auto cut = build_search_snippet(repeat('x', 200), "zzz");
    EXPECT_EQ(cut.text, repeat('x', 120) + "…");
    auto empty = build_search_snippet("", "q");
    EXPECT_EQ(empty.text, "");
    EXPECT_TRUE(empty.highlights.empty());
}

TEST(SearchSnippet, WhiteSpaceIsTidied) {
    auto s = build_search_snippet("  \n first\t\t\nsecond   third \n ", "second");
    EXPECT_EQ(s.text, "first second third");
    EXPECT_EQ(s.highlights, (H{{6, 12}}));
}

struct SnippetCase {
    const char* name;
    std::string text;
    std::string query;
    std::string snippet;
    H highlights;
};

TEST(SearchSnippet, HighlightsInCodeUnits) {
    const std::vector<SnippetCase> cases = {
        // An emoji (two UTF-16 units) before the match shifts the highlight by 2.
        {"emoji", "😀 find me", "find", "😀 find me", {{3, 7}}},
        // Two words and their blank form one range.
        {"two words", "say hello world now", "hello world", "say hello world now", {{4, 15}}},
        // Two blanks in the query match only two blanks; the collapsed blank is highlighted.
        {"two blanks", "a hello  world b hello world", "hello  world", "a hello world b hello world", {{2, 13}}},
        // Case-insensitive; the highlight covers the text's own characters.
        {"case", "The ERROR was Error", "error", "The ERROR was Error", {{4, 9}, {14, 19}}},
        // U+0130 lowercases to two characters but counts as one and is highlighted whole.
        {"dotted I", "xİy", "i̇", "xİy", {{1, 2}}},
        // After a character that became two, later matches still land on their own characters.
        {"after dotted I", "中İ索引", "索引", "中İ索引", {{2, 4}}},
        // A capital sigma ending a word takes the final form in text and query alike.
        {"final sigma", "ΟΔΟΣ x", "ΟΔΟΣ", "ΟΔΟΣ x", {{0, 4}}},
        {"chinese", "我们今天讨论索引的设计", "索引", "我们今天讨论索引的设计", {{6, 8}}},
        {"code", "call fn(x) => {return x;}", "(X) =>", "call fn(x) => {return x;}", {{7, 13}}},
        // ASCII text with a query that is not: the Kelvin sign lowercases to "k" and matches;
        // a letter with no ASCII small form matches nothing.
        {"kelvin sign", "Kilo and kilo", "\u212Ailo", "Kilo and kilo", {{0, 4}, {9, 13}}},
        {"no ascii form", "plain text", "\u00FC", "plain text", {}},
    };
    for (const auto& c : cases) {
        auto s = build_search_snippet(c.text, c.query);
        EXPECT_EQ(s.text, c.snippet) << c.name;
        EXPECT_EQ(s.highlights, c.highlights) << c.name;
    }
}

} // namespace
} // namespace quvix::services::session::index
