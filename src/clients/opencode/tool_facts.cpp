#include "clients/opencode/tool_facts.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/unicode.h"
#include "platform/known_folders.h"
#include "records/app_type.h"
#include "settings/accessors.h"
namespace quvix::clients::opencode {

namespace {

constexpr HomebrewOwner kOpencodeBrewOwners[] = {{"/Cellar/", "opencode"}};

constexpr std::string_view kOpencodeNpmInstallFlags[] = {"--ignore-scripts=false", "--include=optional",
                                                         "--allow-scripts=opencode-ai"};

// The plain facts of its tool.
constexpr ToolRow kOpencodeToolRow{
    .display_name = "OpenCode",
    .npm_package = "opencode-ai",
    .self_update_subcommand = "upgrade",
    .prefers_own_updater = true,
    // Its own upgrade on Windows does not replace an npm install: npm updates it there.
    .prefers_own_updater_on_windows = false,
    .latest_source = ToolLatestSource::NpmThenRelease,
    .release_repository = "anomalyco/opencode",
    .homebrew_owners = kOpencodeBrewOwners,
    .npm_install_flags = kOpencodeNpmInstallFlags,
    .vendor_install_script = VendorScript{"opencode", "/install", false, true},
};

class OpencodeToolFacts final : public ToolFacts {
  public:
    OpencodeToolFacts() : ToolFacts(app_tool_id(AppType::Opencode), kOpencodeToolRow) {}
    void add_windows_own_dirs(WindowsToolDirs& dirs, WindowsToolDirs::Step step) const override {
        if (step != WindowsToolDirs::Step::BeforePath) return;
        dirs.add_env("OPENCODE_INSTALL_DIR");
        dirs.add_env("XDG_BIN_DIR");
        dirs.add_under(dirs.home(), "bin");
        dirs.add_under(dirs.join(dirs.home(), ".opencode"), "bin");
        dirs.add_under(dirs.join(dirs.home(), ".bun"), "bin");
        dirs.add_under(dirs.join(dirs.home(), "go"), "bin");
        dirs.add_env_list("GOPATH", "bin");
    }
    // The desktop application installs an opencode.exe of its own: its command-line tool
    // beside it (or under `resources`) is the one taken.
    std::optional<std::string> accept_windows_located(const WindowsFoundFile& file) const override {
        if (file.lower_name() != "opencode.exe") return std::string(file.path());
        if (auto cli = file.beside("opencode-cli.exe"); file.is_file(cli)) return cli;
        if (auto cli = file.beside("resources\\opencode-cli.exe"); file.is_file(cli)) return cli;
        // The desktop application's launcher, not the command-line tool.
        if (file.is_file(file.beside("resources\\app.asar"))) return std::nullopt;
        return std::string(file.path());
    }
    std::optional<std::filesystem::path> config_dir_setting() const override {
        return settings::get_opencode_config_dir_override();
    }
    bool is_standalone_real_path(const std::filesystem::path&, std::string_view real_lower) const override {
        return real_lower.ends_with("/.opencode/bin/opencode") || real_lower.ends_with("/.opencode/bin/opencode.exe");
    }
    std::vector<std::filesystem::path> own_install_dirs(const std::filesystem::path& home) const override {
        std::vector<std::filesystem::path> dirs;
        for (const char* name : {"OPENCODE_INSTALL_DIR", "XDG_BIN_DIR"})
            if (auto dir = platform::env_var_os(name); dir && !dir->empty()) dirs.push_back(*dir);
        for (const char* part : {"bin", ".opencode/bin", ".bun/bin", "go/bin"}) dirs.push_back(home / part);
        if (auto gopath = platform::env_var_lossy("GOPATH")) {
            std::string_view rest = *gopath;
            while (!rest.empty()) {
                const auto colon = rest.find(':');
                const auto entry = rest.substr(0, colon);
                if (!entry.empty()) dirs.push_back(core::text::path_from_text(std::string(entry)) / "bin");
                if (colon == std::string_view::npos) break;
                rest.remove_prefix(colon + 1);
            }
        }
        return dirs;
    }
};

} // namespace

const ToolFacts& tool_facts() {
    static const OpencodeToolFacts facts;
    return facts;
}

} // namespace quvix::clients::opencode
