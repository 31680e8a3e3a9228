/*
 * Reads and changes single members of the cached settings record, naming the member with a pointer
 * to data member so that a few templates and lambdas serve many settings. Readers copy the value
 * out inside a store callback, so callers hold no reference into the cache. Writers change the
 * record inside a modify_settings callback and hand back its result. The current provider is the
 * one lookup that goes further: it checks the stored id against the database, unsets an id whose
 * provider is gone and then answers with the database's own choice.
 */
#include "settings/accessors.h"

#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/known_folders.h"
#include "settings/store.h"

#include <spdlog/spdlog.h>

namespace quvix::settings {

namespace fs = std::filesystem;

namespace {

// Maps an app to the member that holds its provider id, so reading and writing share one table.
// The result may be null and must be tested before it is used with `.*`, because going through a
// null member pointer is undefined. The switch has no default, which lets a compiler that checks
// enum switches point out a new AppType.
std::optional<std::string> AppSettings::*current_provider_member(AppType app) {
    switch (app) {
    case AppType::Claude:
        return &AppSettings::current_provider_claude;
    case AppType::ClaudeDesktop:
        return &AppSettings::current_provider_claude_desktop;
    case AppType::Codex:
        return &AppSettings::current_provider_codex;
    case AppType::Gemini:
        return &AppSettings::current_provider_gemini;
    case AppType::Grokbuild:
        return &AppSettings::current_provider_grokbuild;
    case AppType::Opencode:
        return &AppSettings::current_provider_opencode;
    case AppType::Openclaw:
        return &AppSettings::current_provider_openclaw;
    case AppType::Hermes:
        return &AppSettings::current_provider_hermes;
    case AppType::Agy:
        return &AppSettings::current_provider_agy;
    case AppType::Copilot:
        return &AppSettings::current_provider_copilot;
    case AppType::Pi:
    case AppType::Mcode:
    case AppType::Kimi:
    case AppType::Dsh:
    case AppType::Omp:
        return nullptr;
    }
    // Reached only by a value that matches no enumerator; it is treated like an app without a key.
    return nullptr;
}

// A member read that answers "unset" on a poisoned cache.
template <class T> std::optional<T> read_optional_quiet(std::optional<T> AppSettings::*member) {
    // Stays empty when the callback is not run, which is how a poisoned cache comes to look the
    // same as an unset member.
    std::optional<T> out;
    detail::read_cached_unless_poisoned([&](const AppSettings& s) { out = s.*member; });
    return out;
}

// Nothing is kept between calls: the text is read and expanded each time, so a changed override
// shows at the next call. Nullopt means that no override is stored or the cache is poisoned, and
// the caller has to fall back to its own default folder.
std::optional<fs::path> dir_override(std::optional<std::string> AppSettings::*member) {
    auto text = read_optional_quiet(member);
    if (!text) return std::nullopt;
    return expand_tilde_path(*text);
}

// Puts one marker into its slot of local_migrations and leaves the other slots alone. Marker is
// deduced from both arguments, so a marker of the wrong type for the slot does not compile.
template <class Marker> Result<void> store_marker(std::optional<Marker> LocalMigrations::*slot, Marker marker) {
    return modify_settings([&](AppSettings& s) -> Result<void> {
        // The group is absent until the first marker is stored. It is created only then, since
        // assigning a fresh one every time would wipe the markers already recorded.
        if (!s.local_migrations) s.local_migrations = LocalMigrations{};
        (*s.local_migrations).*slot = std::move(marker);
        return ok();
    });
}

// Answers true only when the group, the marker and its directory are all present and the directory
// equals `dir`. A marker recorded for one Codex folder therefore does not count for another: with
// "C:\a" stored, asking for "C:\b" or "c:\a" gives false.
template <class Marker> bool marker_for_dir(std::optional<Marker> LocalMigrations::*slot, std::string_view dir) {
    return with_settings([&](const AppSettings& s) {
        if (!s.local_migrations) return false;
        const auto& marker = (*s.local_migrations).*slot;
        return marker && marker->codex_config_dir && *marker->codex_config_dir == dir;
    });
}

} // namespace

std::optional<std::string> get_current_provider_id(AppType app) {
    auto member = current_provider_member(app);
    // Keeps a null member pointer away from read_optional_quiet, which would apply it to the
    // record without a test.
    if (!member) return std::nullopt;
    return read_optional_quiet(member);
}

std::optional<fs::path> get_claude_config_dir_override() { return dir_override(&AppSettings::claude_config_dir); }
std::optional<fs::path> get_codex_config_dir_override() { return dir_override(&AppSettings::codex_config_dir); }
std::optional<fs::path> get_gemini_config_dir_override() { return dir_override(&AppSettings::gemini_config_dir); }
std::optional<fs::path> get_grok_config_dir_override() { return dir_override(&AppSettings::grok_config_dir); }
std::optional<fs::path> get_opencode_config_dir_override() { return dir_override(&AppSettings::opencode_config_dir); }
std::optional<fs::path> get_openclaw_config_dir_override() { return dir_override(&AppSettings::openclaw_config_dir); }
std::optional<fs::path> get_hermes_config_dir_override() { return dir_override(&AppSettings::hermes_config_dir); }
std::optional<fs::path> get_pi_config_dir_override() { return dir_override(&AppSettings::pi_config_dir); }
std::optional<fs::path> get_omp_config_dir_override() { return dir_override(&AppSettings::omp_config_dir); }
std::optional<fs::path> get_dsh_config_dir_override() { return dir_override(&AppSettings::dsh_config_dir); }

// Both sections come back as stored, credentials included, unlike the copy made by
// read_settings_without_secrets.
std::optional<WebDavSyncSettings> get_webdav_sync_settings() { return read_optional_quiet(&AppSettings::webdav_sync); }
std::optional<S3SyncSettings> get_s3_sync_settings() { return read_optional_quiet(&AppSettings::s3_sync); }

std::optional<std::string> get_preferred_terminal() {
    return with_settings([](const AppSettings& s) { return s.preferred_terminal; });
}

SkillStorageLocation get_skill_storage_location() {
    return with_settings([](const AppSettings& s) { return s.skill_storage_location; });
}

SyncMethod get_skill_sync_method() {
    return with_settings([](const AppSettings& s) { return s.skill_sync_method; });
}

bool is_unify_codex_session_history_enabled() {
    return with_settings([](const AppSettings& s) { return s.unify_codex_session_history; });
}

bool is_codex_official_auth_preserved_on_switch() {
    return with_settings([](const AppSettings& s) { return s.preserve_codex_official_auth_on_switch; });
}

std::uint32_t get_backup_retain_count() {
    // The return type is spelled out because the literal 10 is an int and the other branch is
    // unsigned, so deduction would fail. The result is at least 1 (unset gives 10, 0 gives 1, 7
    // gives 7), and the stored value is not corrected.
    return with_settings([](const AppSettings& s) -> std::uint32_t {
        if (!s.backup_retain_count) return 10;
        return *s.backup_retain_count == 0 ? 1 : *s.backup_retain_count;
    });
}

std::uint32_t get_backup_interval_hours() {
    return with_settings([](const AppSettings& s) { return s.backup_interval_hours.value_or(24); });
}

AppSettings read_settings_without_secrets() {
    AppSettings s = read_settings_snapshot();
    if (s.webdav_sync) s.webdav_sync->password.clear();
    if (s.s3_sync) s.s3_sync->secret_access_key.clear();
    s.webdav_backup.reset();
    return s;
}

bool has_codex_official_history_unify_marker_for_dir(std::string_view dir) {
    return marker_for_dir(&LocalMigrations::codex_official_history_unify_v1, dir);
}

bool has_codex_legacy_official_history_bucket_marker_for_dir(std::string_view dir) {
    return marker_for_dir(&LocalMigrations::codex_legacy_official_history_bucket_v1, dir);
}

// Passing nullopt unsets the id. For an app without a key the id is dropped, yet modify_settings
// still runs, so the call can still report that function's error.
Result<void> set_current_provider_id(AppType app, std::optional<std::string> id) {
    auto member = current_provider_member(app);
    return modify_settings([&](AppSettings& s) -> Result<void> {
        if (member) s.*member = std::move(id);
        return ok();
    });
}

// Replaces the whole section, its status included, so a caller that wants to keep the last status
// must carry it over in `section`. Nullopt removes the section.
Result<void> set_webdav_sync_settings(std::optional<WebDavSyncSettings> section) {
    return modify_settings([&](AppSettings& s) -> Result<void> {
        s.webdav_sync = std::move(section);
        return ok();
    });
}

Result<void> set_s3_sync_settings(std::optional<S3SyncSettings> section) {
    return modify_settings([&](AppSettings& s) -> Result<void> {
        s.s3_sync = std::move(section);
        return ok();
    });
}

// Touches the status alone, leaving the connection settings as they are. If the section has been
// removed in the meantime the status is dropped, so a late report does not bring back a section
// without its settings.
Result<void> update_webdav_sync_status(WebDavSyncStatus status) {
    return modify_settings([&](AppSettings& s) -> Result<void> {
        if (s.webdav_sync) s.webdav_sync->status = std::move(status);
        return ok();
    });
}

Result<void> update_s3_sync_status(WebDavSyncStatus status) {
    return modify_settings([&](AppSettings& s) -> Result<void> {
        if (s.s3_sync) s.s3_sync->status = std::move(status);
        return ok();
    });
}

Result<void> set_lightweight_mode_setting(bool on) {
    if (read_settings_snapshot().lightweight_mode == on) return ok();
    return modify_settings([&](AppSettings& s) -> Result<void> {
        s.lightweight_mode = on;
        return ok();
    });
}

Result<void> set_quvix_endpoint_setting(QuvixEndpoint endpoint) {
    return modify_settings([&](AppSettings& s) -> Result<void> {
        s.quvix_endpoint = endpoint;
        return ok();
    });
}

Result<void> set_skill_storage_location(SkillStorageLocation location) {
    return modify_settings([&](AppSettings& s) -> Result<void> {
        s.skill_storage_location = location;
        return ok();
    });
}

Result<void> clear_unify_codex_migrate_existing() {
    return modify_settings([](AppSettings& s) -> Result<void> {
        s.unify_codex_migrate_existing.reset();
        return ok();
    });
}

Result<void> set_codex_provider_template_marker(CodexProviderTemplateMigration marker) {
    return store_marker(&LocalMigrations::codex_provider_template_v1, std::move(marker));
}

Result<void> set_codex_third_party_history_bucket_marker(CodexThirdPartyHistoryProviderBucketMigration marker) {
    return store_marker(&LocalMigrations::codex_third_party_history_provider_bucket_v1, std::move(marker));
}

Result<void> set_codex_legacy_official_history_bucket_marker(CodexLegacyOfficialHistoryBucketMigration marker) {
    return store_marker(&LocalMigrations::codex_legacy_official_history_bucket_v1, std::move(marker));
}

// Both conditions are tested inside the callback, on the very record that receives the marker, so
// the decision and the write see the same settings.
Result<bool> record_codex_official_history_unify_marker(CodexOfficialHistoryUnifyMigration marker) {
    bool stored = false;
    auto saved = modify_settings([&](AppSettings& s) -> Result<void> {
        stored = false;
        // Comparing the optional with true fails for an absent value as well as for false, so a
        // user who was never asked counts as not having agreed.
        if (s.unify_codex_session_history && s.unify_codex_migrate_existing == true) {
            if (!s.local_migrations) s.local_migrations = LocalMigrations{};
            s.local_migrations->codex_official_history_unify_v1 = std::move(marker);
            stored = true;
        }
        return ok();
    });
    // A failed save is reported as the error, even if the callback had already set `stored`; true
    // therefore means that the marker was placed and modify_settings succeeded.
    if (!saved) return std::unexpected(std::move(saved).error());
    return stored;
}

// Empties this one slot; the group itself and the other markers stay.
Result<void> clear_codex_official_history_unify_marker() {
    return modify_settings([](AppSettings& s) -> Result<void> {
        if (s.local_migrations) s.local_migrations->codex_official_history_unify_v1.reset();
        return ok();
    });
}

Result<std::optional<std::string>> get_current_provider_for_app(const CurrentProviderQueries& db, AppType app) {
    const std::string_view key = app_type_as_str(app);
    // An app without a key, such as Pi, gives nullopt here and goes straight to the database's
    // answer.
    if (auto id = get_current_provider_id(app)) {
        // TRY returns a database error at once, before the cleanup below. A query that fails thus
        // says nothing about the provider, and the stored id is kept.
        bool exists = TRY(db.provider_exists(*id, key));
        if (exists) return id;
        core::log::log_target("quvix_lib::settings")
            ->warn("本地 settings 中的供应商 {} ({}) 在数据库中不存在，将清理并 fallback 到数据库", *id, key);
        (void)set_current_provider_id(app, std::nullopt);
    }
    // Reached when no id was stored or the stored one has vanished. The result of the cleanup is
    // ignored on purpose of this answer, so a failed save does not stop the fallback; the stale id
    // is then found again by a later call.
    return db.current_provider_id(key);
}

fs::path expand_tilde_path(std::string_view text) {
    // The profile folder is looked up only for the forms that use it.
    if (!core::text::has_home_marker(text)) return core::text::path_from_text(text);
    auto home = platform::profile_dir();
    // Without a profile folder the text becomes a path as written, with its `~` still in place,
    // rather than an error.
    if (!home) return core::text::path_from_text(text);
    return core::text::expand_home_marker(text, *home);
}

bool settings_visible_app_flag(const VisibleApps& apps, AppType app) {
    switch (app) {
    case AppType::Claude:
        return apps.claude;
    case AppType::ClaudeDesktop:
        return apps.claude_desktop;
    case AppType::Codex:
        return apps.codex;
    case AppType::Gemini:
        return apps.gemini;
    case AppType::Grokbuild:
        return apps.grokbuild;
    case AppType::Opencode:
        return apps.opencode;
    case AppType::Dsh:
        return apps.dsh;
    // Because of this default a new AppType compiles without a case and stays hidden until one is
    // added.
    default:
        return false;
    }
}

} // namespace quvix::settings
