#pragma once
// The sync snapshot both backends store: `manifest.json` naming the format, the versions,
// the device, the time and each artifact's digest and size; `db.sql`; `skills.zip`. Built
// from the local state, and checked when downloaded before anything is applied. Since the
// artifacts moved into a folder of their own per upload, the manifest also names that folder
// (`artifactFolder`); a manifest without it, as older versions wrote, has its artifacts
// beside it. It also names the manifests it was published over, newest first
// (`previousManifests`), so a device can tell whether the remote snapshot was made from what
// it last synced or replaced it unseen.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "database/card_sign_ins.h"
#include "database/database.h"
#include "settings/sections.h"

namespace quvix::services::cloud_sync {

inline constexpr std::string_view kSyncFormat = "quvix-webdav-sync";
inline constexpr std::uint32_t kSyncProtocolVersion = 2;
inline constexpr std::uint32_t kDbCompatVersion = 6;
inline constexpr std::uint32_t kLegacyDbCompatVersion = 5;
inline constexpr std::uint64_t kMaxArtifactBytes = 536'870'912; // 512 MiB
inline constexpr std::string_view kDbArtifact = "db.sql";
inline constexpr std::string_view kSkillsArtifact = "skills.zip";
// How many of the manifests a snapshot was published over it names. A device whose last sync
// lies further back than that is told its data may be missing from the remote, which is the
// safe side.
inline constexpr std::size_t kMaxPreviousManifests = 100;

struct ArtifactMeta {
    std::string sha256;
    std::uint64_t size = 0;
    bool operator==(const ArtifactMeta&) const = default;
};

struct SyncManifest {
    std::string format;
    std::uint32_t version = 0;
    std::optional<std::uint32_t> dbCompatVersion;
    std::string deviceName;
    std::string createdAt;
    std::map<std::string, ArtifactMeta> artifacts; // ascending byte order of the names
    std::string snapshotId;
    std::optional<std::string> artifactFolder;
    // The digests (sha256_hex of the bytes) of the manifests this one replaced, newest first;
    // empty for one published over an empty remote, absent in an older version's.
    std::optional<std::vector<std::string>> previousManifests;
    bool operator==(const SyncManifest&) const = default;
};

struct SyncSnapshot {
    std::string db_sql;
    std::string skills_zip;
    std::string manifest_json;
    std::string manifest_hash; // sha256_hex of manifest_json
    SyncManifest manifest;
};

std::string sha256_hex(std::string_view bytes);
std::optional<std::string> normalize_device_name(std::string_view raw);
// The first of QUVIX_DEVICE_NAME, COMPUTERNAME and HOSTNAME that normalizes to a name, else
// what `hostname` prints, else "Unknown Device".
std::string detect_device_name();
// The id of a set of artifacts: sha256 of "name:digest" joined by "|", in key order.
std::string snapshot_id_of(const std::map<std::string, ArtifactMeta>& artifacts);

// A folder name a remote manifest may give: one plain segment of letters, digits, '-', '_'
// and '.', not "." or "..", at most 100 bytes. It becomes part of a URL or an object key.
bool is_valid_artifact_folder(std::string_view folder);
// Where an artifact of this manifest lies, relative to the manifest's own folder.
std::string artifact_location(const SyncManifest& manifest, std::string_view artifact);
// Gives the snapshot a fresh folder of its own and writes its manifest again.
void place_in_fresh_folder(SyncSnapshot& snap);
// The previousManifests of a snapshot published over `replaced` (its digest and its manifest),
// or over an empty remote when there is none.
std::vector<std::string> previous_manifests_over(const std::optional<std::pair<std::string, SyncManifest>>& replaced);
// Whether the manifest with digest `manifest_hash` is `remote` (whose digest is `remote_hash`)
// or one it names as published over.
bool manifest_descends_from(std::string_view remote_hash, const SyncManifest& remote, std::string_view manifest_hash);
// Whether a folder's name has exactly the form `place_in_fresh_folder` gives: "snapshot-" and
// 24 lower-case hexadecimal digits. Only such folders are ever swept as this program's own.
bool is_snapshot_folder_name(std::string_view folder);
// The files a snapshot folder of this program holds: the two artifacts and the staged manifest.
bool is_snapshot_folder_file(std::string_view name);

std::string write_manifest_json(const SyncManifest& manifest);
// A missing key other than dbCompatVersion, a repeated key, a wrong type or an unusable
// artifact folder fails.
Result<SyncManifest> parse_manifest_json(std::string_view text);

// The sign-ins the clients' cards hold, by each client's own list: they stay on this device
// (left out of an upload, kept by a download).
database::CardSignInMembers card_sign_in_members();
Result<SyncSnapshot> build_sync_snapshot(database::DatabaseHandle& db);
// What the local state of a snapshot is known by between syncs: its snapshot id with the
// dump's leading comments (its export time among them) left out, so that two snapshots of
// unchanged data have the same one whenever they are built.
std::string local_state_id(const SyncSnapshot& snap);

// What this device knows about a remote snapshot, for the confirmations of the page: whether
// it is the one this device last uploaded or downloaded (or the one it was publishing when
// the answer was lost), and whether this device holds data the remote snapshot lacks: changes
// made since that sync, or, when the remote snapshot was made without that sync (another
// device published over it unseen, or at the same time), whatever this device last synced.
// Without a recorded local id (no sync yet, or one by an older version) nothing is known to
// have changed; a remote manifest that names no previous manifests (an older version's) is
// taken as made from this device's last sync.
struct DeviceSyncView {
    bool remote_seen = false;
    bool local_changes = false;
    // The remote snapshot was made without this device's last sync.
    bool last_sync_left_out = false;
    bool operator==(const DeviceSyncView&) const = default;
};
DeviceSyncView judge_device_sync(std::string_view remote_manifest_hash, const SyncManifest& remote,
                                 const settings::WebDavSyncStatus& status, std::string_view local_snapshot_id);
// Whether the local state is the one this device last uploaded or downloaded, with no upload
// of its own still unconfirmed: sending it again would only hand the remote its own snapshot
// back under this device's name, which the other devices then take for news.
bool local_state_already_synced(const settings::WebDavSyncStatus& status, std::string_view local_snapshot_id);
Result<void> check_remote_manifest(const SyncManifest& manifest, bool legacy_layout);
Result<void> check_artifact_download_size(std::string_view name, std::uint64_t declared);
Result<void> verify_sync_artifact(std::string_view bytes, std::string_view name, const ArtifactMeta& meta);

} // namespace quvix::services::cloud_sync

namespace quvix::core::codec {
const RecordCodec<services::cloud_sync::ArtifactMeta>& artifact_meta_codec();
const RecordCodec<services::cloud_sync::SyncManifest>& sync_manifest_codec();
template <> struct Codec<services::cloud_sync::ArtifactMeta> {
    static ReadResult<services::cloud_sync::ArtifactMeta> read(const Json& v) { return artifact_meta_codec().read(v); }
    static Json write(const services::cloud_sync::ArtifactMeta& m) { return artifact_meta_codec().write(m); }
};
template <> struct Codec<services::cloud_sync::SyncManifest> {
    static ReadResult<services::cloud_sync::SyncManifest> read(const Json& v) { return sync_manifest_codec().read(v); }
    static Json write(const services::cloud_sync::SyncManifest& m) { return sync_manifest_codec().write(m); }
};
} // namespace quvix::core::codec
