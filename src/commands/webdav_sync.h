#pragma once

namespace quvix {
class CommandTable;
// The WebDAV sync commands of the Data page: test, save, clear, upload, remote information
// and download.
void register_webdav_sync_commands(CommandTable& table);
} // namespace quvix
