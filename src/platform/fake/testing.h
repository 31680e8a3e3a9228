#pragma once
// Process-wide overrides for tests: they let a test pretend the profile folder, the
// executable's location or the preferred UI languages are somewhere else without
// touching the real machine. Every platform implementation consults them first.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quvix::platform::testing {

// `std::nullopt` pretends the folder cannot be determined.
void set_profile_dir_override(std::optional<std::filesystem::path> dir);
void set_user_config_dir_override(std::optional<std::filesystem::path> dir);
void set_executable_path_override(std::filesystem::path path);
void set_preferred_ui_languages_override(std::vector<std::string> languages);

// Back to the real machine for every facility.
void clear_overrides();

// Clears every override when the test's scope ends.
class ScopedOverrides {
public:
    ScopedOverrides() = default;
    ~ScopedOverrides() { clear_overrides(); }
    ScopedOverrides(const ScopedOverrides&) = delete;
    ScopedOverrides& operator=(const ScopedOverrides&) = delete;
};

} // namespace quvix::platform::testing

namespace quvix::platform::detail {

// What the implementations read: the outer optional says whether an override is set.
std::optional<std::optional<std::filesystem::path>> profile_dir_override();
std::optional<std::optional<std::filesystem::path>> user_config_dir_override();
std::optional<std::filesystem::path> executable_path_override();
std::optional<std::vector<std::string>> preferred_ui_languages_override();

} // namespace quvix::platform::detail
