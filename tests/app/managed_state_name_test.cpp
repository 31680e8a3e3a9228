// The fatal-error text of a state nobody registered names the state by the type path the
// texts fix, whatever namespace the C++ type lives in; a state without a fixed path is named
// by its own type.

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/application.h"
#include "clients/codex/signin/codex_oauth_state.h"
#include "clients/copilot/signin/copilot_state.h"
#include "clients/grokbuild/signin/xai_state.h"

namespace quvix::app::test {
struct UnnamedProbeState {};
} // namespace quvix::app::test

TEST(ManagedStateName, FixedPathsAndOwnNames) {
    using namespace quvix;
    EXPECT_EQ(app::managed_state_name<app::AppState>(), "quvix_lib::store::AppState");
    EXPECT_EQ(app::managed_state_name<clients::copilot::signin::CopilotAuthState>(),
              "quvix_lib::commands::copilot::CopilotAuthState");
    EXPECT_EQ(app::managed_state_name<clients::grokbuild::signin::XaiOAuthState>(),
              "quvix_lib::commands::xai_oauth::XaiOAuthState");
    EXPECT_EQ(app::managed_state_name<clients::codex::signin::CodexOAuthState>(),
              "quvix_lib::commands::codex_oauth::CodexOAuthState");
    EXPECT_EQ(app::managed_state_name<app::test::UnnamedProbeState>(), "quvix_lib::app::test::UnnamedProbeState");
}
