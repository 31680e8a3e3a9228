/*
 * Translates between the CLI's files, the settings kept per provider, and the plan for launching
 * the CLI. Settings come in two shapes: an `env` object of variables, or a `provider` block with a
 * `models` array; the first is converted to the second when it names a base URL. A model text such
 * as "acme/m1" ties a model to its provider: the launch plan joins the two, and the live readers
 * split them again and check the prefix against `providers.json`. Nothing is kept here between
 * calls.
 */
#include "clients/copilot/copilot_live.h"

#include <array>
#include <charconv>
#include <set>

#include "clients/copilot/copilot_files.h"
#include "clients/copilot/copilot_providers_doc.h"
#include "clients/copilot/copilot_validation.h"
#include "clients/predicates.h"
#include "clients/shared/reachability.h"
#include "core/text/unicode.h"

namespace quvix::clients::copilot {

namespace {

// `plan_copilot_launch` lists each of these as a change without a value. `COPILOT_MODEL` is left
// out because its treatment depends on the kind of provider.
constexpr std::array<std::string_view, 12> kClProviderVariables = {
    "COPILOT_PROVIDER_BASE_URL",          "COPILOT_PROVIDER_TYPE",
    "COPILOT_PROVIDER_API_KEY",           "COPILOT_PROVIDER_BEARER_TOKEN",
    "COPILOT_PROVIDER_WIRE_API",          "COPILOT_PROVIDER_TRANSPORT",
    "COPILOT_PROVIDER_AZURE_API_VERSION", "COPILOT_PROVIDER_MODEL_ID",
    "COPILOT_PROVIDER_WIRE_MODEL",        "COPILOT_PROVIDER_MAX_PROMPT_TOKENS",
    "COPILOT_PROVIDER_MAX_OUTPUT_TOKENS", "COPILOT_PROVIDER_HEADERS"};

// A variable's trimmed text; absent when missing, not a string or blank.
std::optional<std::string> copilot_live_env_value(const Json& env, std::string_view name) {
    auto found = env.find(name);
    if (found == env.end() || !found->is_string()) return std::nullopt;
    auto trimmed = core::text::trim_white_space(found->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// "+123" or "123" fitting 64 bits; anything else is left out.
std::optional<std::uint64_t> copilot_live_parse_count(std::string_view text) {
    // `std::from_chars` accepts no leading plus sign, so one is removed here; a second one fails
    // the digit check.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still be too large: 18446744073709551616, one above the 64-bit maximum,
    // ends here with a range error.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Expands the escapes first and then reads one "name: value" pair per line, so real line breaks
// and written ones can be mixed. Lines without a colon or without a name are skipped.
Json copilot_live_parse_headers(std::string text) {
    // The two characters backslash and n stand for a line feed (one-line editors).
    std::string expanded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            expanded.push_back('\n');
            // Steps over the `n` as well, so it does not turn up at the start of the next line. A
            // backslash before any other character, or at the very end, is copied as it is.
            ++i;
        } else {
            expanded.push_back(text[i]);
        }
    }
    Json headers = Json::object();
    std::size_t start = 0;
    // `start` may equal the size when the text is empty or ends in a line feed; that pass sees an
    // empty line and skips it. The pass that finds no further line feed sets `start` to size + 1,
    // which ends the loop.
    while (start <= expanded.size()) {
        std::size_t end = expanded.find('\n', start);
        if (end == std::string::npos) end = expanded.size();
        std::string_view line(expanded.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        // Only the first colon separates, so "X-Time: 10:30" keeps "10:30" as its value. A
        // repeated name keeps the last value.
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        auto name = core::text::trim_white_space(line.substr(0, colon));
        if (name.empty()) continue;
        headers[std::string(name)] = std::string(core::text::trim_white_space(line.substr(colon + 1)));
    }
    return headers;
}

} // namespace

// Splits at the first slash: "acme/team/m1" gives "acme", while "m1" and "/m1" give nothing. The
// result is only a candidate, which callers compare with the known provider names.
std::optional<std::string> model_provider_prefix(std::string_view model) {
    auto slash = model.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    return std::string(model.substr(0, slash));
}

// Builds settings in the `env` shape from what the CLI uses now. `env` is present even when it
// holds no model.
Result<Json> read_copilot_live_config() {
    auto settings = TRY(read_copilot_settings());
    if (!settings)
        return AppError::localized("copilot.config.missing", "GitHub Copilot CLI 配置文件不存在",
                                   "GitHub Copilot CLI configuration file is missing");
    // A providers.json that cannot be read only means no model names one of its providers.
    std::set<std::string> names;
    if (auto document = load_copilot_providers_json(get_copilot_providers_path()))
        names = copilot_provider_names(*document);
    Json env = Json::object();
    auto model = settings->find("model");
    if (model != settings->end() && model->is_string() && !core::text::is_blank(model->get_ref<const std::string&>())) {
        const std::string& text = model->get_ref<const std::string&>();
        auto prefix = model_provider_prefix(text);
        // With a provider "acme" on file, "acme/m1" is left out because that model belongs to the
        // provider's own settings. "other/m1" has a prefix too, but no such provider, and is kept
        // whole.
        if (!prefix || !names.contains(*prefix)) env["COPILOT_MODEL"] = text;
    }
    Json out = Json::object();
    out["env"] = std::move(env);
    return out;
}

Result<std::optional<std::string>> current_copilot_provider_id() {
    auto model = TRY(read_copilot_default_model());
    // Loaded before the test for a missing model, so a failure to load the providers is reported
    // even when no default model is set.
    Json document = TRY(load_copilot_providers_json(get_copilot_providers_path()));
    if (!model) return std::optional<std::string>();
    auto prefix = model_provider_prefix(*model);
    // A slash alone proves nothing, since a model's own name may contain one; the prefix must also
    // be a listed provider.
    if (prefix && copilot_provider_names(document).contains(*prefix)) return prefix;
    return std::optional<std::string>();
}

Result<bool> copilot_provider_exists(std::string_view name) {
    Json document = TRY(load_copilot_providers_json(get_copilot_providers_path()));
    return copilot_provider_names(document).contains(std::string(name));
}

// Regroups the file's two flat arrays into one object keyed by provider name, each value holding
// the provider block and its models. Malformed entries are skipped one by one, without failing the
// rest.
Result<Json> copilot_settings_by_provider() {
    Json document = TRY(load_copilot_providers_json(get_copilot_providers_path()));
    Json out = Json::object();
    // Needs a name of its own because `models` below is a reference and may refer to it for the
    // whole function.
    const Json empty = Json::array();
    auto models_it = document.find("models");
    const Json& models = models_it != document.end() && models_it->is_array() ? *models_it : empty;
    auto providers = document.find("providers");
    if (providers == document.end() || !providers->is_array()) return out;
    for (const auto& entry : *providers) {
        if (!entry.is_object()) continue;
        auto name = entry.find("name");
        if (name == entry.end() || !name->is_string()) continue;
        const std::string& key = name->get_ref<const std::string&>();
        // The name is erased from a copy: `key` refers to the string inside `entry` and is still
        // needed for matching models and storing the result.
        Json provider = entry;
        provider.erase("name");
        Json own = Json::array();
        for (const auto& model : models) {
            if (!model.is_object()) continue;
            auto owner = model.find("provider");
            // A model that names no provider, or one not listed, ends up in no group.
            if (owner == model.end() || !owner->is_string() || owner->get_ref<const std::string&>() != key) continue;
            Json copy = model;
            copy.erase("provider");
            own.push_back(std::move(copy));
        }
        Json settings = Json::object();
        settings["provider"] = std::move(provider);
        settings["models"] = std::move(own);
        // A later entry of the same name replaces the settings in the earlier one's place.
        out[key] = std::move(settings);
    }
    return out;
}

// Gives a value only when there is something to convert: settings that already have a `provider`
// object, or whose `env` has no base URL, yield none, and the caller goes on with the original.
std::optional<Json> normalize_copilot_provider_settings(const Json& settings) {
    if (!settings.is_object()) return std::nullopt;
    if (auto provider = settings.find("provider"); provider != settings.end() && provider->is_object())
        return std::nullopt;
    auto env_it = settings.find("env");
    if (env_it == settings.end() || !env_it->is_object()) return std::nullopt;
    const Json& env = *env_it;
    auto base = copilot_live_env_value(env, "COPILOT_PROVIDER_BASE_URL");
    if (!base) return std::nullopt;

    Json provider = Json::object();
    // Missing and blank variables leave their key out altogether, so no empty strings get into the
    // provider block.
    auto put = [&](const char* key, std::string_view variable) {
        if (auto value = copilot_live_env_value(env, variable)) provider[key] = *value;
    };
    put("type", "COPILOT_PROVIDER_TYPE");
    put("wireApi", "COPILOT_PROVIDER_WIRE_API");
    put("transport", "COPILOT_PROVIDER_TRANSPORT");
    provider["baseUrl"] = *base;
    put("apiKey", "COPILOT_PROVIDER_API_KEY");
    put("bearerToken", "COPILOT_PROVIDER_BEARER_TOKEN");
    if (auto version = copilot_live_env_value(env, "COPILOT_PROVIDER_AZURE_API_VERSION"))
        provider["azure"] = Json{{"apiVersion", *version}};
    if (auto raw = copilot_live_env_value(env, "COPILOT_PROVIDER_HEADERS")) {
        Json headers = copilot_live_parse_headers(*raw);
        if (!headers.empty()) provider["headers"] = std::move(headers);
    }

    Json models = Json::array();
    auto model_env = copilot_live_env_value(env, "COPILOT_MODEL");
    auto model_id_env = copilot_live_env_value(env, "COPILOT_PROVIDER_MODEL_ID");
    auto wire_env = copilot_live_env_value(env, "COPILOT_PROVIDER_WIRE_MODEL");
    // The first one set becomes the id; the other two are recorded only where they differ from it.
    // `COPILOT_MODEL` m1, model id m2 and wire model w1 give id m1, `modelId` m2 and `wireModel`
    // w1. With w1 alone, the id is w1 and neither extra key is written.
    std::optional<std::string> id = model_env ? model_env : model_id_env ? model_id_env : wire_env;
    if (id) {
        Json model = Json::object();
        model["id"] = *id;
        if (wire_env && *wire_env != *id) model["wireModel"] = *wire_env;
        if (model_id_env && *model_id_env != *id) model["modelId"] = *model_id_env;
        // A limit that is not a plain count, such as "8k", is dropped and the model is kept
        // without it.
        if (auto v = copilot_live_env_value(env, "COPILOT_PROVIDER_MAX_PROMPT_TOKENS"))
            if (auto n = copilot_live_parse_count(*v)) model["maxPromptTokens"] = *n;
        if (auto v = copilot_live_env_value(env, "COPILOT_PROVIDER_MAX_OUTPUT_TOKENS"))
            if (auto n = copilot_live_parse_count(*v)) model["maxOutputTokens"] = *n;
        models.push_back(std::move(model));
    }

    Json out = Json::object();
    out["provider"] = std::move(provider);
    out["models"] = std::move(models);
    // Carries over the remaining top-level members, such as `reasoningEffort`. `provider` and
    // `models` are already in `out`, so older values under those names do not overwrite the
    // converted ones.
    for (auto it = settings.begin(); it != settings.end(); ++it)
        if (it.key() != "env" && !out.contains(it.key())) out[it.key()] = it.value();
    return out;
}

// A blank or non-string value counts as not set, by the same rule that the conversion and the
// launch plan apply.
bool copilot_env_model_is_set(const Json& settings) {
    if (!settings.is_object()) return false;
    auto env = settings.find("env");
    if (env == settings.end() || !env->is_object()) return false;
    return copilot_live_env_value(*env, "COPILOT_MODEL").has_value();
}

Result<CopilotLaunchSettings> plan_copilot_launch(std::string_view id, const Json& settings) {
    // Runs before anything is planned, so settings that fail validation produce an error and no
    // partial plan.
    TRY_VOID(validate_copilot_settings(id, settings));
    CopilotLaunchSettings plan;
    for (auto name : kClProviderVariables) plan.envChanges.emplace_back(std::string(name), std::nullopt);
    auto provider = settings.find("provider");
    if (provider != settings.end() && provider->is_object()) {
        // Points into `settings`, which outlives this block. It stays null when the array is
        // missing or empty, or its first element is not an object or has no id; later models are
        // not tried.
        const Json* model_id = nullptr;
        if (auto models = settings.find("models"); models != settings.end() && models->is_array() && !models->empty())
            if (const Json& first = (*models)[0]; first.is_object())
                if (auto found = first.find("id"); found != first.end()) model_id = &*found;
        if (!model_id || !model_id->is_string())
            return AppError::localized("copilot.validation.missing_model", "自带模型至少要有一个模型",
                                       "Bring-your-own-model providers need at least one model");
        // The model travels in `plan.model` instead: id "acme" with first model "m1" gives
        // "acme/m1", the form `model_provider_prefix` takes apart.
        plan.envChanges.emplace_back("COPILOT_MODEL", std::nullopt);
        plan.model = std::string(id) + "/" + model_id->get<std::string>();
        plan.byo = true;
    } else if (auto env = settings.find("env"); env != settings.end() && env->is_object()) {
        // No change is listed for `COPILOT_MODEL` in this branch; `plan.model` stays empty when
        // the variable is missing or blank.
        plan.model = copilot_live_env_value(*env, "COPILOT_MODEL");
    }
    // Applies to both kinds of settings; a blank text leaves the effort unset.
    if (auto effort = settings.find("reasoningEffort"); effort != settings.end() && effort->is_string()) {
        auto trimmed = core::text::trim_white_space(effort->get_ref<const std::string&>());
        if (!trimmed.empty()) plan.reasoningEffort = std::string(trimmed);
    }
    return plan;
}

std::pair<std::string, std::string> copilot_endpoint_and_key(const Json& settings) {
    auto normal = normalize_copilot_provider_settings(settings);
    // Refers either to the converted copy, which `normal` keeps alive until the return, or to the
    // caller's settings. Both shapes are thus read through the same `provider` block.
    const Json& shape = normal ? *normal : settings;
    auto block = shape.is_object() ? shape.find("provider") : shape.end();
    if (!shape.is_object() || block == shape.end()) return {};
    // The API key is preferred, and the bearer token is used when that is empty.
    return {settings_string_at(*block, "baseUrl"),
            block->is_object() ? first_non_empty_string_field(*block, {"apiKey", "bearerToken"}) : std::string()};
}

Result<std::string> copilot_reachability_target(const Json& settings, const Json&) {
    const Json* provider = shared::reachability_at(settings, "/provider");
    // Settings without a provider block have no endpoint of their own, which is a different answer
    // from the error below for a block whose `baseUrl` is missing or blank.
    if (!provider || !provider->is_object()) return shared::reachability_official_provider();
    if (auto base = shared::reachability_non_blank(settings, "/provider/baseUrl")) return *base;
    return AppError::message("The bring-your-own-model endpoint (provider.baseUrl) is empty");
}

} // namespace quvix::clients::copilot
