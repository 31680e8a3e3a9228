#pragma once
// What the session-usage sync asks of a client that keeps usage in its own session logs,
// through ClientModule::usage(); none for the others.

#include <memory>

#include "core/result.h"
#include "database/session_ledger.h"

namespace quvix::clients {

// An importer's reading and parsing started ahead of its turn in a sync run, on threads of its
// own, while the importers before it write. Its import() is then the importer's turn, with
// the result the plain import would give at that moment. Dropped without being imported (a
// run cut short), it stops and joins its threads.
class PreparedUsageImport {
  public:
    virtual ~PreparedUsageImport() = default;
    virtual Result<database::SessionSyncResult> import(database::DatabaseHandle& db) = 0;
};

class UsageImporter {
  public:
    virtual ~UsageImporter() = default;

    // Reads what is new in the client's own session logs into the request log.
    virtual Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const = 0;
    // Starts the reading ahead of the importer's turn, writing nothing; none where the
    // importer has no such work (its turn then runs import_session_usage).
    virtual std::unique_ptr<PreparedUsageImport> prepare_session_usage(database::DatabaseHandle& db) const;
    // The importer keeps state of its own (rows, roll-ups, cursors) that a rebuild throws away
    // through reset_session_usage; only such an importer is rebuilt (Codex).
    virtual bool rebuilds_usage() const { return false; }
    // Throws away what the importer wrote in one savepoint, so that the next import reads every
    // log from its start; the caller holds the session-usage sync lock. Asked only where
    // rebuilds_usage() holds; the others refuse.
    virtual Result<void> reset_session_usage(database::DatabaseHandle& db) const;
    // The importer writes nothing but request-log rows, so its run may share one bulk scope
    // (deferred roll-ups) with the next such importer.
    virtual bool imports_in_bulk() const { return false; }
    // The importer reads the request log only by request id and through the de-duplication
    // look-ups: after a big first import it waits for that one index alone, not for the
    // others built behind the sync run.
    virtual bool reads_request_log_by_id_and_dedup() const { return false; }
};

} // namespace quvix::clients
