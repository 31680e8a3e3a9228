#pragma once
// Where a test stands in for the machine. The platform implementations ask the stand-in, when
// one is installed, before the machine (the profile folder, the local application-data folder,
// the executable's place, the UI languages, a folder that plays a directory junction, a folder
// whose syncs must fail, a program whose children cannot be waited for, file stamps without a
// change time) and tell it every file-system step they took. The program a user runs installs
// none: these readers answer "not replaced" and the steps go unrecorded. The stand-ins
// themselves are built only into tests (platform/fake/testing.h, platform/fake/recording_fs.h).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quvix::platform {

// One file-system step, as the implementations report it.
struct FsEvent {
    enum class Kind { write, sync_file, sync_dir, rename, remove, mark };
    Kind kind = Kind::mark;
    std::filesystem::path path;                 // the file or folder; mark: the label
    std::filesystem::path to;                   // rename: the new name
    std::optional<std::filesystem::perms> mode; // write: permissions right after creation
    std::string text() const;                   // "rename a -> b", for failure messages
};

class MachineStandIn {
  public:
    virtual ~MachineStandIn() = default;
    // The outer optional says whether the answer is replaced.
    virtual std::optional<std::optional<std::filesystem::path>> profile_dir() const = 0;
    virtual std::optional<std::optional<std::filesystem::path>> user_config_dir() const = 0;
    virtual std::optional<std::optional<std::filesystem::path>> local_app_data_known_folder() const = 0;
    virtual std::optional<std::filesystem::path> executable_path() const = 0;
    virtual std::optional<std::vector<std::string>> preferred_ui_languages() const = 0;
    // Whether `path` plays a junction; removing one moves it to its target.
    virtual bool is_fake_junction(const std::filesystem::path& path) const = 0;
    virtual std::optional<std::error_code> remove_fake_junction(const std::filesystem::path& path) = 0;
    // The error the syncs of this folder must fail with.
    virtual std::optional<int> dir_sync_fault(const std::filesystem::path& dir) const = 0;
    // The error the system gives when asked whether a child started from `program` has ended.
    virtual std::optional<int> process_wait_fault(const std::filesystem::path& program) const = 0;
    // The error the first read of a child's output fails with, for a child started from `program`.
    virtual std::optional<int> process_read_fault(const std::filesystem::path& program) const = 0;
    // Whether ending a child started from `program` (its tree, itself, its job) is refused.
    virtual bool process_kill_refused(const std::filesystem::path& program) const = 0;
    // A child's tree about to be ended by its process id (taskkill), told before it runs.
    virtual void note_tree_end_by_id(std::int64_t pid) = 0;
    virtual void note_fs(FsEvent event) = 0;
    // File stamps as the Windows attribute query gives them, without a metadata-change time.
    virtual bool stamps_without_change_time() const = 0;
};

// Installed once and never taken away (it outlives every caller); null until then.
void install_machine_stand_in(MachineStandIn* stand_in);
MachineStandIn* machine_stand_in();

namespace detail {

inline std::optional<std::optional<std::filesystem::path>> profile_dir_override() {
    auto* s = machine_stand_in();
    return s ? s->profile_dir() : std::nullopt;
}
inline std::optional<std::optional<std::filesystem::path>> user_config_dir_override() {
    auto* s = machine_stand_in();
    return s ? s->user_config_dir() : std::nullopt;
}
inline std::optional<std::optional<std::filesystem::path>> local_app_data_known_folder_override() {
    auto* s = machine_stand_in();
    return s ? s->local_app_data_known_folder() : std::nullopt;
}
inline std::optional<std::filesystem::path> executable_path_override() {
    auto* s = machine_stand_in();
    return s ? s->executable_path() : std::nullopt;
}
inline std::optional<std::vector<std::string>> preferred_ui_languages_override() {
    auto* s = machine_stand_in();
    return s ? s->preferred_ui_languages() : std::nullopt;
}
inline bool is_fake_junction(const std::filesystem::path& path) {
    auto* s = machine_stand_in();
    return s && s->is_fake_junction(path);
}
inline std::optional<std::error_code> remove_fake_junction(const std::filesystem::path& path) {
    auto* s = machine_stand_in();
    return s ? s->remove_fake_junction(path) : std::nullopt;
}
inline std::optional<int> dir_sync_fault(const std::filesystem::path& dir) {
    auto* s = machine_stand_in();
    return s ? s->dir_sync_fault(dir) : std::nullopt;
}
inline std::optional<int> process_wait_fault(const std::filesystem::path& program) {
    auto* s = machine_stand_in();
    return s ? s->process_wait_fault(program) : std::nullopt;
}
inline std::optional<int> process_read_fault(const std::filesystem::path& program) {
    auto* s = machine_stand_in();
    return s ? s->process_read_fault(program) : std::nullopt;
}
inline bool process_kill_refused(const std::filesystem::path& program) {
    auto* s = machine_stand_in();
    return s && s->process_kill_refused(program);
}
inline void note_tree_end_by_id(std::int64_t pid) {
    if (auto* s = machine_stand_in()) s->note_tree_end_by_id(pid);
}
inline bool stamps_without_change_time() {
    auto* s = machine_stand_in();
    return s && s->stamps_without_change_time();
}
inline void note_fs(FsEvent event) {
    if (auto* s = machine_stand_in()) s->note_fs(std::move(event));
}

} // namespace detail
} // namespace quvix::platform
