#include "clients/mcode/tool_facts.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <system_error>

#include "clients/shared/windows_tool_lines.h"
#include "config/atomic_write.h"
#include "core/codec/json.h"
#include "core/text/unicode.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "records/app_type.h"
namespace quvix::clients::mcode {

namespace {

namespace fs = std::filesystem;

// Named by the system itself: on Windows the library's canonical form keeps short names and
// follows no link, so one folder could read as two.
bool same_canonical_folder(const fs::path& a, const fs::path& b) {
    const auto ca = platform::final_path_of(a);
    const auto cb = platform::final_path_of(b);
    return ca && cb && *ca == *cb;
}

// Its install script writes `install.json` beside the launcher naming the npm prefix it
// manages itself; npm must not remove what that updater owns.
bool mcode_npm_prefix_owner(const fs::path& launcher) {
    const fs::path folder = launcher.parent_path();
    if (folder.empty()) return false;
    auto text = config::read_file_bounded(folder / "install.json", 1024 * 1024);
    if (!text) return false;
    std::string_view body = *text;
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    auto doc = parse_json(body);
    if (!doc || !doc->is_object()) return false;
    const auto text_of = [&](const char* key) -> std::optional<std::string> {
        if (!doc->contains(key) || !(*doc)[key].is_string()) return std::nullopt;
        return (*doc)[key].get<std::string>();
    };
    const auto prefix = text_of("prefix");
    return text_of("product") == "minimax-code" && text_of("updateOwner") == "npm-prefix" && prefix &&
           same_canonical_folder(core::text::path_from_text(*prefix), folder);
}

// Its install script puts the launcher straight into its folder `.minimax-code`; a launcher
// deeper down is judged by what owns it like any other.
bool in_own_install_dir(const std::string& path) {
    return shared::last_component_lower(shared::text_parent(path)) == ".minimax-code";
}

constexpr std::string_view kMcodeNpmInstallFlags[] = {"--ignore-scripts=false", "--include=optional",
                                                      "--allow-scripts=@minimax-ai/code,better-sqlite3"};

// The plain facts of its tool.
constexpr ToolRow kMcodeToolRow{
    .display_name = "MiniMax Code",
    .npm_package = "@minimax-ai/code",
    // Its releases declare no Node.js range worth holding an update back for.
    .checks_node_requirement = false,
    .npm_install_flags = kMcodeNpmInstallFlags,
    .windows_installer = WindowsInstaller{.vendor = "minimax", .path = "/public/install.ps1", .npm_fallback = true},
    .vendor_install_script = VendorScript{"minimax", "/public/install.sh", false, true},
};

// The encoded MiniMax installer line that installs into `dir`; none while its address is
// unknown.
std::optional<std::string> mcode_powershell_install_command(const ToolFacts& mcode, std::string_view dir) {
    return shared::windows_installer_line(mcode,
                                          "$env:MCODE_INSTALL_DIR = " + shared::quote_powershell_literal(dir) + "; ");
}

class McodeToolFacts final : public ToolFacts {
  public:
    McodeToolFacts() : ToolFacts(app_tool_id(AppType::Mcode), kMcodeToolRow) {}
    void add_windows_own_dirs(WindowsToolDirs& dirs, WindowsToolDirs::Step step) const override {
        if (step != WindowsToolDirs::Step::First) return;
        dirs.add_env("MCODE_INSTALL_DIR");
        dirs.add_under(dirs.home(), ".minimax-code");
    }
    // Its installer is run again into the folder it installed into.
    std::optional<std::string> windows_installation_update(const WindowsInstallation& install) const override {
        std::optional<std::string> dir;
        for (const auto* candidate : {&install.path, &install.real_path})
            if (!dir && mcode_npm_prefix_owner(core::text::path_from_text(*candidate)))
                dir = shared::text_parent(*candidate);
        for (const auto* candidate : {&install.path, &install.real_path})
            if (const auto at = shared::text_parent(*candidate);
                !dir && shared::last_component_lower(at) == ".minimax-code")
                dir = at;
        if (!dir || dir->empty()) return std::nullopt;
        return mcode_powershell_install_command(*this, *dir);
    }
    std::vector<std::filesystem::path> own_install_dirs(const std::filesystem::path& home) const override {
        std::vector<std::filesystem::path> dirs;
        if (auto dir = platform::env_var_os("MCODE_INSTALL_DIR"); dir && !dir->empty()) dirs.push_back(*dir);
        dirs.push_back(home / ".minimax-code");
        return dirs;
    }
    bool installed_by_own_installer(const fs::path& path, const fs::path& real) const override {
        return mcode_npm_prefix_owner(path) || in_own_install_dir(core::text::path_to_utf8(path)) ||
               in_own_install_dir(core::text::path_to_utf8(real));
    }
};

} // namespace

const ToolFacts& tool_facts() {
    static const McodeToolFacts facts;
    return facts;
}

} // namespace quvix::clients::mcode
