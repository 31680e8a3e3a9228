#pragma once
// What tests do to the manager's file store.

#include <filesystem>
#include <optional>

namespace quvix::services::desktop_app_manager::testing {

// Makes the final rename of every write of `target` fail with the system error `error_number`
// (none: such writes go through again).
void set_manager_replace_fault(const std::filesystem::path& target, std::optional<int> error_number);

} // namespace quvix::services::desktop_app_manager::testing
