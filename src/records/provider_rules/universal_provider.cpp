#include "records/provider_rules/universal_provider.h"

#include <array>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "format/toml/toml_document.h"
#include "records/quvix_groups/group_record.h"

namespace quvix {

namespace {

// The Codex template puts the model and the URL between double quotes as they are. A
// value that would break out of the quotes (a quote, a backslash, a line break) is written
// escaped instead, so no provider value can add keys or tables to config.toml; a plain
// value comes out exactly as the template gives it.
std::string universal_codex_quoted(std::string_view value) {
    for (unsigned char c : value)
        if (c == '"' || c == '\\' || c == 0x7f || (c < 0x20 && c != '\t'))
            return format::toml::quote_basic_string(value);
    return fmt::format("\"{}\"", value);
}

std::int64_t universal_now_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The fields every generated provider shares.
Provider universal_generated(const UniversalProvider& u, std::string_view app_key, Json settings) {
    Provider p;
    p.id = universal_generated_provider_id(app_key, u.id);
    p.name = u.name;
    p.settingsConfig = std::move(settings);
    p.websiteUrl = u.websiteUrl;
    p.notes = u.notes;
    p.icon = u.icon;
    p.iconColor = u.iconColor;
    p.category = "aggregator";
    p.createdAt = u.createdAt;
    p.sortIndex = u.sortIndex;
    p.meta = u.meta;
    p.inFailoverQueue = false;
    return p;
}

// A value of CLAUDE_CODE_MAX_CONTEXT_TOKENS the user may have set: a non-negative integer,
// as a JSON number or as decimal digits with an optional "+". Anything else is none.
std::optional<std::uint64_t> universal_context_tokens(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i < 0) return std::nullopt;
        return static_cast<std::uint64_t>(i);
    }
    if (!v.is_string()) return std::nullopt;
    std::string_view s = v.get_ref<const std::string&>();
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

bool universal_names_deepseek_v4(const Json& v) {
    return v.is_string() && is_deepseek_v4_model(v.get_ref<const std::string&>());
}

} // namespace

UniversalProvider new_universal_provider(std::string id, std::string name, std::string providerType,
                                         std::string baseUrl, std::string apiKey) {
    UniversalProvider u;
    u.id = std::move(id);
    u.name = std::move(name);
    u.providerType = std::move(providerType);
    u.baseUrl = std::move(baseUrl);
    u.apiKey = std::move(apiKey);
    u.createdAt = universal_now_millis();
    return u;
}

std::string universal_generated_provider_id(std::string_view app_key, std::string_view universal_id) {
    return fmt::format("universal-{}-{}", app_key, universal_id);
}

std::string responses_base_url(std::string_view base_url) {
    std::string_view trimmed = base_url;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    if (trimmed.ends_with("/v1")) return std::string(trimmed);
    std::string_view after_scheme = trimmed;
    if (auto scheme = trimmed.find("://"); scheme != std::string_view::npos) after_scheme = trimmed.substr(scheme + 3);
    // A path of the user's own is taken as the full endpoint.
    if (after_scheme.find('/') != std::string_view::npos) return std::string(trimmed);
    return std::string(trimmed) + "/v1";
}

bool is_deepseek_v4_model(std::string_view model) {
    static constexpr std::array<std::string_view, 4> kModels = {"deepseek-v4-pro", "deepseek-v4-flash",
                                                                "deepseek-v4.1-flash", "deepseek-v4-pro-0813"};
    auto lowered = core::text::ascii_lower(core::text::trim_white_space(model));
    for (auto m : kModels)
        if (lowered == m) return true;
    return false;
}

std::string claude_model_for_openai_platform(std::string_view model) {
    std::string trimmed(core::text::trim_white_space(model));
    auto lowered = core::text::ascii_lower(trimmed);
    if (lowered.starts_with("gpt-5.6") && !lowered.ends_with("[1m]")) return trimmed + "[1m]";
    return trimmed;
}

