// The Hermes document reader and the DeepSeek Harness reader build their values with one
// builder and hold them to one expansion cap: each document below is refused by both with
// the same message, or read by both.

#include <string>

#include <gtest/gtest.h>

#include "clients/dsh/dsh_yaml.h"
#include "format/yaml_document.h"
#include "format/yaml_events.h"

namespace quvix::clients::dsh {
namespace {

using format::yaml::kMaxYamlNodes;
using format::yaml::kYamlExpansionRefused;

// "Billion laughs": each level names the one below ten times, so nine short lines stand for
// 10^9 values.
std::string dsh_yaml_alias_bomb() {
    std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char level = 'b'; level <= 'i'; ++level) {
        const char below = static_cast<char>(level - 1);
        text += std::string(1, level) + ": &" + level + " [";
        for (int i = 0; i < 10; ++i) text += std::string(i ? ", *" : "*") + below;
        text += "]\n";
    }
    return text;
}

// A sequence that expands into exactly `total` values (more than 1,001): itself, an anchored
// list of 999 scalars (1,000 values), aliases of that list, then single scalars for the rest.
std::string dsh_yaml_expanding_to(std::size_t total) {
    std::string text = "- &a [";
    for (int i = 0; i < 999; ++i) text += i ? ",x" : "x";
    text += "]\n";
    std::size_t left = total - 1 - 1000;
    for (; left >= 1000; left -= 1000) text += "- *a\n";
    for (; left > 0; --left) text += "- y\n";
    return text;
}

TEST(DshYamlSharedBuilder, BothReadersHoldToOneExpansionCap) {
    const struct {
        const char* name;
        std::string text;
        bool refused;
    } cases[] = {
        {"alias bomb", dsh_yaml_alias_bomb(), true},
        {"exactly the cap", dsh_yaml_expanding_to(kMaxYamlNodes), false},
        {"one value past the cap", dsh_yaml_expanding_to(kMaxYamlNodes + 1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto hermes = format::yaml::read_yaml_value(c.text);
        auto dsh = parse_dsh_yaml(c.text);
        if (c.refused) {
            ASSERT_FALSE(hermes);
            ASSERT_FALSE(dsh);
            EXPECT_EQ(hermes.error(), kYamlExpansionRefused);
            EXPECT_EQ(dsh.error(), kYamlExpansionRefused);
        } else {
            ASSERT_TRUE(hermes) << hermes.error();
            ASSERT_TRUE(dsh) << dsh.error();
            EXPECT_EQ(hermes->size(), dsh->items().size());
        }
    }
}

// What the builder refuses for every reader alike: an alias to no anchor, a second document;
// and the nesting limit, which each reader sets for itself.
TEST(DshYamlSharedBuilder, BothReadersRefuseWhatTheBuilderRefuses) {
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"unknown alias", "a: *nowhere\n", "unknown alias *nowhere"},
        {"two documents", "a: 1\n---\nb: 2\n", "the file holds more than one YAML document"},
        {"flow nesting past both limits", std::string(600, '[') + std::string(600, ']'),
         nullptr}, // each reader names its own limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto hermes = format::yaml::read_yaml_value(c.text);
        auto dsh = parse_dsh_yaml(c.text);
        ASSERT_FALSE(hermes);
        ASSERT_FALSE(dsh);
        if (c.message) {
            EXPECT_EQ(hermes.error(), c.message);
            EXPECT_EQ(dsh.error(), c.message);
        } else {
            EXPECT_EQ(hermes.error(), format::yaml::yaml_nesting_refused(format::yaml::kMaxNesting));
            EXPECT_EQ(dsh.error(), format::yaml::yaml_nesting_refused(kDshYamlMaxNesting));
        }
    }
}

} // namespace
} // namespace quvix::clients::dsh
