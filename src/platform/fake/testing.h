#pragma once
// Process-wide overrides for tests: they let a test pretend the profile folder, the
// executable's location or the preferred UI languages are somewhere else without
// touching the real machine. Every platform implementation consults them first (through the
// machine stand-in, platform/stand_in.h, which the first override installs).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quvix::platform::testing {

// `std::nullopt` pretends the folder cannot be determined.
void set_profile_dir_override(std::optional<std::filesystem::path> dir);
void set_user_config_dir_override(std::optional<std::filesystem::path> dir);
// The system's local application-data folder, which Linux does not name: a test gives one to
// see what a Windows host that resolves it does.
void set_local_app_data_known_folder_override(std::optional<std::filesystem::path> dir);
void set_executable_path_override(std::filesystem::path path);
void set_preferred_ui_languages_override(std::vector<std::string> languages);

// A folder that stands in for a Windows directory junction where the system has none: a real
// folder whose content plays the junction's target. The platform reports it as a directory
// link, and removing the link moves the folder whole to `target` (which must not exist yet),
// as the system takes a junction away and leaves what it points to alone; walking into it and
// deleting its entries shows as lost content at `target`.
void add_fake_junction(const std::filesystem::path& link, const std::filesystem::path& target);

// Every sync of the folder `dir` (sync_dir) fails with the system error `error` until the
// overrides are cleared, as on a disk that can no longer flush: the folder's changes are made
// but not known to survive a power loss.
void fail_dir_syncs(const std::filesystem::path& dir, int error);

// Every wait for a child started from `program` fails with the system error `error` (an errno
// here, a Windows error code there) until the overrides are cleared, as when the system
// refuses to say whether the child has ended.
void fail_process_waits(const std::filesystem::path& program, int error);

// On Windows, the standard output of a child started from `program` cannot be read: its first
// read fails with the system error `error` while the override holds.
void fail_process_reads(const std::filesystem::path& program, int error);

// On Windows, every attempt of the program to end a child started from `program` (its tree by
// its id, the child itself, its job) fails while the override holds, as for a child the system will not
// end; the child's own release still ends it once the override is gone.
void refuse_process_kills(const std::filesystem::path& program);

// The process ids whose trees the program asked taskkill to end, in order, since the overrides
// were last cleared (Windows; the stand-in is installed by the first call).
std::vector<std::int64_t> process_trees_ended_by_id();

// Back to the real machine for every facility.
void clear_overrides();

// Installs the stand-in these overrides answer through (once; every setter does it).
void stand_in_for_the_machine();

// Clears every override when the test's scope ends.
class ScopedOverrides {
  public:
    ScopedOverrides() = default;
    ~ScopedOverrides() { clear_overrides(); }
    ScopedOverrides(const ScopedOverrides&) = delete;
    ScopedOverrides& operator=(const ScopedOverrides&) = delete;
};

} // namespace quvix::platform::testing
