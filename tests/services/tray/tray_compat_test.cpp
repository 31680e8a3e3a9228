#include "services/tray/tray_compat.h"

#include <gtest/gtest.h>

namespace quvix::services::tray {
namespace {

using Kind = TrayCompatOutcome::Kind;
using namespace std::chrono_literals;

TEST(TrayClickFallback, ActsOnlyWhenTheShellCannotPlaceTheIcon) {
    TrayCompat compat;
    const auto t0 = TrayCompat::Clock::now();
    auto known = [] { return true; };
    auto unknown = [] { return false; };
    // The shell knows the rectangle: button-ups pass on unchanged.
    EXPECT_EQ(compat.on_message(kTrayNotifyMessage, kWmLButtonUp, known, t0),
              (TrayCompatOutcome{Kind::PassOn, TrayCompatButton::Left}));
    EXPECT_EQ(compat.on_message(kTrayNotifyMessage, kWmRButtonUp, known, t0).kind, Kind::PassOn);
    // ... and the context menu that follows within 300 ms is swallowed, not doubled.
    EXPECT_EQ(compat.on_message(kWmContextMenu, 0, known, t0 + 100ms).kind, Kind::Swallow);
    // Without it: one right click acts once for both of its messages.
    EXPECT_EQ(compat.on_message(kTrayNotifyMessage, kWmRButtonUp, unknown, t0 + 1s).kind, Kind::Click);
    EXPECT_EQ(compat.on_message(kWmContextMenu, 0, unknown, t0 + 1s + 50ms).kind, Kind::Swallow);
    EXPECT_EQ(compat.on_message(kWmContextMenu, 0, unknown, t0 + 2s).kind, Kind::Click);
    // A left button-up is never debounced.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(compat.on_message(kTrayNotifyMessage, kWmLButtonUp, unknown, t0 + 2s).kind, Kind::Click);
    // Other messages go to the default procedure.
    EXPECT_EQ(compat.on_message(0x0200, 0, unknown, t0).kind, Kind::PassOn);
    EXPECT_EQ(compat.on_message(kTrayNotifyMessage, 0x0200, unknown, t0).kind, Kind::PassOn);
}

} // namespace
} // namespace quvix::services::tray
