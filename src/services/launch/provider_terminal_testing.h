#pragma once
// Where tests have the launch folders made.

#include <filesystem>
#include <optional>

namespace quvix::services::launch::testing {

// Where launch folders are made (the system temporary folder when unset).
void set_launch_parent_dir(std::optional<std::filesystem::path> dir);

} // namespace quvix::services::launch::testing
