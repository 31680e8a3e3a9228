#include "platform/fake/testing.h"

#include <mutex>
#include <set>

#include "platform/fake/file_stamp_fake.h"
#include "platform/fake/recording_fs.h"

namespace quvix::platform {
namespace {

struct Overrides {
    // The outer optional says whether an override is set, the inner one what it pretends: an empty
    // outer leaves the real folder in use, an inner nullopt plays a folder that cannot be
    // determined.
    std::optional<std::optional<std::filesystem::path>> profile_dir;
    std::optional<std::optional<std::filesystem::path>> user_config_dir;
    std::optional<std::optional<std::filesystem::path>> local_app_data_known_folder;
    std::optional<std::filesystem::path> executable_path;
    std::optional<std::vector<std::string>> preferred_ui_languages;
    std::map<std::filesystem::path, std::filesystem::path> fake_junctions; // link -> target
    std::map<std::filesystem::path, int> failing_dir_syncs;                // folder -> errno
    std::map<std::filesystem::path, int> failing_waits;                    // program -> system error
    std::set<std::filesystem::path> unkillable;                            // programs
    std::map<std::filesystem::path, int> failing_reads;                    // program -> system error
    std::vector<std::int64_t> trees_ended_by_id;                           // child process ids
};

std::mutex& overrides_mutex() {
    static std::mutex m;
    return m;
}

Overrides& overrides() {
    static Overrides o;
    return o;
}

// The plain auto return type makes the result a copy, so no reference into the overrides outlives
// the lock. The mutex is not recursive: f must not call with_overrides again.
template <class F> auto with_overrides(F&& f) {
    std::lock_guard lock(overrides_mutex());
    return f(overrides());
}

class OverridesStandIn final : public MachineStandIn {
  public:
    std::optional<std::optional<std::filesystem::path>> profile_dir() const override {
        return with_overrides([](Overrides& o) { return o.profile_dir; });
    }
    std::optional<std::optional<std::filesystem::path>> user_config_dir() const override {
        return with_overrides([](Overrides& o) { return o.user_config_dir; });
    }
    std::optional<std::optional<std::filesystem::path>> local_app_data_known_folder() const override {
        return with_overrides([](Overrides& o) { return o.local_app_data_known_folder; });
    }
    std::optional<std::filesystem::path> executable_path() const override {
        return with_overrides([](Overrides& o) { return o.executable_path; });
    }
    std::optional<std::vector<std::string>> preferred_ui_languages() const override {
        return with_overrides([](Overrides& o) { return o.preferred_ui_languages; });
    }
    bool is_fake_junction(const std::filesystem::path& path) const override {
        // The normal form is worked out from the text alone, without following links on the disk:
        // "/a/x/../b" and "/a/b" are the same key.
        return with_overrides([&](Overrides& o) { return o.fake_junctions.contains(path.lexically_normal()); });
    }
    // Returns nullopt when the path is no fake junction, an empty error code when the folder was
    // moved to its target, and the system's error when the move failed. The entry is taken out
    // first, so two calls cannot both move the folder.
    std::optional<std::error_code> remove_fake_junction(const std::filesystem::path& path) override {
        auto target = with_overrides([&](Overrides& o) -> std::optional<std::filesystem::path> {
            auto it = o.fake_junctions.find(path.lexically_normal());
            if (it == o.fake_junctions.end()) return std::nullopt;
            // Copied before the erase, which destroys the stored path.
            auto taken = it->second;
            o.fake_junctions.erase(it);
            return taken;
        });
        if (!target) return std::nullopt;
        std::error_code ec;
        // The rename runs after the lock is released, so a disk operation does not hold up other
        // overrides.
        std::filesystem::rename(path, *target, ec);
        return ec;
    }
    // After fail_dir_syncs for "/a/b" with error 5, each query for "/a/b" gets 5, as the entry is
    // not used up. The folder "/a/b/c" gets nullopt, since the whole path must match.
    std::optional<int> dir_sync_fault(const std::filesystem::path& dir) const override {
        return with_overrides([&](Overrides& o) -> std::optional<int> {
            auto it = o.failing_dir_syncs.find(dir.lexically_normal());
            if (it == o.failing_dir_syncs.end()) return std::nullopt;
            return it->second;
        });
    }
    std::optional<int> process_wait_fault(const std::filesystem::path& program) const override {
        return with_overrides([&](Overrides& o) -> std::optional<int> {
            auto it = o.failing_waits.find(program.lexically_normal());
            if (it == o.failing_waits.end()) return std::nullopt;
            return it->second;
        });
    }
    std::optional<int> process_read_fault(const std::filesystem::path& program) const override {
        return with_overrides([&](Overrides& o) -> std::optional<int> {
            auto it = o.failing_reads.find(program.lexically_normal());
            if (it == o.failing_reads.end()) return std::nullopt;
            return it->second;
        });
    }
    bool process_kill_refused(const std::filesystem::path& program) const override {
        return with_overrides([&](Overrides& o) { return o.unkillable.contains(program.lexically_normal()); });
    }
    void note_tree_end_by_id(std::int64_t pid) override {
        with_overrides([&](Overrides& o) { o.trees_ended_by_id.push_back(pid); });
    }
    void note_fs(FsEvent event) override { testing::record_fs_event(std::move(event)); }
    bool stamps_without_change_time() const override { return testing::stamps_lack_change_time(); }
};

// Every setter installs the stand-in first.
template <class F> auto with_installed_overrides(F&& f) {
    testing::stand_in_for_the_machine();
    return with_overrides(std::forward<F>(f));
}

} // namespace

namespace testing {

void stand_in_for_the_machine() {
    // Never destroyed: the platform may still ask it while the process ends.
    static auto* const stand_in = new OverridesStandIn;
    static const bool installed = (install_machine_stand_in(stand_in), true);
    (void)installed;
}

void set_profile_dir_override(std::optional<std::filesystem::path> dir) {
    // A dir that holds nullopt still sets the outer optional, so the override is active and
    // pretends the folder is unknown.
    with_installed_overrides([&](Overrides& o) { o.profile_dir = std::move(dir); });
}
void set_user_config_dir_override(std::optional<std::filesystem::path> dir) {
    with_installed_overrides([&](Overrides& o) { o.user_config_dir = std::move(dir); });
}
void set_local_app_data_known_folder_override(std::optional<std::filesystem::path> dir) {
    with_installed_overrides([&](Overrides& o) { o.local_app_data_known_folder = std::move(dir); });
}
void set_executable_path_override(std::filesystem::path path) {
    with_installed_overrides([&](Overrides& o) { o.executable_path = std::move(path); });
}
void set_preferred_ui_languages_override(std::vector<std::string> languages) {
    with_installed_overrides([&](Overrides& o) { o.preferred_ui_languages = std::move(languages); });
}
void add_fake_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
    // The link is the key and so is normalised; the target is kept as given for the rename. A
    // second call for the same link replaces the target.
    with_installed_overrides([&](Overrides& o) { o.fake_junctions[link.lexically_normal()] = target; });
}
void fail_dir_syncs(const std::filesystem::path& dir, int error) {
    with_installed_overrides([&](Overrides& o) { o.failing_dir_syncs[dir.lexically_normal()] = error; });
}
void fail_process_waits(const std::filesystem::path& program, int error) {
    with_installed_overrides([&](Overrides& o) { o.failing_waits[program.lexically_normal()] = error; });
}
void fail_process_reads(const std::filesystem::path& program, int error) {
    with_installed_overrides([&](Overrides& o) { o.failing_reads[program.lexically_normal()] = error; });
}
void refuse_process_kills(const std::filesystem::path& program) {
    with_installed_overrides([&](Overrides& o) { o.unkillable.insert(program.lexically_normal()); });
}
std::vector<std::int64_t> process_trees_ended_by_id() {
    return with_installed_overrides([](Overrides& o) { return o.trees_ended_by_id; });
}
void clear_overrides() {
    // The recorded process ids go as well, not just the pretended answers.
    with_overrides([](Overrides& o) { o = Overrides{}; });
}

} // namespace testing

} // namespace quvix::platform
