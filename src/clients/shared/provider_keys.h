#pragma once
// Which settings keys belong to the model provider (replaced by a provider switch) and which
// to the user (never touched by one), for Claude Code and Gemini CLI. Case-sensitive.

#include <string_view>

namespace quvix::clients::shared {

bool is_claude_provider_settings_key(std::string_view key);
bool is_claude_provider_env_key(std::string_view key);
bool is_claude_model_behaviour_env_key(std::string_view key);
bool is_gemini_provider_env_key(std::string_view key);

} // namespace quvix::clients::shared
