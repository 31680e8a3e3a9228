#include "clients/hermes/hermes_providers.h"

#include <fmt/format.h>

#include "core/log/live_log.h"
#include "core/text/unicode.h"

namespace quvix::core::codec {

namespace {
const RecordCodec<clients::hermes::HermesModelConfig>& hermes_provider_model_codec() {
    static const RecordCodec<clients::hermes::HermesModelConfig> codec = [] {
        using R = clients::hermes::HermesModelConfig;
        RecordCodec<R> c("HermesModelConfig");
        c.optional("default", &R::default_model, Omit::IfNone)
            .optional("provider", &R::provider, Omit::IfNone)
            .optional("base_url", &R::base_url, Omit::IfNone)
            .optional("context_length", &R::context_length, Omit::IfNone)
            .optional("max_tokens", &R::max_tokens, Omit::IfNone)
            .extras(&R::extra);
        return c;
    }();
    return codec;
}
} // namespace

ReadResult<clients::hermes::HermesModelConfig> Codec<clients::hermes::HermesModelConfig>::read(const Json& v) {
    return hermes_provider_model_codec().read(v);
}
Json Codec<clients::hermes::HermesModelConfig>::write(const clients::hermes::HermesModelConfig& r) {
    return hermes_provider_model_codec().write(r);
}

} // namespace quvix::core::codec

namespace quvix::clients::hermes {

namespace {

auto hermes_provider_log() { return core::log::live_logger("quvix_lib::hermes_config"); }

// Removing a key lets the last key take its place; the writes below follow that order.
void hermes_provider_swap_remove(Json& object, const std::string& key) {
    if (!object.is_object() || !object.contains(key)) return;
    const std::string last = (--object.end()).key();
    if (last == key) {
        object.erase(key);
        return;
    }
    Json rebuilt = Json::object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == key)
            rebuilt[last] = object[last];
        else if (it.key() != last)
            rebuilt[it.key()] = it.value();
    }
    object = std::move(rebuilt);
}

std::optional<Json> hermes_provider_take(Json& object, const std::string& key) {
    if (!object.is_object() || !object.contains(key)) return std::nullopt;
    Json value = object[key];
    hermes_provider_swap_remove(object, key);
    return value;
}

bool hermes_provider_entry_named(const Json& element, std::string_view key) {
    return element.is_object() && element.contains("name") && element["name"].is_string() &&
           element["name"].get_ref<const std::string&>() == key;
}

Json hermes_provider_custom_list(const Json& document) {
    if (document.is_object() && document.contains("custom_providers") && document["custom_providers"].is_array())
        return document["custom_providers"];
    return Json::array();
}

const Json* hermes_provider_member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> hermes_provider_nonblank_string(const Json& object, const char* key) {
    const Json* value = hermes_provider_member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    std::string trimmed(core::text::trim_white_space(value->get_ref<const std::string&>()));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

void hermes_provider_store(HermesLiveProviders& map, const std::string& name, Json value) {
    for (auto& [existing, stored] : map)
        if (existing == name) {
            stored = std::move(value);
            return;
        }
    map.emplace_back(name, std::move(value));
}

bool hermes_provider_contains(const HermesLiveProviders& map, const std::string& name) {
    for (const auto& entry : map)
        if (entry.first == name) return true;
    return false;
}

Result<HermesModelConfig> hermes_provider_model_from_json(const Json& value) {
    auto config = core::codec::Codec<HermesModelConfig>::read(value);
    if (!config)
        return AppError::config(fmt::format("Failed to parse Hermes model config: {}", config.error().message));
    return std::move(*config);
}

} // namespace

Json hermes_model_config_to_json(const HermesModelConfig& config) {
    return core::codec::Codec<HermesModelConfig>::write(config);
}

