#pragma once
// The standard commit of a live write, as the application wires it: the written provider
// becomes the app's current one, in the settings first and then in the database; a chained MCP
// write and an endpoint switch commit their rows with it.

#include "database/database.h"
#include "live/live_operation.h"

namespace quvix::clients::shared {
live::LiveCommitServices live_commit_services(database::SharedDatabase db);
} // namespace quvix::clients::shared
