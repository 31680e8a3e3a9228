#include "clients/kimi/tool_facts.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/shared/windows_tool_lines.h"
#include "core/winpath/winpath.h"
#include "platform/known_folders.h"
#include "records/app_type.h"

namespace quvix::clients::kimi {

namespace {

// The installer's folder of a `<dir>\bin\kimi.exe` launcher.
std::optional<std::string> kimi_install_dir(std::string_view launcher) {
    const auto name = shared::last_component_lower(launcher);
    if (name != "kimi.exe" && name != "kimi") return std::nullopt;
    const auto bin = shared::text_parent(launcher);
    if (shared::last_component_lower(bin) != "bin") return std::nullopt;
    auto dir = shared::text_parent(bin);
    if (dir.empty()) return std::nullopt;
    return dir;
}

// The plain facts of its tool.
constexpr ToolRow kKimiToolRow{
    .display_name = "Kimi Code",
    .npm_package = "@moonshot-ai/kimi-code",
    .self_update_subcommand = "upgrade --yes",
    .prefers_own_updater = true,
    .windows_installer =
        WindowsInstaller{
            .vendor = "moonshot", .path = "/kimi-code/install.ps1", .non_interactive = true, .update_fallback = true},
    .vendor_install_script = VendorScript{"moonshot", "/kimi-code/install.sh", false, false},
};

class KimiToolFacts final : public ToolFacts {
  public:
    KimiToolFacts() : ToolFacts(app_tool_id(AppType::Kimi), kKimiToolRow) {}
    void add_windows_own_dirs(WindowsToolDirs& dirs, WindowsToolDirs::Step step) const override {
        if (step != WindowsToolDirs::Step::First) return;
        if (auto dir = dirs.env("KIMI_INSTALL_DIR"))
            dirs.add_under(dir, "bin");
        else
            dirs.add_under(dirs.join(dirs.home(), ".kimi-code"), "bin");
    }
    // Releases before 0.43.0 cannot upgrade themselves on Windows: the package manager that
    // made them, else their installer run again into their folder.
    std::optional<std::string> windows_installation_update(const WindowsInstallation& install) const override {
        // A pre-release of 0.43.0 orders before it; a text that cannot be ordered is not older.
        if (!install.version || !install.compare_versions ||
            install.compare_versions(*install.version, "0.43.0") != std::strong_ordering::less)
            return std::nullopt;
        if (install.package_manager_update) return install.package_manager_update;
        if (shared::lowered_slash_text(install.real_path).find("/node_modules/") != std::string::npos)
            return std::nullopt;
        auto dir = kimi_install_dir(core::winpath::strip_verbatim_prefix(install.real_path));
        if (!dir) dir = kimi_install_dir(install.path);
        if (!dir) return std::nullopt;
        return shared::windows_installer_line(
            *this, "$env:KIMI_INSTALL_DIR = " + shared::quote_powershell_literal(*dir) + "; ");
    }
    std::vector<std::filesystem::path> own_install_dirs(const std::filesystem::path& home) const override {
        if (auto dir = platform::env_var_os("KIMI_INSTALL_DIR"); dir && !dir->empty()) return {*dir / "bin"};
        return {home / ".kimi-code" / "bin"};
    }
};

} // namespace

const ToolFacts& tool_facts() {
    static const KimiToolFacts facts;
    return facts;
}

} // namespace quvix::clients::kimi
