#include "config/log_dir.h"

#include <mutex>
#include <optional>

#include "config/paths.h"

namespace quvix::config {
namespace {

std::mutex g_log_dir_mutex;
std::optional<std::filesystem::path> g_data_dir;

} // namespace

bool set_crash_log_dir(const std::filesystem::path& data_dir) {
    std::lock_guard lock(g_log_dir_mutex);
    if (g_data_dir) return false;
    g_data_dir = data_dir;
    return true;
}

std::filesystem::path default_log_dir() {
    {
        std::lock_guard lock(g_log_dir_mutex);
        if (g_data_dir) return *g_data_dir;
    }
    // The home resolver puts the test home in place of the profile folder, so no test
    // ever writes a crash log into the real home, and falls back to ".".
    return config::resolve_home_dir() / config::kDataDirName;
}

std::string numbered_backup_name(std::string_view file_name, unsigned n) {
    return std::string(file_name) + "." + std::to_string(n);
}

} // namespace quvix::config
