#pragma once
// The main managed state of the application. For now it carries the shared database
// handle; the client configuration locks, the usage cache and the Codex sign-in manager
// join it with their areas.

#include <memory>

#include "database/database.h"
#include "services/provider/usage/usage_cache.h"

namespace quvix::store {

struct AppState {
    // Shared with every command and background worker for the life of the process.
    database::SharedDatabase db;
    // The last usage answer of each provider; shared with the tray and background refreshes.
    std::shared_ptr<services::usage::UsageCache> usage_cache = std::make_shared<services::usage::UsageCache>();
};

} // namespace quvix::store
