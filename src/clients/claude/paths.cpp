#include "clients/claude/paths.h"

#include <system_error>
#include <vector>

#include "config/path_probe.h"
#include "config/paths.h"
#include "core/text/unicode.h"
#include "core/winpath/winpath.h"
#include "settings/accessors.h"

namespace quvix::clients::claude {

namespace fs = std::filesystem;

namespace {

constexpr const char* kClaudeDirName = ".claude";
constexpr const char* kUserConfigName = ".claude.json";

// A directory written as a WSL share path (\\wsl$\Distro\root\.claude or
// \\wsl$\Distro\home\<user>\.claude) keeps its user file in that WSL user's home, which is
// the directory's parent. Pure text logic: such paths are Windows paths on every OS.
std::optional<std::string> wsl_user_config_path(const std::string& dir_text) {
    if (!core::winpath::is_wsl_share_path(dir_text)) return std::nullopt;
    const std::string normalised = core::winpath::normalize_path_lexically(dir_text);
    const auto parsed = core::winpath::parse(normalised);
    std::vector<std::string> names;
    for (const auto& c : parsed.components) {
        if (c.kind == core::winpath::ComponentKind::ParentDir) return std::nullopt;
        if (c.kind == core::winpath::ComponentKind::Normal) names.push_back(c.text);
    }
    const bool root_user = names.size() == 2 && names[0] == "root" && names[1] == kClaudeDirName;
    const bool home_user = names.size() == 3 && names[0] == "home" && !names[1].empty() && names[2] == kClaudeDirName;
    if (!root_user && !home_user) return std::nullopt;
    auto parent = core::winpath::parent(normalised);
    if (!parent) return std::nullopt;
    return core::winpath::join(*parent, kUserConfigName);
}

} // namespace

fs::path claude_config_dir_for(const std::optional<fs::path>& configured, const fs::path& home) {
    if (configured) return *configured;
    return home / kClaudeDirName;
}

fs::path claude_settings_path_in(const fs::path& dir) {
    const fs::path settings = dir / "settings.json";
    if (config::metadata_readable(settings)) return settings;
    const fs::path legacy = dir / "claude.json";
    if (config::metadata_readable(legacy)) return legacy;
    return settings;
}

fs::path claude_mcp_config_path_for(const std::optional<fs::path>& configured, const fs::path& home) {
    if (!configured) return home / kUserConfigName;
    const fs::path& dir = *configured;
    // The setting may only restate the default in another spelling.
    if (config::path_comparison_key(dir) == config::path_comparison_key(home / kClaudeDirName))
        return home / kUserConfigName;
    if (auto wsl = wsl_user_config_path(core::text::path_to_text(dir))) return core::text::path_from_text(*wsl);
    return dir / kUserConfigName;
}

fs::path resolve_claude_config_dir() {
    return claude_config_dir_for(settings::get_claude_config_dir_override(), config::resolve_home_dir());
}

fs::path resolve_claude_settings_path() { return claude_settings_path_in(resolve_claude_config_dir()); }

fs::path resolve_claude_mcp_config_path() {
    return claude_mcp_config_path_for(settings::get_claude_config_dir_override(), config::resolve_home_dir());
}

FolderStatus claude_settings_status() {
    const fs::path path = resolve_claude_settings_path();
    return FolderStatus{config::metadata_readable(path), core::text::path_to_text(path)};
}

} // namespace quvix::clients::claude
