#include "shell/log_dir.h"

#include <mutex>
#include <optional>

#include "platform/known_folders.h"

namespace quvix::shell {
namespace {

std::mutex g_mutex;
std::optional<std::filesystem::path> g_data_dir;

std::string trim(std::string s) {
    const char* ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// The profile folder, with the test home taking its place as everywhere else, so no test
// ever writes a crash log into the real home.
std::optional<std::filesystem::path> profile_folder() {
    if (auto test_home = platform::env_var_lossy("QUVIX_TEST_HOME")) {
        auto trimmed = trim(*test_home);
        if (!trimmed.empty()) return std::filesystem::path(trimmed);
    }
    return platform::profile_dir();
}

} // namespace

bool remember_data_dir_for_logs(const std::filesystem::path& data_dir) {
    std::lock_guard lock(g_mutex);
    if (g_data_dir) return false;
    g_data_dir = data_dir;
    return true;
}

std::filesystem::path default_log_dir() {
    {
        std::lock_guard lock(g_mutex);
        if (g_data_dir) return *g_data_dir;
    }
    auto profile = profile_folder();
    return (profile ? *profile : std::filesystem::path(".")) / ".quvix";
}

} // namespace quvix::shell
