#include "clients/dsh/dsh_providers.h"

#include <cstdlib>

#include <fmt/format.h>

#include "clients/dsh/dsh_credentials.h"
#include "clients/dsh/dsh_patch.h"
#include "clients/dsh/dsh_profiles.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "network/url.h"
#include "platform/known_folders.h"

namespace quvix::clients::dsh {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDshProtocols[] = {"openai-responses", "openai-completions", "anthropic-messages"};

// The member at `path` (object members only); none when any step is missing.
const Json* dsh_json_at(const Json& value, std::initializer_list<std::string_view> path) {
    const Json* current = &value;
    for (std::string_view key : path) {
        if (!current->is_object()) return nullptr;
        auto found = current->find(std::string(key));
        if (found == current->end()) return nullptr;
        current = &*found;
    }
    return current;
}

// A variable whose value is not valid Unicode counts as unset (on Windows the wide
// environment is read, so a non-ASCII key is seen as the user set it).
std::optional<std::string> dsh_env_value(const std::string& name) { return platform::env_var_strict(name); }

// The string under `name` in the credential document's `refs`, if any.
std::optional<std::string> dsh_ref_value(const YamlValue& credentials, const std::string& name) {
    const YamlValue* refs = credentials.find("refs");
    if (!refs) return std::nullopt;
    const YamlValue* ref = refs->find(name);
    return ref ? ref->string_value() : std::nullopt;
}

Json dsh_model_settings(const Json& model, const std::string& id) {
    Json settings = model;
    if (!model.contains("reasoningEfforts"))
        if (auto defaults = default_dsh_reasoning_efforts(id)) settings["reasoningEfforts"] = *defaults;
    Json limit = Json::object();
    if (auto found = model.find("contextWindow"); found != model.end()) limit["context"] = *found;
    if (auto found = model.find("maxTokens"); found != model.end()) limit["output"] = *found;
    settings["limit"] = std::move(limit);
    if (auto efforts = settings.find("reasoningEfforts"); efforts != settings.end())
        settings["reasoning"] = efforts->is_object();
    if (auto input = model.find("input"); input != model.end())
        settings["modalities"] = Json{{"input", *input}, {"output", Json::array({"text"})}};
    return settings;
}

Json dsh_provider_settings(const Json& entry, const std::string& key, const YamlValue& credentials) {
    Json settings = entry;
    settings["name"] = entry.contains("displayName") ? entry["displayName"] : Json(key);
    std::string ref_name;
    if (auto env = entry.find("apiKeyEnv"); env != entry.end() && env->is_string()) ref_name = env->get<std::string>();
    std::string api_key;
    if (auto ref = dsh_ref_value(credentials, ref_name))
        api_key = *ref;
    else if (auto env = dsh_env_value(ref_name))
        api_key = *env;
    Json options = Json::object();
    options["baseURL"] = entry.contains("baseURL") ? entry["baseURL"] : Json(nullptr);
    options["apiKey"] = api_key;
    options["headers"] = entry.contains("headers") ? entry["headers"] : Json::object();
    settings["options"] = std::move(options);
    Json models = Json::object();
    if (auto list = entry.find("models"); list != entry.end() && list->is_array()) {
        for (const auto& model : *list) {
            if (!model.is_object()) continue;
            auto id = model.find("id");
            if (id == model.end() || !id->is_string()) continue;
            models[id->get<std::string>()] = dsh_model_settings(model, id->get<std::string>());
        }
    }
    settings["models"] = std::move(models);
    return settings;
}

// One profile's providers, in file order.
Result<Json> dsh_read_profile_providers(const fs::path& patch_path) {
    const std::string text = TRY(read_dsh_text_file(patch_path));
    const YamlValue entry = TRY(get_dsh_llm_pi_ai_entry(text));
    const auto credentials = TRY(load_dsh_credentials_document(get_dsh_credentials_path()));
    Json providers = Json::object();
    for (const auto& member : entry.find("config")->find("providers")->untagged().entries()) {
        auto key = member.key.string_value();
        if (!key) return AppError::config("Invalid DeepSeek Harness provider id");
        auto converted = dsh_yaml_to_json(member.value);
        if (!converted)
            return AppError::config("Provider '" + *key + "' contains dynamic YAML; edit it in DeepSeek Harness");
        if (!converted->is_object()) return AppError::config("Invalid DeepSeek Harness provider '" + *key + "'");
        providers[*key] = dsh_provider_settings(*converted, *key, credentials.value);
    }
    return providers;
}

bool dsh_valid_provider_id(std::string_view id) {
    if (id.empty() || id == "deepseek-official") return false;
    if (id.front() == '-' || id.back() == '-' || id.find("--") != std::string_view::npos) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

bool dsh_valid_capacity(const Json* value) {
    if (!value || value->is_null()) return true;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>() > 0;
    if (value->is_number_integer()) return value->get<std::int64_t>() > 0;
    return false;
}

std::string dsh_generated_ref_name(std::string_view id) {
    std::string name = "TANDRO_DSH_";
    for (char c : id) {
        if (c == '-')
            name += '_';
        else
            name += core::text::ascii_upper(c);
    }
    return name;
}

Json dsh_default_effort_map() {
    Json map = Json::object();
    map["off"] = nullptr;
    map["low"] = "low";
    map["medium"] = "medium";
    map["high"] = "high";
    return map;
}

Json dsh_entry_model(const std::string& id, const Json& settings_model) {
    Json model = settings_model;
    if (!model.contains("reasoningEfforts"))
        if (auto defaults = default_dsh_reasoning_efforts(id)) model["reasoningEfforts"] = *defaults;
    model["id"] = id;
    if (const Json* context = dsh_json_at(settings_model, {"limit", "context"}); context && !context->is_null())
        model["contextWindow"] = *context;
    if (const Json* output = dsh_json_at(settings_model, {"limit", "output"}); output && !output->is_null())
        model["maxTokens"] = *output;
    model.erase("limit");
    const Json* input = dsh_json_at(settings_model, {"modalities", "input"});
    if (!input || !input->is_array()) input = dsh_json_at(settings_model, {"input"});
    Json filtered = Json::array();
    if (input && input->is_array())
        for (const auto& item : *input)
            if (item == "text" || item == "image") filtered.push_back(item);
    model.erase("input");
    if (!filtered.empty()) model["input"] = std::move(filtered);
    model.erase("modalities");
    if (auto reasoning = model.find("reasoning"); reasoning != model.end() && reasoning->is_boolean()) {
        if (!reasoning->get<bool>())
            model["reasoningEfforts"] = false;
        else if (!model.contains("reasoningEfforts"))
            model["reasoningEfforts"] = dsh_default_effort_map();
    }
    model.erase("reasoning");
    return model;
}

} // namespace

// ---- reading ----

std::optional<Json> default_dsh_reasoning_efforts(std::string_view model_id) {
    std::string lower = network::ascii_lower(model_id);
    if (lower.find("deepseek") == std::string::npos || lower.find("v4") == std::string::npos) return std::nullopt;
    Json efforts = Json::object();
    efforts["off"] = nullptr;
    efforts["high"] = "high";
    efforts["max"] = "max";
    return efforts;
}

Result<Json> read_dsh_live_providers() {
    const fs::path active = get_dsh_active_patch_path();
    Json result = Json::object();
    for (const auto& path : list_dsh_profile_patches_to_read()) {
        auto providers = dsh_read_profile_providers(path);
        if (!providers) {
            if (dsh_same_path(path, active)) return attach_dsh_patch_path_to_error(providers.error(), path);
            log_dsh_skipped_profile(path, providers.error());
            continue;
        }
        for (auto& [key, value] : providers->items())
            if (!result.contains(key)) result[key] = value;
    }
    return result;
}

// ---- writing one entry ----

Result<void> validate_dsh_provider_settings(std::string_view id, const Json& settings) {
    if (!dsh_valid_provider_id(id))
        return AppError::invalid_input(
            "DeepSeek Harness provider ids must be lowercase hyphenated identifiers; deepseek-official is reserved");
    const Json* api = dsh_json_at(settings, {"api"});
    bool protocol_ok = false;
    if (api && api->is_string())
        for (std::string_view protocol : kDshProtocols) protocol_ok = protocol_ok || *api == protocol;
    if (!protocol_ok) return AppError::invalid_input("Select a supported DeepSeek Harness API protocol");
    const Json* base_url = dsh_json_at(settings, {"options", "baseURL"});
    bool url_ok = false;
    if (base_url && base_url->is_string()) {
        auto url = network::parse_url(base_url->get_ref<const std::string&>());
        url_ok = url && (url->scheme == "http" || url->scheme == "https") && url->has_host();
    }
    if (!url_ok) return AppError::invalid_input("Enter a valid DeepSeek Harness endpoint URL");
    const Json* api_key = dsh_json_at(settings, {"options", "apiKey"});
    const Json* key_env = dsh_json_at(settings, {"apiKeyEnv"});
    bool key_ok = (api_key && api_key->is_string() && !core::text::is_blank(api_key->get_ref<const std::string&>())) ||
                  (key_env && key_env->is_string() && !key_env->get_ref<const std::string&>().empty());
    if (!key_ok) return AppError::invalid_input("Enter an API key or retain a native credential reference");
    const Json* models = dsh_json_at(settings, {"models"});
    if (!models || !models->is_object() || models->empty())
        return AppError::invalid_input("Add at least one DeepSeek Harness model");
    for (const auto& [key, model] : models->items()) {
        if (core::text::is_blank(key) || !model.is_object())
            return AppError::invalid_input("Invalid DeepSeek Harness model");
        if (!dsh_valid_capacity(dsh_json_at(model, {"limit", "context"})) ||
            !dsh_valid_capacity(dsh_json_at(model, {"limit", "output"})))
            return AppError::invalid_input("Model capacities must be positive integers");
    }
    return ok();
}

Result<DshProviderEntry> build_dsh_provider_entry(std::string_view id, const Json& settings,
                                                  std::string_view credentials_text) {
    TRY_VOID(validate_dsh_provider_settings(id, settings));
    Json entry = settings;
    for (const char* key : {"name", "options", "kind", "enabled", "headers"}) entry.erase(key);
    entry["displayName"] = settings.contains("name") ? settings["name"] : Json(std::string(id));
    const Json* base_url = dsh_json_at(settings, {"options", "baseURL"});
    entry["baseURL"] = base_url ? *base_url : Json(nullptr);
    if (const Json* headers = dsh_json_at(settings, {"options", "headers"})) entry["headers"] = *headers;
    Json models = Json::array();
    for (const auto& [key, model] : settings["models"].items()) models.push_back(dsh_entry_model(key, model));
    entry["models"] = std::move(models);

    DshProviderEntry out{std::string(credentials_text), std::move(entry)};
    const Json* api_key = dsh_json_at(settings, {"options", "apiKey"});
    if (!api_key || !api_key->is_string() || core::text::is_blank(api_key->get_ref<const std::string&>())) return out;
    const std::string& key = api_key->get_ref<const std::string&>();
    auto document = TRY(parse_dsh_credentials_document(credentials_text));
    if (const Json* env = dsh_json_at(settings, {"apiKeyEnv"}); env && env->is_string()) {
        const std::string& name = env->get_ref<const std::string&>();
        if (dsh_ref_value(document.value, name) == key || dsh_env_value(name) == key) return out;
    }
    const std::string generated = dsh_generated_ref_name(id);
    // A reference that already holds this key is left as written.
    if (dsh_ref_value(document.value, generated) != key) {
        TRY_VOID(put_dsh_credential_ref(document, generated, key));
        out.credentials_text = std::move(document.text);
    }
    out.entry["apiKeyEnv"] = generated;
    return out;
}

Result<std::string> apply_dsh_provider_entry(std::string_view patch_text, std::string_view id,
                                             const std::optional<Json>& entry, bool must_be_new) {
    YamlValue plugin = TRY(get_dsh_llm_pi_ai_entry(patch_text));
    YamlValue& providers = plugin.find("config")->find("providers")->untagged();
    const bool present = providers.find(id) != nullptr;
    if (!entry && !present) return std::string(patch_text);
    if (must_be_new && present)
        return AppError::conflict(fmt::format("DeepSeek Harness provider '{}' already exists", id));
    if (!entry) {
        providers.erase(id);
    } else {
        auto value = dsh_json_to_yaml(*entry);
        if (!value) return value.error();
        providers.set(id, std::move(*value));
    }
    return set_dsh_plugin_entry(patch_text, kDshLlmPluginId, plugin);
}

Result<std::string> ensure_dsh_headless_credentials_plugin(const fs::path& patch_path, std::string_view patch_text,
                                                           const Json& entry, std::string_view credentials_text) {
    bool key_in_document = false;
    if (const Json* env = dsh_json_at(entry, {"apiKeyEnv"}); env && env->is_string()) {
        if (auto document = parse_dsh_credentials_document(credentials_text))
            key_in_document = dsh_ref_value(document->value, env->get<std::string>()).has_value();
    }
    if (!key_in_document || dsh_profile_label(patch_path) != "headless") return std::string(patch_text);
    const auto entries = TRY(parse_dsh_profile_entries(patch_text));
    for (const auto& existing : entries)
        if (const YamlValue* id = existing.find("id"); id && id->string_value() == std::string("credentials"))
            return std::string(patch_text);
    YamlValue plugin = YamlValue::mapping();
    plugin.set("id", YamlValue::string("credentials"));
    plugin.set("disabled", YamlValue::boolean(false));
    return set_dsh_plugin_entry(patch_text, "credentials", plugin);
}

// ---- checks before a write ----

Result<std::optional<YamlValue>> find_dsh_provider_in_patch(std::string_view patch_text, std::string_view id) {
    const YamlValue plugin = TRY(get_dsh_llm_pi_ai_entry(patch_text));
    const YamlValue* found = plugin.find("config")->find("providers")->find(id);
    if (!found) return std::optional<YamlValue>{};
    return std::optional<YamlValue>(*found);
}

Result<void> check_dsh_providers_not_shadowed(const fs::path& home_patch_path) {
    const std::string text = TRY(read_dsh_text_file(home_patch_path));
    if (core::text::is_blank(text)) return ok();
    auto entries = parse_dsh_profile_entries(text);
    if (!entries) return attach_dsh_patch_path_to_error(entries.error(), home_patch_path);
    for (const auto& entry : *entries) {
        const YamlValue* id = entry.find("id");
        if (!id || id->string_value() != std::string(kDshLlmPluginId)) continue;
        const YamlValue* config = entry.find("config");
        if (config && !config->untagged().is_null()) {
            const std::string shown = path_display(home_patch_path.native());
            return AppError::localized(
                "dsh.providers_shadowed_by_home",
                fmt::format("供应商被 home 级补丁覆盖，请先在该文件里移除 llm-pi-ai 的 config：{}", shown),
                fmt::format("Providers are overridden by the home-level patch; remove the llm-pi-ai config from that "
                            "file first: {}",
                            shown));
        }
    }
    return ok();
}

std::size_t find_active_dsh_profile_index(const std::vector<fs::path>& patch_paths) {
    const fs::path active = get_dsh_active_patch_path();
    for (std::size_t i = 0; i < patch_paths.size(); ++i)
        if (dsh_same_path(patch_paths[i], active)) return i;
    return 0;
}

Result<void> check_dsh_provider_key_free(const std::vector<fs::path>& patch_paths,
                                         const std::vector<std::string>& texts, std::string_view id) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto found = TRY(find_dsh_provider_in_patch(texts[i], id));
        if (!found) continue;
        const std::string label = i < patch_paths.size() ? dsh_profile_label(patch_paths[i]) : std::string();
        return AppError::localized(
            "dsh.provider_key_taken",
            fmt::format("供应商 key '{}' 已经在 profile '{}' 里被占用；请改用一个新 key，或先在那个 profile 里移除它。",
                        id, label),
            fmt::format("Provider key '{}' is already used by the '{}' profile; choose another key, or remove it "
                        "from that profile first.",
                        id, label));
    }
    return ok();
}

