#pragma once
// The structured values inside the settings record: the WebDAV and S3 sync sections with
// their shared status, the markers of one-time local migrations, the per-app visibility
// map and the usage-dashboard preferences. Each has its JSON codec, and the sync sections
// their normalisation and validation.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::settings {

// Outcome of the last sync of a channel; every field optional.
struct WebDavSyncStatus {
    std::optional<std::int64_t> last_sync_at; // seconds since 1970
    std::optional<std::string> last_error;
    std::optional<std::string> last_error_source; // "manual" or "auto"
    std::optional<std::string> last_remote_etag;
    std::optional<std::string> last_local_manifest_hash;
    std::optional<std::string> last_remote_manifest_hash;
    // The snapshot id of the local state right after the last sync: a different id now means
    // changes made here since, which a download would replace.
    std::optional<std::string> last_local_snapshot_id;
    // The manifest an upload was about to publish, and its local state, written before the
    // step that publishes it: when the answer to that step is lost, the remote holding this
    // manifest is this device's own upload, not another device's.
    std::optional<std::string> pending_manifest_hash;
    std::optional<std::string> pending_local_snapshot_id;
    // Snapshot folders of this device's uploads that no manifest names (a cut upload's, a
    // replaced one whose removal failed): the only folders a later upload's sweep may remove.
    std::optional<std::vector<std::string>> leftover_folders;
    // The snapshot folder of this device's last publication. Another device that published over
    // it without having seen it (a remote that cannot refuse a publication made at the same
    // time) leaves it named by no manifest: it becomes a leftover at this device's next
    // publication, and its sweep takes it.
    std::optional<std::string> published_folder;
    // Set while the last failure is an upload refused over another device's snapshot: that
    // device's name and the time it uploaded, for the page to say in the user's language.
    std::optional<std::string> last_conflict_device;
    std::optional<std::string> last_conflict_created_at;
    bool operator==(const WebDavSyncStatus&) const = default;
};

std::string default_sync_remote_root();  // "quvix-sync"
std::string default_sync_profile_name(); // "default"

struct WebDavSyncSettings {
    bool enabled = false;
    bool auto_sync = false;
    std::string base_url;
    std::string username;
    std::string password; // secret: kept in the credential store, never in the file
    std::string remote_root = "quvix-sync";
    std::string profile = "default";
    WebDavSyncStatus status;
    bool operator==(const WebDavSyncSettings&) const = default;
};

struct S3SyncSettings {
    bool enabled = false;
    bool auto_sync = false;
    std::string region;
    std::string bucket;
    std::string access_key_id;
    std::string secret_access_key; // secret: kept in the credential store, never in the file
    std::string endpoint;          // empty: Amazon S3 by bucket and region
    std::string remote_root = "quvix-sync";
    std::string profile = "default";
    WebDavSyncStatus status;
    bool operator==(const S3SyncSettings&) const = default;
};

// Takes a user name and password typed into the base URL ("https://me:pw@dav/") out of it:
// an empty user name or password field takes the URL's, a filled one stays as it is. The
// password field is what goes to the credential store, so no secret stays in the URL, which
// is saved in the settings file and shown. True when the URL held any.
bool take_webdav_url_credentials(WebDavSyncSettings& s);
// Trims the text fields (not the secret), takes credentials out of the base URL and refills
// an empty remote root and profile.
void normalize_webdav_sync_settings(WebDavSyncSettings& s);
void normalize_s3_sync_settings(S3SyncSettings& s);
// The checks the sync engine relies on; localized errors, the section is not changed.
Result<void> validate_webdav_sync_settings(const WebDavSyncSettings& s);
Result<void> validate_s3_sync_settings(const S3SyncSettings& s);

// ---- local migration markers ----------------------------------------------------------

struct CodexThirdPartyHistoryProviderBucketMigration {
    std::string completed_at;
    std::string target_provider_id;
    std::vector<std::string> source_provider_ids;
    std::uint64_t migrated_jsonl_files = 0;
    std::uint64_t migrated_state_rows = 0;
    bool scanned_history_files = false;
    bool operator==(const CodexThirdPartyHistoryProviderBucketMigration&) const = default;
};

struct CodexProviderTemplateMigration {
    std::string completed_at;
    std::vector<std::string> migrated_provider_ids;
    bool operator==(const CodexProviderTemplateMigration&) const = default;
};