bool has_claude_model_overrides(const Json& settings) {
    if (!settings.is_object()) return false;
    auto env = settings.find("env");
    if (env == settings.end() || !env->is_object()) return false;
    auto main = env->find("ANTHROPIC_MODEL");
    if (main == env->end() || !universal_names_deepseek_v4(*main)) return false;
    for (const char* key :
         {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL",
          "ANTHROPIC_DEFAULT_FABLE_MODEL", "ANTHROPIC_SMALL_FAST_MODEL", "ANTHROPIC_CUSTOM_MODEL_OPTION"}) {
        auto it = env->find(key);
        if (it != env->end() && !universal_names_deepseek_v4(*it)) return false;
    }
    return true;
}

void normalize_claude_context_env(Json& settings, bool force) {
    const bool overrides = has_claude_model_overrides(settings);
    if (!settings.is_object()) return;
    auto env = settings.find("env");
    if (env == settings.end() || !env->is_object()) return;
    constexpr const char* kKey = "CLAUDE_CODE_MAX_CONTEXT_TOKENS";
    if (auto existing = env->find(kKey); existing != env->end()) {
        auto tokens = universal_context_tokens(*existing);
        if (!tokens || !force || *tokens != 1000000) return;
    }
    if (overrides)
        (*env)[kKey] = "1000000";
    else
        env->erase(kKey);
}

std::optional<Provider> universal_provider_to_claude(const UniversalProvider& u) {
    if (!u.apps.claude) return std::nullopt;
    const auto& cfg = u.models.claude;
    std::string main = cfg && cfg->model ? *cfg->model : "claude-sonnet-4-20250514";
    std::string haiku = cfg && cfg->haikuModel ? *cfg->haikuModel : main;
    std::string sonnet = cfg && cfg->sonnetModel ? *cfg->sonnetModel : main;
    std::string opus = cfg && cfg->opusModel ? *cfg->opusModel : main;

    const bool openai_platform =
        u.meta && u.meta->quvixPlatform && core::text::ascii_lower(*u.meta->quvixPlatform) == "openai";
    if (openai_platform) {
        main = claude_model_for_openai_platform(main);
        haiku = claude_model_for_openai_platform(haiku);
        sonnet = claude_model_for_openai_platform(sonnet);
        opus = claude_model_for_openai_platform(opus);
    }

    Json env = Json::object();
    env["ANTHROPIC_BASE_URL"] = u.baseUrl;
    env["ANTHROPIC_AUTH_TOKEN"] = u.apiKey;
    env["ANTHROPIC_MODEL"] = main;
    env["ANTHROPIC_DEFAULT_HAIKU_MODEL"] = haiku;
    env["ANTHROPIC_DEFAULT_SONNET_MODEL"] = sonnet;
    env["ANTHROPIC_DEFAULT_OPUS_MODEL"] = opus;
    Json settings = Json::object();
    settings["env"] = std::move(env);
    if (openai_platform) {
        Json overrides = Json::object();
        overrides["claude-opus-4-6"] = main;
        overrides["claude-haiku-4-5"] = haiku;
        overrides["claude-sonnet-4-6"] = sonnet;
        overrides["claude-opus-4-7"] = opus;
        settings["modelOverrides"] = std::move(overrides);
    }
    if (u.providerType == kQuvixGroupProviderType) normalize_claude_context_env(settings, false);
    return universal_generated(u, "claude", std::move(settings));
}

