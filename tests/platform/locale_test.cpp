#include <gtest/gtest.h>

#include "platform/fake/testing.h"
#include "platform/locale.h"

namespace quvix::platform {
namespace {

TEST(PlatformLocale, ATestCanProvideTheList) {
    auto real = preferred_ui_languages();
    {
        testing::ScopedOverrides scope;
        testing::set_preferred_ui_languages_override({"zh-CN", "en-US"});
        EXPECT_EQ(preferred_ui_languages(), (std::vector<std::string>{"zh-CN", "en-US"}));
    }
    EXPECT_EQ(preferred_ui_languages(), real);
    // Whatever the machine answers is a list of tags, never an empty name.
    for (const auto& tag : real) {
        EXPECT_FALSE(tag.empty());
        EXPECT_EQ(tag.find('\0'), std::string::npos);
    }
}

} // namespace
} // namespace quvix::platform
