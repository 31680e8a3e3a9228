#include "platform/fake/testing.h"

#include <mutex>

namespace quvix::platform {
namespace {

struct Overrides {
    std::optional<std::optional<std::filesystem::path>> profile_dir;
    std::optional<std::optional<std::filesystem::path>> user_config_dir;
    std::optional<std::filesystem::path> executable_path;
    std::optional<std::vector<std::string>> preferred_ui_languages;
    std::map<std::filesystem::path, std::filesystem::path> fake_junctions; // link -> target
    std::map<std::filesystem::path, int> failing_dir_syncs;                // folder -> errno
};

std::mutex& overrides_mutex() {
    static std::mutex m;
    return m;
}

Overrides& overrides() {
    static Overrides o;
    return o;
}

template <class F> auto with_overrides(F&& f) {
    std::lock_guard lock(overrides_mutex());
    return f(overrides());
}

} // namespace

namespace testing {

void set_profile_dir_override(std::optional<std::filesystem::path> dir) {
    with_overrides([&](Overrides& o) { o.profile_dir = std::move(dir); });
}
void set_user_config_dir_override(std::optional<std::filesystem::path> dir) {
    with_overrides([&](Overrides& o) { o.user_config_dir = std::move(dir); });
}
void set_executable_path_override(std::filesystem::path path) {
    with_overrides([&](Overrides& o) { o.executable_path = std::move(path); });
}
void set_preferred_ui_languages_override(std::vector<std::string> languages) {
    with_overrides([&](Overrides& o) { o.preferred_ui_languages = std::move(languages); });
}
void add_fake_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
    with_overrides([&](Overrides& o) { o.fake_junctions[link.lexically_normal()] = target; });
}
void fail_dir_syncs(const std::filesystem::path& dir, int error) {
    with_overrides([&](Overrides& o) { o.failing_dir_syncs[dir.lexically_normal()] = error; });
}
void clear_overrides() {
    with_overrides([](Overrides& o) { o = Overrides{}; });
}

} // namespace testing

namespace detail {

bool is_fake_junction(const std::filesystem::path& path) {
    return with_overrides([&](Overrides& o) { return o.fake_junctions.contains(path.lexically_normal()); });
}

std::optional<std::error_code> remove_fake_junction(const std::filesystem::path& path) {
    auto target = with_overrides([&](Overrides& o) -> std::optional<std::filesystem::path> {
        auto it = o.fake_junctions.find(path.lexically_normal());
        if (it == o.fake_junctions.end()) return std::nullopt;
        auto taken = it->second;
        o.fake_junctions.erase(it);
        return taken;
    });
    if (!target) return std::nullopt;
    std::error_code ec;
    std::filesystem::rename(path, *target, ec);
    return ec;
}

std::optional<int> dir_sync_fault(const std::filesystem::path& dir) {
    return with_overrides([&](Overrides& o) -> std::optional<int> {
        auto it = o.failing_dir_syncs.find(dir.lexically_normal());
        if (it == o.failing_dir_syncs.end()) return std::nullopt;
        return it->second;
    });
}

std::optional<std::optional<std::filesystem::path>> profile_dir_override() {
    return with_overrides([](Overrides& o) { return o.profile_dir; });
}
std::optional<std::optional<std::filesystem::path>> user_config_dir_override() {
    return with_overrides([](Overrides& o) { return o.user_config_dir; });
}
std::optional<std::filesystem::path> executable_path_override() {
    return with_overrides([](Overrides& o) { return o.executable_path; });
}
std::optional<std::vector<std::string>> preferred_ui_languages_override() {
    return with_overrides([](Overrides& o) { return o.preferred_ui_languages; });
}

} // namespace detail
} // namespace quvix::platform
