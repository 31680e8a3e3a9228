/*
 * Runs one table of key names through four independent classifiers. Each row states the expected
 * answer of every classifier, so a key may belong to one group, to several or to none.
 */
#include "clients/shared/provider_keys.h"

#include <gtest/gtest.h>

using namespace quvix::clients::shared;

TEST(ProviderKeys, Classifiers) {
    struct Case {
        const char* key;
        bool settings, env, behaviour, gemini;
    };
    // Matching is case-sensitive, so "Model" and "claude_code_use_bedrock" match nothing. A prefix
    // needs its closing underscore: "VERTEX_REGION_" matches and "VERTEX_REGION" does not.
    // "CLAUDE_CODE_SKIP_" is no prefix, although two longer names starting with it match.
    // GOOGLE_APPLICATION_CREDENTIALS belongs to the Claude and the Gemini environment groups at
    // once.
    const Case cases[] = {
        {"model", true, false, false, false},
        {"models", false, false, false, false},
        {"Model", false, false, false, false},
        {"ANTHROPIC_", false, true, false, false},
        {"AWS_", false, true, false, false},
        {"VERTEX_REGION_", false, true, false, false},
        {"VERTEX_REGION", false, false, false, false},
        {"CLAUDE_CODE_SKIP_AUTH", false, true, false, false},
        {"CLAUDE_CODE_SKIP_BEDROCK_AUTH", false, true, false, false},
        {"CLAUDE_CODE_SKIP_", false, false, false, false},
        {"claude_code_use_bedrock", false, false, false, false},
        {"CLAUDE_CODE_USE_BEDROCK", false, true, false, false},
        {"CLAUDE_CODE_MAX_CONTEXT_TOKENS", false, false, true, false},
        {"ANTHROPIC_MODEL", false, true, false, false},
        {"GOOGLE_", false, false, false, true},
        {"GOOGLE", false, false, false, false},
        {"GEMINI_CLI_HOME", false, false, false, false},
        {"GEMINI_API_KEY", false, false, false, true},
        {"GOOGLE_APPLICATION_CREDENTIALS", false, true, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_claude_provider_settings_key(c.key), c.settings) << c.key;
        EXPECT_EQ(is_claude_provider_env_key(c.key), c.env) << c.key;
        EXPECT_EQ(is_claude_model_behaviour_env_key(c.key), c.behaviour) << c.key;
        EXPECT_EQ(is_gemini_provider_env_key(c.key), c.gemini) << c.key;
    }
}
