#pragma once
// A universal provider: one endpoint definition (base URL, key, per-client model choices)
// that the user keeps once and that is expanded into ordinary per-app providers of Claude
// Code, Codex, Gemini CLI and Grok Build. This file holds the record, its written form and
// the pure conversions into those four providers; storing and syncing live in
// services/provider/universal.
//
// The generated provider's id ("universal-<app>-" + the universal id) is the only link
// between a universal provider and what was made from it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "records/provider.h"

namespace quvix {

struct ClaudeModelConfig {
    std::optional<std::string> model;
    std::optional<std::string> haikuModel;
    std::optional<std::string> sonnetModel;
    std::optional<std::string> opusModel;
    bool operator==(const ClaudeModelConfig&) const = default;
};

struct CodexModelConfig {
    std::optional<std::string> model;
    std::optional<std::string> reasoningEffort;
    bool operator==(const CodexModelConfig&) const = default;
};

struct GeminiModelConfig {
    std::optional<std::string> model;
    bool operator==(const GeminiModelConfig&) const = default;
};

struct GrokBuildModelConfig {
    std::optional<std::string> model;
    bool operator==(const GrokBuildModelConfig&) const = default;
};

struct UniversalProviderApps {
    bool claude = false;
    bool codex = false;
    bool gemini = false;
    bool grokbuild = false;
    bool operator==(const UniversalProviderApps&) const = default;
};

struct UniversalProviderModels {
    std::optional<ClaudeModelConfig> claude;
    std::optional<CodexModelConfig> codex;
    std::optional<GeminiModelConfig> gemini;
    std::optional<GrokBuildModelConfig> grokbuild;
    bool operator==(const UniversalProviderModels&) const = default;
};

struct UniversalProvider {
    std::string id;
    std::string name;
    std::string providerType;
    UniversalProviderApps apps;
    std::string baseUrl;
    std::string apiKey;
    UniversalProviderModels models;
    // The managed-service group it was built from, in the group record's written form; only
    // its `supportedModels` is read here.
    std::optional<Json> group;
    std::optional<std::string> websiteUrl;
    std::optional<std::string> notes;
    std::optional<std::string> icon;
    std::optional<std::string> iconColor;
    std::optional<ProviderMeta> meta;
    std::optional<std::int64_t> createdAt;
    std::optional<std::uint64_t> sortIndex;
    bool operator==(const UniversalProvider&) const = default;
};

inline constexpr std::string_view kQuvixGroupProviderType = "quvix_group";
inline constexpr std::string_view kQuvixTollgateProviderType = "quvix_tollgate";

// All apps off, no models, created now.
UniversalProvider new_universal_provider(std::string id, std::string name, std::string providerType,
                                         std::string baseUrl, std::string apiKey);

// "universal-<app key>-<id>", the id of the provider generated for `app_key`.
std::string universal_generated_provider_id(std::string_view app_key, std::string_view universal_id);

// Pure: nothing when the app's flag is off.
std::optional<Provider> universal_provider_to_claude(const UniversalProvider& provider);
std::optional<Provider> universal_provider_to_codex(const UniversalProvider& provider);
std::optional<Provider> universal_provider_to_gemini(const UniversalProvider& provider);
std::optional<Provider> universal_provider_to_grokbuild(const UniversalProvider& provider);

// Decides `env.CLAUDE_CODE_MAX_CONTEXT_TOKENS` of Claude settings from the models they
// name: a value the user set is kept, unless `force` and it is exactly 1000000.
void normalize_claude_context_env(Json& settings, bool force);
bool has_claude_model_overrides(const Json& settings);
bool is_deepseek_v4_model(std::string_view model);
std::string claude_model_for_openai_platform(std::string_view model);

// The URL the Responses API is reached at: trailing slashes dropped, "/v1" added to a
// bare host.
std::string responses_base_url(std::string_view base_url);

} // namespace quvix

namespace quvix::core::codec {

const RecordCodec<ClaudeModelConfig>& claude_model_config_codec();
const RecordCodec<CodexModelConfig>& codex_model_config_codec();
const RecordCodec<GeminiModelConfig>& gemini_model_config_codec();
const RecordCodec<GrokBuildModelConfig>& grokbuild_model_config_codec();
const RecordCodec<UniversalProviderApps>& universal_provider_apps_codec();
const RecordCodec<UniversalProviderModels>& universal_provider_models_codec();
const RecordCodec<UniversalProvider>& universal_provider_codec();

#define QUVIX_UNIVERSAL_CODEC(T, codec_fn)                                                                             \
    template <> struct Codec<T> {                                                                                      \
        static ReadResult<T> read(const Json& v) { return codec_fn().read(v); }                                        \
        static Json write(const T& r) { return codec_fn().write(r); }                                                  \
    };
QUVIX_UNIVERSAL_CODEC(ClaudeModelConfig, claude_model_config_codec)
QUVIX_UNIVERSAL_CODEC(CodexModelConfig, codex_model_config_codec)
QUVIX_UNIVERSAL_CODEC(GeminiModelConfig, gemini_model_config_codec)
QUVIX_UNIVERSAL_CODEC(GrokBuildModelConfig, grokbuild_model_config_codec)
QUVIX_UNIVERSAL_CODEC(UniversalProviderApps, universal_provider_apps_codec)
QUVIX_UNIVERSAL_CODEC(UniversalProviderModels, universal_provider_models_codec)
QUVIX_UNIVERSAL_CODEC(UniversalProvider, universal_provider_codec)
#undef QUVIX_UNIVERSAL_CODEC

} // namespace quvix::core::codec
