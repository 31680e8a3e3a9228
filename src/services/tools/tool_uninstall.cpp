/*
 * Plans and carries out the removal of an installed tool in two passes. The preview builds a plan
 * for each installation found, through Homebrew, the tool's own uninstall arguments, npm or direct
 * file deletion, or records why no plan could be made. The uninstall takes a confirmed plan,
 * searches again, rebuilds the plan from the current state and goes on only when the two are
 * equal. It then deletes the files itself or runs the command, and last checks that the launcher
 * path is gone. Nothing is kept between the passes: the confirmed plan is the only link, and both
 * passes plan through the same function.
 */
#include "services/tools/tool_uninstall.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "clients/shared/native_executable.h"
#include "config/atomic_write.h"
#include "core/text/shell_quote.h"
#include "core/text/unicode.h"
#include "core/winpath/winpath.h"
#include "platform/fs.h"
#include "services/launch/launch_cwd.h"
#include "services/tools/tool_locate.h"
#include "services/tools/windows_uninstall.h"

namespace quvix::services::tools {

namespace {

namespace fs = std::filesystem;

// Returned both when the confirmed path is no longer among the installations and when the plan
// rebuilt for it differs.
constexpr std::string_view kChangedSincePreview =
    "Installation changed since the uninstall preview. Check installations and confirm again.";

// Compares whole path components, not text: "/a/bc" is not inside "/a/b", although the string
// starts with it. The folder counts as inside itself, and an empty folder path would contain
// everything.
bool path_inside(const fs::path& path, const fs::path& folder) {
    auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return f == folder.end();
}

// Ties a text launcher to its package by the path it mentions. Backslashes are turned first, so
// "..\node_modules\foo\cli.js" matches for "foo"; the closing slash in the pattern keeps "foo"
// from matching "node_modules/foo-extra/". A launcher that cannot be read, the 4 MiB limit
// included, counts as no reference.
bool shim_references_package(const fs::path& launcher, std::string_view package) {
    auto text = config::read_utf8_file(launcher, 4 * 1024 * 1024);
    if (!text) return false;
    std::string body = *text;
    std::replace(body.begin(), body.end(), '\\', '/');
    return body.find(fmt::format("node_modules/{}/", package)) != std::string::npos;
}

// Has three outcomes: a command; none with `reason` untouched, when the path is not Homebrew's;
// none with `reason` set, when it is Homebrew's but must not be removed. The caller tells the last
// two apart by `reason` being empty, so it has to pass in an empty string.
std::optional<std::string> homebrew_command(const clients::ToolFacts& tool, const std::string& real_text,
                                            std::string& reason) {
    auto removal = homebrew_removal(tool, real_text);
    if (!removal) return std::nullopt;
    if (!*removal) {
        reason = removal->error();
        return std::nullopt;
    }
    return fmt::format("{} uninstall {} {}", core::text::shell_single_quote((*removal)->brew), (*removal)->flag,
                       core::text::shell_single_quote((*removal)->package));
}

// npm's global layout here: `<prefix>/bin/<tool>` launching `<prefix>/lib/node_modules/<package>`.
std::optional<std::string> npm_command(const clients::ToolFacts& tool, const ToolInstallation& install,
                                       std::string_view path_value) {
    // Only these sources are expected to have the global layout described above; an installation
    // from another source gets no npm command, even if a package folder happens to exist.
    const auto package = tool.npm_package();
    static constexpr std::string_view kNpmSources[] = {"nvm", "fnm", "mise", "system", "homebrew"};
    if (!package || std::find(std::begin(kNpmSources), std::end(kNpmSources), install.source) == std::end(kNpmSources))
        return std::nullopt;
    const fs::path path(core::text::path_from_text(install.path));
    // A launcher that the tool's own installer placed is not npm's to remove, so it is left to the
    // later branches of the planner.
    if (tool.installed_by_own_installer(path, install.real_path)) return std::nullopt;
    const fs::path launcher_dir = path.parent_path();
    if (launcher_dir.empty() || launcher_dir.filename() == ".bin" || launcher_dir.filename() != "bin")
        return std::nullopt;
    // For "/opt/n/bin/foo" the launcher folder is "/opt/n/bin" and the prefix "/opt/n", so the
    // package must lie in "/opt/n/lib/node_modules". Without a package there that owns this
    // launcher, npm would be pointed at the wrong prefix.
    const fs::path prefix = launcher_dir.parent_path();
    if (prefix.empty() || !owning_npm_package_dir(tool, install, prefix / "lib" / "node_modules")) return std::nullopt;
    std::optional<fs::path> npm;
    // The npm beside the launcher is preferred, as it belongs to the same prefix; the one on PATH
    // may come from another Node.js. The explicit --prefix below makes either of them work on this
    // installation.
    if (is_runnable_file(launcher_dir / "npm"))
        npm = launcher_dir / "npm";
    else
        npm = find_program_on_path("npm", path_value);
    if (!npm) return std::nullopt;
    return fmt::format("{} uninstall -g --prefix {} {}", core::text::shell_single_quote(core::text::path_to_utf8(*npm)),
                       core::text::shell_single_quote(core::text::path_to_utf8(prefix)), *package);
}

} // namespace

std::string uninstall_unavailable_reason(const clients::ToolFacts& tool, const ToolInstallation& install) {
    return fmt::format("Cannot automatically uninstall {} at {}. Use the original installer or package manager to "
                       "uninstall it.",
                       tool.tool_display_name(), install.path);
}

// The outer optional says whether the path lies in a Homebrew folder at all; the inner result says
// whether it can be removed. The first marker found decides: every path after it returns, so the
// other marker is not tried. `real_text` must use forward slashes, since the markers do.
std::optional<std::expected<HomebrewRemoval, std::string>> homebrew_removal(const clients::ToolFacts& tool,
                                                                            std::string_view real_text) {
    struct Pair {
        std::string_view marker;
        std::string_view flag;
    };
    for (const Pair pair : {Pair{"/Caskroom/", "--cask"}, Pair{"/Cellar/", "--formula"}}) {
        const auto at = real_text.find(pair.marker);
        if (at == std::string_view::npos) continue;
        // Traced for "/opt/homebrew/Cellar/foo/1.0/bin/foo": the prefix is "/opt/homebrew", the
        // rest "foo/1.0/bin/foo", the package "foo", and brew is looked for at
        // "/opt/homebrew/bin/brew". The brew of the same prefix is used because another one would
        // not manage this package.
        const std::string prefix(real_text.substr(0, at));
        const std::string_view rest = real_text.substr(at + pair.marker.size());
        const std::string package(rest.substr(0, rest.find('/')));
        const auto owners = tool.homebrew_owners();
        // Marker and package must match in the same owner entry: a cask and a formula can share a
        // name and still be different packages. This also stops the removal of a foreign package
        // that merely contains the tool.
        const bool owned = std::any_of(owners.begin(), owners.end(), [&](const clients::HomebrewOwner& owner) {
            return owner.marker == pair.marker && owner.package == package;
        });
        if (!owned)
            return std::unexpected(fmt::format("Cannot automatically uninstall {}: Homebrew package {} is not a "
                                               "verified owner. Use the original installer or package manager.",
                                               tool.tool_display_name(), package));
        const std::string brew = prefix + "/bin/brew";
        std::error_code ec;
        // The error code overload does not throw; a check that fails is reported like a missing
        // brew.
        if (!fs::exists(core::text::path_from_text(brew), ec))
            return std::unexpected(fmt::format("Cannot find the Homebrew executable at {}. Use the original package "
                                               "manager to uninstall this application.",
                                               brew));
        return HomebrewRemoval{brew, pair.flag, package};
    }
    return std::nullopt;
}

// Gives the package folder under `node_modules` only when its manifest carries the expected name
// and the installation belongs to it. Any step that fails, from naming the folder to parsing the
// manifest, gives none, so callers never learn which one it was.
std::optional<fs::path> owning_npm_package_dir(const clients::ToolFacts& tool, const ToolInstallation& install,
                                               const fs::path& node_modules) {
    const auto package = tool.npm_package();
    if (!package) return std::nullopt;
    // In the form of the installation's real path, which it is compared with below.
    const auto named = platform::final_path_of(node_modules / core::text::path_from_text(std::string(*package)));
    if (!named) return std::nullopt;
    const fs::path& package_dir = *named;
    auto manifest_text = config::read_file_bounded(package_dir / "package.json", 4 * 1024 * 1024);
    if (!manifest_text) return std::nullopt;
    auto manifest = parse_json(*manifest_text);
    // The type checks come before the string read, which would throw on a name of another type.
    // The folder name alone proves nothing, as a link or a hand-made folder may hold another
    // package.
    if (!manifest || !manifest->is_object() || !manifest->contains("name") || !(*manifest)["name"].is_string() ||
        (*manifest)["name"].get<std::string>() != *package)
        return std::nullopt;
    const fs::path path(core::text::path_from_text(install.path));
    // Two ways to belong: the real path lies in the package folder, as with a linked launcher, or
    // the launcher is a script whose text names the package. Native executables are kept out of
    // the text search, as they are not scripts to read.
    const bool owned = path_inside(install.real_path, package_dir) ||
                       (!clients::shared::is_native_executable(path) && shim_references_package(path, *package));
    if (!owned) return std::nullopt;
    return package_dir;
}

// Collects the files to delete, in deletion order: the launcher as found, other links to the same
// file in the search folders, the real file, then the tool's extra files. Nothing is deleted here.
// The order feeds the displayed command too, so changing it changes plans that were confirmed
// earlier.
std::vector<fs::path> native_uninstall_targets(const clients::ToolFacts& tool, const ToolInstallation& install,
                                               std::string_view path_value) {
    std::vector<fs::path> targets{core::text::path_from_text(install.path)};
    // The links have to be found while the real file still exists, since each is recognised by the
    // target it resolves to. A candidate that is a separate copy, not a link to this file, is left
    // alone.
    for (const auto& dir : tool_search_dirs(tool, path_value))
        for (const auto& candidate : launcher_candidates(tool, dir))
            if (links_to_real_path(candidate, install.real_path)) targets.push_back(candidate);
    targets.push_back(install.real_path);
    for (auto& extra : tool.standalone_extra_files(install.real_path)) targets.push_back(std::move(extra));
    // Keeps the first position of each path. When the launcher is itself the real file, it is
    // listed once, at the front. Equality is by path spelling, so one file under two spellings
    // stays twice; the removal skips whichever is already gone.
    std::vector<fs::path> unique;
    for (auto& target : targets)
        if (std::find(unique.begin(), unique.end(), target) == unique.end()) unique.push_back(std::move(target));
    return unique;
}

namespace {

// Deletes one file or link itself; a folder (even one that appeared since the check) stays.
std::optional<std::string> delete_file_itself(const fs::path& target) {
    if (auto removed = platform::remove_file(target); !removed) return removal_error_text(removed.error());
    return std::nullopt;
}

} // namespace

// Shortens only errors that are of the Io kind and also carry an IoError cause; all others keep
// their full display text.
std::string removal_error_text(const AppError& error) {
    // The system's own words: the failure text around them already names the target.
    if (const auto* io = std::get_if<IoError>(&error.cause()); io && error.kind() == AppError::Kind::Io)
        return io->text();
    return error.display();
}

// Expects the targets planned for this same installation. Targets already missing are skipped, so
// a repeat after a partial failure is not stopped by them as long as the launcher path still
// resolves.
std::expected<void, std::string> remove_native_targets(const ToolInstallation& install,
                                                       const std::vector<fs::path>& targets) {
    // Named as the real path was when the installation was found, so that the two compare.
    const auto canonical = platform::final_path_or_error(core::text::path_from_text(install.path));
    if (!canonical) return std::unexpected(canonical.error().text());
    // If the launcher now leads elsewhere, the target list describes a file it no longer stands
    // for, so nothing is deleted. This check runs once, before the first deletion, because
    // afterwards the launcher itself may be gone.
    if (*canonical != install.real_path)
        return std::unexpected(
            std::string("Installation changed during uninstall. Check installations and try again."));
    // One target at a time: a failure stops there, and what went before it stays gone.
    for (const auto& target : targets) {
        // A link goes itself, whatever it points at and whether that is still there: the
        // system says what is a link, since the library's metadata read on Windows follows it
        // (a dangling link would pass as gone, a link to a folder as the folder).
        if (platform::is_directory_link(target)) {
            // Handled before the status check below, whose directory test could otherwise refuse a
            // link to a folder.
            if (auto removed = platform::remove_directory_link(target); !removed)
                return std::unexpected(fmt::format("Cannot remove {}: {}", core::text::path_to_utf8(target),
                                                   removal_error_text(removed.error())));
            continue;
        }
        std::error_code status_ec;
        // The real path is in the verbatim form on Windows, which the standard library's
        // metadata read does not take; the removal itself takes either form.
        const auto status = platform::entry_status(
            core::text::path_from_text(core::winpath::strip_verbatim_prefix(core::text::path_to_utf8(target))),
            status_ec);
        // Tested before the error code, since a missing entry may come with one and is no failure
        // here.
        if (status.type() == fs::file_type::not_found) continue;
        if (status_ec) return std::unexpected(IoError::from_error_code(status_ec).text());
        // Only single files are deleted; a folder that has taken a target's place stops the run
        // instead of losing its contents.
        if (fs::is_directory(status))
            return std::unexpected(fmt::format("Refusing to remove directory {}", core::text::path_to_utf8(target)));
        if (auto failed = delete_file_itself(target))
            return std::unexpected(fmt::format("Cannot remove {}: {}", core::text::path_to_utf8(target), *failed));
    }
    return {};
}

namespace {

// Runs the planned command as a shell script and streams its output to `sink`. A timeout counts as
// failure whatever the status says.
std::expected<void, std::string> run_removal_command(const ToolUninstallPlan& plan, const ToolLifecycleReporter& sink,
                                                     const LifecycleOptions& options) {
    LifecycleOptions run_options = options;
    // Cleared in a copy, so the caller's options stay as they were and the removal runs without a
    // registry setting.
    run_options.npm_registry.clear();
    std::string script = streamed_script_prelude();
    // The whole line is quoted for echo, so that quotes and "&&" in the command are printed and
    // not interpreted; the next line is the one that runs.
    script += "echo " + core::text::shell_single_quote(">>> " + plan.command) + "\n";
    script += plan.command + "\n";
    auto run = run_streamed_script(script, run_options, sink);
    if (!run) return std::unexpected(run.error());
    if (run->timed_out || run->status != 0) return std::unexpected(summarize_script_failure(*run));
    return {};
}

} // namespace

// Built on first use and kept for the life of the program, so the returned reference stays valid.
// A field added to the plan belongs here and in the equality check below.
const core::codec::RecordCodec<ToolUninstallPlan>& tool_uninstall_plan_codec() {
    static const core::codec::RecordCodec<ToolUninstallPlan> c = [] {
        core::codec::RecordCodec<ToolUninstallPlan> r("ToolUninstallPlan");
        r.required("tool", &ToolUninstallPlan::tool)
            .required("path", &ToolUninstallPlan::path)
            .required("real_path", &ToolUninstallPlan::real_path)
            .required("command", &ToolUninstallPlan::command)
            .required("native", &ToolUninstallPlan::native)
            .optional("wsl_distro", &ToolUninstallPlan::wsl_distro);
        return r;
    }();
    return c;
}

Json uninstall_plan_json(const ToolUninstallPlan& plan) { return tool_uninstall_plan_codec().write(plan); }

// Compares every field the codec writes. A field left out would let a changed plan pass as the
// confirmed one.
bool uninstall_plans_equal(const ToolUninstallPlan& a, const ToolUninstallPlan& b) {
    return a.native == b.native && a.tool == b.tool && a.path == b.path && a.real_path == b.real_path &&
           a.command == b.command && a.wsl_distro == b.wsl_distro;
}

Json uninstall_preview_json(const ToolUninstallPreview& entry) {
    // `ToolUninstallCandidate`: the installation's own keys first, then what an uninstall would do.
    using R = ToolUninstallPreview;
    static const core::codec::RecordCodec<R> tail = [] {
        core::codec::RecordCodec<R> c("ToolUninstallCandidate");
        // Without a plan the key is written as null, not dropped: the lambda returns a filled
        // optional in both cases. There is no reader, as this record is only written.
        c.custom(
             "plan", core::codec::Presence::Optional, nullptr,
             [](const R& r) -> std::optional<Json> { return r.plan ? uninstall_plan_json(*r.plan) : Json(nullptr); })
            .optional("unavailable_reason", &R::unavailable_reason)
            .required("reinstalled_by_updater", &R::reinstalled_by_updater);
        return c;
    }();
    Json out = tool_installation_json(entry.installation);
    Json rest = tail.write(entry);
    // On an equal key the value from the preview part replaces the installation's.
    for (auto& [key, value] : rest.items()) out[key] = std::move(value);
    return out;
}

// Decides whether the files may be deleted directly, with no package manager involved. All four
// tests must hold; the tool's own judgement of the real path comes last.
bool is_standalone_install(const clients::ToolFacts& tool, const ToolInstallation& install) {
    if (install.source != "system") return false;
    const std::string lower = clients::shared::lowered_slash_text(core::text::path_to_utf8(install.real_path));
    // An executable under node_modules is part of a package, even when it is native, and deleting
    // it alone would leave the rest of the package behind.
    if (lower.find("/node_modules/") != std::string::npos) return false;
    if (!clients::shared::is_native_executable(install.real_path)) return false;
    return tool.is_standalone_real_path(install.real_path, lower);
}

// Tries the ways of removal in a fixed order, and the first that applies wins: Homebrew, the
// tool's own uninstall arguments, npm, direct deletion. `targets` is filled here only for direct
// deletion, together with `native`. Windows has its own planner.
std::expected<HostUninstall, std::string> plan_host_uninstall(const clients::ToolFacts& tool,
                                                              const ToolInstallation& install,
                                                              std::string_view path_value, platform::HostOs host) {
    if (host == platform::HostOs::Windows) return plan_windows_uninstall(tool, install, path_value);
    HostUninstall out;
    out.plan.tool = std::string(tool.tool_id());
    out.plan.path = install.path;
    out.plan.real_path = core::text::path_to_utf8(install.real_path);
    std::string real_text = core::text::path_to_utf8(install.real_path);
    // Only this working copy gets forward slashes; the plan keeps the real path as it was spelled.
    std::replace(real_text.begin(), real_text.end(), '\\', '/');

    std::string reason;
    if (auto brew = homebrew_command(tool, real_text, reason)) {
        out.plan.command = *brew;
    } else if (!reason.empty()) {
        // The path is Homebrew's but its removal was refused. Going on would let a later branch
        // remove files that Homebrew manages.
        return std::unexpected(reason);
    } else if (auto own = tool.own_uninstall_args()) {
        // The path is quoted but the arguments are not, so the shell splits them into separate
        // words.
        out.plan.command = core::text::shell_single_quote(install.path) + " " + std::string(*own);
    } else if (auto npm = npm_command(tool, install, path_value)) {
        out.plan.command = *npm;
        // The tool's own step has to come first, as npm removes the launcher that runs it. With
        // "&&" a failing step keeps npm from running.
        if (auto before = tool.pre_uninstall_args())
            out.plan.command =
                core::text::shell_single_quote(install.path) + " " + std::string(*before) + " && " + out.plan.command;
    } else if (is_standalone_install(tool, install)) {
        out.targets = native_uninstall_targets(tool, install, path_value);
        out.plan.native = true;
        // Shown to the user and compared at uninstall time; the files are deleted by this
        // program, never by running the line.
        out.plan.command = "rm -f --";
        // Every target appears in the command text, so comparing commands also compares the target
        // lists: a link added or removed after the preview makes the plans differ.
        for (const auto& target : out.targets)
            out.plan.command += " " + core::text::shell_single_quote(core::text::path_to_utf8(target));
    } else {
        return std::unexpected(uninstall_unavailable_reason(tool, install));
    }
    return out;
}

// One installation that cannot be planned does not fail the preview; its entry carries the reason
// instead of a plan. Only an empty search result is an error.
std::expected<std::vector<ToolUninstallPreview>, std::string>
preview_tool_uninstall(const clients::ToolFacts& tool, std::string_view path_value, platform::HostOs host) {
    const auto installs = find_tool_installations(tool, path_value);
    if (installs.empty())
        return std::unexpected(
            fmt::format("Cannot identify the installation of {} to uninstall. Check installations and try again.",
                        tool.tool_display_name()));
    // The updater flag matters only when a standalone install sits beside an npm one.
    bool updater_flag = false;
    if (std::any_of(installs.begin(), installs.end(),
                    [&tool](const ToolInstallation& i) { return is_standalone_install(tool, i); }))
        updater_flag = tool.updater_reinstalls_npm();
    std::vector<ToolUninstallPreview> out;
    for (const auto& install : installs) {
        ToolUninstallPreview entry;
        entry.installation = install;
        if (auto planned = plan_host_uninstall(tool, install, path_value, host)) {
            entry.plan = std::move(planned->plan);
            std::string real_text = core::text::path_to_utf8(install.real_path);
            std::replace(real_text.begin(), real_text.end(), '\\', '/');
            // Needs all three: the plan runs a command, a standalone install whose updater
            // reinstalls the npm package exists, and this installation lies under node_modules.
            entry.reinstalled_by_updater =
                !entry.plan->native && updater_flag && real_text.find("/node_modules/") != std::string::npos;
        } else {
            entry.unavailable_reason = planned.error();
        }
        out.push_back(std::move(entry));
    }
    return out;
}

// The confirmed plan is used only to find the installation and to compare. What runs is the plan
// built just now, so no command text handed in by the caller is ever executed.
std::expected<void, std::string> uninstall_tool(const clients::ToolFacts& tool, const ToolUninstallPlan& confirmed,
                                                const ToolLifecycleReporter& sink, const LifecycleOptions& options) {
    const auto installs = find_tool_installations(tool, options.path_value);
    const auto found = std::find_if(installs.begin(), installs.end(),
                                    [&confirmed](const ToolInstallation& i) { return i.path == confirmed.path; });
    if (found == installs.end()) return std::unexpected(std::string(kChangedSincePreview));
    auto fresh = plan_host_uninstall(tool, *found, options.path_value, options.host);
    if (!fresh) return std::unexpected(fresh.error());
    // Covers more than the path: a new real path, another package manager or a different file list
    // all stop the uninstall before anything is touched.
    if (!uninstall_plans_equal(fresh->plan, confirmed)) return std::unexpected(std::string(kChangedSincePreview));
    std::expected<void, std::string> removed;
    // `native` is tested before the host, so file deletion works the same way on Windows; only
    // command plans differ by platform.
    if (fresh->plan.native)
        removed = remove_native_targets(*found, fresh->targets);
    else if (options.host == platform::HostOs::Windows)
        removed = run_windows_uninstall_batch(fresh->plan, sink, options.deadline);
    else
        removed = run_removal_command(fresh->plan, sink, options);
    if (!removed) return removed;
    std::error_code ec;
    // A command can end with status zero and still leave the launcher in place, so success is
    // decided by the path itself.
    const auto status = platform::entry_status(core::text::path_from_text(fresh->plan.path), ec);
    // Not found is the wanted result, even when an error code comes with it. Any other error
    // leaves the outcome unknown and is reported as such, not as a remaining installation.
    if (ec && status.type() != fs::file_type::not_found)
        return std::unexpected(
            fmt::format("Cannot verify removal of {}: {}", fresh->plan.path, IoError::from_error_code(ec).text()));
    if (status.type() != fs::file_type::not_found)
        return std::unexpected(
            fmt::format("{} is still installed at {}. Use the original installer or package manager to uninstall it.",
                        tool.tool_display_name(), fresh->plan.path));
    return {};
}

} // namespace quvix::services::tools
