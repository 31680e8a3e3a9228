#pragma once
// A Pi or Oh My Pi session loaded for the content view with its first messages offered before
// the load is done. Which messages a session shows depends on its last entry (the active
// branch runs from it back to the root), so the whole load reads the file twice and shows
// nothing until both passes are done. While the file reads as one straight line (each entry
// continues the one before it), its first messages are what the session most likely shows:
// they are offered from a short read of the file's start, and the whole load that follows
// stays the truth the taker corrects them from.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "clients/early_messages.h"
#include "clients/shared/pi_session_files.h"
#include "records/session.h"

namespace quvix::clients::shared::pi_family {

// The messages `load_pi_session_messages` gives, the first of them offered to `early` while the
// file's start still reads as a straight line. The taker stopping the reading gives
// kEarlyMessagesStopped.
std::expected<std::vector<SessionMessage>, std::string>
load_pi_session_messages_early(const PiSessionProfile& profile, const std::filesystem::path& source,
                               EarlyMessages& early);

} // namespace quvix::clients::shared::pi_family
