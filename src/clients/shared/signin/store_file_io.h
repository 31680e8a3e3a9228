#pragma once
// The account store files of the Copilot and xAI sign-ins: read with a bound, written with
// the durable owner-only writer, and a file that cannot be read moved aside rather than
// overwritten. The other vendors' stores are SignInStoreFile (store_file.h), which keeps the
// refusal after a failed move itself; here the manager keeps it, the store's own leftover
// temporaries are swept at its read, and an old single-account file can be copied aside.
//
// Invariants:
//  1. A store file is never overwritten by a save unless it was read and understood at
//     start-up, or was absent: a file that could not be read or parsed is first moved to
//     "<name>.broken-<local time>.bak" (owner-only), so its accounts can be recovered by hand.
//  2. When that move fails, the store refuses every change until the program restarts.
//  3. Saves go through config::write_file_durably with owner-only access: a 0600 temporary
//     file, synced, renamed over the target, folder synced, removed on failure.
//  4. Leftover "<name>.tmp.*" temporaries of an earlier run are deleted at start-up.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quvix::clients::shared::signin {

// The most a store file may hold: a few hundred accounts fit in a small fraction of it.
inline constexpr std::uint64_t kMaxStoreFileBytes = 4ull * 1024 * 1024;

enum class StoreFileState {
    Absent,   // nothing at the path
    Read,     // `text` holds the file
    Unusable, // something is there that cannot be read (folder, FIFO, too large, I/O error)
};

struct StoreFileRead {
    StoreFileState state = StoreFileState::Absent;
    std::string text;
    std::string error; // Unusable: why
};

// Deletes "<name>.tmp.*" beside the store, then reads it without blocking on what the path
// names and without reading more than kMaxStoreFileBytes.
StoreFileRead read_store_file(const std::filesystem::path& path);

// Moves the unusable file aside; the new path, or none when it could not be moved.
std::optional<std::filesystem::path> move_store_file_aside(const std::filesystem::path& path);

// Copies a file aside as "<name>.<tag>-<local time>.bak", owner-only; false on failure.
bool copy_store_file_aside(const std::filesystem::path& path, std::string_view tag);

// The durable owner-only write; the error is the system's text.
std::optional<std::string> write_store_file_durably(const std::filesystem::path& path, std::string_view bytes);

} // namespace quvix::clients::shared::signin
