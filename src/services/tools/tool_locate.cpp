#include "services/tools/tool_locate.h"

#include <algorithm>
#include <system_error>

#include "config/paths.h"
#include "platform/known_folders.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace quvix::services::tools {

namespace {

#if defined(_WIN32)
constexpr char kListSeparator = ';';
#else
constexpr char kListSeparator = ':';
#endif

class OrderedDirs {
  public:
    void add(const std::filesystem::path& dir) {
        if (dir.empty() || std::find(m_dirs.begin(), m_dirs.end(), dir) != m_dirs.end()) return;
        m_dirs.push_back(dir);
    }
    // Each entry of `parent` joined with `sub`, when that exists.
    void add_version_scan(const std::filesystem::path& parent, const std::filesystem::path& sub) {
        std::error_code ec;
        std::filesystem::directory_iterator it(parent, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            auto candidate = it->path() / sub;
            std::error_code exists_ec;
            if (std::filesystem::is_directory(candidate, exists_ec)) add(candidate);
        }
    }
    void add_env(std::string_view name, std::string_view sub = {}) {
        auto value = platform::env_var_os(name);
        if (!value || value->empty()) return;
        add(sub.empty() ? *value : *value / sub);
    }
    std::vector<std::filesystem::path> take() { return std::move(m_dirs); }

  private:
    std::vector<std::filesystem::path> m_dirs;
};

} // namespace

std::string tool_process_path() { return platform::env_var_lossy("PATH").value_or(""); }

std::vector<std::filesystem::path> split_path_list(std::string_view value) {
    std::vector<std::filesystem::path> out;
    std::size_t start = 0;
    while (start <= value.size()) {
        auto at = value.find(kListSeparator, start);
        if (at == std::string_view::npos) at = value.size();
        std::string entry(value.substr(start, at - start));
        std::erase(entry, '"');
        if (!entry.empty()) out.emplace_back(entry);
        start = at + 1;
    }
    return out;
}

std::vector<std::filesystem::path> tool_search_dirs(const clients::ToolFacts& tool, std::string_view path_value) {
    OrderedDirs dirs;
    const std::filesystem::path home = config::resolve_home_dir();
    for (const auto& dir : tool.own_install_dirs(home)) dirs.add(dir);
    for (const char* part : {".local/bin", ".npm-global/bin", "n/bin", ".volta/bin", ".local/share/mise/shims"})
        dirs.add(home / part);
    dirs.add_version_scan(home / ".local/share/mise/installs/node", "bin");
    dirs.add_env("PNPM_HOME");
    dirs.add_env("VOLTA_HOME", "bin");
    dirs.add_env("NVM_BIN");
    dirs.add_version_scan(home / ".local/state/fnm_multishells", "bin");
    dirs.add_version_scan(home / ".nvm/versions/node", "bin");
    dirs.add(home / ".bun" / "bin");
    for (const auto& dir : split_path_list(path_value)) dirs.add(dir);
    return dirs.take();
}

std::vector<std::filesystem::path> launcher_candidates(const clients::ToolFacts& tool,
                                                       const std::filesystem::path& dir) {
#if defined(_WIN32)
    return {dir / (std::string(tool.tool_id()) + ".cmd"), dir / (std::string(tool.tool_id()) + ".exe")};
#else
    return {dir / std::string(tool.tool_id())};
#endif
}

bool is_runnable_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
#if defined(_WIN32)
    return true;
#else
    return ::access(path.c_str(), X_OK) == 0;
#endif
}

std::optional<std::filesystem::path> resolve_tool_on_path(const clients::ToolFacts& tool, std::string_view path_value) {
    for (const auto& dir : split_path_list(path_value))
        for (const auto& candidate : launcher_candidates(tool, dir))
            if (is_runnable_file(candidate) && tool.accepts_located(candidate)) return candidate;
    return std::nullopt;
}

std::optional<std::filesystem::path> find_program_on_path(std::string_view name, std::string_view path_value) {
    for (const auto& dir : split_path_list(path_value))
        if (auto candidate = dir / std::string(name); is_runnable_file(candidate)) return candidate;
    return std::nullopt;
}

std::string path_with_dir_first(const std::filesystem::path& dir, std::string_view path_value) {
    std::string out = dir.string();
    if (!path_value.empty()) {
        out += kListSeparator;
        out += path_value;
    }
    return out;
}

} // namespace quvix::services::tools
