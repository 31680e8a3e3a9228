#pragma once
// What tests reach of a SessionRowWriter's batch.

#include "database/session_rows.h"

namespace quvix::database {

struct SessionRowWriterTestAccess {
    // The batch's own connection, for a test that ends the transaction behind the writer's back.
    static Connection& connection(SessionRowWriter& writer);
};

} // namespace quvix::database
