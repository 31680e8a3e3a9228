#include "services/accelerator_cleanup.h"

#include <gtest/gtest.h>

#include "platform/platform_error.h"

namespace quvix::services {
namespace {

TEST(AccelerationFlag, OnlyTheExactFlagsAreHandled) {
    std::vector<std::string> plain = {"--headless", "--QUVIX-ACCELERATION-STATUS", "--quvix-acceleration-status=1"};
    EXPECT_EQ(run_acceleration_cli_flag(plain), AccelerationFlagOutcome::Continue);

    // The clean-up needs Windows PowerShell; elsewhere both flags end the process with code 1.
    std::vector<std::string> status = {"--quvix-acceleration-status"};
    std::vector<std::string> uninstall = {"x", "--quvix-acceleration-uninstall"};
    EXPECT_EQ(run_acceleration_cli_flag(status), AccelerationFlagOutcome::Failed);
    EXPECT_EQ(run_acceleration_cli_flag(uninstall), AccelerationFlagOutcome::Failed);
}

TEST(AcceleratorCleanupScript, ActionsAreCheckedBeforeAnythingRuns) {
    auto bad = run_accelerator_cleanup_script("disable");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "Invalid acceleration action");
    auto status = run_accelerator_cleanup_script("Status");
    ASSERT_FALSE(status);
    EXPECT_TRUE(platform::is_not_supported(status.error()));
}

} // namespace
} // namespace quvix::services
