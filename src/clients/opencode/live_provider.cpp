/*
 * Connects stored providers with OpenCode's live configuration: builds settings from link fields,
 * validates a provider, and writes it to or removes it from the file. Validation and writing both
 * pass the settings through validate_opencode_provider_settings, which yields the entry and tells
 * whether it is native. Native entries are written directly, while the others must first be
 * complete or already be present in the file.
 */
#include "clients/opencode/live_provider.h"

#include <system_error>

#include <fmt/format.h>

#include "clients/opencode/config_document.h"
#include "clients/opencode/module.h"
#include "clients/opencode/omo_cards.h"
#include "clients/opencode/paths.h"
#include "clients/opencode/provider_entries.h"
#include "clients/shared/module_support.h"
#include "core/text/unicode.h"

namespace quvix::clients::opencode {

namespace {

// A legacy OpenCode entry that can define a provider on its own: a package and some model.
bool opencode_entry_is_complete(const Json& entry) {
    // Needs an npm string that is not blank and a models object with at least one member. The
    // apply step accepts an entry failing this only for an id the live file already holds.
    if (!entry.is_object()) return false;
    auto npm = entry.find("npm");
    if (npm == entry.end() || !npm->is_string() || core::text::is_blank(npm->get_ref<const std::string&>()))
        return false;
    auto models = entry.find("models");
    return models != entry.end() && models->is_object() && !models->empty();
}

} // namespace

// Endpoint, key and model are left out when absent, but options and models are always there, if
// need be as empty objects. A model "m1" gives models {"m1": {"name": "m1"}}. Without a model the
// result does not pass opencode_entry_is_complete.
Result<Json> opencode_link_settings(const LinkSettingsInput& input) {
    const LinkProviderFields& f = input.fields;
    Json options = Json::object();
    if (!input.first_endpoint.empty()) options["baseURL"] = input.first_endpoint;
    if (f.apiKey) options["apiKey"] = *f.apiKey;
    Json models = Json::object();
    if (f.model) models[*f.model] = Json{{"name", *f.model}};
    Json settings = Json::object();
    settings["npm"] = input.wire_name;
    settings["options"] = std::move(options);
    settings["models"] = std::move(models);
    return settings;
}

// Lists both candidate names without checking that either exists.
std::vector<std::filesystem::path> opencode_live_file_paths() {
    const std::filesystem::path dir = get_opencode_config_dir();
    return {dir / "opencode.jsonc", dir / "opencode.json"};
}

Result<Json> read_opencode_live_settings() {
    std::filesystem::path path = TRY(get_opencode_config_path());
    // The existence test is needed because read_opencode_config_value answers a missing file with
    // the default document, which would look like real settings. With the error_code overload a
    // missing file gives false and no error, so a set ec means the check itself failed.
    std::error_code ec;
    bool exists = std::filesystem::exists(path, ec);
    if (ec) return app_error_io(path, IoError::from_error_code(ec));
    if (!exists)
        return AppError::localized("opencode.config.missing", "OpenCode 配置文件不存在",
                                   "OpenCode configuration file not found");
    return read_opencode_config_value(path);
}

Result<bool> opencode_live_holds(const std::string& id) {
    for (const auto& entry : TRY(list_opencode_live_provider_entries()))
        if (entry.id == id) return true;
    return false;
}

Result<void> validate_opencode_provider(const Provider& provider) {
    const Json& s = provider.settingsConfig;
    if (!s.is_object()) return shared::settings_not_object_error("opencode", "OpenCode");
    // Oh My OpenCode cards carry their own configuration, checked when switched to.
    if (is_omo_card(provider)) return ok();
    // Without meta there is no format hint and the settings alone are passed on for the decision.
    auto hint = provider.meta ? provider.meta->opencodeConfigFormat : std::nullopt;
    auto fragment = TRY(validate_opencode_provider_settings(provider.id, s, hint));
    if (fragment.native) TRY_VOID(validate_opencode_native_settings(provider.id, fragment.entry));
    return ok();
}

Result<void> apply_opencode_provider_to_live(const app::AppState&, const Provider& provider) {
    const std::string& id = provider.id;
    auto hint = provider.meta ? provider.meta->opencodeConfigFormat : std::nullopt;
    auto fragment = TRY(validate_opencode_provider_settings(id, provider.settingsConfig, hint));
    // Native entries skip the completeness test and the typed read below; the true in the call
    // sets them apart from the two writes that pass false.
    if (fragment.native) {
        (void)TRY(write_opencode_provider_to_live(id, fragment.entry, true));
        return {};
    }
    // The live file is consulted only when the entry is incomplete. An entry with npm but no
    // models is therefore accepted for an id already in the file and refused for a new one.
    if (!opencode_entry_is_complete(fragment.entry) && !TRY(opencode_live_holds(id)))
        return AppError::localized("provider.opencode.custom_definition_required",
                                   "新的 OpenCode 供应商标识需要填写 npm 包和至少一个模型；只有配置中已有的同名供应商"
                                   "可以沿用默认定义",
                                   "A new OpenCode provider ID requires an npm package and at least one model; only "
                                   "an existing ID in the live config may inherit defaults");
    // The typed read only decides which path and log line follow; in both cases the entry itself
    // is written, not the typed result.
    auto typed = read_opencode_provider_config(fragment.entry);
    if (typed) {
        (void)TRY(write_opencode_provider_to_live(id, fragment.entry, false));
        shared::provider_live_log()->info("OpenCode provider '{}' written to live config", id);
        return {};
    }
    shared::provider_live_log()->warn("Failed to parse OpenCode provider config for '{}': {}", id,
                                      shared::reader_error_for_log(typed.error(), fragment.entry));
    // An entry the typed reader rejects is still written as it stands if it has npm or options.
    // One with only models, let through above because its id is live, ends in the error below.
    if (fragment.entry.is_object() && (fragment.entry.contains("npm") || fragment.entry.contains("options"))) {
        (void)TRY(write_opencode_provider_to_live(id, fragment.entry, false));
        shared::provider_live_log()->info("OpenCode provider '{}' written as raw JSON to live config", id);
        return {};
    }
    return AppError::message(fmt::format(
        "OpenCode provider '{}' has invalid config structure for live config (must contain 'npm' or 'options')", id));
}

Result<void> remove_opencode_live_provider(const std::string& id) {
    // With no configuration directory there is nothing to remove, so this counts as success.
    if (!shared::live_path_present(get_opencode_config_dir())) {
        shared::provider_live_log()->debug("OpenCode config directory doesn't exist, skipping removal of '{}'", id);
        return {};
    }
    (void)TRY(remove_opencode_provider_from_config(id));
    shared::provider_live_log()->info("OpenCode provider '{}' removed from live config", id);
    return {};
}

} // namespace quvix::clients::opencode
