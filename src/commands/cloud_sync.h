#pragma once

namespace quvix::app {
class CommandTable;
struct AppState;
} // namespace quvix::app

namespace quvix::commands {
// The sync commands of the Data page, for WebDAV and for S3: test, save, clear (WebDAV only),
// remote information, upload and download.
void register_cloud_sync_commands(app::CommandTable& table);
// At start-up, once the live engine has settled the clients' files and before anything reads
// them: finishes a sync download an earlier run was ended in (download_journal.h). Logs what
// it did; never fails the start.
void finish_interrupted_sync_download(const app::AppState& state);
} // namespace quvix::commands
