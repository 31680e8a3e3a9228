#pragma once
// What a page may call over the bridge. The application's own commands are open to every
// page of either window; the shell's plug-in commands (`plugin:<plug-in>|<command>`) only
// as the two windows' grants allow: the main window gets its title bar, dialogs, links,
// the process and the updater on top of what both windows share, the tray panel only the
// shared set. A plug-in command that no grant names is refused for everyone (the key-value
// store and the window state, for instance, are the application's own business).

#include <string>
#include <string_view>
#include <vector>

namespace quvix::shell {

enum class PageAccess {
    Application, // not a plug-in command: goes to the dispatcher unchecked
    Allowed,     // a plug-in command granted to the calling window
    Refused,     // a plug-in command the calling window has no grant for
};

PageAccess page_access(std::string_view command, std::string_view window_label);

// The text a refused call answers with.
std::string not_allowed_text(std::string_view command, std::string_view window_label);

// The window labels one plug-in command is granted to, in grant order; empty when none.
std::vector<std::string_view> granted_windows(std::string_view command);

// Every plug-in command key any window may call, in table order.
std::vector<std::string> granted_plugin_commands();

} // namespace quvix::shell
