#pragma once
// Looking for a program's file in many folders, as a search along PATH does: a folder opened
// once for the checks of many names in it, and whether a file found may be run.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quvix::platform {

class FolderChecks {
  public:
    virtual ~FolderChecks() = default;
    // Whether `name`, directly in the folder, is a regular file (links followed); `path` is
    // the whole path it was asked by.
    virtual bool is_file(std::string_view name, const std::string& path) const = 0;
};

// The folder at `path`, opened for checks (POSIX: held open, each name checked relative to it
// without its path being walked again; Windows: each name asked by its whole path). None when
// the folder is known to hold no file: nothing there, or a file where it would be. A folder that
// cannot be examined still answers, each name by its whole path.
std::shared_ptr<const FolderChecks> open_folder_for_checks(const std::string& path);

// The characters that end the folder part of a path on this system: "\\/" on Windows, "/" elsewhere.
std::string_view folder_name_separators();

// Whether a regular file may be run as a program: any file on Windows (the extension decides
// there), one with an execute permission for this user elsewhere.
bool may_run_file(const std::filesystem::path& path);

} // namespace quvix::platform
