#pragma once
// What the two sync backends share around their protocols: the wording of a failed request,
// the sync status each keeps in its settings section, the settings a command may run with,
// and the whole of an upload or a download once the backend has given its RemoteStore.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "database/database.h"
#include "database/sync_notify.h"
#include "network/http_client.h"
#include "services/cloud_sync/remote_store.h"
#include "settings/sections.h"

namespace quvix::services::cloud_sync {

// A download that receives nothing for this long ends.
inline constexpr auto kSyncStallLimit = std::chrono::seconds(120);

// The slowest average speed a sync transfer of the largest artifact is waited for.
inline constexpr std::uint64_t kSyncFloorBytesPerSecond = 512 * 1024;
// The longest any sync transfer lasts, whatever size the remote claims for it: five minutes,
// and the largest artifact the program takes at the floor speed (1,324 s).
inline constexpr std::chrono::seconds kSyncTransferCeiling{300 + kMaxArtifactBytes / kSyncFloorBytesPerSecond};

// How long the whole transfer of `bytes` may take, however steadily they move: five minutes,
// and a second more for every 16 KiB, but never past kSyncTransferCeiling. A download's
// deadline is measured on the stall clock.
std::chrono::milliseconds sync_transfer_deadline(std::uint64_t bytes);

// How a backend is named in its error texts ("WebDAV", "S3") and keys ("webdav", "s3").
struct BackendNames {
    std::string_view label;
    std::string_view key;
};

// "<label> <op> failed: <status> <phrase> (<url>)", with the backend's hint appended.
AppError http_status_error(const BackendNames& names, std::string_view op, std::uint16_t status,
                           std::string_view shown_url, std::string_view zh_hint = {}, std::string_view en_hint = {});
// A request that got no answer; the URL is named when the backend shows one.
AppError transport_error(const BackendNames& names, std::string_view key, std::string_view zh_op,
                         std::string_view en_op, const network::TransportError& e,
                         std::optional<std::string_view> shown_url);
// The wait for the head, or for the next chunk of the body, ran out.
AppError stall_timeout_error(const BackendNames& names, std::string_view key, std::string_view zh_op,
                             std::string_view en_op, std::optional<std::string_view> shown_url);
// The download's deadline ran out.
AppError deadline_error(const BackendNames& names, std::string_view key, std::string_view zh_op, std::string_view en_op,
                        std::chrono::milliseconds deadline, std::optional<std::string_view> shown_url);
AppError response_too_large_error(const BackendNames& names, std::string_view shown_url, std::uint64_t limit);
// A reply whose head came and whose body broke off or ran out of time: "读取 {label} 响应失败:
// {the client's error}", of the kind "timeout" or "network".
AppError response_read_error(const BackendNames& names, const network::TransportError& e);
// What kind of failure an error of the functions above is, for the page to say in the user's
// words ("auth", "forbidden", "notFound", "full" for 507, "server", "status", "unresolved", "unreachable",
// "timeout", "tls", "tooLarge", "network"); empty for any other error. The kind is the last
// part of the error's key.
std::string_view sync_failure_kind(const AppError& error);
// The length a reply's head declares, when it is a plain decimal number (a "+" in front
// allowed); a read is refused at its head when this is over its limit.
std::optional<std::uint64_t> declared_content_length(const network::HttpResponse& r);
// The ETag, when it is printable text.
std::optional<std::string> response_etag(const network::HttpResponse& r);

// Where a backend keeps its sync status.
struct StatusBook {
    std::optional<settings::WebDavSyncStatus> (*read)();
    Result<void> (*write)(settings::WebDavSyncStatus);
};
// A failure to write the status is logged: the sync itself went through. The conflict of a
// refused upload is forgotten with any success, and with any failure that is not one.
void record_sync_success(const StatusBook& book, settings::WebDavSyncStatus status, const std::string& manifest_hash,
                         std::optional<std::string> local_snapshot_id, std::optional<std::string> etag);
void record_sync_failure(const StatusBook& book, const AppError& error, std::string_view source);

// "未配置 <label> 同步" / "<label> 同步未启用".
std::optional<AppError> unusable_settings_error(const BackendNames& names, bool present, bool enabled);
template <class Settings> Result<Settings> require_enabled(std::optional<Settings> s, const BackendNames& names) {
    if (auto e = unusable_settings_error(names, s.has_value(), s && s->enabled)) return *e;
    return std::move(*s);
}

// What the page is told of the remote snapshot and where it lies.
struct RemoteSnapshotView {
    RemoteManifest remote;
    bool legacy = false;
    std::string remote_path;
};

struct SyncDownloadResult {
    bool legacy = false;
    std::string source_path;
};

// What an upload that did not fail did.
enum class UploadOutcome {
    Published,
    // Nothing: the remote holds this device's last sync, and the local state is the one synced then.
    Unchanged,
};
// Publishes over the snapshot last seen (or the one confirmed) and records the success.
Result<UploadOutcome> upload_over_store(RemoteStore& store, database::DatabaseHandle& db,
                                        const settings::WebDavSyncStatus& status,
                                        const std::optional<std::string>& confirmed_remote_manifest_hash,
                                        const StatusBook& book);
// What the caller of a download does around its local part.
struct DownloadSteps {
    // Once the whole snapshot is fetched and checked, right before anything local changes: the
    // caller takes its locks and answers what its re-application must know of the state
    // before (kept on disk with the snapshot until the download is finished).
    std::function<Json()> before_apply;
    // After the import, given that answer: brings what derives from the database in line (the
    // clients' files among it). Runs at the next start instead when the program ends first.
    std::function<void(const Json& before)> after_apply;
};
// Checks, fetches and applies the snapshot `remote` found in `store`, runs the re-application
// and records the success once it is done (download_journal.h); an empty remote is an error.
Result<void> download_from_store(RemoteStore& store, database::DatabaseHandle& db, std::optional<RemoteManifest> remote,
                                 bool legacy, const settings::WebDavSyncStatus& status,
                                 database::AutoSyncBackend backend, const StatusBook& book, const DownloadSteps& steps);

} // namespace quvix::services::cloud_sync