void normalize_hermes_provider_keys(Json& value) {
    if (!value.is_object()) return;
    static const std::pair<const char*, const char*> kPairs[] = {{"baseUrl", "base_url"},
                                                                 {"apiKey", "api_key"},
                                                                 {"apiMode", "api_mode"},
                                                                 {"maxTokens", "max_tokens"},
                                                                 {"contextLength", "context_length"}};
    for (const auto& [camel, snake] : kPairs) {
        auto taken = hermes_provider_take(value, camel);
        if (taken && !value.contains(snake)) value[snake] = std::move(*taken);
    }
    for (const char* key : {"api", "_tandro_source", "provider_key"}) hermes_provider_swap_remove(value, key);
}

void hermes_models_map_to_list(Json& value) {
    if (!value.is_object()) return;
    auto it = value.find("models");
    if (it == value.end() || !it->is_object()) return;
    Json list = Json::array();
    for (auto model = it->begin(); model != it->end(); ++model) {
        Json entry;
        if (model.value().is_null()) {
            entry = Json::object();
        } else if (model.value().is_object()) {
            entry = model.value();
        } else {
            // The replacing form: a text that is no UTF-8 cannot make the warning throw.
            hermes_provider_log()->warn("Unexpected Hermes model entry for '{}': {}, skipping", model.key(),
                                        model.value().dump(-1, ' ', false, Json::error_handler_t::replace));
            continue;
        }
        entry["id"] = model.key();
        list.push_back(std::move(entry));
    }
    *it = std::move(list);
}

std::optional<std::string> get_title_generation_model(const Json& value) {
    return hermes_provider_nonblank_string(value, "title_generation_model");
}

Result<HermesLiveProviders> read_hermes_live_providers() {
    Json document = TRY(load_hermes_config());
    HermesLiveProviders map;
    if (const Json* custom = hermes_provider_member(document, "custom_providers"); custom && custom->is_array()) {
        for (const auto& element : *custom) {
            const Json* name = hermes_provider_member(element, "name");
            if (!name || !name->is_string()) continue;
            const std::string key = name->get<std::string>();
            auto converted = convert_hermes_yaml_to_json(element);
            if (!converted) {
                hermes_provider_log()->warn("Failed to convert Hermes provider '{}' to JSON: {}", key,
                                            converted.error().display());
                continue;
            }
            Json entry = std::move(*converted);
            normalize_hermes_provider_keys(entry);
            hermes_models_map_to_list(entry);
            entry["_tandro_source"] = "custom_providers";
            hermes_provider_store(map, key, std::move(entry));
        }
    }
    std::vector<std::pair<std::string, Json>> dictionary;
    if (const Json* dict = hermes_provider_member(document, "providers"); dict && dict->is_object()) {
        for (auto it = dict->begin(); it != dict->end(); ++it) {
            const std::string key(core::text::trim_white_space(it.key()));
            if (key.empty()) continue;
            if (!it.value().is_object()) {
                hermes_provider_log()->debug("Skipping Hermes providers['{}']: not a mapping", key);
                continue;
            }
            auto converted = convert_hermes_yaml_to_json(it.value());
            if (!converted) {
                hermes_provider_log()->warn("Failed to normalize Hermes providers['{}']: {}", key,
                                            converted.error().display());
                continue;
            }
            Json entry = std::move(*converted);
            const std::string name = hermes_provider_nonblank_string(entry, "name").value_or(key);
            entry["name"] = name;
            entry["provider_key"] = key;
            entry["_tandro_source"] = "providers_dict";
            dictionary.emplace_back(name, std::move(entry));
        }
    }
    for (auto& [name, entry] : dictionary) {
        if (hermes_provider_contains(map, name)) continue;
        hermes_models_map_to_list(entry);
        map.emplace_back(name, std::move(entry));
    }
    return map;
}

Result<std::optional<Json>> find_hermes_provider_by_key(std::string_view key) {
    auto map = TRY(read_hermes_live_providers());
    for (auto& [name, entry] : map)
        if (name == key) return std::optional<Json>(std::move(entry));
    return std::optional<Json>();
}

