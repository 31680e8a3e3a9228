#pragma once
// The S3 backend of the cloud sync: requests signed with AWS Signature Version 4, AWS's
// virtual-hosted URLs or a custom endpoint's path-style ones, bounded object reads, and the
// same snapshot, checks and overwrite rule as the WebDAV backend.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/result.h"
#include "database/database.h"
#include "services/cloud_sync/snapshot.h"
#include "services/cloud_sync/sync_backend.h"
#include "settings/sections.h"

namespace quvix::services::cloud_sync {

struct S3ClientConfig {
    std::string access_key_id;
    std::string secret_access_key;
    std::string region;
    std::string bucket;
    std::string endpoint;
};

// Header names in lower case.
using S3Headers = std::map<std::string, std::string>;

// The signature's URI encoding: the network's percent-encoding of a component, or of a path
// (every "/" kept) where `encode_slash` is false.
std::string aws_uri_encode(std::string_view bytes, bool encode_slash);
// The canonical query string of a signed request: every pair decoded, encoded again the AWS
// way, then ordered by name and value as encoded.
std::string s3_canonical_query(std::string_view query);
// Adds host, x-amz-date, x-amz-content-sha256 and authorization.
void sign_s3_request(std::string_view method, std::string_view url, S3Headers& headers, std::string_view payload_hash,
                     const S3ClientConfig& cfg, std::chrono::system_clock::time_point now);
std::string s3_object_url(const S3ClientConfig& cfg, std::string_view key);
std::string s3_bucket_url(const S3ClientConfig& cfg);
S3ClientConfig build_s3_client_config(const settings::S3SyncSettings& s);
std::string s3_object_key(const settings::S3SyncSettings& s, std::string_view file);

// The reuse of a stored secret: only for the same endpoint host and key id.
settings::S3SyncSettings keep_saved_s3_secret(settings::S3SyncSettings submitted,
                                              const std::optional<settings::S3SyncSettings>& stored, bool preserve);

Result<std::optional<RemoteManifest>> fetch_s3_remote_manifest(const settings::S3SyncSettings& s);
// "<root>/v2/db-v6/<profile>": the key prefix of the profile's snapshot.
std::string s3_remote_dir_display(const settings::S3SyncSettings& s);
Result<std::optional<RemoteSnapshotView>> describe_s3_remote(const settings::S3SyncSettings& s);
Result<void> s3_test_bucket(const settings::S3SyncSettings& s);

Result<UploadOutcome>
upload_s3_snapshot(database::DatabaseHandle& db, const settings::S3SyncSettings& s,
                   const std::optional<std::string>& confirmed_remote_manifest_hash = std::nullopt);
Result<SyncDownloadResult> download_s3_snapshot(database::DatabaseHandle& db, const settings::S3SyncSettings& s,
                                                const DownloadSteps& steps = {});

Result<settings::S3SyncSettings> require_s3_sync_settings();
void record_s3_sync_failure(const AppError& error, std::string_view source);

} // namespace quvix::services::cloud_sync
