// Launch at log-in as the Linux build does it: an XDG autostart entry.
#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "platform/fake/testing.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

TEST(XdgAutostartLinux, EnableQueryDisableInConfigDir) {
    test::TempDir dir;
    testing::ScopedOverrides guard;
    testing::set_user_config_dir_override(dir.path());
    AutostartEntry e{"Quvix", "/usr/bin/quvix", {}};
    EXPECT_FALSE(*autostart_enabled(e));
    ASSERT_TRUE(enable_autostart(e));
    auto file = dir.path() / "autostart" / "Quvix.desktop";
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(*autostart_enabled(e));
    // Switched off by the desktop, then on again by a new enable.
    test::write_text(file, test::read_text(file) + "Hidden=true\n");
    EXPECT_FALSE(*autostart_enabled(e));
    ASSERT_TRUE(enable_autostart(e));
    EXPECT_TRUE(*autostart_enabled(e));
    ASSERT_TRUE(disable_autostart(e));
    EXPECT_FALSE(*autostart_enabled(e));
    EXPECT_EQ(disable_autostart(e).error().code, 2);
}

} // namespace
} // namespace quvix::platform
