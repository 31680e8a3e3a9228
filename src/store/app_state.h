#pragma once
// The main managed state of the application. For now it carries the shared database
// handle; the client configuration locks, the usage cache and the Codex sign-in manager
// join it with their areas.

#include <memory>

#include "database/database.h"
#include "services/provider/usage/usage_cache.h"

namespace quvix::live::codex {
class CodexOAuthManager;
}

namespace quvix::store {

struct AppState {
    // Shared with every command and background worker for the life of the process.
    database::SharedDatabase db;
    // The last usage answer of each provider; shared with the tray and background refreshes.
    std::shared_ptr<services::usage::UsageCache> usage_cache = std::make_shared<services::usage::UsageCache>();
    // The Codex sign-in manager every Codex live write reaches managed accounts through; none
    // until the sign-in service provides one, and then a write involving a bound account is
    // refused before any file changes.
    std::shared_ptr<live::codex::CodexOAuthManager> codex_oauth;
};

} // namespace quvix::store