Result<void> ensure_not_in_providers_dict(const Json& document, std::string_view key, std::string_view action) {
    if (const Json* custom = hermes_provider_member(document, "custom_providers"); custom && custom->is_array())
        for (const auto& element : *custom)
            if (hermes_provider_entry_named(element, key)) return ok();
    if (const Json* dict = hermes_provider_member(document, "providers"); dict && dict->is_object()) {
        for (auto it = dict->begin(); it != dict->end(); ++it) {
            if (!it.value().is_object()) continue;
            if (it.key() == key || hermes_provider_entry_named(it.value(), key))
                return AppError::config(fmt::format(
                    "Provider '{}' is managed by Hermes' 'providers:' dict — {} via Hermes Web UI", key, action));
        }
    }
    return ok();
}

namespace {
Result<std::optional<std::string>> write_hermes_provider_locked(const std::string& key, Json settings);
} // namespace

Result<std::optional<std::string>> write_hermes_provider_to_config(const std::string& key, Json settings) {
    // Under the lock, which a throw inside leaves broken for every later writer.
    std::optional<std::string> backup;
    TRY_VOID(with_hermes_config_locked([&]() -> Result<void> {
        backup = TRY(write_hermes_provider_locked(key, std::move(settings)));
        return ok();
    }));
    return backup;
}

namespace {

Result<std::optional<std::string>> write_hermes_provider_locked(const std::string& key, Json settings) {
    Json document = TRY(load_hermes_config());
    TRY_VOID(ensure_not_in_providers_dict(document, key, "edit"));
    Json list = hermes_provider_custom_list(document);
    normalize_hermes_provider_keys(settings);
    if (settings.is_object() && settings.contains("models") && settings["models"].is_array()) {
        Json models = Json::object();
        for (auto& element : settings["models"]) {
            if (!element.is_object()) continue;
            auto id = hermes_provider_nonblank_string(element, "id");
            if (!id) continue;
            Json options = element;
            hermes_provider_swap_remove(options, "id");
            models[*id] = std::move(options);
        }
        settings["models"] = std::move(models);
    }
    std::optional<std::string> first_model;
    if (const Json* models = hermes_provider_member(settings, "models");
        models && models->is_object() && !models->empty())
        first_model = models->begin().key();
    Json entry = TRY(convert_json_to_hermes_yaml(settings));
    if (entry.is_object()) {
        entry["name"] = key;
        if (first_model)
            entry["model"] = *first_model;
        else
            hermes_provider_swap_remove(entry, "model");
    }
    bool replaced = false;
    for (auto& element : list) {
        if (!hermes_provider_entry_named(element, key)) continue;
        if (entry.is_object())
            for (auto it = element.begin(); it != element.end(); ++it)
                if (!entry.contains(it.key())) entry[it.key()] = it.value();
        element = std::move(entry);
        replaced = true;
        break;
    }
    if (!replaced) list.push_back(std::move(entry));
    return write_hermes_config_section("custom_providers", list);
}

} // namespace

Result<std::optional<std::string>> remove_hermes_provider_from_config(const std::string& key) {
    std::optional<std::string> released;
    if (auto found = TRY(find_hermes_provider_by_key(key))) released = get_title_generation_model(*found);
    std::optional<std::string> backup;
    bool removed = false;
    TRY_VOID(with_hermes_config_locked([&]() -> Result<void> {
        Json document = TRY(load_hermes_config());
        TRY_VOID(ensure_not_in_providers_dict(document, key, "remove"));
        Json list = hermes_provider_custom_list(document);
        Json kept = Json::array();
        for (auto& element : list)
            if (!hermes_provider_entry_named(element, key)) kept.push_back(element);
        if (kept.size() == list.size()) return ok();
        removed = true;
        backup = TRY(write_hermes_config_section("custom_providers", kept));
        return ok();
    }));
    if (!removed) return std::optional<std::string>();
    if (released) {
        auto model = TRY(read_hermes_model_config());
        std::optional<std::string> replacement;
        if (model && model->provider)
            if (auto current = TRY(find_hermes_provider_by_key(*model->provider)))
                replacement = get_title_generation_model(*current);
        if (auto synced = sync_hermes_title_generation_model(replacement, released); !synced)
            hermes_provider_log()->warn("Failed to release Hermes auxiliary.title_generation.model: {}",
                                        synced.error().display());
    }
    return backup;
}

