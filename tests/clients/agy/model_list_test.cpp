// Reading the Antigravity client's model listing.

#include "clients/agy/model_list.h"

#include <gtest/gtest.h>

namespace quvix::clients::agy {
namespace {

using AgyModels = std::vector<std::pair<std::string, std::string>>;

// Feeds listing text to parse_agy_model_list and compares the resulting pairs of id and display
// name. Each line is trimmed and split at its first tab; lines that fail a check are dropped
// without an error.
TEST(AgyModelList, LinesWithAValidIdAndNameAreKeptOncePerIdInIdOrder) {
    struct Case {
        const char* name;
        std::string text;
        AgyModels expected;
    };
    // Byte order puts "Z:1" before "a_1.x/y-z", as 'Z' is 0x5A and 'a' 0x61. In "m4" the second
    // tab belongs to the name, where control characters are refused, so that line is skipped.
    const Case cases[] = {
        {"sorted by bytes, CRLF and last line without LF",
         "models/b\tB\r\nZ:1\tUpper\na_1.x/y-z\t  Spaced name  ",
         {{"Z:1", "Upper"}, {"a_1.x/y-z", "Spaced name"}, {"models/b", "B"}}},
        {"first display name wins", "m\tFirst\nm\tSecond\n", {{"m", "First"}}},
        {"line trimmed before the tab is found", "\u3000 m\tName \n", {{"m", "Name"}}},
        {"skipped lines",
         "no tab\n\tempty id\nbad id\tX\nbad@id\tX\nm1\t  "
         "\nm2\tctl\x01name\nm3\tc1\xC2\x85name\nm4\ttwo\tTabs\nm5\tOK\n",
         {{"m5", "OK"}}},
        {"a name may hold any letters, a key ASCII only", "m\t\u6a21\u578b x\n\u00e9t\tX\n", {{"m", "\u6a21\u578b x"}}},
        {"one name under two ids", "b\tSame\na\tSame\n", {{"a", "Same"}, {"b", "Same"}}},
        {"nothing usable", "", {}},
        {"only line ends", "\n\r\n", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_agy_model_list(c.text), c.expected) << c.name;
}

} // namespace
} // namespace quvix::clients::agy
