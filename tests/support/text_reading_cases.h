#pragma once
// A table of texts given to a reader: each reads, or fails with an error that contains a
// given part.

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quvix::test {

struct TextReadingCase {
    std::string text;
    std::string error; // empty: the text reads
};

template <class Parse> void expect_reading(const std::vector<TextReadingCase>& cases, Parse parse) {
    for (const auto& c : cases) {
        auto read = parse(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(read.has_value()) << c.text << " → " << (read ? "" : read.error());
        } else {
            ASSERT_FALSE(read.has_value()) << c.text;
            EXPECT_NE(read.error().find(c.error), std::string::npos) << c.text << " → " << read.error();
        }
    }
}

} // namespace quvix::test
