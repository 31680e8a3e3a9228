#pragma once
// What the page may ask the shell about the application itself.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::shell {

// The installer kind this executable was packaged with, or none for a build no installer
// packages: "nsis" for the Windows program.
const char* bundle_type();

// `plugin:app|version`: the application's version text. `plugin:app|bundle_type`: the installer kind as text, null
// without one. The updater looks up this platform's entry of the update manifest by it. `plugin:opener|open_url` opens
// an http(s), mailto: or tel: address. `plugin:dialog|save` shows the save dialog with the file kinds the page names
// (`options`: `defaultPath`, `filters` of `name` and `extensions`): the chosen path, or null.
// `plugin:process|exit` ends the program with the given code (0 without one).
void register_app_plugin_commands(app::CommandTable& table);

} // namespace quvix::shell
