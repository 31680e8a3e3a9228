#include "clients/hermes/hermes_live.h"

#include "clients/hermes/hermes_config.h"
#include "clients/hermes/hermes_providers.h"
#include "clients/hermes/module.h"
#include "clients/hermes/paths.h"
#include "clients/shared/module_support.h"
#include "clients/shared/reachability.h"
#include "core/log/live_log.h"

namespace quvix::clients::hermes {

Result<Json> read_hermes_live_config() {
    if (!shared::live_path_present(get_hermes_config_yaml_path()))
        return AppError::localized("hermes.config.missing", "Hermes 配置文件不存在",
                                   "Hermes configuration file not found");
    Json document = TRY(read_hermes_config_yaml());
    return convert_hermes_yaml_to_json(document);
}

Result<void> validate_hermes_provider(const Provider& provider) {
    if (!provider.settingsConfig.is_object()) return shared::settings_not_object_error("hermes", "Hermes");
    return ok();
}

Result<void> apply_hermes_live_provider(const app::AppState&, const Provider& provider) {
    TRY(write_hermes_provider_to_config(provider.id, provider.settingsConfig));
    shared::provider_live_log()->debug("Hermes provider '{}' written to live config", provider.id);
    return ok();
}

Result<void> remove_hermes_live_provider(const std::string& id) {
    if (!shared::live_path_present(get_hermes_home_dir())) {
        shared::provider_live_log()->debug("Hermes config directory doesn't exist, skipping removal of '{}'", id);
        return {};
    }
    TRY(remove_hermes_provider_from_config(id));
    shared::provider_live_log()->info("Hermes provider '{}' removed from live config", id);
    return ok();
}

Result<bool> hermes_live_entry_found(const std::string& id) { return TRY(find_hermes_provider_by_key(id)).has_value(); }

Result<std::string> hermes_reachability_target(const Json& settings, const Json&) {
    if (auto base = shared::reachability_non_blank(settings, "/base_url")) return *base;
    return app_error_localized("hermes_base_url_missing", "Hermes 供应商缺少 base_url",
                               "Hermes provider is missing `base_url`");
}

void set_hermes_model_defaults_after_switch(const Provider& provider, SwitchResult& result) {
    if (auto defaults = switch_hermes_live_provider(provider.id, provider.settingsConfig); !defaults) {
        const std::string shown = defaults.error().display();
        core::log::live_logger(std::string(kProviderLogTarget))
            ->warn("Failed to update Hermes model defaults after switching to '{}': {}", provider.id, shown);
        result.warnings.push_back("hermes_model_defaults_failed:" + shown);
    }
}

} // namespace quvix::clients::hermes
