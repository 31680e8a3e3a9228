#pragma once
// The index build: follows the clients' session stores into the session index. A build
// takes the current session list, forgets indexed sources that disappeared from providers
// whose listing was complete, and visits every listed source; only a source whose change
// detector differs from the stored one is loaded and written again. Builds run on a thread
// of their own, one at a time; requests arriving during a build fold into one rerun.
//
// What the build needs of the session registry (the list, source resolution, message
// loading) comes through SessionIndexBackend, so the build itself knows no client.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/session/index/db_revisions.h"
#include "services/session/index/index_status.h"
#include "services/session/index/index_store.h"

namespace quvix::app {
class EventSink;
} // namespace quvix::app

namespace quvix::services::session::index {

inline constexpr std::uint64_t kStatusEverySources = 25;
inline constexpr std::size_t kCompactAfterWrites = 50;

// One entry of the session list as the build sees it.
struct IndexListedSession {
    std::string provider_id;
    std::optional<std::string> source_path;
};

struct IndexSessionList {
    std::vector<IndexListedSession> entries; // newest first
    std::set<std::string> complete_providers;
};

// A source after its checks: its current change detector and the path its loader takes.
struct ResolvedIndexSource {
    IndexFingerprint fingerprint;
    std::string loader_path;
};

// A build calls these from its reader threads: `load_messages` for several sources at once,
// `resolve` one call at a time (the calls share the build's revision context).
struct SessionIndexBackend {
    // The session list (a recent snapshot or a fresh scan).
    std::function<IndexSessionList()> list_sessions;
    // Resolves a source and computes its change detector; an error skips the source.
    std::function<IndexResult<ResolvedIndexSource>(const std::string& provider_id, const std::string& source_path,
                                                   SqliteRevisionContext& revisions)>
        resolve;
    // Loads a source's messages and picks the texts to index.
    std::function<IndexResult<std::vector<IndexedMessageText>>(const std::string& provider_id,
                                                               const std::string& loader_path)>
        load_messages;
};

// Starts a build thread unless one runs (then a rerun is requested); returns the current
// status. With the setting off it only returns the status.
SessionIndexStatus sync_session_index(std::shared_ptr<const SessionIndexBackend> backend, app::EventSink& events);

// One build, on the calling thread: the fill, then its closing.
void rebuild_session_search_index(const SessionIndexBackend& backend, app::EventSink& events);

// What a build leaves to do after its final status: after a first fill of an empty index,
// the full merge of the FTS segments and the compaction of the file.
struct IndexFillClosing {
    bool compact = false;
};
// The build up to its final status (running false): every source it wrote is searchable.
IndexFillClosing fill_session_search_index(const SessionIndexBackend& backend, app::EventSink& events);
// The closing, in steps that let searches in between (their results stay the same).
void close_session_index_fill(const IndexFillClosing& closing);

// Deletes the index files and resets the status (waits for an index operation in
// progress; does not stop a running build, whose next access recreates the file).
IndexResult<void> clear_session_index();

// True while a build thread exists.
bool session_index_build_running();

// At the program's end: the running build stops at its next source (or its closing at its
// next step) and its thread is joined; no build starts afterwards.
void end_session_index_builds();

} // namespace quvix::services::session::index
