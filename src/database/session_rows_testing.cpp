/*
 * Hands tests the writer's private connection through friendship.
 */
#include "database/session_rows_testing.h"

namespace quvix::database {

// Doesn't insert held rows first; call flush() to see them.
Connection& SessionRowWriterTestAccess::connection(SessionRowWriter& writer) { return writer.conn(); }

} // namespace quvix::database
