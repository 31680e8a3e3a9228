#pragma once
// Revisions of sessions kept inside a client's SQLite database (OpenCode, Hermes, MCode).
// The database file changes whenever any of its sessions does, so its size and time cannot
// say which session changed; the build uses a SHA-256 digest over the session's own rows in
// the client's content tables instead, read through a read-only connection.
//
// Digests are cached within one build per database (the context) and across builds in a
// small process-wide cache, valid while the database location keeps the fingerprint the
// content cache takes of it (the database file and its write-ahead log).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/sqlite.h"
#include "services/session/index/index_store.h"
#include "services/session/session_content.h"

namespace quvix::services::session::index {

inline constexpr std::size_t kRevisionCacheDatabases = 8;

struct SqliteDatabaseRevisions {
    // The database location's fingerprint (the database file and its "-wal" file) the
    // revisions were computed under, as the content cache takes it.
    SessionSourceFingerprint fingerprint;
    std::map<std::pair<std::string, std::string>, IndexFingerprint> revisions; // (provider, session) -> revision
};

// The digest of one session's rows in `tables` (read in order, inside one deferred
// transaction that is always rolled back). Fails when none of the tables other than
// `session_v2` exists.
IndexResult<IndexFingerprint> compute_session_revision(database::Connection& db, std::string_view provider_id,
                                                       const std::vector<std::string_view>& tables,
                                                       std::string_view session_id);

// The per-build state: connections opened on first need, revision states per database.
// finish() (or the destructor) closes the connections and merges the states into the
// process-wide cache.
class SqliteRevisionContext {
  public:
    SqliteRevisionContext() = default;
    SqliteRevisionContext(const SqliteRevisionContext&) = delete;
    SqliteRevisionContext& operator=(const SqliteRevisionContext&) = delete;
    ~SqliteRevisionContext() { finish(); }

    // `database` is the canonical database path; `tables` the provider's content tables
    // (empty: the provider has no revisions).
    IndexResult<IndexFingerprint> revision(std::string_view provider_id, const std::filesystem::path& database,
                                           std::string_view session_id, const std::vector<std::string_view>& tables);
    // How many digests this context computed (rather than found cached).
    std::size_t computed() const { return m_computed; }
    void finish();

  private:
    std::map<std::filesystem::path, database::Connection> m_connections;
    std::map<std::filesystem::path, SqliteDatabaseRevisions> m_states;
    std::size_t m_computed = 0;
    bool m_finished = false;
};

// Number of databases in the process-wide cache (for tests), and emptying it.
std::size_t sqlite_revision_cache_size();
void clear_sqlite_revision_cache();

} // namespace quvix::services::session::index