std::optional<Provider> universal_provider_to_codex(const UniversalProvider& u) {
    if (!u.apps.codex) return std::nullopt;
    const auto& cfg = u.models.codex;
    const std::string model = cfg && cfg->model ? *cfg->model : "gpt-6-astra";
    std::string reasoning;
    if (cfg && cfg->reasoningEffort)
        reasoning = fmt::format("model_reasoning_effort = {}\n", universal_codex_quoted(*cfg->reasoningEffort));
    const std::string config =
        fmt::format("model_provider = \"custom\"\nmodel = {}\n{}\n[model_providers.custom]\nname = \"Quvix\"\n"
                    "base_url = {}\nwire_api = \"responses\"\nrequires_openai_auth = true\n"
                    "stream_idle_timeout_ms = 60000",
                    universal_codex_quoted(model), reasoning, universal_codex_quoted(responses_base_url(u.baseUrl)));

    Json settings = Json::object();
    settings["auth"] = Json{{"OPENAI_API_KEY", u.apiKey}};
    settings["config"] = config;
    if (u.group && u.group->is_object()) {
        auto supported = u.group->find("supportedModels");
        if (supported != u.group->end() && supported->is_array() && !supported->empty()) {
            Json models = Json::array();
            for (const auto& id : *supported) {
                if (!id.is_string()) continue;
                Json entry = Json::object();
                entry["model"] = id;
                entry["displayName"] = id;
                models.push_back(std::move(entry));
            }
            settings["modelCatalog"] = Json{{"models", std::move(models)}};
        }
    }
    return universal_generated(u, "codex", std::move(settings));
}

std::optional<Provider> universal_provider_to_gemini(const UniversalProvider& u) {
    if (!u.apps.gemini) return std::nullopt;
    const auto& cfg = u.models.gemini;
    Json env = Json::object();
    env["GOOGLE_GEMINI_BASE_URL"] = u.baseUrl;
    env["GEMINI_API_KEY"] = u.apiKey;
    env["GEMINI_MODEL"] = cfg && cfg->model ? *cfg->model : "gemini-2.5-pro";
    Json settings = Json::object();
    settings["env"] = std::move(env);
    return universal_generated(u, "gemini", std::move(settings));
}

std::optional<Provider> universal_provider_to_grokbuild(const UniversalProvider& u) {
    if (!u.apps.grokbuild) return std::nullopt;
    std::string model = "grok-4.7";
    if (u.models.grokbuild && u.models.grokbuild->model) {
        auto trimmed = core::text::trim_white_space(*u.models.grokbuild->model);
        if (!trimmed.empty()) model = std::string(trimmed);
    }
    using format::toml::quote_basic_string;
    const std::string encoded_model = quote_basic_string(model);
    const std::string config =
        fmt::format("[models]\ndefault = {0}\n\n[model.{0}]\nmodel = {0}\nbase_url = {1}\n"
                    "name = {2}\napi_key = {3}\napi_backend = \"{4}\"\ncontext_window = {5}\n",
                    encoded_model, quote_basic_string(responses_base_url(u.baseUrl)), quote_basic_string(u.name),
                    quote_basic_string(u.apiKey), "responses", 500000);
    Json settings = Json::object();
    settings["config"] = config;
    return universal_generated(u, "grokbuild", std::move(settings));
}

} // namespace quvix

