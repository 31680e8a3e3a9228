#pragma once

namespace quvix {
class CommandTable;
// The S3 sync commands of the Data page: test, save, remote information, upload, download.
void register_s3_sync_commands(CommandTable& table);
} // namespace quvix
