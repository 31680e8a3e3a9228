#include "clients/kimi/provider_changes.h"

#include <fmt/format.h>

#include "clients/kimi/config_document.h"
#include "clients/kimi/paths.h"
#include "clients/kimi/provider_settings.h"
#include "clients/predicates.h"

namespace quvix::clients::kimi {

namespace {

const Json* kimi_change_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool kimi_change_owned_by(const Json* entry, std::string_view provider_id) {
    if (!entry || !entry->is_object()) return false;
    const Json* owner = kimi_change_member(*entry, "provider");
    return owner && owner->is_string() && owner->get_ref<const std::string&>() == provider_id;
}

// True when the model key is owned by the provider and the change does not keep it.
bool kimi_change_drops_model(const Json& config, const Json* model_key, std::string_view provider_id,
                             const std::optional<Json>& settings) {
    if (!model_key || !model_key->is_string()) return false;
    const Json* models = kimi_change_member(config, "models");
    if (!models) return false;
    const std::string& key = model_key->get_ref<const std::string&>();
    if (!kimi_change_owned_by(kimi_change_member(*models, key), provider_id)) return false;
    if (!settings) return true;
    const Json* kept = kimi_change_member(*settings, "models");
    return !(kept && kept->is_object() && kept->contains(key));
}

} // namespace

Result<Json> upsert_or_remove_kimi_provider(const Json& config, std::string_view provider_id,
                                            const std::optional<Json>& settings, bool is_new) {
    if (settings) TRY_VOID(validate_kimi_provider_settings(provider_id, *settings));
    Json copy = config.is_object() ? config : Json::object();
    const Json* providers = kimi_change_member(copy, "providers");
    const bool exists = providers && providers->is_object() && providers->contains(provider_id);
    if (!settings && !exists) return copy;
    if (is_new && exists)
        return AppError::invalid_input(fmt::format("Kimi Code provider key '{}' already exists", provider_id));

    if (kimi_change_drops_model(copy, kimi_change_member(copy, "default_model"), provider_id, settings))
        return AppError::invalid_input(
            "Select another default model in Kimi Code before removing this model or provider");
    if (const Json* secondary = kimi_change_member(copy, "secondary_model"); secondary && secondary->is_object()) {
        bool drops =
            kimi_change_drops_model(copy, kimi_change_member(*secondary, "default_model"), provider_id, settings);
        if (const Json* chosen = kimi_change_member(*secondary, "models"); !drops && chosen && chosen->is_object())
            for (auto it = chosen->begin(); it != chosen->end() && !drops; ++it) {
                const Json key = it.key();
                drops = kimi_change_drops_model(copy, &key, provider_id, settings);
            }
        if (drops)
            return AppError::invalid_input(
                "Update the secondary model selection in Kimi Code before removing this model or provider");
    }

    if (settings) {
        const Json& wanted = (*settings)["models"];
        const Json* models = kimi_change_member(copy, "models");
        for (auto it = wanted.begin(); it != wanted.end(); ++it) {
            const Json* existing = models && models->is_object() ? kimi_change_member(*models, it.key()) : nullptr;
            if (existing && !kimi_change_owned_by(existing, provider_id))
                return AppError::invalid_input(
                    fmt::format("Kimi Code model key '{}' belongs to another provider", it.key()));
        }
    }

    if (!copy.contains("providers") || !copy["providers"].is_object()) copy["providers"] = Json::object();
    if (!copy.contains("models") || !copy["models"].is_object()) copy["models"] = Json::object();
    clients::remove_kimi_models_of_provider(copy["models"], provider_id);
    if (!settings) {
        copy["providers"].erase(std::string(provider_id));
        return copy;
    }
    copy["providers"][std::string(provider_id)] = (*settings)["provider"];
    const Json& wanted = (*settings)["models"];
    for (auto it = wanted.begin(); it != wanted.end(); ++it) {
        Json entry = it.value();
        entry["provider"] = std::string(provider_id);
        copy["models"][it.key()] = std::move(entry);
    }
    const Json* current = kimi_change_member(copy, "default_model");
    if (!(current && current->is_string() && !current->get_ref<const std::string&>().empty()) && !wanted.empty())
        copy["default_model"] = wanted.begin().key();
    return copy;
}

void rebind_kimi_services_oauth(const Json& before, Json& after, std::string_view provider_id) {
    const Json* providers = kimi_change_member(before, "providers");
    const Json* removed = providers ? kimi_change_member(*providers, provider_id) : nullptr;
    const Json* oauth = removed ? kimi_change_member(*removed, "oauth") : nullptr;
    const Json* key = oauth ? kimi_change_member(*oauth, "key") : nullptr;
    if (!key || !key->is_string()) return;
    if (provider_id == kKimiManagedProviderId) return;
    const Json* managed = providers ? kimi_change_member(*providers, kKimiManagedProviderId) : nullptr;
    const Json* managed_oauth = managed ? kimi_change_member(*managed, "oauth") : nullptr;
    if (!managed_oauth || !managed_oauth->is_object()) return;
    if (!after.is_object()) return;
    auto services = after.find("services");
    if (services == after.end() || !services->is_object()) return;
    for (auto& [name, service] : services->items()) {
        if (!service.is_object()) continue;
        auto bound = service.find("oauth");
        if (bound == service.end() || !bound->is_object()) continue;
        const Json* bound_key = kimi_change_member(*bound, "key");
        if (bound_key && *bound_key == *key) *bound = *managed_oauth;
    }
}

Result<Json> merge_kimi_provider_into_config(const Json& config, std::string_view provider_id,
                                             const std::optional<Json>& settings, bool is_new) {
    std::optional<Json> account_entry;
    const Json* providers = kimi_change_member(config, "providers");
    if (const Json* entry = providers ? kimi_change_member(*providers, provider_id) : nullptr) {
        Json as_settings = Json::object();
        as_settings["provider"] = *entry;
        if (is_kimi_oauth_provider_config(as_settings)) account_entry = *entry;
    }
    std::optional<Json> effective = settings;
    if (effective && account_entry) {
        if (!effective->is_object()) effective = Json::object();
        (*effective)["provider"] = *account_entry;
    }
    Json merged = TRY(upsert_or_remove_kimi_provider(config, provider_id, effective, is_new));
    if (!settings && account_entry) rebind_kimi_services_oauth(config, merged, provider_id);
    return merged;
}

Result<void> apply_provider_to_kimi_config(const std::filesystem::path& path, std::string_view provider_id,
                                           const std::optional<Json>& settings, bool is_new) {
    Json before = TRY(read_kimi_config_json(path));
    Json after = TRY(merge_kimi_provider_into_config(before, provider_id, settings, is_new));
    if (after == before) return ok();
    return write_kimi_config_toml(path, before, after);
}

Result<void> apply_kimi_provider_to_config(std::string_view provider_id, const Json& settings) {
    return with_kimi_config_lock([&]() -> Result<void> {
        const auto path = get_kimi_config_toml_path();
        const Json before = TRY(read_kimi_config_json(path));
        Json working = before;
        if (kimi_default_model_provider(before) == std::optional<std::string>(provider_id)) {
            const Json* models = kimi_change_member(settings, "models");
            const std::string& current = before["default_model"].get_ref<const std::string&>();
            if (!(models && models->is_object() && models->contains(current))) {
                if (!models || !models->is_object() || models->empty())
                    return AppError::invalid_input("The Kimi Code provider has no models");
                working["default_model"] = models->begin().key();
            }
        }
        Json after = TRY(merge_kimi_provider_into_config(working, provider_id, settings, false));
        TRY_VOID(select_kimi_default_model_for_provider(after, provider_id));
        return write_kimi_config_toml(path, before, after);
    });
}

Json strip_kimi_account_from_config(const Json& config, std::string_view provider_id) {
    Json copy = config.is_object() ? config : Json::object();
    if (auto providers = copy.find("providers"); providers != copy.end() && providers->is_object())
        providers->erase(std::string(provider_id));
    if (!copy.contains("models") || !copy["models"].is_object()) copy["models"] = Json::object();
    clients::remove_kimi_models_of_provider(copy["models"], provider_id);
    return copy;
}

} // namespace quvix::clients::kimi
