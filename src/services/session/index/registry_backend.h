#pragma once
// The index build's view of the session registry: the list snapshot or a fresh scan, source
// resolution with file fingerprints or database revisions, and the providers' loaders.

#include <memory>

#include "services/session/index/index_build.h"
#include "services/session/session_content.h"

namespace quvix::services::session::index {

std::shared_ptr<const SessionIndexBackend> registry_session_index_backend();

// The change detector of a file source: size saturated at 2^63 - 1, modification time as
// nanoseconds since 1970 (absent when unknown or earlier).
IndexFingerprint file_index_fingerprint(const SessionSourceFingerprint& fingerprint);

} // namespace quvix::services::session::index
