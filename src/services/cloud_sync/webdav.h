#pragma once
// The WebDAV backend of the cloud sync: URLs built from the saved base URL and path
// segments, Basic authentication, bounded requests that never follow a redirect, the remote
// layout of a snapshot, and the upload that reads the remote manifest first and never
// writes over a snapshot this device has not seen.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "database/database.h"
#include "services/cloud_sync/snapshot.h"
#include "services/cloud_sync/sync_backend.h"
#include "settings/sections.h"

namespace quvix::services::cloud_sync {

struct WebDavCredentials {
    std::string username;
    std::string password;
};

Result<void> validate_webdav_base_url(std::string_view base_url);
Result<std::string> build_webdav_url(std::string_view base_url, const std::vector<std::string>& segments);
std::optional<WebDavCredentials> make_webdav_credentials(std::string_view username, const std::string& password);
// The URL as error texts show it: no user name, password, query or fragment.
std::string webdav_display_url(std::string_view url);

std::vector<std::string> build_remote_path_segments(const settings::WebDavSyncSettings& s, bool legacy);
std::string webdav_remote_dir_display(const settings::WebDavSyncSettings& s, bool legacy);

// Absent on 404. The whole download ends at `deadline` (on the stall clock) when one is given.
Result<std::optional<RemoteObject>> webdav_get(const std::string& url, std::uint64_t limit,
                                               const std::optional<WebDavCredentials>& creds,
                                               std::optional<std::chrono::milliseconds> deadline = std::nullopt);
Result<std::optional<RemoteManifest>> fetch_webdav_remote_manifest(const settings::WebDavSyncSettings& s,
                                                                   const std::optional<WebDavCredentials>& creds,
                                                                   bool legacy);
// The current layout, else the legacy one; none when both are empty.
Result<std::optional<RemoteSnapshotView>> find_webdav_remote_manifest(const settings::WebDavSyncSettings& s,
                                                                      const std::optional<WebDavCredentials>& creds);
// The same with the saved credentials.
Result<std::optional<RemoteSnapshotView>> describe_webdav_remote(const settings::WebDavSyncSettings& s);
Result<void> probe_webdav_connection(const settings::WebDavSyncSettings& s,
                                     const std::optional<WebDavCredentials>& creds);
Result<void> ensure_webdav_remote_dirs(const settings::WebDavSyncSettings& s,
                                       const std::optional<WebDavCredentials>& creds,
                                       const std::vector<std::string>& segments);
// The server answers, and the profile's folders are there (made where missing).
Result<void> test_webdav_connection(const settings::WebDavSyncSettings& s);

// The reuse of a stored secret: only for the same scheme, host, port and user.
bool same_webdav_endpoint(const settings::WebDavSyncSettings& a, const settings::WebDavSyncSettings& b);
settings::WebDavSyncSettings keep_saved_webdav_password(settings::WebDavSyncSettings submitted,
                                                        const std::optional<settings::WebDavSyncSettings>& stored,
                                                        bool preserve);

// One whole upload; records its success in the saved status. `confirmed_remote_manifest_hash`
// is set for a manual upload the user confirmed over the snapshot whose manifest has that hash.
Result<UploadOutcome>
upload_webdav_snapshot(database::DatabaseHandle& db, const settings::WebDavSyncSettings& s,
                       const std::optional<std::string>& confirmed_remote_manifest_hash = std::nullopt);

// Fetches, checks and applies the snapshot; records its success in the saved status.
// `steps` run around the local part (sync_backend.h).
Result<SyncDownloadResult> download_webdav_snapshot(database::DatabaseHandle& db, const settings::WebDavSyncSettings& s,
                                                    const DownloadSteps& steps = {});

Result<settings::WebDavSyncSettings> require_webdav_sync_settings();
void record_webdav_sync_failure(const AppError& error, std::string_view source);

} // namespace quvix::services::cloud_sync
