#pragma once
// Making the desktop hand links of the application's schemes (`quvix://`, `tandro://`) to this
// program. A scheme another program already handles is left to it: the user (or that
// program) chose it, and the upstream application's links must keep reaching it.
//
// Linux: a desktop entry `<name>.desktop` in $XDG_DATA_HOME/applications naming the schemes'
// `x-scheme-handler` types, and the type's default in $XDG_CONFIG_HOME/mimeapps.list where
// none is set. Windows: HKCU\Software\Classes\<scheme> with "URL Protocol" and its open
// command, where no other command is registered.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/registry.h"

namespace quvix::platform {

struct UrlSchemeHandler {
    std::string name;       // the desktop file / the handler's display name
    std::string executable; // full path of this program
    std::vector<std::string> schemes;
};

// The schemes this call made ours (already ours counts); those left to another program are
// not listed.
std::expected<std::vector<std::string>, IoError> register_url_schemes(const UrlSchemeHandler& handler);

// The pieces, as text and registry logic, exposed for tests on every platform.
// The system's open-URL event: a system that hands a link to the running program as an event
// calls `handler` with the event's URLs, in order, on a thread of its own. Linux and Windows
// start this program with the link on its command line instead, which the single-instance
// claim forwards to the first process: they have no such event and never call it. An empty
// handler takes back the one set; once that returns, the old one is not running and is never
// called again.
using OpenUrlHandler = std::function<void(std::vector<std::string> urls)>;
void set_open_url_handler(OpenUrlHandler handler);

namespace xdg_url_schemes {
std::string desktop_file(const UrlSchemeHandler& handler);
// `mimeapps` with a default for each scheme that has none; the schemes taken (or already
// this handler's) through `taken`. None when nothing changes.
std::optional<std::string> mimeapps_with_defaults(std::string_view mimeapps, const UrlSchemeHandler& handler,
                                                  std::vector<std::string>& taken);
} // namespace xdg_url_schemes

namespace url_scheme_classes {
// The open command: the program in double quotes and "%1" in double quotes.
std::string open_command(const UrlSchemeHandler& handler);
std::expected<std::vector<std::string>, IoError> register_schemes(Registry& registry, const UrlSchemeHandler& handler);
} // namespace url_scheme_classes

} // namespace quvix::platform
