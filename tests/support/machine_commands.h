#pragma once
// A PATH for a test that sees only its fixture. The tests' scripts need the machine's basic
// commands (sh, env, dirname, node, npm, ...), but the machine's own folders on a PATH bring
// whatever is installed there with them: a global npm codex in /usr/bin, a claude in
// /usr/local/bin, found, run and even uninstalled in place of the fixture's. So a test's PATH
// holds its own folders and this one: links to the commands of the machine's system folders,
// never a client's tool (the catalogue's ids), and nothing of /usr/local or the user's folders.
//
// A stand-in WSL distribution adds its login shells (write_login_shell_shims): a login shell
// of this machine reads /etc/profile, which puts /usr/local/bin and /usr/bin back on its PATH.

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "services/tools/tool_catalogue.h"

namespace quvix::test {

namespace machine_commands_detail {

constexpr std::string_view kPrefix = "quvix-machine-commands-";

// The folders of test processes that ended without removing theirs (a death test's child ends
// with _Exit, a crash ends everything): each is named by its process, which no longer exists.
inline void remove_leftovers(const std::filesystem::path& temp) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(temp, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(kPrefix)) continue;
        const std::string rest = name.substr(kPrefix.size());
        const auto dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789") != dash) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::error_code removed;
        std::filesystem::remove_all(entry.path(), removed);
    }
}

struct Folder {
    Folder() {
        namespace fs = std::filesystem;
        std::random_device random;
        remove_leftovers(fs::temp_directory_path());
        path = fs::temp_directory_path() /
               (std::string(kPrefix) + std::to_string(::getpid()) + "-" + std::to_string(random()));
        fs::create_directories(path);
        std::set<std::string> tools;
        for (const auto* tool : services::tools::catalogue_tools()) tools.insert(std::string(tool->tool_id()));
        std::error_code ec;
        for (const char* system : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
            for (const auto& entry : fs::directory_iterator(system, ec)) {
                const std::string name = entry.path().filename().string();
                if (tools.contains(name) || fs::exists(fs::symlink_status(path / name))) continue;
                if (::access(entry.path().c_str(), X_OK) != 0 || fs::is_directory(entry.path())) continue;
                fs::create_symlink(entry.path(), path / name, ec);
            }
        }
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

} // namespace machine_commands_detail

// Made once per test process and removed as it ends.
inline const std::filesystem::path& machine_commands_dir() {
    static const machine_commands_detail::Folder folder;
    return folder.path;
}

// `own` folders first (":"-separated, may be empty), then the machine's commands.
inline std::string fixture_path(const std::string& own = {}) {
    return own.empty() ? machine_commands_dir().string() : own + ":" + machine_commands_dir().string();
}

// `sh` and `bash` for a stand-in distribution's folder `dir`: a login flag (-lc, -lic) reads
// the distribution's own ~/.profile, as a login shell there would, and not this machine's
// /etc/profile; the PATH it was started with stays. Every other call runs the shell as it is.
inline void write_login_shell_shims(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    for (const char* shell : {"sh", "bash"}) {
        const fs::path real = machine_commands_dir() / shell;
        const fs::path shim = dir / shell;
        std::ofstream(shim, std::ios::binary)
            << "#!/bin/sh\n"
               "case \"$1\" in\n"
               "  -l*c|-il*c)\n"
               "    flag=\"-$(printf '%s' \"${1#-}\" | tr -d l)\"; script=\"$2\"; shift 2\n"
               "    exec '"
            << real.string()
            << "' \"$flag\" '[ -r \"$HOME/.profile\" ] && . \"$HOME/.profile\"; eval \"$0\"' \"$script\" \"$@\" ;;\n"
               "esac\n"
               "exec '"
            << real.string() << "' \"$@\"\n";
        fs::permissions(shim, fs::perms::owner_all);
    }
}

} // namespace quvix::test
