#pragma once
// The model families of the maker's groups, read from a group's name or from the model names
// it lists. Pure rules: the account services and the clients' answers share them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quvix::records::quvix_groups {

// "cn_models", "anthropic", "openai", "gemini" or "grok" from the start of a group's name or
// description; none when it names no family.
std::optional<std::string> classify_quvix_group_label(std::string_view text);
// The family of a list of model names: one family, "antigravity" for exactly Claude and
// Gemini, "mixed" for any other combination; none when no name is recognised.
std::optional<std::string> classify_quvix_models_platform(const std::vector<std::string>& models);
// Whether a family is one the clients answer for (a group of another platform is refused).
bool is_quvix_client_platform(std::string_view platform);

} // namespace quvix::records::quvix_groups
