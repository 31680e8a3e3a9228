#pragma once
// The Codex (ChatGPT account) sign-in as a managed state of its own. The sign-in area is not
// part of this build, so the application state holds no Codex sign-in manager and asking for
// the state fails; start-up registers nothing then.

#include <memory>

#include "app/app_state.h"
#include "core/result.h"

namespace quvix::services::signin {

// The sign-in service's own manager; defined with it.
class CodexOAuthManager;

// The same manager the application state holds, for the commands that take only it.
struct CodexOAuthState {
    std::shared_ptr<CodexOAuthManager> manager;
};

// Fails in this build with a "not built yet" error.
Result<std::shared_ptr<CodexOAuthState>> codex_oauth_state(const store::AppState& state);

} // namespace quvix::services::signin
