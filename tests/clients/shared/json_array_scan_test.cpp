/*
 * Checks a scanner that hands out the elements of a JSON array as slices of the source text,
 * without building a document. The array is either the whole text or a named top-level member. The
 * visitor gets each slice with its index and can stop the scan; the return value tells a finished
 * or stopped scan from one that found no array or ran out of text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/shared/json_array_scan.h"

namespace quvix::clients::shared {
namespace {

// An empty key means the text itself is the array. Elements are compared as raw text, so quotes
// and inner brackets must come through unchanged.
struct ScanCase {
    const char* name;
    std::string text;
    std::string key;
    std::vector<std::string> elements;
    bool complete;
};

// Elements are cut where they end, whatever their strings and nesting hold; the array is found
// only as the top-level member named, after members of any kind.
TEST(JsonArrayScan, FindsTheElementsOfTheNamedArray) {
    const std::vector<ScanCase> cases = {
        {"plain array", R"( [1, "two" ,{"a":[3]}] )", "", {"1", R"("two")", R"({"a":[3]})"}, true},
        {"empty array", "[ ]", "", {}, true},
        {"member after others",
         R"({"id":"x","meta":{"messages":[9]},"list":[0],"messages":[{"t":"a]\"}"},[[]],null]})",
         "messages",
         {R"({"t":"a]\"}"})", "[[]]", "null"},
         true},
        {"no such member", R"({"id":"x","other":[1]})", "messages", {}, false},
        {"member not an array", R"({"messages":{"a":1}})", "messages", {}, false},
        {"cut inside an element", R"({"messages":[{"a":1},{"b":"unfinished)", "messages", {R"({"a":1})"}, false},
        {"not an object", R"(["messages",[1]])", "messages", {}, false},
        {"line log", "{\"sessionId\":\"s\"}\n{\"id\":\"m\"}\n", "messages", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> seen;
        std::vector<std::size_t> indexes;
        const bool complete = for_each_json_array_element(c.text, c.key, [&](std::string_view element, std::size_t i) {
            seen.emplace_back(element);
            indexes.push_back(i);
            return true;
        });
        // Elements seen before a cut are still delivered: the unfinished case yields its first
        // object and then reports false. A caller must therefore not take a visit as proof that
        // the array is whole.
        EXPECT_EQ(seen, c.elements);
        for (std::size_t i = 0; i < indexes.size(); ++i) EXPECT_EQ(indexes[i], i);
        EXPECT_EQ(complete, c.complete);
    }
}

// The array is never closed, yet the result is true, because a stop asked for by the visitor
// counts as success and the rest is not examined.
TEST(JsonArrayScan, StopsWhenTheVisitorHasEnough) {
    int visits = 0;
    EXPECT_TRUE(
        for_each_json_array_element("[1,2,3,4", "", [&](std::string_view, std::size_t) { return ++visits < 2; }));
    EXPECT_EQ(visits, 2);
}

// Nesting far deeper than any reader would recurse into is skipped without recursion.
TEST(JsonArrayScan, DeepNestingIsCountedNotRecursed) {
    // This single element is 400,000 characters long. The trailing 0 proves that the scan finds
    // its end and resumes at the right place.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    std::vector<std::size_t> sizes;
    EXPECT_TRUE(for_each_json_array_element("[" + deep + ",0]", "", [&](std::string_view element, std::size_t) {
        sizes.push_back(element.size());
        return true;
    }));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{deep.size(), 1}));
}

} // namespace
} // namespace quvix::clients::shared
