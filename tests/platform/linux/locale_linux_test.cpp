#include <gtest/gtest.h>

#include "platform/locale.h"

namespace quvix::platform {
namespace {

// The caller reads LANG and LC_* itself.
TEST(PlatformLocaleLinux, NoListFromTheSystem) { EXPECT_TRUE(preferred_ui_languages().empty()); }

} // namespace
} // namespace quvix::platform
