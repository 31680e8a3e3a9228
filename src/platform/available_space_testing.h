#pragma once
// What tests put in place of the free space of a volume.

#include <cstdint>
#include <optional>

namespace quvix::platform::testing {

// Makes available_space answer `bytes` (none: the real value) for every folder.
void set_fake_available_space(std::optional<std::uint64_t> bytes);

} // namespace quvix::platform::testing