Result<std::optional<HermesModelConfig>> read_hermes_model_config() {
    Json document = TRY(load_hermes_config());
    const Json* section = hermes_provider_member(document, "model");
    if (!section) return std::optional<HermesModelConfig>();
    Json value = TRY(convert_hermes_yaml_to_json(*section));
    return std::optional<HermesModelConfig>(TRY(hermes_provider_model_from_json(value)));
}

Result<std::optional<std::string>> write_hermes_model_config(const HermesModelConfig& config) {
    Json yaml = TRY(convert_json_to_hermes_yaml(hermes_model_config_to_json(config)));
    return write_hermes_config_section_locked("model", yaml);
}

Result<std::optional<std::string>> switch_hermes_live_provider(const std::string& key, const Json& settings) {
    std::optional<std::string> first_model;
    if (const Json* models = hermes_provider_member(settings, "models");
        models && models->is_array() && !models->empty() && (*models)[0].is_object())
        first_model = hermes_provider_nonblank_string((*models)[0], "id");
    HermesModelConfig config = TRY(read_hermes_model_config()).value_or(HermesModelConfig{});
    config.provider = key;
    if (first_model) config.default_model = *first_model;
    auto backup = TRY(write_hermes_model_config(config));
    if (auto synced = sync_hermes_title_generation_model(get_title_generation_model(settings), std::nullopt); !synced)
        hermes_provider_log()->warn("Failed to sync Hermes auxiliary.title_generation.model: {}",
                                    synced.error().display());
    return backup;
}

Result<bool> is_managed_title_model(std::string_view model, const std::optional<std::string>& released_model) {
    if (released_model && *released_model == model) return true;
    auto map = TRY(read_hermes_live_providers());
    for (const auto& entry : map)
        if (get_title_generation_model(entry.second) == std::optional<std::string>(std::string(model))) return true;
    return false;
}

Result<void> sync_hermes_title_generation_model(const std::optional<std::string>& new_model,
                                                const std::optional<std::string>& released_model) {
    Json document = TRY(load_hermes_config());
    Json auxiliary = Json::object();
    if (const Json* found = hermes_provider_member(document, "auxiliary"); found && found->is_object())
        auxiliary = *found;
    Json title = Json::object();
    if (const Json* found = hermes_provider_member(auxiliary, "title_generation"); found && found->is_object())
        title = *found;

    if (auto chosen = hermes_provider_nonblank_string(title, "provider"); chosen && *chosen != "auto") return ok();
    if (hermes_provider_nonblank_string(title, "base_url")) return ok();
    if (auto current = hermes_provider_nonblank_string(title, "model")) {
        const std::string& model = title["model"].get_ref<const std::string&>();
        if (new_model && *new_model == model) return ok();
        if (!TRY(is_managed_title_model(model, released_model))) return ok();
        if (new_model)
            title["model"] = *new_model;
        else
            hermes_provider_swap_remove(title, "model");
    } else {
        if (!new_model) return ok();
        title["model"] = *new_model;
    }
    if (title.empty())
        hermes_provider_swap_remove(auxiliary, "title_generation");
    else
        auxiliary["title_generation"] = std::move(title);
    TRY_VOID(write_hermes_config_section_locked("auxiliary", auxiliary));
    return ok();
}

} // namespace quvix::clients::hermes
