#include <gtest/gtest.h>

#include "platform/fake/testing.h"
#include "platform/locale.h"

namespace quvix::platform {
namespace {

TEST(PlatformLocale, LinuxHasNoListUnlessATestProvidesOne) {
    EXPECT_TRUE(preferred_ui_languages().empty());
    {
        testing::ScopedOverrides scope;
        testing::set_preferred_ui_languages_override({"zh-CN", "en-US"});
        EXPECT_EQ(preferred_ui_languages(), (std::vector<std::string>{"zh-CN", "en-US"}));
    }
    EXPECT_TRUE(preferred_ui_languages().empty());
}

} // namespace
} // namespace quvix::platform
