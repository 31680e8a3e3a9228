#pragma once

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
// The sync commands of the Data page, for WebDAV and for S3: test, save, clear (WebDAV only),
// remote information, upload and download.
void register_cloud_sync_commands(app::CommandTable& table);
} // namespace quvix::commands
