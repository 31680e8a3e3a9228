#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/stand_in.h"

namespace quvix::platform {
namespace {

// The raw bytes of a variable; none when unset or when the name cannot be a variable name.
std::optional<std::string> raw_env(std::string_view name) {
    if (name.empty() || name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> passwd_home() {
    long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->pw_dir || found->pw_dir[0] == '\0') return std::nullopt;
        return std::filesystem::path(found->pw_dir);
    }
}

} // namespace

std::optional<std::filesystem::path> profile_dir() {
    if (auto forced = detail::profile_dir_override()) return *forced;
    // $HOME first, as every client the application edits reads it (under `sudo -E`, in a
    // container or a test the user database names another folder than the one the clients
    // use); the user database only when $HOME is unset, empty or not an absolute path.
    if (auto home = raw_env("HOME"); home && !home->empty() && home->front() == '/')
        return std::filesystem::path(*home);
    return passwd_home();
}

Result<std::filesystem::path> executable_path() {
    if (auto forced = detail::executable_path_override()) return *forced;
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return AppError::io_context("failed to locate the running executable", IoError::from_error_code(ec));
    return path;
}

std::optional<std::filesystem::path> user_config_dir() {
    if (auto forced = detail::user_config_dir_override()) return *forced;
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    if (auto xdg = raw_env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
        return std::filesystem::path(*xdg);
    if (auto home = profile_dir()) return *home / ".config";
    return std::nullopt;
}

std::optional<std::string> env_var_strict(std::string_view name) {
    auto value = raw_env(name);
    if (!value || path_display(*value) != *value) return std::nullopt;
    return value;
}

std::optional<std::string> env_var_lossy(std::string_view name) {
    auto value = raw_env(name);
    if (!value) return std::nullopt;
    return path_display(*value);
}

std::optional<std::filesystem::path> env_var_os(std::string_view name) {
    auto value = raw_env(name);
    if (!value) return std::nullopt;
    return std::filesystem::path(*value);
}

std::string_view local_app_data_variable() { return "XDG_DATA_HOME"; }

std::filesystem::path local_app_data_in_home(const std::filesystem::path& home) { return home / ".local" / "share"; }

std::optional<std::filesystem::path> local_app_data_known_folder() {
    if (auto forced = detail::local_app_data_known_folder_override()) return *forced;
    return std::nullopt;
}

std::vector<std::filesystem::path> split_search_path(const std::filesystem::path& value) {
    std::vector<std::filesystem::path> out;
    const std::string& text = value.native();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(':', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::string> env_var_names() {
    std::vector<std::string> names;
    for (char** entry = ::environ; entry && *entry; ++entry) {
        std::string_view line(*entry);
        const auto eq = line.find('=');
        if (eq == 0 || eq == std::string_view::npos) continue;
        names.emplace_back(line.substr(0, eq));
    }
    return names;
}

void set_env_var(std::string_view name, std::string_view value) {
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void unset_env_var(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

} // namespace quvix::platform

namespace quvix::platform {

std::vector<std::filesystem::path> protected_known_folders() {
    std::vector<std::filesystem::path> out;
    for (const char* top : {"/", "/bin", "/boot", "/dev", "/etc", "/home", "/lib", "/lib64", "/opt", "/proc", "/root",
                            "/run", "/sbin", "/srv", "/sys", "/tmp", "/usr", "/var"})
        out.emplace_back(top);
    const auto home = profile_dir();
    if (!home) return out;
    out.push_back(*home);
    // The XDG base folders where their variable names an absolute folder, else their usual place.
    const std::pair<const char*, const char*> bases[] = {{"XDG_CONFIG_HOME", ".config"},
                                                         {"XDG_DATA_HOME", ".local/share"},
                                                         {"XDG_CACHE_HOME", ".cache"},
                                                         {"XDG_STATE_HOME", ".local/state"}};
    for (const auto& [variable, usual] : bases) {
        auto value = raw_env(variable);
        out.push_back(value && !value->empty() && value->front() == '/' ? std::filesystem::path(*value)
                                                                        : *home / usual);
    }
    // The user folders under their default English names; xdg-user-dirs may move them, and
    // a moved one is not known here.
    for (const char* user : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Public", "Templates", "Videos"})
        out.push_back(*home / user);
    return out;
}

} // namespace quvix::platform
