/*
 * Takes a portable install away again, and makes the Start Menu shortcut and the Apps & Features
 * entry that go with one. An uninstall runs in a fixed order: the root is checked, processes
 * running from it are closed, the tree is deleted, and then the shell entries and, on request, the
 * user data are dealt with. A failure up to the deletion ends the uninstall with an error; a later
 * one becomes a note in the report. One refusal rule, deletion_refusal, guards the uninstall, the
 * registry entry and the user data move alike. Environment values, PowerShell, the clock and the
 * retried file operations come through PortableShellSeams.
 */
#include "services/desktop_app_manager/win_engine/portable_uninstall.h"

#include <ctime>

#include <fmt/format.h>

#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/shell_quote.h"
#include "core/text/unicode.h"
#include "platform/fs.h"
#include "services/desktop_app_manager/install_location.h"
#include "services/desktop_app_manager/win_engine/msix_manifest.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace fs = std::filesystem;
namespace {

auto portable_uninstall_log() { return core::log::log_target("codex_win_engine::portable"); }

// Looks at the entry itself, so a link whose target is gone still counts as existing.
bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(platform::entry_status(path, ec));
}

// Either test is enough, so that a directory junction is caught as well as a symbolic link.
bool is_link_itself(const fs::path& path) {
    std::error_code ec;
    return platform::is_link(platform::entry_status(path, ec)) || platform::is_directory_link(path);
}

// USERPROFILE wins over HOME. A variable set to an empty string counts as unset, and the next one
// is tried.
std::optional<fs::path> profile_from(const PortableShellSeams& seams) {
    for (const char* name : {"USERPROFILE", "HOME"})
        if (auto value = seams.env(name); value && !value->empty()) return core::text::path_from_text(*value);
    return std::nullopt;
}

