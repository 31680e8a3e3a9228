// The AppIndicator has no message window: the click fallback is never installed here, and
// the calls say so instead of pretending.
#include <gtest/gtest.h>

#include "platform/platform_error.h"
#include "platform/tray_messages.h"

namespace quvix::platform {
namespace {

TEST(TrayMessagesLinux, NothingToWatch) {
    EXPECT_FALSE(tray_has_raw_messages());
    auto watch = watch_tray_messages(nullptr, 7, [](const TrayRawMessage&) { return TrayRawAnswer::PassOn; });
    ASSERT_FALSE(watch);
    EXPECT_TRUE(is_not_supported(watch.error()));
    EXPECT_FALSE(pointer_position());
    auto menu = open_popup_menu_at(nullptr, nullptr, 0, 0);
    ASSERT_FALSE(menu);
    EXPECT_TRUE(is_not_supported(menu.error()));
}

} // namespace
} // namespace quvix::platform
