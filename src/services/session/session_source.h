#pragma once
// A session named by the page (provider id and source path, as the list gave them) turned into
// a checked source before anything is read or removed: a file inside one of the provider's own
// session roots, or a session of the provider's own database. Links out of the roots, paths
// that climb out with "..", and databases that are not the client's own are refused.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "records/session.h"

namespace quvix::services::session {

struct SessionFileLocation {
    std::filesystem::path session_path; // canonical
    std::filesystem::path session_root; // canonical, contains session_path
};
struct SessionDatabaseLocation {
    std::filesystem::path database_path; // canonical
    std::string session_id;
};
using SessionLocation = std::variant<SessionFileLocation, SessionDatabaseLocation>;

struct ResolvedSessionSource {
    std::string provider_id;
    std::string source_path;
    SessionLocation location;
};

SessionResult<ResolvedSessionSource> resolve_session_source(std::string_view provider_id, std::string_view source_path);

// The canonical form of an existing path, or "<label> not found: <path>" / "Failed to resolve
// <label> <path>: <cause>".
SessionResult<std::filesystem::path> canonicalize_with_label(const std::filesystem::path& path, std::string_view label);

// (canonical root, canonical candidate) of the first root that contains the candidate.
SessionResult<std::pair<std::filesystem::path, std::filesystem::path>>
ensure_within_provider_roots(std::string_view provider_id, const std::filesystem::path& candidate,
                             const std::vector<std::filesystem::path>& roots);

// The path to check for a file source: for codex, a log that no longer exists is replaced by
// its compressed or plain twin when that exists.
std::filesystem::path codex_session_candidate(std::string_view provider_id, std::string_view source_path);

// True when `path` lies inside `root` (whole components compared; both canonical).
bool path_within_root(const std::filesystem::path& path, const std::filesystem::path& root);

// What a provider's message loader is given: the listed source of a database session, the
// canonical file path (as UTF-8 text) of a file session.
std::string source_load_path(const ResolvedSessionSource& source);

} // namespace quvix::services::session
