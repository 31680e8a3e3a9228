#pragma once
// The facts of a client's command-line tool that the tool services (services/tools/) build
// on: its tool id (its executable's name, and the name the page and the install lines use),
// its shown name, its npm package, where its newest version is published and the folders of
// its own installer. A client without a command-line tool (Claude Desktop) has no facet.

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/launch_plan.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::clients {

// Where the newest published version of a tool is read.
enum class ToolLatestSource : std::uint8_t {
    Npm,                     // the dist-tags of the npm package
    NpmThenRelease,          // the npm package; the code host's latest release when it gives none
    ReleaseThenPackageIndex, // the latest release; then the Python package index
    UpdaterManifest,         // the vendor's auto-updater manifest
};

// One start of the tool with a provider, as its terminal runs it: the program and its
// arguments (each passed as itself, never re-parsed by a shell), the variables set (value) or
// cleared (none) for it, and the line shown before it starts.
struct ProviderLaunch {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string banner;
    bool operator==(const ProviderLaunch&) const = default;
};

// A Homebrew package of the tool that its vendor publishes: an installation whose real path
// holds `marker` ("/Caskroom/" or "/Cellar/") followed by `package` is removed with brew.
struct HomebrewOwner {
    std::string_view marker;
    std::string_view package;
};

// The install script a tool's vendor publishes for a POSIX shell: the vendor's origin is looked
// up under `vendor` in the endpoint table, `path` is the script's place there.
struct VendorScript {
    std::string_view vendor;
    std::string_view path;
    bool run_with_sh = false;  // the script is run with `sh` rather than `bash`
    bool npm_fallback = false; // a failed script is followed by the npm install
    // A failed own update is followed by the script; a tool whose updater is the only way to
    // update what its installer laid out says false.
    bool update_fallback = true;
};

// A native installer that keeps each downloaded build as a file named by its version in
// `versions_dir`, PATH running a launcher whose path (lower case, forward slashes) holds
// `launcher_marker`.
struct NativeBuilds {
    std::filesystem::path versions_dir;
    std::string_view launcher_marker;
};

// Where an update's download source is checked before it runs: the npm document of the latest
// release, the Homebrew cask document and the vendor's release file (paths under the endpoint
// table's origins), and the prefix of the network failure's text.
struct UpdateSourceCheck {
    std::string_view npm_latest_path;
    std::string_view cask_document_path;
    std::string_view release_file_path;
    std::string_view error_prefix;
};

// The installer a tool's vendor publishes for PowerShell on Windows: its origin under `vendor`
// in the endpoint table, the script at `path`, run as an encoded command.
struct WindowsInstaller {
    std::string_view vendor;
    std::string_view path;
    bool non_interactive = false; // run with -NonInteractive
    bool fresh_install = true;    // a fresh install runs it (else only an installation's update)
    bool npm_fallback = false;    // a failed install is followed by the npm install
    bool update_fallback = false; // a failed own update is followed by the script, not by npm
    bool chain_with_call = true;  // "|| call <script>" rather than "|| <script>"
    bool owns_every_copy = false; // no package manager ever updates an installation of it
};

// A detected Windows installation whose update is anchored on it: the launcher as found, its
// canonical form, its version when known, and the update through the package manager owning
// the path (none when none was found beside it), and the tool services' version ordering
// (none when two texts cannot be compared).
struct WindowsInstallation {
    std::string path;
    std::string real_path;
    std::optional<std::string> version;
    std::optional<std::string> package_manager_update;
    std::function<std::optional<std::strong_ordering>(std::string_view, std::string_view)> compare_versions;
};

// The Windows search for a tool's executable, as a tool adds the folders of its own installer
// to it: at the step of the search named, with the user's folders (Windows paths; none when
// unknown) and the environment at hand. The search keeps each folder once, in order.
class WindowsToolDirs {
  public:
    enum class Step : std::uint8_t { First, AfterVersionManagers, AfterRoamingNpm, BeforePath };
    virtual ~WindowsToolDirs() = default;
    virtual const std::optional<std::string>& home() const = 0;
    virtual const std::optional<std::string>& local_data() const = 0;
    virtual const std::optional<std::string>& roaming_data() const = 0;
    // The variable's value when it is set and not empty.
    virtual std::optional<std::string> env(std::string_view name) const = 0;
    // `base` joined with `part`; none for no base.
    virtual std::optional<std::string> join(const std::optional<std::string>& base, std::string_view part) const = 0;
    virtual void add_under(const std::optional<std::string>& base, std::string_view part) = 0;
    // The variable's value, with `part` joined when given.
    virtual void add_env(std::string_view name, std::string_view part = {}) = 0;
    // Each entry of the variable's folder list joined with `part`.
    virtual void add_env_list(std::string_view name, std::string_view part) = 0;
    // Each entry of `folder` joined with `sub`, where that exists.
    virtual void add_version_scan(const std::optional<std::string>& folder, std::string_view sub) = 0;
};

// A file the Windows search found under a tool's name, as the tool judges it: Windows texts
// joined as written, the file checks those of the machine searched.
class WindowsFoundFile {
  public:
    virtual ~WindowsFoundFile() = default;
    virtual std::string_view path() const = 0;
    // The file's own name, ASCII lower case.
    virtual std::string lower_name() const = 0;
    // The whole path, ASCII lower case with forward slashes: the form look-alike rules read.
    virtual std::string lower_slashes() const = 0;
    // `relative` ("resources\\x.exe") inside the file's folder.
    virtual std::string beside(std::string_view relative) const = 0;
    virtual bool is_file(const std::string& path) const = 0;
};

// The plain facts of a tool, which its module states once as a row (read through ToolFacts).
struct ToolRow {
    // The name shown to the user ("Grok Build", "MiniMax Code").
    std::string_view display_name{};
    // The npm package of npm-based installs, updates, uninstalls and latest-version reads;
    // none for a tool outside npm.
    std::optional<std::string_view> npm_package{};
    // The tool's own update subcommand ("update", "upgrade --yes"); none when it has none.
    std::optional<std::string_view> self_update_subcommand{};
    // Whether a generic update tries the tool's own updater before reinstalling with npm.
    bool prefers_own_updater = false;
    // The same on Windows, where the npm reinstall is the surer way for some tools; none: as
    // everywhere else.
    std::optional<bool> prefers_own_updater_on_windows{};
    ToolLatestSource latest_source = ToolLatestSource::Npm;
    // "owner/name" of the repository whose latest release is read, when the source uses one.
    std::optional<std::string_view> release_repository{};
    // The project name in the Python package index, when the source uses it.
    std::optional<std::string_view> package_index_project{};
    // Dist-tags besides `latest` worth offering to someone already ahead of `latest`.
    std::span<const std::string_view> extra_dist_tags{};
    // Whether an update is checked against the Node.js range its newest release declares;
    // none: where the tool has an npm package.
    std::optional<bool> checks_node_requirement{};
    // Whether the npm mirror must be seen to carry the package's newest Windows x64 release
    // before an install of this tool uses it (a mirror lagging behind would install an older
    // build or none).
    bool mirror_release_must_match = false;
    // A provider's terminal runs the tool in a home of its own, made for that one session.
    bool isolated_provider_session = false;
    // A Windows session in a home of its own always runs with the approvals flag (the user's
    // choice is not asked there).
    bool isolated_session_skips_approvals = false;
    // The Homebrew packages of the tool that may be removed with brew; none: brew installs of
    // the tool are left to the user.
    std::span<const HomebrewOwner> homebrew_owners{};
    // The tool's own uninstall arguments, run instead of any package manager.
    std::optional<std::string_view> own_uninstall_args{};
    // True when the tool's installer puts both a `.exe` and a `.cmd` launcher in one folder:
    // an installation list then keeps only the one the command interpreter runs.
    bool one_launcher_per_folder = false;
    // Flags after `npm i -g <package>@latest` (install scripts the package needs allowed).
    std::span<const std::string_view> npm_install_flags{};
    // The vendor's PowerShell installer, when the tool has one.
    std::optional<WindowsInstaller> windows_installer{};
    // The flag that turns the tool's approval prompts off; added only when the user asks.
    std::optional<std::string_view> skip_approvals_flag{};
    // Where an update's download source is checked before it runs, when it is.
    std::optional<UpdateSourceCheck> update_source_check{};
    // The vendor's install script, when the tool has one.
    std::optional<VendorScript> vendor_install_script{};
    // Arguments run before its npm package is removed (a service of the tool stopped first).
    std::optional<std::string_view> pre_uninstall_args{};
};

class ToolFacts {
  public:
    virtual ~ToolFacts() = default;
    // The tool id: lower case, also the executable's base name ("grok" for Grok Build).
    std::string_view tool_id() const { return m_tool_id; }
    // The row's facts, as ToolRow says.
    std::string_view tool_display_name() const { return m_row.display_name; }
    std::optional<std::string_view> npm_package() const { return m_row.npm_package; }
    std::optional<std::string_view> self_update_subcommand() const { return m_row.self_update_subcommand; }
    bool prefers_own_updater() const { return m_row.prefers_own_updater; }
    bool prefers_own_updater_on_windows() const {
        return m_row.prefers_own_updater_on_windows.value_or(m_row.prefers_own_updater);
    }
    ToolLatestSource latest_source() const { return m_row.latest_source; }
    std::optional<std::string_view> release_repository() const { return m_row.release_repository; }
    std::optional<std::string_view> package_index_project() const { return m_row.package_index_project; }
    std::span<const std::string_view> extra_dist_tags() const { return m_row.extra_dist_tags; }
    bool checks_node_requirement() const {
        return m_row.checks_node_requirement.value_or(m_row.npm_package.has_value());
    }
    bool mirror_release_must_match() const { return m_row.mirror_release_must_match; }
    bool isolated_provider_session() const { return m_row.isolated_provider_session; }
    bool isolated_session_skips_approvals() const { return m_row.isolated_session_skips_approvals; }
    std::span<const HomebrewOwner> homebrew_owners() const { return m_row.homebrew_owners; }
    std::optional<std::string_view> own_uninstall_args() const { return m_row.own_uninstall_args; }
    bool one_launcher_per_folder() const { return m_row.one_launcher_per_folder; }
    std::span<const std::string_view> npm_install_flags() const { return m_row.npm_install_flags; }
    const std::optional<WindowsInstaller>& windows_installer() const { return m_row.windows_installer; }
    std::optional<std::string_view> skip_approvals_flag() const { return m_row.skip_approvals_flag; }
    const std::optional<UpdateSourceCheck>& update_source_check() const { return m_row.update_source_check; }
    const std::optional<VendorScript>& vendor_install_script() const { return m_row.vendor_install_script; }
    std::optional<std::string_view> pre_uninstall_args() const { return m_row.pre_uninstall_args; }
    // The user's setting that moves the tool's configuration folder (a leading "~" expanded);
    // none when the tool has no such setting or it is unset. A WSL share path there places
    // the tool inside that distribution.
    virtual std::optional<std::filesystem::path> config_dir_setting() const { return std::nullopt; }
    // The `cmd.exe` update of a detected installation by the means that made it (its own
    // installer run again into its folder, its own updater); none: the general rule applies
    // (the owning package manager, the own updater where preferred).
    virtual std::optional<std::string> windows_installation_update(const WindowsInstallation& install) const {
        (void)install;
        return std::nullopt;
    }
    // The folders the tool's own installer puts its executable in, searched before the
    // general ones; `home` is the user's home folder.
    virtual std::vector<std::filesystem::path> own_install_dirs(const std::filesystem::path& home) const {
        (void)home;
        return {};
    }
    // The same on Windows, at each step of the Windows search that is the tool's own.
    virtual void add_windows_own_dirs(WindowsToolDirs& dirs, WindowsToolDirs::Step step) const {
        (void)dirs, (void)step;
    }
    // The start of the tool with `provider`, its private files (a settings file, a home of its
    // own) written into `folder`, a fresh folder of this launch that only the user can enter
    // and that goes when the session ends. `own_folder`: nothing else lives in `folder` (no
    // launch script beside it), so a home of the tool's own is `folder` itself rather than a
    // folder inside it. None: the tool opens no provider terminal.
    virtual std::optional<std::expected<ProviderLaunch, std::string>>
    build_provider_launch(const Provider& provider, const std::filesystem::path& folder, bool own_folder) const {
        (void)provider;
        (void)folder;
        (void)own_folder;
        return std::nullopt;
    }
    // A fresh name in the system temporary folder, from a prefix and an extension.
    using TempFileNamer = std::function<std::filesystem::path(std::string_view prefix, std::string_view ext)>;
    // Windows: the start of the tool with `provider` as a plan for the batch launcher, its
    // private files (named by `temp_name`) listed for the clean-up. None: the tool opens no
    // provider terminal there.
    virtual std::optional<std::expected<TerminalLaunchPlan, std::string>>
    windows_provider_plan(const Provider& provider, const TempFileNamer& temp_name) const {
        (void)provider;
        (void)temp_name;
        return std::nullopt;
    }
    // Before `provider`'s card starts in a terminal: the stored account the card is bound to
    // becomes the tool's own sign-in, for a tool that reads its sign-in from a place of its
    // own rather than from the launch. An error means the terminal must not start, since the
    // tool would run with another account than the card's. Nothing to do where the launch
    // itself carries what the card needs.
    virtual Result<void> apply_launch_sign_in(app::Application& app, const Provider& provider) const {
        (void)app;
        (void)provider;
        return {};
    }
    // The variables that carry the stored account `provider`'s card is bound to into its
    // terminal, for a tool that takes its sign-in from the launch. An error (the bound account
    // is gone) means the terminal must not start: the tool would fall back to another sign-in.
    virtual Result<std::vector<std::pair<std::string, std::optional<std::string>>>>
    launch_sign_in_env(app::Application& app, const Provider& provider) const {
        (void)app;
        (void)provider;
        return std::vector<std::pair<std::string, std::optional<std::string>>>{};
    }

    // The native installer's builds, which an update promotes to the launcher PATH runs.
    virtual std::optional<NativeBuilds> native_builds(const std::filesystem::path& home) const {
        (void)home;
        return std::nullopt;
    }
    // Whether the real path of a found executable (`real_lower`: as text, ASCII-lowercased,
    // forward slashes) is where the tool's own standalone installer puts it.
    virtual bool is_standalone_real_path(const std::filesystem::path& real, std::string_view real_lower) const {
        (void)real;
        (void)real_lower;
        return false;
    }
    // Further files of that standalone install removed with it (links and older builds), each
    // proven to be the installer's own; never a folder.
    virtual std::vector<std::filesystem::path> standalone_extra_files(const std::filesystem::path& real) const {
        (void)real;
        return {};
    }
    // Whether an installation in an npm layout belongs to the tool's own installer, so npm
    // must not remove it.
    virtual bool installed_by_own_installer(const std::filesystem::path& path,
                                            const std::filesystem::path& real) const {
        (void)path;
        (void)real;
        return false;
    }
    // Whether the tool's own updater is set to put an npm installation back after it is gone.
    virtual bool updater_reinstalls_npm() const { return false; }

    // False for a file found under the tool's name that is not the tool (a shim of another
    // product of the same name).
    virtual bool accepts_located(const std::filesystem::path& path) const {
        (void)path;
        return true;
    }
    // The path to use for a file the Windows search found under the tool's name: the file
    // itself, the real tool that lies beside it, or none for a look-alike.
    virtual std::optional<std::string> accept_windows_located(const WindowsFoundFile& file) const {
        return std::string(file.path());
    }

  protected:
    // A client's tool passes its id from the records' client table (`app_tool_id`) and its row.
    ToolFacts(std::string_view tool_id, const ToolRow& row) : m_tool_id(tool_id), m_row(row) {}

  private:
    std::string_view m_tool_id;
    ToolRow m_row;
};

} // namespace quvix::clients