struct CodexOfficialHistoryUnifyMigration {
    std::string completed_at;
    std::string target_provider_id;
    std::uint64_t migrated_jsonl_files = 0;
    std::uint64_t migrated_state_rows = 0;
    std::optional<std::string> codex_config_dir;
    bool operator==(const CodexOfficialHistoryUnifyMigration&) const = default;
};

struct CodexLegacyOfficialHistoryBucketMigration {
    std::string completed_at;
    std::string target_provider_id;
    std::uint64_t migrated_jsonl_files = 0;
    std::uint64_t migrated_state_rows = 0;
    std::optional<std::string> codex_config_dir;
    bool operator==(const CodexLegacyOfficialHistoryBucketMigration&) const = default;
};

struct LocalMigrations {
    std::optional<CodexThirdPartyHistoryProviderBucketMigration> codex_third_party_history_provider_bucket_v1;
    std::optional<CodexProviderTemplateMigration> codex_provider_template_v1;
    std::optional<CodexOfficialHistoryUnifyMigration> codex_official_history_unify_v1;
    std::optional<CodexLegacyOfficialHistoryBucketMigration> codex_legacy_official_history_bucket_v1;
    bool operator==(const LocalMigrations&) const = default;
};

// ---- interface preferences ------------------------------------------------------------

// Which client apps the interface shows. Written in this member order (omp after pi).
struct VisibleApps {
    bool claude = true;
    bool claude_desktop = true;
    bool codex = true;
    bool gemini = true;
    bool grokbuild = true;
    bool opencode = true;
    bool openclaw = true;
    bool hermes = false;
    bool pi = true;
    bool omp = false;
    bool mcode = true;
    bool kimi = true;
    bool dsh = true;
    bool agy = true;
    bool copilot = true;
    bool operator==(const VisibleApps&) const = default;
};

struct UsageDisplaySettings {
    std::optional<std::string> currency;
    std::map<std::string, double> exchange_rates;
    std::optional<std::vector<std::string>> sidebar_today_items;
    std::map<std::string, bool> request_log_columns;
    std::optional<std::string> trend_chart_type;
    std::optional<std::string> rate_source;
    std::map<std::string, double> auto_exchange_rates;
    std::optional<std::int64_t> rate_fetched_at;
    std::optional<std::string> rate_provider;
    bool operator==(const UsageDisplaySettings&) const = default;
};

} // namespace quvix::settings

namespace quvix::core::codec {

namespace detail {
// An optional field that is left out when absent, reads null as absent, and, in the
// array form, takes "absent" when the array ends before it (the settings records give
// every optional field that default).
template <class R, class T> void optional_field(RecordCodec<R>& codec, std::string key, std::optional<T> R::*member) {
    codec.custom(
        std::move(key), Presence::Optional,
        [member](R& r, const Json& v) -> std::optional<ReadError> {
            auto value = Codec<T>::read(v);
            if (!value) return value.error();
            r.*member = std::move(*value);
            return std::nullopt;
        },
        [member](const R& r) -> std::optional<Json> {
            if (!(r.*member)) return std::nullopt;
            return Codec<T>::write(*(r.*member));
        },
        [member](R& r) { r.*member = std::nullopt; }, {}, true);
}
} // namespace detail

// Each record's codec; read and written out of line.
#define QUVIX_SETTINGS_CODEC(T)                                                                                        \
    ReadResult<settings::T> read_##T(const Json& v);                                                                   \
    Json write_##T(const settings::T& r);                                                                              \
    template <> struct Codec<settings::T> {                                                                            \
        static ReadResult<settings::T> read(const Json& v) { return read_##T(v); }                                     \
        static Json write(const settings::T& r) { return write_##T(r); }                                               \
    };

QUVIX_SETTINGS_CODEC(WebDavSyncStatus)
QUVIX_SETTINGS_CODEC(WebDavSyncSettings)
QUVIX_SETTINGS_CODEC(S3SyncSettings)
QUVIX_SETTINGS_CODEC(CodexThirdPartyHistoryProviderBucketMigration)
QUVIX_SETTINGS_CODEC(CodexProviderTemplateMigration)
QUVIX_SETTINGS_CODEC(CodexOfficialHistoryUnifyMigration)
QUVIX_SETTINGS_CODEC(CodexLegacyOfficialHistoryBucketMigration)
QUVIX_SETTINGS_CODEC(LocalMigrations)
QUVIX_SETTINGS_CODEC(VisibleApps)
QUVIX_SETTINGS_CODEC(UsageDisplaySettings)

#undef QUVIX_SETTINGS_CODEC

} // namespace quvix::core::codec
