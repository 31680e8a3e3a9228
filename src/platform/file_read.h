#pragma once
// Reading a whole file that someone else controls: a client's configuration, or one of the
// application's own data files that a user (or another program) may have replaced.
//
// Such a path can name anything. A folder must not reach a stream (the stream library
// throws on its read error), a FIFO must not block the reading thread until some writer
// appears, a device such as /dev/zero must not be read into memory without end, and a
// runaway regular file must not be pulled in whole. So the one reader here:
//  - follows symbolic links (users link their configuration files) and refuses anything
//    that is not a regular file before a byte is read: what the path names is looked at
//    before the open (so no device is opened at all) and again through the open descriptor
//    or handle (the entry may have been swapped in between);
//  - opens without blocking, so a FIFO swapped in after the first look opens at once
//    instead of waiting for a writer;
//  - reads at most `max_bytes` + 1 bytes: the size the file system reports is checked first,
//    but only the bytes actually read decide (a file may grow while it is read).

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/error.h"

namespace quvix::platform {

struct FileReadError {
    enum class Kind {
        missing,     // nothing at the path (or a folder on the way is missing)
        not_regular, // a folder, FIFO, socket or device; `io` says which when the OS has a code
        too_large,   // more than `max_bytes`
        io,          // any other failure of the open or the read
    };
    Kind kind = Kind::io;
    IoError io; // the OS error; for not_regular and too_large a plain text saying so
};

// The whole content of the regular file at `path` (links followed), refused when it is
// anything else or holds more than `max_bytes` bytes. Never blocks on the kind of file.
std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);
// The first `max_bytes` bytes of the same kind of file (all of it when it is shorter): what a
// reader looks at to tell whether the whole file is worth reading.
std::expected<std::string, FileReadError> read_regular_file_head(const std::filesystem::path& path,
                                                                 std::uint64_t max_bytes);
// The same kind of file opened for reading, as a stream the caller closes, with no bound on
// its size: for readers that take a large file piece by piece (a ZIP archive). Every path a
// user names for the program to read goes through this or the two readers above.
std::expected<std::FILE*, FileReadError> open_regular_file(const std::filesystem::path& path);
// The same as a stream of the standard library, for readers built on one (the session files):
// the file the check above found, never what the path names by the time a second open ran.
std::expected<std::ifstream, FileReadError> open_regular_file_stream(const std::filesystem::path& path);

} // namespace quvix::platform
