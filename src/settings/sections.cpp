/*
 * Cleans up and checks the WebDAV and S3 sync sections, and defines the JSON form of the
 * structured values inside the settings record. Normalisation edits a section in place, while
 * validation only reads it and returns the first problem found. On the JSON side, a function per
 * record builds a table of its fields on first use, and the macro at the end wraps each table in
 * the read_ and write_ functions that the header's Codec specialisations call. Nested records,
 * such as the status inside a sync section, are reached through those specialisations.
 */
#include "settings/sections.h"

#include "core/text/unicode.h"
#include "network/url.h"

namespace quvix::settings {

// Both defaults serve twice here: for a key absent from the JSON and for a field left empty after
// trimming. The header repeats the same texts as member initialisers, so a change has to be made
// in both places.
std::string default_sync_remote_root() { return "quvix-sync"; }
std::string default_sync_profile_name() { return "default"; }

namespace {

// A new string is built from the trimmed result before s is assigned, so the source is still
// intact while its text is copied.
void trim_in_place(std::string& s) { s = std::string(core::text::trim_white_space(s)); }

// Tests for empty, not blank, so it has to run after trimming: a profile of "  " is first cut to
// "" and only then becomes "default".
void refill_remote_root_and_profile(std::string& remote_root, std::string& profile) {
    if (remote_root.empty()) remote_root = settings::default_sync_remote_root();
    if (profile.empty()) profile = settings::default_sync_profile_name();
}

} // namespace

bool take_webdav_url_credentials(WebDavSyncSettings& s) {
    auto taken = network::take_url_userinfo(s.base_url);
    // Without credentials in the URL the section stays untouched, the URL included.
    if (!taken) return false;
    s.base_url = std::move(taken->url);
    if (core::text::is_blank(s.username)) s.username = std::move(taken->username);
    // Unlike the username, a password made only of spaces counts as filled, because spaces may
    // belong to a secret.
    if (s.password.empty()) s.password = std::move(taken->password);
    return true;
}

// On load this runs after the stored password has been filled in, so that password wins over one
// in the URL. The trimming also lets normalize_app_settings recognise a section holding only white
// space in its URL and username, with no password, as empty and drop it.
void normalize_webdav_sync_settings(WebDavSyncSettings& s) {
    // The password is a secret: spaces in it are the user's and stay.
    trim_in_place(s.base_url);
    // Runs before the username is trimmed, so that a name taken from the URL is trimmed too. The
    // result is ignored because the remaining steps are the same either way.
    take_webdav_url_credentials(s);
    trim_in_place(s.username);
    trim_in_place(s.remote_root);
    trim_in_place(s.profile);
    refill_remote_root_and_profile(s.remote_root, s.profile);
}

// The secret access key is left out of the trimming on purpose of keeping it exactly as entered,
// like the WebDAV password. An empty endpoint stays empty, since that is a valid choice.
void normalize_s3_sync_settings(S3SyncSettings& s) {
    trim_in_place(s.region);
    trim_in_place(s.bucket);
    trim_in_place(s.access_key_id);
    trim_in_place(s.endpoint);
    trim_in_place(s.remote_root);
    trim_in_place(s.profile);
    refill_remote_root_and_profile(s.remote_root, s.profile);
}

// Blank tests make this work on a section that has not been normalised yet. An empty password
// passes, and the remote root and profile are not checked because normalisation refills them.
Result<void> validate_webdav_sync_settings(const WebDavSyncSettings& s) {
    if (core::text::is_blank(s.base_url))
        return app_error_localized("webdav.base_url.required", "WebDAV 地址不能为空", "WebDAV URL is required.");
    if (core::text::is_blank(s.username))
        return app_error_localized("webdav.username.required", "WebDAV 用户名不能为空", "WebDAV username is required.");
    return ok();
}

// The order decides which message appears: with bucket and region both missing, only the bucket is
// reported. The endpoint may be empty and is not checked. A secret of spaces only is refused here,
// although normalisation keeps it.
Result<void> validate_s3_sync_settings(const S3SyncSettings& s) {
    if (core::text::is_blank(s.bucket))
        return app_error_localized("s3.bucket.required", "S3 存储桶不能为空", "S3 bucket is required.");
    if (core::text::is_blank(s.region))
        return app_error_localized("s3.region.required", "S3 区域不能为空", "S3 region is required.");
    if (core::text::is_blank(s.access_key_id))
        return app_error_localized("s3.access_key_id.required", "S3 Access Key ID 不能为空",
                                   "S3 Access Key ID is required.");
    if (core::text::is_blank(s.secret_access_key))
        return app_error_localized("s3.secret_access_key.required", "S3 Secret Access Key 不能为空",
                                   "S3 Secret Access Key is required.");
    return ok();
}

} // namespace quvix::settings

