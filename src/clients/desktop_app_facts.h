#pragma once
// A desktop application of an outside vendor that the client manager finds on Windows: its id
// in the client-manager view and where its installer puts the executable.

#include <string>
#include <string_view>
#include <vector>

namespace quvix::clients {

// A file path below the folder an environment variable names ("LOCALAPPDATA").
struct DesktopInstallPath {
    std::string env_var;
    std::string relative; // Windows separators
};

// A folder of versioned copies ("app-1.2.3"), each holding the executable; the copy written
// last is the one the installer runs.
struct DesktopVersionedRoot {
    std::string env_var;
    std::string folder;
    std::string pattern;    // a Get-ChildItem filter
    std::string executable; // the file inside each copy
};

class DesktopAppFacts {
  public:
    virtual ~DesktopAppFacts() = default;
    virtual std::string_view desktop_client_id() const = 0;
    // Tried in this order; the first that exists as a file wins.
    virtual std::vector<DesktopInstallPath> desktop_install_paths() const = 0;
    virtual std::vector<DesktopVersionedRoot> desktop_versioned_roots() const { return {}; }
};

} // namespace quvix::clients
