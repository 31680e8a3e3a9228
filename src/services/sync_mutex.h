#pragma once
// The one lock of the operations that replace the database or the synchronised data as a
// whole (sync uploads and downloads, a database restore, a configuration import, the clearing
// of the sync settings). Readers that refresh stored data from the clients' files only try it:
// while it is held they return what is stored and write nothing.

#include <mutex>

namespace quvix::services {

std::mutex& sync_mutex();

} // namespace quvix::services