namespace quvix::core::codec {

namespace {

// A count of a migration: an unsigned 64-bit integer, 0 when absent. Most records name it a
// size ("usize" in messages); the history unification record names it "u64".
template <class R>
void size_count(RecordCodec<R>& codec, std::string key, std::uint64_t R::*member, std::string_view expected = "usize") {
    // The lambdas keep the expected word as a view and live as long as the codec, which is static,
    // so callers must pass text that lasts as long, such as a literal. The write lambda returns a
    // value even for 0, so a zero count is still written.
    codec.custom(
        std::move(key), Presence::Defaulted,
        [member, expected](R& r, const Json& v) -> std::optional<ReadError> {
            auto n = Codec<std::uint64_t>::read_as(v, expected);
            // A failed read returns before the member is assigned, so the record does not receive
            // a partial value.
            if (!n) return std::move(n).error();
            r.*member = *n;
            return std::nullopt;
        },
        [member](const R& r) -> std::optional<Json> { return Json(r.*member); }, [member](R& r) { r.*member = 0; });
}

const RecordCodec<settings::WebDavSyncStatus>& status_codec() {
    // The local static is built once, by the first caller, and C++ makes concurrent first callers
    // wait for it. The other codec functions rely on the same guarantee, so the returned
    // references stay valid until the program ends.
    static const RecordCodec<settings::WebDavSyncStatus> c = [] {
        using R = settings::WebDavSyncStatus;
        // Both sync sections use this record. The order of registration matters, since the array
        // form matches fields by position: a new field placed in the middle would shift those
        // after it.
        RecordCodec<R> r("WebDavSyncStatus");
        detail::optional_field(r, "lastSyncAt", &R::last_sync_at);
        detail::optional_field(r, "lastError", &R::last_error);
        detail::optional_field(r, "lastErrorSource", &R::last_error_source);
        detail::optional_field(r, "lastRemoteEtag", &R::last_remote_etag);
        detail::optional_field(r, "lastLocalManifestHash", &R::last_local_manifest_hash);
        detail::optional_field(r, "lastRemoteManifestHash", &R::last_remote_manifest_hash);
        detail::optional_field(r, "lastLocalSnapshotId", &R::last_local_snapshot_id);
        detail::optional_field(r, "pendingManifestHash", &R::pending_manifest_hash);
        detail::optional_field(r, "pendingLocalSnapshotId", &R::pending_local_snapshot_id);
        detail::optional_field(r, "leftoverFolders", &R::leftover_folders);
        detail::optional_field(r, "publishedFolder", &R::published_folder);
        detail::optional_field(r, "lastConflictDevice", &R::last_conflict_device);
        detail::optional_field(r, "lastConflictCreatedAt", &R::last_conflict_created_at);
        return r;
    }();
    return c;
}

const RecordCodec<settings::WebDavSyncSettings>& webdav_codec() {
    static const RecordCodec<settings::WebDavSyncSettings> c = [] {
        using R = settings::WebDavSyncSettings;
        RecordCodec<R> r("WebDavSyncSettings");
        // An absent remoteRoot reads as "quvix-sync", but a present "" is kept until normalisation
        // refills it. The password is written as the field holds it; save_settings_file is what
        // moves it to the credential store and empties it in its copy before writing.
        r.defaulted("enabled", &R::enabled, false)
            .defaulted("autoSync", &R::auto_sync, false)
            .defaulted("baseUrl", &R::base_url, std::string())
            .defaulted("username", &R::username, std::string())
            .defaulted("password", &R::password, std::string())
            .defaulted("remoteRoot", &R::remote_root, settings::default_sync_remote_root())
            .defaulted("profile", &R::profile, settings::default_sync_profile_name())
            .defaulted("status", &R::status, settings::WebDavSyncStatus{});
        return r;
    }();
    return c;
}

const RecordCodec<settings::S3SyncSettings>& s3_codec() {
    static const RecordCodec<settings::S3SyncSettings> c = [] {
        using R = settings::S3SyncSettings;
        RecordCodec<R> r("S3SyncSettings");
        // The secret access key follows the same path as the WebDAV password: this table would
        // write it, and the save empties it beforehand.
        r.defaulted("enabled", &R::enabled, false)
            .defaulted("autoSync", &R::auto_sync, false)
            .defaulted("region", &R::region, std::string())
            .defaulted("bucket", &R::bucket, std::string())
            .defaulted("accessKeyId", &R::access_key_id, std::string())
            .defaulted("secretAccessKey", &R::secret_access_key, std::string())
            .defaulted("endpoint", &R::endpoint, std::string())
            .defaulted("remoteRoot", &R::remote_root, settings::default_sync_remote_root())
            .defaulted("profile", &R::profile, settings::default_sync_profile_name())
            .defaulted("status", &R::status, settings::WebDavSyncStatus{});
        return r;
    }();
    return c;
}

const RecordCodec<settings::CodexThirdPartyHistoryProviderBucketMigration>& third_party_codec() {
    static const RecordCodec<settings::CodexThirdPartyHistoryProviderBucketMigration> c = [] {
        using R = settings::CodexThirdPartyHistoryProviderBucketMigration;
        RecordCodec<R> r("CodexThirdPartyHistoryProviderBucketMigration");
        // A marker without completedAt or targetProviderId is an error, whereas a missing source
        // list reads as empty, and an empty one is left out when written.
        r.required("completedAt", &R::completed_at)
            .required("targetProviderId", &R::target_provider_id)
            .defaulted("sourceProviderIds", &R::source_provider_ids, {}, Omit::IfEmpty);
        // size_count takes the codec as an argument and so breaks the chain; its place between the
        // calls keeps the two counts ahead of scannedHistoryFiles.
        size_count(r, "migratedJsonlFiles", &R::migrated_jsonl_files);
        size_count(r, "migratedStateRows", &R::migrated_state_rows);
        r.defaulted("scannedHistoryFiles", &R::scanned_history_files, false);
        return r;
    }();
    return c;
}

const RecordCodec<settings::CodexProviderTemplateMigration>& template_codec() {
    static const RecordCodec<settings::CodexProviderTemplateMigration> c = [] {
        using R = settings::CodexProviderTemplateMigration;
        RecordCodec<R> r("CodexProviderTemplateMigration");
        r.required("completedAt", &R::completed_at)
            .defaulted("migratedProviderIds", &R::migrated_provider_ids, {}, Omit::IfEmpty);
        return r;
    }();
    return c;
}

// The two history-bucket markers share their five fields; the words of their count errors
// are each record's own.
template <class R> RecordCodec<R> history_marker_codec(std::string name, std::string_view count_expected) {
    // R must have all five members under these names. count_expected ends up inside the stored
    // lambdas, so it needs the lifetime of a literal.
    RecordCodec<R> r(std::move(name));
    r.required("completedAt", &R::completed_at).required("targetProviderId", &R::target_provider_id);
    size_count(r, "migratedJsonlFiles", &R::migrated_jsonl_files, count_expected);
    size_count(r, "migratedStateRows", &R::migrated_state_rows, count_expected);
    detail::optional_field(r, "codexConfigDir", &R::codex_config_dir);
    return r;
}

const RecordCodec<settings::CodexOfficialHistoryUnifyMigration>& unify_codec() {
    static const auto c =
        history_marker_codec<settings::CodexOfficialHistoryUnifyMigration>("CodexOfficialHistoryUnifyMigration", "u64");
    return c;
}

const RecordCodec<settings::CodexLegacyOfficialHistoryBucketMigration>& legacy_bucket_codec() {
    static const auto c = history_marker_codec<settings::CodexLegacyOfficialHistoryBucketMigration>(
        "CodexLegacyOfficialHistoryBucketMigration", "usize");
    return c;
}

const RecordCodec<settings::LocalMigrations>& migrations_codec() {
    static const RecordCodec<settings::LocalMigrations> c = [] {
        using R = settings::LocalMigrations;
        RecordCodec<R> r("LocalMigrations");
        // A missing or null marker reads as absent. A marker that is present but invalid, for
        // instance without completedAt, returns its error to the read of this record instead of
        // counting as absent.
        detail::optional_field(r, "codexThirdPartyHistoryProviderBucketV1",
                               &R::codex_third_party_history_provider_bucket_v1);
        detail::optional_field(r, "codexProviderTemplateV1", &R::codex_provider_template_v1);
        detail::optional_field(r, "codexOfficialHistoryUnifyV1", &R::codex_official_history_unify_v1);
        detail::optional_field(r, "codexLegacyOfficialHistoryBucketV1", &R::codex_legacy_official_history_bucket_v1);
        return r;
    }();
    return c;
}

const RecordCodec<settings::VisibleApps>& visible_apps_codec() {
    static const RecordCodec<settings::VisibleApps> c = [] {
        using R = settings::VisibleApps;
        RecordCodec<R> r("VisibleApps");
        // These defaults apply to keys missing from the JSON, the header's initialisers to a
        // record made in code, so the two sets must agree. An empty object gives hermes and omp
        // false and the other apps true.
        r.defaulted("claude", &R::claude, true)
            // Claude Desktop's flag is also read under the app's older spellings; it is always
            // written under the canonical identifier.
            .defaulted("claude-desktop", &R::claude_desktop, true, Omit::Never, {"claudeDesktop", "claude_desktop"})
            .defaulted("codex", &R::codex, true)
            .defaulted("gemini", &R::gemini, true)
            .defaulted("grokbuild", &R::grokbuild, true)
            .defaulted("opencode", &R::opencode, true)
            .defaulted("openclaw", &R::openclaw, true)
            .defaulted("hermes", &R::hermes, false)
            .defaulted("pi", &R::pi, true)
            .defaulted("omp", &R::omp, false)
            .defaulted("mcode", &R::mcode, true)
            .defaulted("kimi", &R::kimi, true)
            .defaulted("dsh", &R::dsh, true)
            .defaulted("agy", &R::agy, true)
            .defaulted("copilot", &R::copilot, true);
        return r;
    }();
    return c;
}

const RecordCodec<settings::UsageDisplaySettings>& usage_display_codec() {
    static const RecordCodec<settings::UsageDisplaySettings> c = [] {
        using R = settings::UsageDisplaySettings;
        RecordCodec<R> r("UsageDisplaySettings");
        // sidebarTodayItems is optional, so an absent list and an empty one stay distinct. The
        // maps use Omit::IfEmpty instead: an empty map is not written and reads back as empty.
        detail::optional_field(r, "currency", &R::currency);
        r.defaulted("exchangeRates", &R::exchange_rates, {}, Omit::IfEmpty);
        detail::optional_field(r, "sidebarTodayItems", &R::sidebar_today_items);
        r.defaulted("requestLogColumns", &R::request_log_columns, {}, Omit::IfEmpty);
        detail::optional_field(r, "trendChartType", &R::trend_chart_type);
        detail::optional_field(r, "rateSource", &R::rate_source);
        r.defaulted("autoExchangeRates", &R::auto_exchange_rates, {}, Omit::IfEmpty);
        detail::optional_field(r, "rateFetchedAt", &R::rate_fetched_at);
        detail::optional_field(r, "rateProvider", &R::rate_provider);
        return r;
    }();
    return c;
}

} // namespace

// T is pasted into the function names, which must match those the header declares, and codec_fn is
// called on each read or write, so the table is built only when first needed.
#define QUVIX_SETTINGS_CODEC_IMPL(T, codec_fn)                                                                         \
    ReadResult<settings::T> read_##T(const Json& v) { return codec_fn().read(v); }                                     \
    Json write_##T(const settings::T& r) { return codec_fn().write(r); }

// Each record declared with QUVIX_SETTINGS_CODEC in the header needs its line here; without it,
// code that uses the record's codec would not link.
QUVIX_SETTINGS_CODEC_IMPL(WebDavSyncStatus, status_codec)
QUVIX_SETTINGS_CODEC_IMPL(WebDavSyncSettings, webdav_codec)
QUVIX_SETTINGS_CODEC_IMPL(S3SyncSettings, s3_codec)
QUVIX_SETTINGS_CODEC_IMPL(CodexThirdPartyHistoryProviderBucketMigration, third_party_codec)
QUVIX_SETTINGS_CODEC_IMPL(CodexProviderTemplateMigration, template_codec)
QUVIX_SETTINGS_CODEC_IMPL(CodexOfficialHistoryUnifyMigration, unify_codec)
QUVIX_SETTINGS_CODEC_IMPL(CodexLegacyOfficialHistoryBucketMigration, legacy_bucket_codec)
QUVIX_SETTINGS_CODEC_IMPL(LocalMigrations, migrations_codec)
QUVIX_SETTINGS_CODEC_IMPL(VisibleApps, visible_apps_codec)
QUVIX_SETTINGS_CODEC_IMPL(UsageDisplaySettings, usage_display_codec)

#undef QUVIX_SETTINGS_CODEC_IMPL

} // namespace quvix::core::codec
