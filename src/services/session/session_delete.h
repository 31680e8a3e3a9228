#pragma once
// Deleting sessions inside their clients' own stores. The source is checked first (a file
// inside one of the provider's roots after canonicalisation, or a session of the client's own
// database, which its deleter checks); clients that keep their own bookkeeping refuse with a
// hint. After a deletion the content cache and, when content search is on, the index follow.

#include <string>
#include <vector>

#include "records/session.h"

namespace quvix::services::session {

inline constexpr const char* kSessionNotDeletedText = "Session was not deleted";

// true: deleted; false: a database deleter found no row of the session.
SessionResult<bool> delete_provider_session(const std::string& provider_id, const std::string& session_id,
                                            const std::string& source_path);

// One result per item, in order; a failed item does not stop the rest.
std::vector<SessionDeleteResult> delete_provider_sessions(const std::vector<DeleteSessionRequest>& items);

} // namespace quvix::services::session
