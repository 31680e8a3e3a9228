/*
 * Checks provider entries before they are stored or written, and reads two facts back: an entry's
 * request URL and the provider of the default role. `validate_omp_provider_entry` drives the
 * checks: transport fields first, then either the models or the "configures something" rule, then
 * discovery. The transport check is shared by entries and models, which differ in the API kinds
 * they allow. The first broken rule ends the validation with the same error key, so callers learn
 * that an entry is bad but not where. Keys that no rule looks up pass unchecked.
 */
#include "clients/omp/omp_entries.h"

#include <array>
#include <vector>

#include "clients/omp/omp_files.h"
#include "core/text/unicode.h"

namespace quvix::clients::omp {

namespace {

// Kinds an entry may name in `api`. A model may name these as well as the ones in
// `kOmpModelOnlyApis`.
constexpr std::array<std::string_view, 13> kOmpProviderApis = {"openai-completions",
                                                               "openai-responses",
                                                               "openai-codex-responses",
                                                               "azure-openai-responses",
                                                               "anthropic-messages",
                                                               "bedrock-converse-stream",
                                                               "google-generative-ai",
                                                               "google-gemini-cli",
                                                               "google-vertex",
                                                               "openrouter-decisions",
                                                               "openai-decisions",
                                                               "workers-ai-systemone",
                                                               "typesafe"};
// Accepted on a model but refused on the entry itself: `"api": "openai-images"` is valid inside
// `models` and invalid beside `baseUrl`.
constexpr std::array<std::string_view, 8> kOmpModelOnlyApis = {
    "openai-images",     "openrouter-images", "xai-tts",          "openai-speech",
    "openai-embeddings", "openrouter-rerank", "openrouter-video", "openai-transcriptions"};

// Each of these must be a boolean when present; the string "true" is refused.
constexpr std::array<std::string_view, 9> kOmpCompatSwitches = {
    "supportsStore",          "supportsDeveloperRole",  "supportsReasoningEffort",          "supportsUsageInStreaming",
    "requiresToolResultName", "requiresMistralToolIds", "requiresAssistantAfterToolResult", "requiresThinkingAsText",
    "supportsStrictMode"};

struct OmpEnumOption {
    std::string_view key;
    std::vector<std::string_view> values;
};

// Options whose value must be one of a fixed list of strings. The table is built once, on the
// first call, because its vectors need memory at run time; the views in it point at string
// literals and stay valid.
const std::vector<OmpEnumOption>& omp_enum_options() {
    static const std::vector<OmpEnumOption> options = {
        {"maxTokensField", {"max_completion_tokens", "max_tokens"}},
        {"reasoningContentField", {"reasoning_content", "reasoning", "reasoning_text"}},
        {"thinkingFormat", {"openai", "openrouter", "zai", "qwen", "qwen-chat-template"}},
        {"cacheControlFormat", {"anthropic"}},
        {"toolStrictMode", {"all_strict", "none"}},
        {"streamMarkupHealingPattern", {"kimi", "dsml", "qwen", "thinking"}},
        {"promptCacheMode", {"none", "automatic", "explicit"}},
    };
    return options;
}

AppError omp_invalid_provider() { return AppError::config("omp.errors.invalidProvider"); }

// Null means the key is absent. A key holding JSON null is present and gives a pointer to that
// null, so a rule of the form "if present, it must be…" refuses it. The pointer is valid only
// while `object` lives unchanged.
const Json* omp_member(const Json& object, std::string_view key) {
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

// Accepts a null pointer, so the result of `omp_member` can be passed without a check; an absent
// key then counts as not set.
bool omp_non_empty_string(const Json* value) {
    return value && value->is_string() && !value->get_ref<const std::string&>().empty();
}

bool omp_string_is(const Json* value, std::string_view text) {
    return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

bool omp_string_in(const Json& value, std::span<const std::string_view> list) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    for (auto item : list)
        if (item == text) return true;
    return false;
}

// A positive number (JSON has no NaN or infinity, so any number is finite).
bool omp_positive_number(const Json& value) { return value.is_number() && value.get<double>() > 0; }

// Set for the "configures something" rule: true, a non-empty string, any number, array or object.
bool omp_is_set(const Json* value) {
    // An explicit `false` or empty string counts as not set, while the number 0 and an empty
    // object or array count as set.
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_string()) return !value->get_ref<const std::string&>().empty();
    return value->is_number() || value->is_array() || value->is_object();
}

Result<void> omp_validate_model(const Json& model, bool entry_has_api) {
    std::vector<std::string_view> kinds(kOmpProviderApis.begin(), kOmpProviderApis.end());
    kinds.insert(kinds.end(), kOmpModelOnlyApis.begin(), kOmpModelOnlyApis.end());
    // Runs first because it also refuses a model that is not an object; the key lookups below rely
    // on that.
    TRY_VOID(validate_omp_transport_fields(model, kinds));
    if (!omp_non_empty_string(omp_member(model, "id"))) return omp_invalid_provider();
    // The API kind may come from either level: an `api` on the entry serves the models that name
    // none. If the entry has none, each model must bring its own.
    if (!entry_has_api && !omp_member(model, "api")) return omp_invalid_provider();
    if (const Json* input = omp_member(model, "input")) {
        if (!input->is_array()) return omp_invalid_provider();
        for (const auto& item : *input)
            if (!omp_string_is(&item, "text") && !omp_string_is(&item, "image")) return omp_invalid_provider();
    }
    // Both limits are optional, but zero or a negative number is refused.
    for (const char* key : {"contextWindow", "maxTokens"})
        if (const Json* value = omp_member(model, key); value && !omp_positive_number(*value))
            return omp_invalid_provider();
    if (const Json* cost = omp_member(model, "cost")) {
        if (!cost->is_object()) return omp_invalid_provider();
        // Prices are optional as a whole, not one by one: `{"input": 1, "output": 2}` is refused
        // because both cache prices are missing. Zero is a valid price.
        for (const char* key : {"input", "output", "cacheRead", "cacheWrite"}) {
            const Json* part = omp_member(*cost, key);
            if (!part || !part->is_number()) return omp_invalid_provider();
        }
    }
    return ok();
}

// Takes the whole entry as well, because one rule depends on a field outside `discovery`: its
// `api`.
Result<void> omp_validate_discovery(const Json& entry, const Json& discovery) {
    static constexpr std::array<std::string_view, 7> kTypes = {
        "ollama", "llama.cpp", "lm-studio", "openai-models-list", "proxy", "litellm", "apple-foundation-models"};
    if (!discovery.is_object()) return omp_invalid_provider();
    const Json* type = omp_member(discovery, "type");
    if (!type || !omp_string_in(*type, kTypes)) return omp_invalid_provider();
    // `injectV1` is allowed only with the type "openai-models-list"; with "ollama" even `false` is
    // refused.
    if (const Json* inject = omp_member(discovery, "injectV1"))
        if (!inject->is_boolean() || !omp_string_is(type, "openai-models-list")) return omp_invalid_provider();
    if (const Json* timeout = omp_member(discovery, "timeoutMs"); timeout && !omp_positive_number(*timeout))
        return omp_invalid_provider();
    // Discovered models carry no `api` checked here, so the entry must name one, except for the
    // type "proxy". `{"type": "ollama"}` on an entry without `api` is refused.
    if (!omp_string_is(type, "proxy") && !omp_member(entry, "api")) return omp_invalid_provider();
    return ok();
}

} // namespace

Result<void> validate_omp_compat_options(const Json& value) {
    if (!value.is_object()) return omp_invalid_provider();
    for (auto key : kOmpCompatSwitches)
        if (const Json* item = omp_member(value, key); item && !item->is_boolean()) return omp_invalid_provider();
    for (const auto& option : omp_enum_options())
        if (const Json* item = omp_member(value, option.key); item && !omp_string_in(*item, option.values))
            return omp_invalid_provider();
    // Only the six levels below are checked, and each may be absent; other keys in the map are
    // left alone.
    if (const Json* map = omp_member(value, "reasoningEffortMap")) {
        if (!map->is_object()) return omp_invalid_provider();
        for (const char* level : {"minimal", "low", "medium", "high", "xhigh", "max"})
            if (const Json* item = omp_member(*map, level); item && !item->is_string()) return omp_invalid_provider();
    }
    return ok();
}

Result<void> validate_omp_transport_fields(const Json& value, std::span<const std::string_view> api_kinds) {
    if (!value.is_object()) return omp_invalid_provider();
    // Absence is fine here, but an empty string is refused. Whether a URL or key is required is
    // decided by `validate_omp_provider_entry`, which can then test for presence alone.
    for (const char* key : {"baseUrl", "apiKey"})
        if (const Json* item = omp_member(value, key); item && !omp_non_empty_string(item))
            return omp_invalid_provider();
    if (const Json* api = omp_member(value, "api"); api && !omp_string_in(*api, api_kinds))
        return omp_invalid_provider();
    if (const Json* headers = omp_member(value, "headers")) {
        if (!headers->is_object()) return omp_invalid_provider();
        for (const auto& item : *headers)
            if (!item.is_string()) return omp_invalid_provider();
    }
    if (const Json* compat = omp_member(value, "compat")) {
        TRY_VOID(validate_omp_compat_options(*compat));
        // Only one level: a `whenThinking` inside `whenThinking` is Oh My Pi's business.
        if (const Json* thinking = omp_member(*compat, "whenThinking"))
            TRY_VOID(validate_omp_compat_options(*thinking));
    }
    return ok();
}

// The id must hold something besides white space. The transport check comes next because it proves
// that `entry` is an object before the other fields are looked up.
Result<void> validate_omp_provider_entry(std::string_view id, const Json& entry) {
    if (core::text::trim_white_space(id).empty()) return omp_invalid_provider();
    TRY_VOID(validate_omp_transport_fields(entry, kOmpProviderApis));
    const Json* auth = omp_member(entry, "auth");
    if (auth && !omp_string_is(auth, "none") && !omp_string_is(auth, "oauth") && !omp_string_is(auth, "apiKey"))
        return omp_invalid_provider();
    for (const char* key : {"authHeader", "disableStrictTools"})
        if (const Json* item = omp_member(entry, key); item && !item->is_boolean()) return omp_invalid_provider();

    const Json* models = omp_member(entry, "models");
    if (models && !models->is_array()) return omp_invalid_provider();
    // An empty `models` array is treated like a missing one: the entry must then configure
    // something else.
    if (models && !models->empty()) {
        if (!omp_member(entry, "baseUrl")) return omp_invalid_provider();
        // A key may be missing only when `auth` is "oauth" or "none". With "apiKey", or without
        // `auth`, models need an `apiKey`.
        if (!omp_member(entry, "apiKey") && !omp_string_is(auth, "oauth") && !omp_string_is(auth, "none"))
            return omp_invalid_provider();
        const bool entry_has_api = omp_member(entry, "api") != nullptr;
        for (const auto& model : *models) TRY_VOID(omp_validate_model(model, entry_has_api));
    } else {
        // Without models an entry must still change something. `{"auth": "none"}` is enough, while
        // `{"auth": "oauth"}` alone is refused, and so is `{"disableStrictTools": false}`, since
        // `false` counts as not set.
        bool configures = omp_string_is(auth, "none");
        for (const char* key : {"baseUrl", "headers", "apiKey", "compat", "disableStrictTools", "guardrailIdentifier",
                                "requestMetadata", "remoteCompaction", "discovery"})
            configures = configures || omp_is_set(omp_member(entry, key));
        // Stricter than the keys above: an empty `modelOverrides` object does not count, though an
        // empty `headers` object does.
        if (const Json* overrides = omp_member(entry, "modelOverrides"))
            configures = configures || (overrides->is_object() && !overrides->empty());
        if (!configures) return omp_invalid_provider();
    }
    // Checked with or without models, so a malformed `discovery` is refused even when the entry
    // passes on its other fields.
    if (const Json* discovery = omp_member(entry, "discovery")) TRY_VOID(omp_validate_discovery(entry, *discovery));
    return ok();
}

Result<std::string> get_omp_provider_base_url(const Json& entry) {
    if (!entry.is_object()) return omp_invalid_provider();
    if (const Json* url = omp_member(entry, "baseUrl"); omp_non_empty_string(url)) return url->get<std::string>();
    // Models without a usable `baseUrl` are skipped, so with two models where only the second has
    // a URL, the second one's is returned. Nothing here assumes that the entry was validated.
    if (const Json* models = omp_member(entry, "models"); models && models->is_array())
        for (const auto& model : *models)
            if (model.is_object())
                if (const Json* url = omp_member(model, "baseUrl"); omp_non_empty_string(url))
                    return url->get<std::string>();
    return AppError::invalid_input("Oh My Pi provider has no request URL");
}

Result<std::optional<std::string>> read_omp_default_role_provider() {
    auto path = TRY(get_omp_config_file_path());
    auto [bytes, text] = TRY(read_omp_yaml_text(path));
    Json root = TRY(parse_omp_yaml_root(text));
    const Json* roles = omp_member(root, "modelRoles");
    // A missing role, or one of the wrong type, is an empty answer and not an error. Errors come
    // from finding, reading or parsing the file.
    if (!roles || !roles->is_object()) return std::optional<std::string>();
    const Json* value = omp_member(*roles, "default");
    if (!omp_non_empty_string(value)) return std::optional<std::string>();
    const auto& model = value->get_ref<const std::string&>();
    // Cuts at the first slash: "a/b/c" gives "a". Without a slash `find` returns `npos` and the
    // whole text is taken as the provider.
    return std::optional<std::string>(model.substr(0, model.find('/')));
}

} // namespace quvix::clients::omp
