/*
 * Checks two parsers of comma-separated test settings: a plain splitter, and a filter that keeps
 * only the connection pins leading to loopback.
 */
#include "shell/test_routes.h"

#include <gtest/gtest.h>

namespace quvix::shell {
namespace {

using Items = std::vector<std::string>;

// Empty means zero characters: the item between the commas of "a, ,b" is a single space and is
// kept.
TEST(ShellTestRoutes, CommaListKeepsItemsAsWrittenAndDropsEmptyOnes) {
    struct Case {
        std::string_view list;
        Items items;
    };
    const Case cases[] = {
        {"", {}},
        {",", {}},
        {",,,", {}},
        {"a", {"a"}},
        {"a,b", {"a", "b"}},
        {"a,,b", {"a", "b"}},
        {",a", {"a"}},
        {"a,", {"a"}},
        // Spaces belong to the item: nothing is trimmed.
        {" a , b ", {" a ", " b "}},
        {"a, ,b", {"a", " ", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_comma_list(c.list), c.items) << '"' << c.list << '"';
}

TEST(ShellTestRoutes, OnlyConnectToPinsOfAHostToLoopbackAreKept) {
    struct Case {
        std::string_view list;
        Items pins;
    };
    const Case cases[] = {
        {"auth.x.ai:443:127.0.0.1:8443", {"auth.x.ai:443:127.0.0.1:8443"}},
        {"a.test:443:127.0.0.1:1,,b.test:443:127.0.0.1:2,", {"a.test:443:127.0.0.1:1", "b.test:443:127.0.0.1:2"}},
        {"a.test:443:127.0.0.1:1,b.test:443:10.0.0.1:2", {"a.test:443:127.0.0.1:1"}},
        // A longer address that merely starts like loopback, and a pin naming no host.
        {"a.test:443:127.0.0.10:1", {}},
        {":127.0.0.1:8443", {}},
        {"a.test:443:localhost:1", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(loopback_connect_to_pins(c.list), c.pins) << '"' << c.list << '"';
}

} // namespace
} // namespace quvix::shell