namespace quvix::core::codec {

const RecordCodec<ClaudeModelConfig>& claude_model_config_codec() {
    static const RecordCodec<ClaudeModelConfig> codec = [] {
        using R = ClaudeModelConfig;
        RecordCodec<R> c("ClaudeModelConfig");
        c.optional("model", &R::model, Omit::IfNone)
            .optional("haikuModel", &R::haikuModel, Omit::IfNone)
            .optional("sonnetModel", &R::sonnetModel, Omit::IfNone)
            .optional("opusModel", &R::opusModel, Omit::IfNone);
        return c;
    }();
    return codec;
}

const RecordCodec<CodexModelConfig>& codex_model_config_codec() {
    static const RecordCodec<CodexModelConfig> codec = [] {
        using R = CodexModelConfig;
        RecordCodec<R> c("CodexModelConfig");
        c.optional("model", &R::model, Omit::IfNone).optional("reasoningEffort", &R::reasoningEffort, Omit::IfNone);
        return c;
    }();
    return codec;
}

const RecordCodec<GeminiModelConfig>& gemini_model_config_codec() {
    static const RecordCodec<GeminiModelConfig> codec = [] {
        RecordCodec<GeminiModelConfig> c("GeminiModelConfig");
        c.optional("model", &GeminiModelConfig::model, Omit::IfNone);
        return c;
    }();
    return codec;
}

const RecordCodec<GrokBuildModelConfig>& grokbuild_model_config_codec() {
    static const RecordCodec<GrokBuildModelConfig> codec = [] {
        RecordCodec<GrokBuildModelConfig> c("GrokBuildModelConfig");
        c.optional("model", &GrokBuildModelConfig::model, Omit::IfNone);
        return c;
    }();
    return codec;
}

const RecordCodec<UniversalProviderApps>& universal_provider_apps_codec() {
    static const RecordCodec<UniversalProviderApps> codec = [] {
        using R = UniversalProviderApps;
        RecordCodec<R> c("UniversalProviderApps");
        c.defaulted("claude", &R::claude, false)
            .defaulted("codex", &R::codex, false)
            .defaulted("gemini", &R::gemini, false)
            .defaulted("grokbuild", &R::grokbuild, false);
        return c;
    }();
    return codec;
}

const RecordCodec<UniversalProviderModels>& universal_provider_models_codec() {
    static const RecordCodec<UniversalProviderModels> codec = [] {
        using R = UniversalProviderModels;
        RecordCodec<R> c("UniversalProviderModels");
        c.optional("claude", &R::claude, Omit::IfNone)
            .optional("codex", &R::codex, Omit::IfNone)
            .optional("gemini", &R::gemini, Omit::IfNone)
            .optional("grokbuild", &R::grokbuild, Omit::IfNone);
        return c;
    }();
    return codec;
}

const RecordCodec<UniversalProvider>& universal_provider_codec() {
    static const RecordCodec<UniversalProvider> codec = [] {
        using R = UniversalProvider;
        RecordCodec<R> c("UniversalProvider");
        c.required("id", &R::id)
            .required("name", &R::name)
            .required("providerType", &R::providerType)
            .required("apps", &R::apps)
            .required("baseUrl", &R::baseUrl)
            .required("apiKey", &R::apiKey)
            .defaulted("models", &R::models, UniversalProviderModels{})
            // The group is held in the group record's own written form: keys it does not know
            // are not carried along. It has a default, so the array form may end before it.
            .custom(
                "group", Presence::Defaulted,
                [](R& r, const Json& v) -> std::optional<ReadError> {
                    if (v.is_null()) {
                        r.group.reset();
                        return std::nullopt;
                    }
                    const auto& codec = records::quvix_groups::quvix_group_codec();
                    auto group = codec.read(v);
                    if (!group) return std::move(group).error();
                    r.group = codec.write(*group);
                    return std::nullopt;
                },
                [](const R& r) -> std::optional<Json> {
                    if (!r.group) return std::nullopt;
                    return *r.group;
                },
                [](R& r) { r.group.reset(); })
            .optional("websiteUrl", &R::websiteUrl, Omit::IfNone)
            .optional("notes", &R::notes, Omit::IfNone)
            .optional("icon", &R::icon, Omit::IfNone)
            .optional("iconColor", &R::iconColor, Omit::IfNone)
            .optional("meta", &R::meta, Omit::IfNone)
            .optional("createdAt", &R::createdAt, Omit::IfNone)
            // A position in the user's order: an unsigned 64-bit size, named "usize" in messages.
            .custom(
                "sortIndex", Presence::Optional,
                [](R& r, const Json& v) -> std::optional<ReadError> {
                    auto n = Codec<std::uint64_t>::read_as(v, "usize");
                    if (!n) return std::move(n).error();
                    r.sortIndex = *n;
                    return std::nullopt;
                },
                [](const R& r) -> std::optional<Json> {
                    if (!r.sortIndex) return std::nullopt;
                    return Json(*r.sortIndex);
                },
                [](R& r) { r.sortIndex.reset(); });
        return c;
    }();
    return codec;
}

} // namespace quvix::core::codec
