/*
 * Translates between the tables of `config.toml` and the per-provider settings shape, and checks
 * such settings before they are used. The live functions read the file afresh on every call and
 * keep no state, so two calls in a row may see different contents. Ownership of a model rests on
 * its `provider` field matching the provider id exactly, and the current provider is found by
 * following `default_model` through that field. Lookups go through `kimi_settings_member`, which
 * turns missing keys and non-objects into a null pointer, so malformed input ends in a plain
 * refusal or an empty result.
 */
#include "clients/kimi/provider_settings.h"

#include <array>

#include "clients/kimi/config_document.h"
#include "core/text/unicode.h"
#include "network/url.h"

namespace quvix::clients::kimi {

namespace {

// One non-blank value under one of these names is enough, whatever the provider's `type` is.
constexpr std::array<std::string_view, 5> kKimiKeyEnvNames = {"KIMI_API_KEY", "ANTHROPIC_API_KEY", "OPENAI_API_KEY",
                                                              "GOOGLE_API_KEY", "VERTEXAI_API_KEY"};
// Types are compared with exact case, so "Kimi" is refused.
constexpr std::array<std::string_view, 6> kKimiProviderTypes = {"kimi",      "openai",       "vertexai",
                                                                "anthropic", "google-genai", "openai_responses"};

AppError kimi_settings_invalid(const char* text) { return AppError::invalid_input(text); }

// The pointer leads into `object` and is valid only while that value lives unchanged. A member
// that holds JSON null gives a non-null pointer, so "absent" and "present but null" remain
// different to the callers.
const Json* kimi_settings_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool kimi_settings_nonblank_string(const Json* value) {
    return value && value->is_string() && !core::text::is_blank(value->get_ref<const std::string&>());
}

// C0 controls, DEL and the C1 controls (U+0080..U+009F, encoded C2 80..C2 9F).
bool kimi_settings_has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast matters: where `char` is signed, a byte such as 0xC3 would be negative and pass
        // for a control below 0x20.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) return true;
        // Only the pair C2 80..C2 9F is refused, so other non-ASCII text stays allowed: "é" (C3
        // A9) passes, U+0085 (C2 85) does not. The length test keeps a trailing C2 from reading
        // past the end.
        if (byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

bool kimi_settings_valid_url(const std::string& text) {
    auto url = network::parse_url(text);
    if (!url) return false;
    return (url->scheme == "http" || url->scheme == "https") && url->has_host() && !url->host.empty();
}

// An absent array counts as valid because capabilities are optional; null or a mixed array does
// not.
bool kimi_settings_string_array(const Json* value) {
    if (!value) return true;
    if (!value->is_array()) return false;
    for (const auto& element : *value)
        if (!element.is_string()) return false;
    return true;
}

bool kimi_settings_model_owned_by(const Json& entry, std::string_view provider_id) {
    const Json* owner = kimi_settings_member(entry, "provider");
    return owner && owner->is_string() && owner->get_ref<const std::string&>() == provider_id;
}

} // namespace

// An `env` that is not an object is treated like an absent one.
bool kimi_env_lacks_api_key(const Json* env) {
    if (!env || !env->is_object()) return true;
    for (auto name : kKimiKeyEnvNames)
        if (kimi_settings_nonblank_string(kimi_settings_member(*env, name))) return false;
    return true;
}

// Decides throughout the module whether a card belongs to a signed-in account. An OAuth block
// under another provider type does not count, and neither does a "kimi" provider that has just an
// API key.
bool is_kimi_oauth_provider_config(const Json& settings) {
    const Json* provider = kimi_settings_member(settings, "provider");
    if (!provider || !provider->is_object()) return false;
    const Json* type = kimi_settings_member(*provider, "type");
    if (!type || !type->is_string() || *type != "kimi") return false;
    const Json* oauth = kimi_settings_member(*provider, "oauth");
    return oauth && kimi_settings_nonblank_string(kimi_settings_member(*oauth, "key"));
}

// The rules run in a fixed order and the first one broken gives the message, so a card with
// several faults reports one at a time. Nothing in the settings is changed.
Result<void> validate_kimi_provider_settings(std::string_view provider_id, const Json& settings) {
    if (core::text::is_blank(provider_id) || kimi_settings_has_control(provider_id))
        return kimi_settings_invalid("Enter a Kimi Code provider key");

    const Json* provider = kimi_settings_member(settings, "provider");
    // A missing or non-object `provider` leaves `type` null, so the check of `known_type` returns.
    // That is why the code after it may dereference `provider` without another test.
    const Json* type = provider && provider->is_object() ? kimi_settings_member(*provider, "type") : nullptr;
    bool known_type = false;
    if (type && type->is_string())
        for (auto name : kKimiProviderTypes)
            if (type->get_ref<const std::string&>() == name) known_type = true;
    if (!known_type) return kimi_settings_invalid("Select a supported Kimi Code provider type");

    // The endpoint is optional, but once the key is present it must be a usable http or https URL;
    // null or "" is refused.
    if (const Json* base_url = kimi_settings_member(*provider, "base_url")) {
        if (!base_url->is_string() || !kimi_settings_valid_url(base_url->get_ref<const std::string&>()))
            return kimi_settings_invalid("Enter a valid Kimi Code endpoint URL");
    }

    const Json* api_key = kimi_settings_member(*provider, "api_key");
    const Json* oauth = kimi_settings_member(*provider, "oauth");
    const Json* api_key_env = kimi_settings_member(*provider, "api_key_env");
    const Json* oauth_key = oauth && oauth->is_object() ? kimi_settings_member(*oauth, "key") : nullptr;
    // One source is enough: an inline key, an OAuth key, the name of an environment variable, or a
    // key inside the `env` table.
    const bool has_credential =
        kimi_settings_nonblank_string(api_key) ||
        (oauth_key && oauth_key->is_string() && !oauth_key->get_ref<const std::string&>().empty()) ||
        kimi_settings_nonblank_string(api_key_env) || !kimi_env_lacks_api_key(kimi_settings_member(*provider, "env"));
    if (!has_credential) return kimi_settings_invalid("Enter an API key or keep the existing Kimi OAuth reference");

    // Not trimmed: a key of spaces beside an environment variable is still two sources.
    const bool inline_key = api_key && api_key->is_string() && !api_key->get_ref<const std::string&>().empty();
    // The mere presence of `api_key_env` counts here, even with a null value. An empty `api_key`
    // beside it is accepted: {"api_key": "", "api_key_env": "MY_KEY"} passes, while "api_key": " "
    // fails. The `env` table takes no part in this rule.
    if (api_key_env && (oauth || inline_key))
        return kimi_settings_invalid("api_key_env cannot be combined with api_key or OAuth");

    const Json* models = kimi_settings_member(settings, "models");
    if (!models || !models->is_object() || models->empty())
        return kimi_settings_invalid("Add at least one Kimi Code model");

    for (auto it = models->begin(); it != models->end(); ++it) {
        const Json& entry = it.value();
        bool valid = !core::text::is_blank(it.key()) && entry.is_object();
        if (valid) valid = kimi_settings_nonblank_string(kimi_settings_member(entry, "model"));
        if (valid) {
            const Json* size = kimi_settings_member(entry, "max_context_size");
            // Both tests are needed because an unsigned number also reports itself as an integer.
            // 131072 passes the first; 9223372036854775808 turns negative as int64 and passes only
            // the second. Zero, negative numbers and fractions such as 1024.0 fail both.
            valid = size && ((size->is_number_integer() && size->get<std::int64_t>() > 0) ||
                             (size->is_number_unsigned() && size->get<std::uint64_t>() > 0));
        }
        if (valid) {
            const Json* owner = kimi_settings_member(entry, "provider");
            // A model may leave its owner out, as link settings do, but an owner that is named
            // must be this provider. Null is not a string and is refused.
            valid = !owner || (owner->is_string() && owner->get_ref<const std::string&>() == provider_id);
        }
        if (!valid)
            return kimi_settings_invalid(
                "Kimi Code models need a key, model ID, positive context size and matching provider");
        // Capabilities may appear on the model and again in its `overrides`; both lists follow the
        // same rule. An `overrides` that is not an object is passed over without an error.
        const Json* overrides = kimi_settings_member(entry, "overrides");
        const Json* inner =
            overrides && overrides->is_object() ? kimi_settings_member(*overrides, "capabilities") : nullptr;
        if (!kimi_settings_string_array(kimi_settings_member(entry, "capabilities")) ||
            !kimi_settings_string_array(inner))
            return kimi_settings_invalid("Invalid Kimi Code model capabilities");
    }
    return ok();
}

// Both members are set in any case: an unknown provider id gives a null `provider`, and a provider
// without models gives an empty object. Callers can therefore look up either key without a missing
// case.
Json kimi_provider_settings_from_config(const Json& config, std::string_view provider_id) {
    Json settings = Json::object();
    const Json* providers = kimi_settings_member(config, "providers");
    const Json* entry = providers && providers->is_object() ? kimi_settings_member(*providers, provider_id) : nullptr;
    settings["provider"] = entry ? *entry : Json(nullptr);
    Json owned = Json::object();
    // Model keys are kept as they stand in the file, and entries without a matching string owner
    // are left out.
    if (const Json* models = kimi_settings_member(config, "models"); models && models->is_object())
        for (auto it = models->begin(); it != models->end(); ++it)
            if (it->is_object() && kimi_settings_model_owned_by(*it, provider_id)) owned[it.key()] = *it;
    settings["models"] = std::move(owned);
    return settings;
}

// A configuration without a `providers` table yields an empty object, not an error; only a failed
// read is one. Models whose owner has no entry in `providers` do not appear in the result.
Result<Json> read_kimi_live_config() {
    Json config = TRY(read_kimi_config_json(get_kimi_config_toml_path()));
    Json live = Json::object();
    const Json* providers = kimi_settings_member(config, "providers");
    if (!providers || !providers->is_object()) return live;
    for (auto it = providers->begin(); it != providers->end(); ++it)
        live[it.key()] = kimi_provider_settings_from_config(config, it.key());
    return live;
}

// Follows three links, and a break in any of them gives no result. With `default_model` "acme/k2",
// the entry `models["acme/k2"]` must name an owner, say "acme", and `providers` must contain
// "acme".
std::optional<std::string> kimi_default_model_provider(const Json& config) {
    const Json* model_key = kimi_settings_member(config, "default_model");
    if (!model_key || !model_key->is_string()) return std::nullopt;
    const Json* models = kimi_settings_member(config, "models");
    const Json* entry = models && models->is_object()
                            ? kimi_settings_member(*models, model_key->get_ref<const std::string&>())
                            : nullptr;
    if (!entry || !entry->is_object()) return std::nullopt;
    const Json* owner = kimi_settings_member(*entry, "provider");
    if (!owner || !owner->is_string()) return std::nullopt;
    const Json* providers = kimi_settings_member(config, "providers");
    // A model can outlast its provider in the file, so the owner is returned only if it still has
    // an entry.
    if (!providers || !providers->is_object() || !providers->contains(owner->get_ref<const std::string&>()))
        return std::nullopt;
    return owner->get<std::string>();
}

Result<std::string> get_current_kimi_provider_id() {
    Json config = TRY(read_kimi_config_json(get_kimi_config_toml_path()));
    return kimi_default_model_provider(config).value_or(std::string());
}

// Looks for the id as a key only; the entry behind it may have any content.
Result<bool> kimi_provider_exists(std::string_view provider_id) {
    Json config = TRY(read_kimi_config_json(get_kimi_config_toml_path()));
    const Json* providers = kimi_settings_member(config, "providers");
    return providers && providers->is_object() && providers->contains(provider_id);
}

// Works on the configuration value in memory, so the caller has to write the file. On error
// `config` is unchanged.
Result<void> select_kimi_default_model_for_provider(Json& config, std::string_view provider_id) {
    const Json* models = kimi_settings_member(config, "models");
    if (!models || !models->is_object()) return kimi_settings_invalid("The Kimi Code provider has no models");
    if (const Json* current = kimi_settings_member(config, "default_model"); current && current->is_string()) {
        const Json* entry = kimi_settings_member(*models, current->get_ref<const std::string&>());
        if (entry && entry->is_object() && kimi_settings_model_owned_by(*entry, provider_id)) return ok();
    }
    // Reached when the default is missing, is no string, names an unknown model or belongs to
    // another provider.
    for (auto it = models->begin(); it != models->end(); ++it) {
        if (it->is_object() && kimi_settings_model_owned_by(*it, provider_id)) {
            // `models` and `it` point into `config`, so nothing uses them after this write.
            config["default_model"] = it.key();
            return ok();
        }
    }
    return kimi_settings_invalid("The Kimi Code provider has no models");
}

} // namespace quvix::clients::kimi
