/*
 * Ties each member of AppSettings to its JSON key in one table, and sends every reader and writer
 * of the record through that table, so the two directions cannot drift apart. The table and the
 * three enum codecs are built on first use and then shared unchanged. The codec namespace holds
 * the tables, while the settings namespace offers thin functions over them for text, for JSON
 * values and for output. A new setting needs both a member in the struct and an entry here;
 * without the entry it is neither read nor saved.
 */
#include "settings/app_settings.h"

namespace quvix::settings {

// The values come from the member initializers in the struct. The table below states the same
// defaults again for keys missing from the JSON, so a changed default has to be changed in both
// places, or a fresh record and one read from an empty object would differ.
AppSettings default_app_settings() { return AppSettings{}; }

} // namespace quvix::settings

namespace quvix::core::codec {

// Named one by one: this file is compiled together with others, and a using-directive here
// would bring every settings name into the codec namespace of the files after it.
using settings::AppSettings;
using settings::QuvixEndpoint;
using settings::SkillStorageLocation;
using settings::SyncMethod;

const EnumCodec<QuvixEndpoint>& quvix_endpoint_codec() {
    // A function-local static is built at the first call, and the language makes that safe across
    // threads. It also spares callers in other static initializers from depending on the order in
    // which source files are initialized.
    static const EnumCodec<QuvixEndpoint> c(
        {{QuvixEndpoint::ApiCf, "apiCf", {"primary"}}, {QuvixEndpoint::ApiCn, "apiCn", {"hk"}}});
    return c;
}

// The names are the stored form and are independent of the enumerators, so an enumerator can be
// renamed freely, while changing a string here would strand the values in existing settings files.
// The empty lists mean that no further names belong to a value, unlike the endpoint codec above.
const EnumCodec<SyncMethod>& sync_method_codec() {
    static const EnumCodec<SyncMethod> c(
        {{SyncMethod::Auto, "auto", {}}, {SyncMethod::Symlink, "symlink", {}}, {SyncMethod::Copy, "copy", {}}});
    return c;
}

const EnumCodec<SkillStorageLocation>& skill_storage_location_codec() {
    static const EnumCodec<SkillStorageLocation> c(
        {{SkillStorageLocation::Quvix, "quvix", {}}, {SkillStorageLocation::Unified, "unified", {}}});
    return c;
}

namespace {

// Every optional key is left out when absent and null reads as absent; the nineteen
// flags and enums always have a value, and null is a type error for them.
const RecordCodec<AppSettings>& app_settings_codec() {
    // The lambda runs once, at the first call, and lets the codec be filled step by step while `c`
    // itself stays const. The returned reference is valid until the program ends.
    static const RecordCodec<AppSettings> c = [] {
        using R = AppSettings;
        RecordCodec<R> r("AppSettings");
        // The order of registration is the order of the keys, so entries must not be sorted or
        // regrouped. Each third argument is the value taken when the key is missing and has to
        // match the member's initializer, for example true for showInTray in both places.
        r.defaulted("quvixEndpoint", &R::quvix_endpoint, QuvixEndpoint::ApiCf)
            .defaulted("showInTray", &R::show_in_tray, true)
            .defaulted("minimizeToTrayOnClose", &R::minimize_to_tray_on_close, true)
            .defaulted("useAppWindowControls", &R::use_app_window_controls, false)
            .defaulted("enableClaudePluginIntegration", &R::enable_claude_plugin_integration, false)
            .defaulted("skipClaudeOnboarding", &R::skip_claude_onboarding, false)
            .defaulted("launchOnStartup", &R::launch_on_startup, false)
            .defaulted("silentStartup", &R::silent_startup, false)
            .defaulted("lightweightMode", &R::lightweight_mode, false);
        // optional_field is a free function that takes the codec, so it cannot continue the chain
        // of defaulted calls. The chain is broken off here and taken up again on `r` where the
        // next flag falls, which keeps the keys in order.
        detail::optional_field(r, "usageConfirmed", &R::usage_confirmed);
        detail::optional_field(r, "usageDashboardRefreshIntervalMs", &R::usage_dashboard_refresh_interval_ms);
        detail::optional_field(r, "usageDisplay", &R::usage_display);
        r.defaulted("sessionAutoSyncEnabled", &R::session_auto_sync_enabled, true)
            .defaulted("sessionContentSearchEnabled", &R::session_content_search_enabled, false)
            .defaulted("showProfileSwitcher", &R::show_profile_switcher, false)
            .defaulted("showProviderSearch", &R::show_provider_search, true)
            .defaulted("checkToolUpdatesOnStartup", &R::check_tool_updates_on_startup, false)
            .defaulted("nativeTrayMenu", &R::native_tray_menu, false)
            .defaulted("preserveCodexOfficialAuthOnSwitch", &R::preserve_codex_official_auth_on_switch, false)
            .defaulted("unifyCodexSessionHistory", &R::unify_codex_session_history, false);
        // Optional rather than a defaulted flag, since an absent answer is kept apart from a
        // stored false. record_codex_official_history_unify_marker goes ahead only on a stored
        // true.
        detail::optional_field(r, "unifyCodexMigrateExisting", &R::unify_codex_migrate_existing);
        detail::optional_field(r, "firstRunNoticeConfirmed", &R::first_run_notice_confirmed);
        detail::optional_field(r, "newLayoutNoticeConfirmed", &R::new_layout_notice_confirmed);
        detail::optional_field(r, "whatsNewSeenVersion", &R::whats_new_seen_version);
        detail::optional_field(r, "commonConfigConfirmed", &R::common_config_confirmed);
        detail::optional_field(r, "language", &R::language);
        detail::optional_field(r, "quotaDisplay", &R::quota_display);
        detail::optional_field(r, "visibleApps", &R::visible_apps);
        detail::optional_field(r, "appOrder", &R::app_order);
        detail::optional_field(r, "claudeConfigDir", &R::claude_config_dir);
        detail::optional_field(r, "codexConfigDir", &R::codex_config_dir);
        detail::optional_field(r, "geminiConfigDir", &R::gemini_config_dir);
        detail::optional_field(r, "grokConfigDir", &R::grok_config_dir);
        detail::optional_field(r, "opencodeConfigDir", &R::opencode_config_dir);
        detail::optional_field(r, "openclawConfigDir", &R::openclaw_config_dir);
        detail::optional_field(r, "hermesConfigDir", &R::hermes_config_dir);
        detail::optional_field(r, "piConfigDir", &R::pi_config_dir);
        detail::optional_field(r, "ompConfigDir", &R::omp_config_dir);
        detail::optional_field(r, "dshConfigDir", &R::dsh_config_dir);
        // These ten keys match the members that current_provider_member returns. Giving another
        // app its own stored provider takes a member, a key here and a case there; the key alone
        // would be saved but not reached by the lookup.
        detail::optional_field(r, "currentProviderClaude", &R::current_provider_claude);
        detail::optional_field(r, "currentProviderClaudeDesktop", &R::current_provider_claude_desktop);
        detail::optional_field(r, "currentProviderCodex", &R::current_provider_codex);
        detail::optional_field(r, "currentProviderGemini", &R::current_provider_gemini);
        detail::optional_field(r, "currentProviderGrokbuild", &R::current_provider_grokbuild);
        detail::optional_field(r, "currentProviderOpencode", &R::current_provider_opencode);
        detail::optional_field(r, "currentProviderOpenclaw", &R::current_provider_openclaw);
        detail::optional_field(r, "currentProviderHermes", &R::current_provider_hermes);
        detail::optional_field(r, "currentProviderAgy", &R::current_provider_agy);
        detail::optional_field(r, "currentProviderCopilot", &R::current_provider_copilot);
        r.defaulted("skillSyncMethod", &R::skill_sync_method, SyncMethod::Auto)
            .defaulted("skillStorageLocation", &R::skill_storage_location, SkillStorageLocation::Quvix);
        detail::optional_field(r, "webdavSync", &R::webdav_sync);
        detail::optional_field(r, "s3Sync", &R::s3_sync);
        detail::optional_field(r, "webdavBackup", &R::webdav_backup);
        detail::optional_field(r, "backupIntervalHours", &R::backup_interval_hours);
        detail::optional_field(r, "backupRetainCount", &R::backup_retain_count);
        detail::optional_field(r, "preferredTerminal", &R::preferred_terminal);
        // This is key 58, the last of the original places. autoSyncConfirmed follows as key 59
        // although its member stands beside common_config_confirmed, which is key 25: registering
        // it there would move language from place 26 to 27, and every later key with it.
        detail::optional_field(r, "localMigrations", &R::local_migrations);
        // Keys the page or the sign-ins added later follow the first 58, so the positional
        // form keeps its places.
        detail::optional_field(r, "autoSyncConfirmed", &R::auto_sync_confirmed);
        detail::optional_field(r, "geminiOauthTokenHost", &R::gemini_oauth_token_host);
        detail::optional_field(r, "geminiOauthClientId", &R::gemini_oauth_client_id);
        detail::optional_field(r, "geminiOauthClientSecret", &R::gemini_oauth_client_secret);
        detail::optional_field(r, "agyGoogleClientId", &R::agy_google_client_id);
        detail::optional_field(r, "agyGoogleClientSecret", &R::agy_google_client_secret);
        detail::optional_field(r, "githubOauthClientId", &R::github_oauth_client_id);
        detail::optional_field(r, "githubEnterpriseOauthClientId", &R::github_enterprise_oauth_client_id);
        detail::optional_field(r, "xaiOauthClientId", &R::xai_oauth_client_id);
        return r;
    }();
    return c;
}

} // namespace

// The table has internal linkage, so the Codec specialization in the header cannot name it. This
// function is its way in for reading; for writing it uses app_settings_to_json.
ReadResult<AppSettings> read_AppSettings(const Json& v) { return app_settings_codec().read(v); }

} // namespace quvix::core::codec

namespace quvix::settings {

// Reads from the text itself instead of parsing to a Json first and calling the value readers,
// whose input no longer has a line or column to report.
std::expected<AppSettings, JsonError> deserialize_app_settings_from_text(std::string_view text) {
    return core::codec::read_record_from_text(text, core::codec::app_settings_codec());
}

// Differs from the next function only in taking its own Json; the same table reads both, so they
// accept the same input and give the same errors.
core::codec::ReadResult<AppSettings> deserialize_app_settings(Json value) {
    return core::codec::app_settings_codec().read(value);
}

core::codec::ReadResult<AppSettings> deserialize_app_settings_from_value(const Json& value) {
    return core::codec::app_settings_codec().read(value);
}

// A default record comes out with just its nineteen flags and enums, as all its optional members
// are empty. Unsetting an optional member therefore removes its key from the output instead of
// writing null.
Json app_settings_to_json(const AppSettings& settings) { return core::codec::app_settings_codec().write(settings); }

std::string write_app_settings_pretty(const AppSettings& settings) {
    return to_json_pretty(app_settings_to_json(settings));
}

} // namespace quvix::settings
