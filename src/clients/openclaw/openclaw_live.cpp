/*
 * Reads, writes and removes provider entries in OpenClaw's live configuration. Writing tries the
 * typed record first and falls back to the raw settings when they do not decode. The edits
 * themselves are made by the helpers of `openclaw_providers`, which read the configuration anew on
 * each call, so nothing is kept here between calls.
 */
#include "clients/openclaw/openclaw_live.h"

#include <fmt/format.h>

#include "clients/openclaw/module.h"
#include "clients/openclaw/openclaw_providers.h"
#include "clients/openclaw/paths.h"
#include "clients/shared/module_support.h"
#include "clients/shared/reachability.h"
#include "config/atomic_write.h"
#include "format/jsonc_document.h"

namespace quvix::clients::openclaw {

Result<Json> read_openclaw_live_config() {
    std::filesystem::path path = get_openclaw_config_path();
    // Checked before reading so that a missing file gets its own localized error rather than a
    // general read failure.
    if (!shared::live_path_present(path))
        return AppError::localized("openclaw.config.missing", "OpenClaw 配置文件不存在",
                                   "OpenClaw configuration file not found");
    std::string text = TRY(config::read_utf8_file(path));
    auto value = format::jsonc::read_json5_value(text);
    if (!value) return AppError::config("Failed to parse OpenClaw config as JSON5: " + value.error());
    return std::move(*value);
}

// Checks the outer shape only; whether the fields decode is left to
// `apply_openclaw_live_provider`, which has a fallback for those that do not.
Result<void> validate_openclaw_provider(const Provider& provider) {
    if (!provider.settingsConfig.is_object()) return shared::settings_not_object_error("openclaw", "OpenClaw");
    return ok();
}

Result<void> apply_openclaw_live_provider(const app::AppState&, const Provider& provider) {
    const std::string& id = provider.id;
    const Json& settings = provider.settingsConfig;
    auto typed = parse_openclaw_provider_config(settings);
    if (typed) {
        // A failed write returns here: the raw fallback below is for settings that do not decode,
        // not a second try.
        TRY_VOID(write_openclaw_provider_config(id, *typed));
        shared::provider_live_log()->info("OpenClaw provider '{}' written to live config", id);
        return {};
    }
    shared::provider_live_log()->warn("Failed to parse OpenClaw provider config for '{}': {}", id,
                                      shared::reader_error_for_log(typed.error(), settings));
    // A model without the required `id` fails the typed read, yet settings holding it under
    // `models` are still written unchanged. An undecodable value with none of the three keys is
    // refused before any write.
    if (settings.is_object() &&
        (settings.contains("baseUrl") || settings.contains("api") || settings.contains("models"))) {
        TRY_VOID(write_openclaw_provider_to_config(id, settings));
        shared::provider_live_log()->info("OpenClaw provider '{}' written as raw JSON to live config", id);
        return {};
    }
    return AppError::message(fmt::format("OpenClaw provider '{}' has invalid config structure for live config (must "
                                         "contain 'baseUrl', 'api', or 'models')",
                                         id));
}

Result<void> remove_openclaw_live_provider(const std::string& id) {
    // Without the directory there is no entry to remove, so this counts as success.
    if (!shared::live_path_present(get_openclaw_config_dir())) {
        shared::provider_live_log()->debug("OpenClaw config directory doesn't exist, skipping removal of '{}'", id);
        return {};
    }
    TRY_VOID(remove_openclaw_provider_from_config(id));
    shared::provider_live_log()->info("OpenClaw provider '{}' removed from live config", id);
    return {};
}

Result<void> remove_openclaw_live_entry(const app::AppState&, const std::string& id) {
    return remove_openclaw_live_provider(id);
}

// Looks at keys alone, so an entry that does not decode still counts as held.
Result<bool> openclaw_live_holds(const std::string& id) { return TRY(read_openclaw_live_providers()).contains(id); }

Result<std::string> openclaw_reachability_target(const Json& settings, const Json&) {
    if (auto base = shared::reachability_non_blank(settings, "/baseUrl")) return *base;
    return app_error_localized("openclaw_base_url_missing", "OpenClaw 供应商缺少 baseUrl",
                               "OpenClaw provider is missing `baseUrl`");
}

} // namespace quvix::clients::openclaw
