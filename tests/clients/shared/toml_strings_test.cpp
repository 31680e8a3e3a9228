#include "clients/shared/toml_strings.h"

#include <gtest/gtest.h>

#include "format/toml/toml_document.h"

namespace quvix::clients::shared {
namespace {

TEST(TomlStrings, AStringValueAsTheUserMeansIt) {
    auto doc = format::toml::Document::parse("a = \" \\u00A0\\u3000gpt-5\\u2003\\t\"\n"
                                             "blank = \" \\u00A0\\u200A\"\n"
                                             "number = 5\n"
                                             "[table]\n",
                                             nullptr);
    ASSERT_TRUE(doc);
    const auto& root = doc->root();
    EXPECT_EQ(toml_nonempty_string(root.get("a")), std::optional<std::string>("gpt-5"));
    EXPECT_EQ(toml_nonempty_string(root.get("blank")), std::nullopt);
    EXPECT_EQ(toml_nonempty_string(root.get("number")), std::nullopt);
    EXPECT_EQ(toml_nonempty_string(root.get("table")), std::nullopt);
    EXPECT_EQ(toml_nonempty_string(root.get("missing")), std::nullopt);
    EXPECT_EQ(toml_nonempty_string(nullptr), std::nullopt);
    // Inner white space is part of the value.
    EXPECT_EQ(trim_unicode("\xE1\x9A\x80"
                           "a \xC2\xA0 b\xE2\x80\xAF"),
              "a \xC2\xA0 b");
}

} // namespace
} // namespace quvix::clients::shared
