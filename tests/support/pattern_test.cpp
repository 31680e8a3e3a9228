// The tests' regular expressions answer as std::regex does: the architecture checks would
// pass without finding anything if a search or a match at a position went wrong.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pattern.h"

namespace quvix::test {
namespace {

TEST(TestPattern, MatchesSearchesAndMatchesAtAPositionAsTheStandardDoes) {
    const Pattern ready(R"(:(\d+)/#token=([0-9a-f]+)(x)?)");
    EXPECT_FALSE(ready.matches("http://127.0.0.1:8080/#token=ab"));
    EXPECT_TRUE(ready.matches(":8080/#token=ab"));
    const auto found = ready.search("http://127.0.0.1:8080/#token=ab");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->position, 16u);
    EXPECT_EQ(found->groups, (std::vector<std::string>{":8080/#token=ab", "8080", "ab", ""}));
    EXPECT_FALSE(ready.match("http://127.0.0.1:8080/#token=ab"));

    // Every match, with where it starts in the whole text.
    const auto all = Pattern(R"(\d+)").search_all("a1 b22 c333");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1][0], "22");
    EXPECT_EQ(all[1].position, 4u);
    EXPECT_EQ(all[2].position, 8u);

    // At a position: it must begin there, and the text before it counts for ^ and \b.
    const std::string text = "xnamespace a {\nnamespace b {";
    const Pattern opening(R"((^|\n)namespace (\w+) \{)");
    EXPECT_FALSE(opening.match_at(text, 0)); // "x" stands before the word
    EXPECT_FALSE(opening.match_at(text, 1)); // not at a line's start
    const auto second = opening.match_at(text, 14);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)[2], "b");
    EXPECT_EQ(second->position, 14u);
    EXPECT_EQ(second->length(), 14u);
    EXPECT_FALSE(Pattern(R"(\ba)").match_at("ba", 1));
    EXPECT_FALSE(opening.match_at(text, text.size() + 1));

    EXPECT_TRUE(pattern_matches("20261231_080000", R"(\d{8}_\d{6})"));
    EXPECT_FALSE(pattern_matches("20261231_08000", R"(\d{8}_\d{6})"));
}

} // namespace
} // namespace quvix::test
