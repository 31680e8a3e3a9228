#include "clients/shared/provider_keys.h"

#include <algorithm>
#include <iterator>

namespace quvix::clients::shared {

namespace {

template <std::size_t N> bool one_of(const std::string_view (&names)[N], std::string_view key) {
    return std::find(std::begin(names), std::end(names), key) != std::end(names);
}

constexpr std::string_view kClaudeSettingsKeys[] = {
    "apiKeyHelper",   "apiBaseUrl",          "primaryModel",   "smallFastModel", "apiKey",
    "model",          "fallbackModel",       "modelOverrides", "modelPicker",    "advisorModel",
    "awsAuthRefresh", "awsCredentialExport", "gcpAuthRefresh"};

constexpr std::string_view kClaudeEnvPrefixes[] = {"ANTHROPIC_", "AWS_", "VERTEX_REGION_"};

constexpr std::string_view kClaudeBackendSwitches[] = {"CLAUDE_CODE_USE_BEDROCK",
                                                       "CLAUDE_CODE_USE_VERTEX",
                                                       "CLAUDE_CODE_USE_FOUNDRY",
                                                       "CLAUDE_CODE_USE_GATEWAY",
                                                       "CLAUDE_CODE_USE_MANTLE",
                                                       "CLAUDE_CODE_USE_ANTHROPIC_AWS",
                                                       "CLAUDE_CODE_USE_ANTHROPIC_GOOGLE_CLOUD"};

constexpr std::string_view kClaudeRoutingNames[] = {
    "CLAUDE_CODE_SUBAGENT_MODEL",     "CLAUDE_CODE_SUBAGENT_MODEL_FORCE", "CLOUD_ML_REGION",
    "GOOGLE_APPLICATION_CREDENTIALS", "CLAUDE_CODE_OAUTH_TOKEN",          "CLAUDE_CODE_OAUTH_REFRESH_TOKEN",
    "CLAUDE_CODE_OAUTH_SCOPES",       "CLAUDE_CODE_API_KEY_HELPER_TTL_MS"};

constexpr std::string_view kClaudeBehaviourKeys[] = {"CLAUDE_CODE_DISABLE_EXPERIMENTAL_BETAS",
                                                     "CLAUDE_CODE_DISABLE_ARTIFACT",
                                                     "ENABLE_TOOL_SEARCH",
                                                     "CLAUDE_CODE_DISABLE_THINKING",
                                                     "DISABLE_INTERLEAVED_THINKING",
                                                     "CLAUDE_CODE_ALWAYS_ENABLE_EFFORT",
                                                     "CLAUDE_CODE_EXTRA_BODY",
                                                     "CLAUDE_CODE_ENABLE_FINE_GRAINED_TOOL_STREAMING",
                                                     "CLAUDE_CODE_AUTO_MODE_SERVER",
                                                     "CLAUDE_CODE_MAX_CONTEXT_TOKENS",
                                                     "CLAUDE_CODE_AUTO_COMPACT_WINDOW",
                                                     "CLAUDE_CODE_MAX_OUTPUT_TOKENS",
                                                     "CLAUDE_CODE_DISABLE_1M_CONTEXT",
                                                     "CLAUDE_CODE_DISABLE_UNKNOWN_MODEL_WINDOW_ENFORCEMENT",
                                                     "CLAUDE_CODE_ENABLE_GATEWAY_MODEL_DISCOVERY"};

constexpr std::string_view kGeminiNames[] = {"GEMINI_MODEL",
                                             "GEMINI_API_KEY",
                                             "CODE_ASSIST_ENDPOINT",
                                             "CODE_ASSIST_API_VERSION",
                                             "GEMINI_DEFAULT_AUTH_TYPE",
                                             "GEMINI_CLI_CUSTOM_HEADERS",
                                             "GEMINI_CLI_USE_COMPUTE_ADC",
                                             "GEMINI_API_KEY_AUTH_MECHANISM"};

} // namespace

bool is_claude_provider_settings_key(std::string_view key) { return one_of(kClaudeSettingsKeys, key); }

bool is_claude_provider_env_key(std::string_view key) {
    for (auto prefix : kClaudeEnvPrefixes)
        if (key.starts_with(prefix)) return true;
    if (one_of(kClaudeBackendSwitches, key) || one_of(kClaudeRoutingNames, key)) return true;
    return key.size() >= 17 && key.starts_with("CLAUDE_CODE_SKIP_") && key.ends_with("_AUTH");
}

bool is_claude_model_behaviour_env_key(std::string_view key) { return one_of(kClaudeBehaviourKeys, key); }

bool is_gemini_provider_env_key(std::string_view key) {
    return (key.size() >= 7 && key.starts_with("GOOGLE_")) || one_of(kGeminiNames, key);
}

} // namespace quvix::clients::shared
