#pragma once
// The one lock of the operations that replace the database or the synchronised data as a
// whole (sync uploads and downloads, a database restore, a configuration import, the clearing
// of the sync settings). Readers that refresh stored data from the clients' files only try it:
// while it is held they return what is stored and write nothing.

#include <mutex>

namespace quvix::services {

std::mutex& sync_mutex();

// The lock of the sync transfers (uploads, downloads, the clearing of the sync settings): one
// at a time, so two never publish over each other or write the sync status at once. A
// transfer takes `sync_mutex` only around what it does locally (reading the state it
// uploads, applying what it downloaded), never while it waits on the network: a slow server
// never holds up a restore or an import. Taken before `sync_mutex`, never after it.
std::mutex& sync_transfer_mutex();

} // namespace quvix::services