Result<void> check_dsh_provider_not_diverged(const std::vector<fs::path>& patch_paths, std::size_t active_index,
                                             const std::vector<std::string>& texts, std::string_view id) {
    if (active_index >= texts.size()) return ok();
    const auto reference = TRY(find_dsh_provider_in_patch(texts[active_index], id));
    if (!reference) return ok();
    auto label_of = [&](std::size_t i) {
        return i < patch_paths.size() ? dsh_profile_label(patch_paths[i]) : std::string();
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i == active_index) continue;
        auto other = TRY(find_dsh_provider_in_patch(texts[i], id));
        if (!other || *other == *reference) continue;
        const std::string differing = label_of(i), active = label_of(active_index);
        return AppError::localized(
            "dsh.provider_diverged",
            fmt::format(
                "供应商 '{0}' 在 profile '{1}' 里的内容与 '{2}' 不同；Tandro 只认得 '{2}' 的那份，改写会覆盖你在 "
                "DeepSeek Harness 里对 '{1}' 做的修改。请先在 DeepSeek Harness 里把两者改成一致，或手动编辑 "
                "profiles/{1}/varivi.patch.yml。",
                id, differing, active),
            fmt::format("Provider '{0}' differs between the '{1}' and '{2}' profiles; Tandro only knows the '{2}' "
                        "copy, so writing would discard your changes in '{1}'. Make them identical in DeepSeek "
                        "Harness, or edit profiles/{1}/varivi.patch.yml directly.",
                        id, differing, active));
    }
    return ok();
}

Result<bool> dsh_provider_exists_in_profiles(std::string_view id) {
    for (const auto& path : list_dsh_profile_patch_paths()) {
        const std::string text = TRY(read_dsh_text_file(path));
        auto plugin = get_dsh_llm_pi_ai_entry(text);
        if (!plugin) return attach_dsh_patch_path_to_error(plugin.error(), path);
        if (plugin->find("config")->find("providers")->find(id)) return true;
    }
    return false;
}

} // namespace quvix::clients::dsh
