#include "clients/grokbuild/tool_facts.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <algorithm>
#include <system_error>

#include <toml++/toml.h>

#include "clients/grokbuild/paths.h"
#include "clients/shared/native_executable.h"
#include "clients/shared/provider_launch_env.h"
#include "clients/shared/windows_tool_lines.h"
#include "config/atomic_write.h"
#include "core/text/unicode.h"
#include "format/parse_budget.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "records/app_type.h"
#include "settings/accessors.h"

namespace quvix::clients::grokbuild {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGrokPlatforms[] = {"macos-aarch64", "macos-x86_64",        "linux-aarch64",
                                               "linux-x86_64",  "windows-aarch64.exe", "windows-x86_64.exe"};

bool is_grok_platform(std::string_view text) {
    return std::find(std::begin(kGrokPlatforms), std::end(kGrokPlatforms), text) != std::end(kGrokPlatforms);
}

// The names the standalone installer gives its programs, both in lower case: `bin/grok`,
// `bin/grok-<version>`, `downloads/grok-<platform>` and `downloads/grok-<version>-<platform>`.
bool is_grok_executable_name(std::string_view folder, std::string_view name) {
    if (name.size() >= 5 && name.starts_with("grok-")) {
        std::string_view rest = name.substr(5);
        if (folder == "bin") {
            if (name.size() > 8 && rest.ends_with(".exe")) rest.remove_suffix(4);
            return shared::is_version_text(rest);
        }
        if (folder == "downloads") {
            if (is_grok_platform(rest)) return true;
            for (auto platform : kGrokPlatforms) {
                if (rest.size() <= platform.size() + 1 || !rest.ends_with(platform)) continue;
                const auto head = rest.substr(0, rest.size() - platform.size());
                if (head.back() == '-' && shared::is_version_text(head.substr(0, head.size() - 1))) return true;
            }
        }
        return false;
    }
    return folder == "bin" && (name == "grok" || name == "grok.exe");
}

// `…/.grok/<folder>/<program>` gives that `.grok` folder.
std::optional<fs::path> grok_standalone_root(const fs::path& real) {
    const std::string file = shared::lowered_slash_text(core::text::path_to_utf8(real.filename()));
    const fs::path parent = real.parent_path();
    const std::string folder = shared::lowered_slash_text(core::text::path_to_utf8(parent.filename()));
    if (file.empty() || folder.empty()) return std::nullopt;
    const fs::path root = parent.parent_path();
    if (shared::lowered_slash_text(core::text::path_to_utf8(root.filename())) != ".grok") return std::nullopt;
    if (!is_grok_executable_name(folder, file)) return std::nullopt;
    return root;
}

constexpr std::string_view kGrokbuildNpmInstallFlags[] = {"--ignore-scripts=false", "--include=optional",
                                                          "--allow-scripts=@xai-official/grok"};

// The plain facts of its tool.
constexpr ToolRow kGrokbuildToolRow{
    .display_name = "Grok Build",
    .npm_package = "@xai-official/grok",
    .self_update_subcommand = "update",
    .mirror_release_must_match = true,
    .isolated_provider_session = true,
    .npm_install_flags = kGrokbuildNpmInstallFlags,
    .windows_installer = WindowsInstaller{.vendor = "xai", .path = "/cli/install.ps1", .npm_fallback = true},
    .skip_approvals_flag = "--always-approve",
    .vendor_install_script = VendorScript{"xai", "/cli/install.sh", false, true},
};

// The encoded line of xAI's installer; none while its address is unknown.
std::optional<std::string> grok_powershell_install_command(const ToolFacts& grok) {
    return shared::windows_installer_line(grok);
}

class GrokbuildToolFacts final : public ToolFacts {
  public:
    GrokbuildToolFacts() : ToolFacts(app_tool_id(AppType::Grokbuild), kGrokbuildToolRow) {}
    void add_windows_own_dirs(WindowsToolDirs& dirs, WindowsToolDirs::Step step) const override {
        if (step != WindowsToolDirs::Step::First) return;
        dirs.add_env("GROK_BIN_DIR");
        dirs.add_under(dirs.join(dirs.home(), ".grok"), "bin");
    }
    std::optional<std::filesystem::path> config_dir_setting() const override {
        return settings::get_grok_config_dir_override();
    }
    // The vendor installer's copy updates itself, or its installer puts it back; npm would
    // put a second copy beside it.
    std::optional<std::string> windows_installation_update(const WindowsInstallation& install) const override {
        const std::string path = shared::lowered_slash_text(install.path);
        const std::string real = shared::lowered_slash_text(install.real_path);
        const auto own_layout = [](const std::string& p) {
            return p.find("/.grok/bin/") != std::string::npos || p.find("/.grok/downloads/grok-") != std::string::npos;
        };
        if (!own_layout(path) && !own_layout(real)) return std::nullopt;
        auto own = shared::installed_tool_update_command(*this, install.path);
        if (!own) return std::nullopt;
        if (auto reinstall = grok_powershell_install_command(*this)) return *own + " || " + *reinstall;
        return own;
    }
    std::vector<std::filesystem::path> own_install_dirs(const std::filesystem::path& home) const override {
        std::vector<std::filesystem::path> dirs;
        if (auto dir = platform::env_var_os("GROK_BIN_DIR"); dir && !dir->empty()) dirs.push_back(*dir);
        dirs.push_back(home / ".grok" / "bin");
        return dirs;
    }
    bool is_standalone_real_path(const fs::path& real, std::string_view) const override {
        return grok_standalone_root(real).has_value();
    }
    // The installer's links in `bin` pointing into the same root, then its programs in `bin`
    // and `downloads`; anything else there (notes, folders, other programs) stays.
    std::vector<fs::path> standalone_extra_files(const fs::path& real) const override {
        const auto root = grok_standalone_root(real);
        if (!root) return {};
        std::vector<fs::path> links;
        std::vector<fs::path> files;
        for (const char* sub : {"bin", "downloads"}) {
            std::error_code ec;
            fs::directory_iterator it(*root / sub, ec), end;
            for (; !ec && it != end; it.increment(ec)) {
                const fs::path entry = it->path();
                const std::string name = shared::lowered_slash_text(core::text::path_to_utf8(entry.filename()));
                // The link test and its target come from the system: on Windows the library
                // follows no link and keeps short names, so a link would pass for the program.
                if (platform::is_directory_link(entry)) {
                    if (std::string_view(sub) != "bin" ||
                        (name != "grok" && name != "agent" && name != "grok.exe" && name != "agent.exe"))
                        continue;
                    const auto target = platform::final_path_of(entry);
                    if (!target) continue;
                    const auto target_root = grok_standalone_root(*target);
                    if (target_root && *target_root == *root) links.push_back(entry);
                    continue;
                }
                std::error_code status_ec;
                const auto status = platform::entry_status(entry, status_ec);
                if (status_ec) continue;
                if (!fs::is_directory(status) && is_grok_executable_name(sub, name) &&
                    shared::is_native_executable(entry)) {
                    files.push_back(entry);
                }
            }
        }
        std::sort(links.begin(), links.end());
        std::sort(files.begin(), files.end());
        links.insert(links.end(), files.begin(), files.end());
        return links;
    }
    // `installer = "npm"` in the table `cli` of its config.toml: its updater reinstalls with npm.
    bool updater_reinstalls_npm() const override {
        auto text = config::read_file_bounded(get_grok_build_config_toml_path());
        if (!text) return false;
        auto admitted = format::admit_parse(*text, format::ParsedFormat::Toml);
        if (!admitted) return false;
        try {
            const auto doc = ::toml::parse(*text);
            const auto installer = doc["cli"]["installer"].value<std::string>();
            return installer && *installer == "npm";
        } catch (const ::toml::parse_error&) {
            return false;
        }
    }
    // A home of its own for the session (GROK_HOME) holding the provider's config.toml.
    std::optional<std::expected<ProviderLaunch, std::string>> build_provider_launch(const Provider& provider,
                                                                                    const std::filesystem::path& folder,
                                                                                    bool own_folder) const override {
        const Json& settings = provider.settingsConfig;
        auto env = shared::collect_provider_env(settings);
        if (auto names = shared::check_env_names(env); !names) return std::unexpected(names.error());
        if (!settings.is_object() || !settings.contains("config") || !settings["config"].is_string())
            return std::unexpected(std::string("Grok Build 供应商缺少 config.toml 配置"));
        const auto home = own_folder ? folder : folder / "grok-home";
        if (auto w = shared::write_terminal_config_file(home / "config.toml", settings["config"].get<std::string>());
            !w)
            return std::unexpected(w.error());
        shared::upsert_env_var(env, "GROK_HOME", core::text::path_to_utf8(home));
        return ProviderLaunch{"grok", {}, std::move(env), "Starting isolated client session"};
    }
};

} // namespace

const ToolFacts& tool_facts() {
    static const GrokbuildToolFacts facts;
    return facts;
}

} // namespace quvix::clients::grokbuild