// Compares the way the protected-location rules do (case and separators folded on Windows).
bool same_or_ancestor(const fs::path& candidate, const fs::path& of) {
    // Normalising works on the text alone and resolves no link, so both paths are compared as they
    // are spelled.
    const std::string a = path_compare_form(core::text::path_to_utf8(candidate.lexically_normal()));
    const std::string b = path_compare_form(core::text::path_to_utf8(of.lexically_normal()));
    if (a.empty() || b.empty()) return false;
    // Trailing separators go, but the last character stays, so a lone "/" does not become empty.
    auto strip = [](std::string s) {
        while (s.size() > 1 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
        return s;
    };
    const std::string x = strip(a), y = strip(b);
    // The separator after x keeps the match on whole components: "C:\Users" is an ancestor of
    // "C:\Users\x", while "C:\Us" is not, although the text begins the same way.
    return x == y || y.starts_with(x + "\\") || y.starts_with(x + "/");
}

std::string dated_suffix(std::chrono::system_clock::time_point when) {
    // The civil date and time in UTC, from the calendar of <chrono> (no C time functions).
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
    // What is left after taking off the day is the time since midnight. Rounding down rather than
    // towards zero keeps that time from going negative for moments before the epoch.
    const auto day = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{seconds - day};
    // Zero padding gives each field a fixed width, so names sort by time: five past seven in the
    // morning ends in "-070500".
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

} // namespace

// Gives the reason why a path must not be deleted or moved, or nothing when it may be; callers put
// the reason after their own text. The folder comparisons refuse a path that equals or contains a
// known folder, not one inside it. With LOCALAPPDATA at "C:\Users\x\AppData\Local", they refuse
// "C:\Users\x\AppData" but let "C:\Users\x\AppData\Local\Programs\Codex" through.
std::optional<std::string> deletion_refusal(const fs::path& path, const PortableShellSeams& seams) {
    // Comes first because the comparisons below set the path against absolute folders, which says
    // nothing about a relative one.
    if (!path.is_absolute()) return "the path is not absolute";
    if (is_disk_root(path)) return "the path is a disk root";
    if (is_protected_location(path)) return "the path is a protected system location";
    if (auto profile = profile_from(seams); profile && same_or_ancestor(path, *profile))
        return "the path is the user profile or contains it";
    static constexpr const char* kKnownFolderVariables[] = {"APPDATA", "LOCALAPPDATA", "PROGRAMDATA", "PUBLIC",
                                                            "TEMP",    "TMP",          "ONEDRIVE"};
    // A variable that is unset or empty is passed over; it neither refuses nor allows the path.
    for (const char* name : kKnownFolderVariables)
        if (auto value = seams.env(name);
            value && !value->empty() && same_or_ancestor(path, core::text::path_from_text(*value)))
            return "the path is a known folder or contains one";
    // The profile and whatever contains it were refused above, so this adds just the six folders
    // themselves. Something inside one of them is not refused here.
    if (auto profile = profile_from(seams))
        for (const char* name : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos"})
            if (same_or_ancestor(path, *profile / name)) return "the path is a known folder or contains one";
    return std::nullopt;
}

// Builds the path without looking at the disk. portable_uninstall_command spells the same location
// in PowerShell, so the two must change together, or the registered command would leave the
// shortcut behind.
std::optional<fs::path> portable_shortcut_path(const PortableShellSeams& seams) {
    auto appdata = seams.env("APPDATA");
    if (!appdata || appdata->empty()) return std::nullopt;
    return core::text::path_from_text(*appdata) / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Codex.lnk";
}

// False means that nothing was made, because the root has no entry executable or APPDATA is not
// set. An error means that the script could not be run to its end.
EngineResult<bool> create_portable_start_menu_shortcut(const fs::path& install_root, const PortableShellSeams& seams) {
    const auto executable = find_portable_entry_executable(install_root);
    const auto shortcut = portable_shortcut_path(seams);
    if (!executable || !shortcut) return false;
    // Each path enters the script as a single-quoted literal, so PowerShell expands no "$" in a
    // folder name. The ",0" after the executable picks its first icon.
    const std::string script = "$shell = New-Object -ComObject WScript.Shell\n"
                               "$shortcut = $shell.CreateShortcut(" +
                               core::text::powershell_single_quote(core::text::path_to_utf8(*shortcut)) +
                               ")\n"
                               "$shortcut.TargetPath = " +
                               core::text::powershell_single_quote(core::text::path_to_utf8(*executable)) +
                               "\n"
                               "$shortcut.WorkingDirectory = " +
                               core::text::powershell_single_quote(core::text::path_to_utf8(install_root)) +
                               "\n"
                               "$shortcut.IconLocation = " +
                               core::text::powershell_single_quote(core::text::path_to_utf8(*executable) + ",0") +
                               "\n"
                               "$shortcut.Save()";
    auto ran = seams.run_powershell(script);
    if (!ran) return std::unexpected(ran.error());
    return true;
}

// The command works without this program, so it repeats the cleanup in PowerShell: shortcut, tree,
// registry key. APPDATA is read when the command runs, not when it is built. The script's own
// literals use single quotes because the whole script sits inside double quotes.
std::string portable_uninstall_command(const fs::path& install_root) {
    // .NET's recursive delete removes a junction or link met inside the tree itself and never
    // enters it, where Remove-Item -Recurse of Windows PowerShell 5.1 may walk through one.
    const std::string script =
        "if ($env:APPDATA) { Remove-Item -LiteralPath (Join-Path $env:APPDATA "
        "'Microsoft\\Windows\\Start Menu\\Programs\\Codex.lnk') -Force -ErrorAction SilentlyContinue }; "
        "try { [System.IO.Directory]::Delete(" +
        core::text::powershell_single_quote(core::text::path_to_utf8(install_root)) +
        ", $true) } catch { }; "
        "Remove-Item -Path " +
        core::text::powershell_single_quote(kPortableUninstallKey) + " -Recurse -Force -ErrorAction SilentlyContinue";
    return "powershell.exe -NoProfile -ExecutionPolicy Bypass -Command \"" + script + "\"";
}

// Gives true or an error, never false. Both refusals come before any script runs, so a refused
// root leaves the registry as it was.
EngineResult<bool> create_portable_uninstall_entry(const fs::path& install_root, std::string_view version,
                                                   std::uint64_t size_kib, const PortableShellSeams& seams) {
    // Apps & Features runs the entry's command with no further check, so a root that must
    // never be deleted gets no entry at all.
    if (auto refusal = deletion_refusal(install_root, seams))
        return engine_error(WinEngineErrorKind::Install, "refusing an uninstall entry for " +
                                                             core::text::path_to_utf8(install_root) + ": " + *refusal);
    // The command line carries its script in double quotes: a double quote in the root (which
    // Windows never allows in a name) would end that argument and let the rest run as more.
    if (core::text::path_to_utf8(install_root).find('"') != std::string::npos)
        return engine_error(WinEngineErrorKind::Install, "refusing an uninstall entry for " +
                                                             core::text::path_to_utf8(install_root) +
                                                             ": the path holds a double quote");
    // Serves the entry's icon alone. Without an entry executable the value names "Codex.exe" in
    // the root, whether or not that file exists.
    const fs::path executable = find_portable_entry_executable(install_root).value_or(install_root / "Codex.exe");
    const std::string command = portable_uninstall_command(install_root);
    // EstimatedSize is a DWORD counted in KiB, so a larger size is capped, not wrapped:
    // 5,000,000,000 becomes 4,294,967,295.
    const std::uint64_t size = std::min<std::uint64_t>(size_kib, 4294967295ull);
    const std::string key = core::text::powershell_single_quote(kPortableUninstallKey);
    // The value is quoted here once more even if it holds quotes of its own, as the uninstall
    // command does. The name goes in as it stands, so it must be a plain constant.
    auto text_value = [&](std::string_view name, std::string_view value) {
        return "New-ItemProperty -Path " + key + " -Name '" + std::string(name) + "' -PropertyType String -Value " +
               core::text::powershell_single_quote(value) + " -Force | Out-Null\n";
    };
    // The number is written as bare digits and must fit in 32 bits, which the cap above ensures
    // for the size.
    auto dword_value = [&](std::string_view name, std::uint64_t value) {
        return "New-ItemProperty -Path " + key + " -Name '" + std::string(name) + "' -PropertyType DWord -Value " +
               std::to_string(value) + " -Force | Out-Null\n";
    };
    // The key must exist before its properties are written. With -Force an existing key is
    // replaced by an empty one, so values of an earlier install do not linger.
    std::string script = "New-Item -Path " + key + " -Force | Out-Null\n";
    script += text_value("DisplayName", "Codex");
    script += text_value("DisplayVersion", version);
    script += text_value("Publisher", "OpenAI");
    script += text_value("InstallLocation", core::text::path_to_utf8(install_root));
    script += text_value("DisplayIcon", core::text::path_to_utf8(executable) + ",0");
    script += text_value("UninstallString", command);
    // The command asks the user nothing, so the same one serves as the quiet form.
    script += text_value("QuietUninstallString", command);
    // These two flags tell Apps & Features to offer neither a change nor a repair, leaving
    // removal.
    script += dword_value("NoModify", 1);
    script += dword_value("NoRepair", 1);
    script += dword_value("EstimatedSize", size);
    auto ran = seams.run_powershell(script);
    if (!ran) return std::unexpected(ran.error());
    return true;
}

// Nothing is deleted here: the home is renamed to a dated name next to it. True means it was
// moved, and false that there was nothing to move; just the unknown home adds a note in that case.
EngineResult<bool> purge_codex_user_data(const std::optional<fs::path>& codex_home, std::vector<std::string>& notes,
                                         const PortableShellSeams& seams) {
    if (!codex_home || codex_home->empty()) {
        notes.push_back("User data purge requested but home directory was not available.");
        return false;
    }
    const fs::path home = codex_home->lexically_normal();
    // A dangling link passes this test as existing and so reaches the link check below instead of
    // being reported as absent.
    if (!exists_no_follow(home)) return false;
    // deletion_refusal judges the path by its text. With a link at the home or above it, the path
    // judged and the data moved could be two different places, so this check goes first.
    if (is_link_itself(home) || !path_free_of_links(home.parent_path()))
        return engine_error(WinEngineErrorKind::Io, "purge user data: the Codex home " +
                                                        core::text::path_to_utf8(home) + " is reached through a link");
    if (auto refusal = deletion_refusal(home, seams))
        return engine_error(WinEngineErrorKind::Io,
                            "purge user data: refusing to move " + core::text::path_to_utf8(home) + ": " + *refusal);
    // Beside the home, so that the move is a rename on the same volume and nothing is lost.
    const std::string base = core::text::path_to_utf8(home.filename()) + ".removed-" + dated_suffix(seams.now());
    fs::path aside = home.parent_path() / core::text::path_from_text(base);
    // Two purges within the same second would get the same name. The first free one is taken: the
    // base name, then "-2", "-3" and so on.
    for (int n = 2; exists_no_follow(aside); ++n)
        aside = home.parent_path() / core::text::path_from_text((base + "-" + std::to_string(n)));
    portable_uninstall_log()->warn("purging Codex user data path={}", core::text::path_to_utf8(home));
    // A home held by another process is tried up to nine times, with waits that add up to 10,650
    // ms, before the error is returned.
    if (auto error = retry_portable_move_operation("purge user data", home, aside, seams.fs))
        return std::unexpected(io_step_error("purge user data", error));
    // Where the home went, for whoever wants it back.
    portable_uninstall_log()->info("Codex user data moved aside destination={}", core::text::path_to_utf8(aside));
    // This note lacks the words "cleanup failed", so a successful move does not mark the report as
    // partial.
    notes.push_back("User data was moved aside to " + core::text::path_to_utf8(aside) + ".");
    return true;
}

// Runs each step whatever became of the one before, and turns failures into notes instead of
// returning an error. The install root and removed_files are left for uninstall_portable_codex to
// fill in, which also replaces the message.
PortableUninstallReport remove_portable_shell_entries(bool purge_user_data, const std::optional<fs::path>& codex_home,
                                                      const PortableShellSeams& seams) {
    PortableUninstallReport report;
    // A link there is looked through: one that leads nowhere is no shortcut we wrote, and it
    // stays where the user put it.
    std::error_code seen;
    if (auto shortcut = portable_shortcut_path(seams); shortcut && fs::exists(*shortcut, seen)) {
        std::error_code ec;
        // Only the shortcut file is ours: a folder of that name (even an empty one) stays, as
        // a file deletion would refuse it.
        if (fs::is_directory(platform::entry_status(*shortcut, ec)))
            ec = std::make_error_code(std::errc::is_a_directory);
        else
            fs::remove(*shortcut, ec);
        // removed_shortcut is false both when there was no shortcut and when its removal failed;
        // the note tells the two apart.
        if (ec)
            report.notes.push_back("Start Menu shortcut cleanup failed: " +
                                   fmt_win_engine_error(io_step_error("remove shortcut", ec)));
        else
            report.removed_shortcut = true;
    }
    // A refused deletion is only a warning to Remove-Item: the script would go on to print
    // 'removed' and end well, so the key that is still there would be reported gone. Stopping
    // at the first error makes it the failed cleanup it is.
    auto removed = seams.run_powershell(
        "$ErrorActionPreference = 'Stop'\n$key = " + core::text::powershell_single_quote(kPortableUninstallKey) +
        "\nif (Test-Path $key) { Remove-Item -Path $key -Recurse -Force; "
        "Write-Output 'removed' } else { Write-Output 'missing' }");
    // Only the end of the trimmed output counts, so a line break after the word or other output
    // before it does no harm. "missing" gives false without a note, as an absent key is no
    // failure.
    if (removed)
        report.removed_uninstall_entry = std::string_view(trim_unicode_white_space(*removed)).ends_with("removed");
    else
        report.notes.push_back("Apps & Features uninstall entry cleanup failed: " +
                               fmt_win_engine_error(removed.error()));
    if (purge_user_data) {
        auto purged = purge_codex_user_data(codex_home, report.notes, seams);
        if (purged)
            report.purged_user_data = *purged;
        else
            report.notes.push_back("User data cleanup failed: " + fmt_win_engine_error(purged.error()));
    }
    // The wording of the notes decides the outcome: each failure note above holds "cleanup
    // failed", and rewording one would let a failed step pass as a complete cleanup. The note
    // about an unavailable home directory does not count as a failure.
    for (const auto& note : report.notes)
        if (note.find("cleanup failed") != std::string::npos) report.partial = true;
    report.message =
        report.partial ? "Portable metadata cleanup completed with warnings." : "Portable metadata cleanup completed.";
    return report;
}

EngineResult<PortableUninstallReport> uninstall_portable_codex(const fs::path& install_root, bool purge_user_data,
                                                               const std::optional<fs::path>& codex_home,
                                                               const PortableShellSeams& seams) {
    portable_uninstall_log()->info("portable uninstall start path={}", core::text::path_to_utf8(install_root));
    // Checked before anything else is touched, so a refused root does not even have its processes
    // closed.
    if (auto refusal = deletion_refusal(install_root, seams))
        return engine_error(WinEngineErrorKind::Io, "remove portable install: refusing " +
                                                        core::text::path_to_utf8(install_root) + ": " + *refusal);
    // Windows does not delete the file of a running program, so the processes must be gone first.
    // If they cannot be closed within 30 seconds, the uninstall stops with the files still in
    // place.
    if (auto closed = seams.close_processes(30, install_root); !closed) return std::unexpected(closed.error());
    bool removed_files = false;
    // A missing root is no error: removed_files stays false and the shell entries are still
    // cleaned up, so a repeated uninstall can finish what an earlier one left.
    if (exists_no_follow(install_root)) {
        // Returning here keeps the shortcut and the Apps & Features entry, so an install that is
        // still partly on disk does not lose its way to removal.
        if (auto error = retry_portable_path_operation("remove portable install", install_root, seams.fs))
            return std::unexpected(io_step_error("remove portable install", error));
        removed_files = true;
    }
    PortableUninstallReport report = remove_portable_shell_entries(purge_user_data, codex_home, seams);
    report.install_root = core::text::path_to_utf8(install_root);
    report.removed_files = removed_files;
    report.message = report.partial ? "Portable Codex uninstall completed with cleanup warnings."
                                    : "Portable Codex uninstall completed.";
    portable_uninstall_log()->info("portable uninstall completed path={}", core::text::path_to_utf8(install_root));
    return report;
}

} // namespace quvix::services::desktop_app_manager::win_engine
