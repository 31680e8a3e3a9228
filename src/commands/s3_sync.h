#pragma once

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
// The S3 sync commands of the Data page: test, save, remote information, upload, download.
void register_s3_sync_commands(app::CommandTable& table);
} // namespace quvix::commands
