#pragma once
// The manager's own settings (settings.json in its data folder, with settings.json.bak): read
// leniently with defaults and the backup, normalised, saved whole. Nothing is kept in memory.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "services/desktop_app_manager/manager_error.h"
#include "services/desktop_app_manager/source_rules.h"

namespace quvix::services::desktop_app_manager {

enum class UpdateSource : std::uint8_t { Auto, Mirror, Official, Custom };
enum class ManagerProxyMode : std::uint8_t { System, Direct, Custom };
enum class ConfigLoadState : std::uint8_t { Ok, Recovered, Corrupt };

std::string_view update_source_name(UpdateSource source);
std::string_view proxy_mode_name(ManagerProxyMode mode);
std::string_view config_load_state_name(ConfigLoadState state);
// The value a name stands for, matched trimmed and with ASCII letters in any case; a name of
// none comes back as it was given (untrimmed).
std::expected<UpdateSource, std::string> parse_update_source(std::string_view text);
std::expected<ManagerProxyMode, std::string> parse_proxy_mode(std::string_view text);

struct SkinGroup {
    std::string id;
    std::string name;
    std::vector<std::string> skin_ids;
    bool operator==(const SkinGroup&) const = default;
};

struct SkippedCodexUpdate {
    std::string platform;
    std::string target;
    std::string version;
    std::uint64_t skipped_at = 0;
    bool operator==(const SkippedCodexUpdate&) const = default;
};

struct ManagerSettings {
    std::uint32_t schema_version = 1;
    UpdateSource source = UpdateSource::Auto;
    std::string custom_url;
    bool auto_check = true;
    bool check_on_startup = true;
    bool periodic_check = true;
    std::uint64_t periodic_check_interval_seconds = 900;
    bool ask_before = true;
    bool signed_only = true;
    bool confirm_close = true;
    std::string windows_install_mode = "msix";
    std::string install_root;
    ManagerProxyMode proxy_mode = ManagerProxyMode::System;
    std::string custom_proxy_url;
    bool disable_codex_self_updates = false;
    std::optional<SkippedCodexUpdate> skipped_codex_update;
    std::optional<std::string> codex_theme;
    std::optional<std::string> codex_theme_dir;
    std::optional<std::string> codex_theme_store_dir;
    std::vector<SkinGroup> skin_groups;
    bool operator==(const ManagerSettings&) const = default;
};

// The defaults, with the platform's default install path.
ManagerSettings default_manager_settings();

struct SettingsLoad {
    ManagerSettings settings;
    std::optional<std::string> warning;
    std::optional<std::string> message;
    bool backup_exists = false;
    ConfigLoadState state = ConfigLoadState::Ok;
};

// The 20 keys in their order.
Json settings_to_json(const ManagerSettings& settings);
struct SettingsReadResult {
    ManagerSettings settings;
    std::optional<std::string> warning; // unknown source, newer schema
};
// settings.json's text read as the file's form; an error text when a key has the wrong type,
// and a key of the record given twice makes the file unreadable.
std::expected<SettingsReadResult, std::string> read_raw_settings_text(std::string_view text);
// The `settings` argument of set_client_settings, read strictly: an object or an array in key
// order; `customUrl`, `autoCheck`, `askBefore` and `signedOnly` required, every other key its
// default (`installRoot` computed when absent); `source` and `proxyMode` by their exact names.
core::codec::ReadResult<ManagerSettings> read_settings_argument(const Json& value);

SettingsLoad load_manager_settings();
// The proxy of the manager's transfers from its settings: "system" none, "direct" direct,
// "custom" the checked proxy address (a refused one is an engine failure).
ManagerResult<CurlProxy> resolve_update_proxy();
// A custom proxy address checked by the proxy rules, in its normalised form; a refusal is
// warned under `label` ("settings", "Windows update") and is an engine failure with its text.
ManagerResult<std::string> validate_proxy_setting(std::string_view address, std::string_view label);
// The addresses of the saved update source: the default mirror for "auto" and "mirror" (and
// for "official" on Windows, which serves no Windows packages), the checked custom base
// (pasted manifest or package addresses come back to the base) or an engine failure with the
// rule's message; nothing is contacted here.
ManagerResult<WindowsSourceUrls> resolve_update_endpoints(const ManagerSettings& settings, bool windows_host,
                                                          std::string_view default_base);
ManagerSettings read_manager_settings();
void normalize_manager_settings(ManagerSettings& settings);
ManagerResult<void> save_manager_settings(const ManagerSettings& settings);
bool is_absolute_windows_path(std::string_view path);

} // namespace quvix::services::desktop_app_manager
