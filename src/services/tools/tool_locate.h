#pragma once
// Where a client tool's executable lies: the folders its installers use, in a fixed order,
// then the folders of PATH; the executable PATH would run; the candidates of one folder.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/tool_facts.h"
#include "platform/folder_checks.h"
#include "platform/process.h"

namespace quvix::services::tools {

// A launcher the command interpreter runs: ".cmd" or ".bat", any ASCII case.
bool is_batch_file(std::string_view path);

// How a located executable is started: a batch launcher as `cmd /D /S /C call <program>
// <arguments>` (the program without its verbatim prefix, its "%" written four times and quoted
// when it holds a space or one of &(),;<>^|; every argument quoted), anything else as itself;
// PATH set to `path_value`, no console window. Standard streams are the caller's. An argument
// the interpreter would read as more than text inside quotes (", %, !, ^, a line break) is
// refused for a batch launcher: "argument not allowed for a batch launcher: <argument>".
std::expected<platform::SpawnOptions, std::string> build_tool_command(const std::filesystem::path& program,
                                                                      const std::vector<std::string>& args,
                                                                      std::string_view path_value);

// The PATH value this process passes on to the tools it runs; empty when unset.
std::string tool_process_path();
// Split at the platform's list separator, empty entries dropped.
std::vector<std::filesystem::path> split_path_list(std::string_view value);

// The tool's own installer folders, then the user-level npm and version-manager folders of
// the home, then the PATH entries; each folder once, at its first position.
std::vector<std::filesystem::path> tool_search_dirs(const clients::ToolFacts& tool, std::string_view path_value);

// The executable files of the tool one folder may hold (not checked for existence).
std::vector<std::filesystem::path> launcher_candidates(const clients::ToolFacts& tool,
                                                       const std::filesystem::path& dir);

// A regular file (links followed) that this user may run.
bool is_runnable_file(const std::filesystem::path& path);

// The executable the PATH value would run for the tool: the first PATH folder holding a
// runnable candidate the tool accepts.
std::optional<std::filesystem::path> resolve_tool_on_path(const clients::ToolFacts& tool, std::string_view path_value);

// The executable the Apps page lists for the tool: the PATH value's hit, else the first runnable
// candidate of the tool's search folders that the tool accepts.
std::optional<std::filesystem::path> locate_tool_executable(const clients::ToolFacts& tool,
                                                            std::string_view path_value);

// The first runnable file of that name in the PATH value's folders.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name, std::string_view path_value);

// The program of that name the PATH value would run: on Windows what where.exe answers (so
// "node" finds "node.exe"), none when it cannot be asked within `deadline`; elsewhere the first
// runnable file of that name.
std::optional<std::filesystem::path> resolve_program_on_path(std::string_view name, std::string_view path_value,
                                                             std::chrono::milliseconds deadline);

// `dir`, the list separator, then `path_value`; without a `path_value` the separator stays on
// Windows only.
std::string path_with_dir_first(const std::filesystem::path& dir, std::string_view path_value);

// The real path of an installation: the file system's own name for it (every link and short
// name resolved; on Windows with the verbatim prefix), the path itself when it cannot be named.
std::filesystem::path installation_real_path(const std::filesystem::path& path);

// `candidate` is a link (on Windows a name-surrogate reparse point, file links included) whose
// target, named by the file system, is `real`, a real path in the form above.
bool links_to_real_path(const std::filesystem::path& candidate, const std::filesystem::path& real);

// How the Windows rules see the machine: the three known folders (none when the system does
// not name one), this process's variables (none when unset), the file system, and the merged
// PATH. The real machine's view is `windows_locate_host()`; tests hand in their own, so the
// rules run on every host. Paths are Windows texts, joined as written.
struct WindowsLocateHost {
    // A folder opened once, for the checks of many names in it.
    using Folder = platform::FolderChecks;

