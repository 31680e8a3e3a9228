#pragma once
// The device-local settings record `AppSettings`: its fields, defaults, JSON form (58
// camelCase keys in a fixed order) and the three readers and two writers of that form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "settings/sections.h"

namespace quvix::settings {

// Entry point of the managed Quvix service.
enum class QuvixEndpoint : std::uint8_t { ApiCf, ApiCn };
// How skills are placed into the clients' skill folders.
enum class SyncMethod : std::uint8_t { Auto, Symlink, Copy };
// Where installed skills are stored: the data directory's `skills`, or `~/.agents/skills`.
enum class SkillStorageLocation : std::uint8_t { Quvix, Unified };

struct AppSettings {
    QuvixEndpoint quvix_endpoint = QuvixEndpoint::ApiCf;
    bool show_in_tray = true;
    bool minimize_to_tray_on_close = true;
    bool use_app_window_controls = false;
    bool enable_claude_plugin_integration = false;
    bool skip_claude_onboarding = false;
    bool launch_on_startup = false;
    bool silent_startup = false;
    bool lightweight_mode = false;
    std::optional<bool> usage_confirmed;
    std::optional<std::uint32_t> usage_dashboard_refresh_interval_ms;
    std::optional<UsageDisplaySettings> usage_display;
    bool session_auto_sync_enabled = true;
    bool session_content_search_enabled = false;
    bool show_profile_switcher = false;
    bool show_provider_search = true;
    bool check_tool_updates_on_startup = false;
    bool native_tray_menu = false;
    bool preserve_codex_official_auth_on_switch = false;
    bool unify_codex_session_history = false;
    std::optional<bool> unify_codex_migrate_existing;
    std::optional<bool> first_run_notice_confirmed;
    std::optional<bool> new_layout_notice_confirmed;
    std::optional<std::string> whats_new_seen_version;
    std::optional<bool> common_config_confirmed;
    // The user accepted what automatic WebDAV uploads cost; the Data page asks until then.
    std::optional<bool> auto_sync_confirmed;
    std::optional<std::string> language;
    std::optional<std::string> quota_display;
    std::optional<VisibleApps> visible_apps;
    std::optional<std::vector<std::string>> app_order;
    std::optional<std::string> claude_config_dir;
    std::optional<std::string> codex_config_dir;
    std::optional<std::string> gemini_config_dir;
    std::optional<std::string> grok_config_dir;
    std::optional<std::string> opencode_config_dir;
    std::optional<std::string> openclaw_config_dir;
    std::optional<std::string> hermes_config_dir;
    std::optional<std::string> pi_config_dir;
    std::optional<std::string> omp_config_dir;
    std::optional<std::string> dsh_config_dir;
    std::optional<std::string> current_provider_claude;
    std::optional<std::string> current_provider_claude_desktop;
    std::optional<std::string> current_provider_codex;
    std::optional<std::string> current_provider_gemini;
    std::optional<std::string> current_provider_grokbuild;
    std::optional<std::string> current_provider_opencode;
    std::optional<std::string> current_provider_openclaw;
    std::optional<std::string> current_provider_hermes;
    std::optional<std::string> current_provider_agy;
    std::optional<std::string> current_provider_copilot;
    SyncMethod skill_sync_method = SyncMethod::Auto;
    SkillStorageLocation skill_storage_location = SkillStorageLocation::Quvix;
    std::optional<WebDavSyncSettings> webdav_sync;
    std::optional<S3SyncSettings> s3_sync;
    std::optional<Json> webdav_backup; // kept exactly as read; never null when present
    std::optional<std::uint32_t> backup_interval_hours;
    std::optional<std::uint32_t> backup_retain_count;
    std::optional<std::string> preferred_terminal;
    std::optional<LocalMigrations> local_migrations;
    // The Google OAuth client that renews the Gemini CLI's token for its subscription quota:
    // the token endpoint's origin and the Gemini CLI's own public client. None: the defaults
    // (the values the Gemini CLI ships), see clients/gemini/gemini_quota.h.
    std::optional<std::string> gemini_oauth_token_host;
    std::optional<std::string> gemini_oauth_client_id;
    std::optional<std::string> gemini_oauth_client_secret;
    // The Google OAuth client the Antigravity sign-in uses. No value is built in: without both
    // the Antigravity sign-in and its token requests answer a clear error.
    std::optional<std::string> agy_google_client_id;
    std::optional<std::string> agy_google_client_secret;
    // This application's public OAuth client ids at GitHub (one for github.com, one for every
    // Enterprise host) and at xAI. Unset or blank: the placeholders of the sign-in services'
    // endpoint tables, which stand for registrations this build does not carry.
    std::optional<std::string> github_oauth_client_id;
    std::optional<std::string> github_enterprise_oauth_client_id;
    std::optional<std::string> xai_oauth_client_id;

    bool operator==(const AppSettings&) const = default;
};

AppSettings default_app_settings();

// The strict reading of settings.json: one JSON document (byte-order mark already
// removed), nothing but whitespace after it; errors carry line and column.
std::expected<AppSettings, JsonError> deserialize_app_settings_from_text(std::string_view text);
// From a JSON value (an object, as a rule): the tolerant loader's per-key attempts and
// the `settings` argument of save_settings.
core::codec::ReadResult<AppSettings> deserialize_app_settings(Json value);
core::codec::ReadResult<AppSettings> deserialize_app_settings_from_value(const Json& value);

Json app_settings_to_json(const AppSettings& settings);
// settings.json's form: two-space indentation, keys in the record's order.
std::string write_app_settings_pretty(const AppSettings& settings);

} // namespace quvix::settings

namespace quvix::core::codec {

const EnumCodec<settings::QuvixEndpoint>& quvix_endpoint_codec();
const EnumCodec<settings::SyncMethod>& sync_method_codec();
const EnumCodec<settings::SkillStorageLocation>& skill_storage_location_codec();

template <> struct Codec<settings::QuvixEndpoint> {
    static ReadResult<settings::QuvixEndpoint> read(const Json& v) { return quvix_endpoint_codec().read(v); }
    static Json write(settings::QuvixEndpoint e) { return quvix_endpoint_codec().write(e); }
};
template <> struct Codec<settings::SyncMethod> {
    static ReadResult<settings::SyncMethod> read(const Json& v) { return sync_method_codec().read(v); }
    static Json write(settings::SyncMethod e) { return sync_method_codec().write(e); }
};
template <> struct Codec<settings::SkillStorageLocation> {
    static ReadResult<settings::SkillStorageLocation> read(const Json& v) {
        return skill_storage_location_codec().read(v);
    }
    static Json write(settings::SkillStorageLocation e) { return skill_storage_location_codec().write(e); }
};

ReadResult<settings::AppSettings> read_AppSettings(const Json& v);
template <> struct Codec<settings::AppSettings> {
    static ReadResult<settings::AppSettings> read(const Json& v) { return read_AppSettings(v); }
    static Json write(const settings::AppSettings& s) { return settings::app_settings_to_json(s); }
};

} // namespace quvix::core::codec
