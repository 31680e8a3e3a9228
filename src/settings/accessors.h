#pragma once
// Typed access to single settings: readers copy one member out of the cached record,
// writers change one member through the store's write protocol.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "records/app_type.h"
#include "settings/app_settings.h"

namespace quvix::settings {

// ---- readers (never fail) ------------------------------------------------------------

// None for pi, mcode, kimi, dsh and omp, which have no key.
std::optional<std::string> get_current_provider_id(AppType app);

// Per-client directory overrides, with a leading `~` expanded against the profile folder.
std::optional<std::filesystem::path> get_claude_config_dir_override();
std::optional<std::filesystem::path> get_codex_config_dir_override();
std::optional<std::filesystem::path> get_gemini_config_dir_override();
std::optional<std::filesystem::path> get_grok_config_dir_override();
std::optional<std::filesystem::path> get_opencode_config_dir_override();
std::optional<std::filesystem::path> get_openclaw_config_dir_override();
std::optional<std::filesystem::path> get_hermes_config_dir_override();
std::optional<std::filesystem::path> get_pi_config_dir_override();
std::optional<std::filesystem::path> get_omp_config_dir_override();
std::optional<std::filesystem::path> get_dsh_config_dir_override();

std::optional<WebDavSyncSettings> get_webdav_sync_settings();
std::optional<S3SyncSettings> get_s3_sync_settings();
std::optional<std::string> get_preferred_terminal();
SkillStorageLocation get_skill_storage_location();
// Read afresh at every placement of a skill.
SyncMethod get_skill_sync_method();
bool is_unify_codex_session_history_enabled();
bool is_codex_official_auth_preserved_on_switch();
// 10 when unset; a stored 0 reads as 1.
std::uint32_t get_backup_retain_count();
// 24 when unset; a stored value as is, 0 included.
std::uint32_t get_backup_interval_hours();
// The record as the web interface may see it: both sync secrets empty, no webdavBackup.
AppSettings read_settings_without_secrets();
// Byte-for-byte comparison of the marker's directory with `dir`.
bool has_codex_official_history_unify_marker_for_dir(std::string_view dir);
bool has_codex_legacy_official_history_bucket_marker_for_dir(std::string_view dir);

// ---- writers (the store's write protocol) ----------------------------------------------

Result<void> set_current_provider_id(AppType app, std::optional<std::string> id);
Result<void> set_webdav_sync_settings(std::optional<WebDavSyncSettings> section);
Result<void> set_s3_sync_settings(std::optional<S3SyncSettings> section);
Result<void> update_webdav_sync_status(WebDavSyncStatus status);
Result<void> update_s3_sync_status(WebDavSyncStatus status);
Result<void> set_quvix_endpoint_setting(QuvixEndpoint endpoint);
// Saves the one flag only when the cached settings hold the other value: entering the mode
// again (a start-up restore, a second click) neither takes the write lock nor rewrites the file.
Result<void> set_lightweight_mode_setting(bool on);
Result<void> set_skill_storage_location(SkillStorageLocation location);
Result<void> clear_unify_codex_migrate_existing();
Result<void> set_codex_provider_template_marker(CodexProviderTemplateMigration marker);
Result<void> set_codex_third_party_history_bucket_marker(CodexThirdPartyHistoryProviderBucketMigration marker);
Result<void> set_codex_legacy_official_history_bucket_marker(CodexLegacyOfficialHistoryBucketMigration marker);
// Stores the marker only while unification is on and migrating existing history was
// asked for; answers whether it did. Saves in both cases.
Result<bool> record_codex_official_history_unify_marker(CodexOfficialHistoryUnifyMigration marker);
Result<void> clear_codex_official_history_unify_marker();

// ---- the current provider, with the database as fallback -------------------------------

// The two database queries the lookup needs, so it can be used before (and tested
// without) the database layer: whether a provider row exists for (id, app key), and the
// id the database marks as current for an app key.
struct CurrentProviderQueries {
    std::function<Result<bool>(std::string_view id, std::string_view app_key)> provider_exists;
    std::function<Result<std::optional<std::string>>(std::string_view app_key)> current_provider_id;
};

// The provider current for `app` on this device: the stored id while its provider still
// exists (a vanished one is unset, with a warning), else the database's current one.
Result<std::optional<std::string>> get_current_provider_for_app(const CurrentProviderQueries& db, AppType app);

// ---- helpers ------------------------------------------------------------------------------

// "~" is the profile folder; "~/x" and "~\x" are below it (empty pieces skipped); any other
// text is a path as written. The test home does not apply.
std::filesystem::path expand_tilde_path(std::string_view text);

// The tray's visibility lookup: the flags of claude, claude-desktop, codex, gemini,
// grokbuild, opencode and dsh; false for every other app.
bool settings_visible_app_flag(const VisibleApps& apps, AppType app);

} // namespace quvix::settings
