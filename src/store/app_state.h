#pragma once
// The main managed state of the application. For now it carries the shared database
// handle; the client configuration locks, the usage cache and the Codex sign-in manager
// join it with their areas.

#include "database/database.h"

namespace quvix::store {

struct AppState {
    // Shared with every command and background worker for the life of the process.
    database::SharedDatabase db;
};

} // namespace quvix::store
