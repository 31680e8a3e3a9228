#pragma once

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
// The WebDAV sync commands of the Data page: test, save, clear, upload, remote information
// and download.
void register_webdav_sync_commands(app::CommandTable& table);
} // namespace quvix::commands
