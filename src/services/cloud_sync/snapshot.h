#pragma once
// The sync snapshot both backends store: `manifest.json` naming the format, the versions,
// the device, the time and each artifact's digest and size; `db.sql`; `skills.zip`. Built
// from the local state, and checked when downloaded before anything is applied.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"
#include "database/database.h"

namespace quvix::services::cloud_sync {

inline constexpr std::string_view kSyncFormat = "quvix-webdav-sync";
inline constexpr std::uint32_t kSyncProtocolVersion = 2;
inline constexpr std::uint32_t kDbCompatVersion = 6;
inline constexpr std::uint32_t kLegacyDbCompatVersion = 5;
inline constexpr std::uint64_t kMaxArtifactBytes = 536'870'912; // 512 MiB
inline constexpr std::string_view kDbArtifact = "db.sql";
inline constexpr std::string_view kSkillsArtifact = "skills.zip";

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
// QUVIX_DEVICE_NAME, COMPUTERNAME, HOSTNAME, then `hostname`, else "Unknown Device".
std::string detect_device_name();
bool is_synced_table(std::string_view table);
// The id of a set of artifacts: sha256 of "name:digest" joined by "|", in key order.
std::string snapshot_id_of(const std::map<std::string, ArtifactMeta>& artifacts);

std::string write_manifest_json(const SyncManifest& manifest);
// A missing key other than dbCompatVersion, a repeated key or a wrong type fails.
Result<SyncManifest> parse_manifest_json(std::string_view text);

Result<SyncSnapshot> build_sync_snapshot(database::DatabaseHandle& db);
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
