#pragma once
// Codex rollout files (under the Codex home's "sessions" and "archived_sessions") read into
// the request log: one row per billable usage event, tagged "codex_session". Changed files
// are parsed whole (in parallel), only entries past the file's line cursor become rows, forks
// do not count their parent's replayed events again, and files that cannot be judged yet
// are deferred to a later run. Also the rebuild that throws all of it away and starts over.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "clients/usage_importer.h"
#include "core/result.h"
#include "database/codex_usage_purge.h"
#include "database/database.h"
#include "database/session_ledger.h"

namespace quvix::clients::codex::usage {

Result<database::SessionSyncResult> import_codex_session_usage(database::DatabaseHandle& db,
                                                               const std::filesystem::path& codex_home);
// The same under the Codex home the settings give.
Result<database::SessionSyncResult> import_codex_session_usage(database::DatabaseHandle& db);

// How an import is parsed ahead of its turn. The parsed rollouts are held until the turn
// writes them, beside what the importers before it hold: once they hold `budget_bytes` of
// memory, the rest is parsed at the turn.
struct CodexPrepareOptions {
    std::size_t threads = 3;
    std::uint64_t budget_bytes = std::uint64_t{12} << 20;
    // Called on a parsing thread after each file parsed ahead; for tests.
    std::function<void(const std::filesystem::path&)> after_parse;
};

// A Codex import whose file list, cursors and parses were taken ahead of its turn (see
// clients::PreparedUsageImport). Once the list was planned ahead whole, the turn takes it over
// with the cursors (the run's list, as it began), and a file then found unchanged whose time
// and size have not moved since; it plans every other file again as the plain import does and
// takes a parse from ahead only
// for a file whose time and size are still those it was parsed at; a page that read other
// files of its thread is parsed again when any file changed.
class PreparedCodexImport final : public clients::PreparedUsageImport {
  public:
    struct State;
    explicit PreparedCodexImport(std::unique_ptr<State> state);
    ~PreparedCodexImport() override;
    Result<database::SessionSyncResult> import(database::DatabaseHandle& db) override;

    // Files parsed ahead, and of those the ones the turn took; for tests.
    std::size_t parsed_ahead() const;
    std::size_t taken_at_turn() const;

  private:
    std::unique_ptr<State> m_state;
};

// Reads the cursors on the calling thread (the importers before the turn never write a Codex
// cursor); the files are listed, planned and parsed on threads of the import's own. Writes
// nothing.
std::unique_ptr<PreparedCodexImport> prepare_codex_session_usage(database::DatabaseHandle& db,
                                                                 const std::filesystem::path& codex_home,
                                                                 CodexPrepareOptions options = {});

// The cursor test and the purge live with the database: its schema step removes the same rows.
using database::is_codex_rollout_under_sessions;
using database::purge_codex_usage_rows;

// The purge in one savepoint, then the process-wide Codex cache emptied.
Result<void> reset_codex_session_usage(database::DatabaseHandle& db, const std::filesystem::path& codex_home);
// Safety copy, reset, a fresh import; the caller holds the session-usage sync lock.
Result<database::SessionSyncResult> rebuild_codex_usage(database::DatabaseHandle& db,
                                                        const std::filesystem::path& codex_home);

} // namespace quvix::clients::codex::usage
