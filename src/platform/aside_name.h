#pragma once
// The free name a file that cannot be read is moved aside under, beside it, so that what it held
// stays on disk for the user and the next write starts from nothing.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quvix::platform {

// "<name>.<tag>-<stamp>.bak" beside `path`, or, while that is taken, the first free
// "<name>.<tag>-<stamp>-<n>.bak" for n from `first_number` to `last_number`. Anything at a name,
// a dangling symbolic link too, takes it; a name that cannot be looked at ends the search with
// its error, and "exists" is the error where every name is taken, so a rename to the answer never
// replaces an earlier copy.
std::expected<std::filesystem::path, IoError> free_aside_name(const std::filesystem::path& path, std::string_view tag,
                                                              std::string_view stamp, int first_number,
                                                              int last_number);

// The local time as these names carry it ("20270101-001500").
std::string aside_stamp_now();

} // namespace quvix::platform