    std::optional<std::string> home;
    std::optional<std::string> local_data;
    std::optional<std::string> roaming_data;
    std::function<std::optional<std::string>(std::string_view)> env;
    std::function<bool(const std::string&)> exists;
    std::function<bool(const std::string&)> is_file;
    // The names of a folder's entries that can be examined; empty for a missing or unreadable folder.
    std::function<std::vector<std::string>(const std::string&)> entries;
    std::string merged_path;
    // The characters that end the folder part of a path, as this host's file system reads it.
    std::string_view folder_separators = "\\/";
    // The folder at a path, opened; none when no folder is there to look in. Optional: without
    // it a lookup asks `exists` of the folder, then `is_file` of each path in it.
    std::function<std::shared_ptr<const Folder>(const std::string&)> open_folder;
};

// The real machine (the known folders on Windows only; elsewhere none). The PATH is left
// empty for the caller to fill.
WindowsLocateHost windows_locate_host();

// The machine's `host` for one lookup: every path and every folder listing is asked about
// once; the folder of a file asked about is looked up once too, and when it is missing none
// of its names is asked about. Files change: make one per lookup and drop it afterwards.
WindowsLocateHost with_cached_file_checks(WindowsLocateHost host);

// `base` followed by "\" and `part` exactly as written (no separator doubled).
std::string windows_path_join(std::string_view base, std::string_view part);

// The per-user folder of app execution aliases (…\Microsoft\WindowsApps, any case, either
// separator, trailing separators ignored): stubs there are never taken for a tool.
bool is_windows_apps_dir(std::string_view path);

// The ordered folders one tool's executable is looked for on Windows: the tools' own
// installer folders, the npm, Node.js manager and package manager folders, then the merged
// PATH without the alias folder; each once, at its first position.
std::vector<std::string> windows_tool_search_dirs(std::string_view tool_id, const WindowsLocateHost& host);

// A path without an extension: its ".cmd" or else its ".exe" sibling, when one is a file.
std::optional<std::string> resolve_extensionless(std::string_view path, const WindowsLocateHost& host);

// The path to use for a file found under the tool's name, or none for a look-alike, as the
// tool's facts judge it (the real tool beside it may be taken instead); a path without
// an extension then becomes its launcher sibling.
std::optional<std::string> accept_located_executable(std::string_view tool_id, std::string_view path,
                                                     const WindowsLocateHost& host);

// The candidates of one folder: `<id>.cmd`, the accepted `<id>.exe`, and the bare `<id>` only
// when it has no `.cmd`/`.exe` sibling (an npm shell script is never run on Windows).
std::vector<std::string> windows_launcher_candidates(std::string_view tool_id, std::string_view dir,
                                                     const WindowsLocateHost& host);

// The first usable line of `where.exe`'s output: alias-folder hits skipped, look-alikes
// rejected.
std::optional<std::string> pick_where_hit(std::string_view tool_id, std::string_view where_output,
                                          const WindowsLocateHost& host);

// Windows: the executable `where.exe "$PATH:<id>"` finds on the PATH value given, in canonical
// form; none when nothing is found; "Failed to locate <id>: <cause>" when it cannot start, or
// the wait's error.
std::expected<std::optional<std::string>, std::string>
resolve_on_windows_path_value(std::string_view tool_id, std::string_view path_value,
                              std::chrono::milliseconds deadline);

// The same search on the merged PATH.
std::expected<std::optional<std::string>, std::string> resolve_tool_on_windows_path(std::string_view tool_id,
                                                                                    std::chrono::milliseconds deadline);

// The default installation of a tool: the PATH hit (`primary`, canonical) matched against the
// candidates' canonical forms (the candidate's own spelling kept), else the hit itself; without
// a hit the single distinct candidate. "<id> is not installed" / "<id> is installed but its
// default installation is ambiguous" otherwise. `canonical` gives none for a path that cannot
// be read (skipped) and the path itself when it cannot be resolved.
std::expected<std::string, std::string>
choose_default_installation(std::string_view tool_id, const std::optional<std::string>& primary,
                            const std::vector<std::string>& candidates,
                            const std::function<std::optional<std::string>(const std::string&)>& canonical);

} // namespace quvix::services::tools
