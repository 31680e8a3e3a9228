#pragma once
// The model families of the maker's groups, read from a group's name or from the model names
// it lists. Pure rules: the account services and the clients' answers share them.

#include <initializer_list>
#include <optional>
#include <span>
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

namespace quvix::records::quvix_groups {

// The wire formats of the group clients' entries.
inline constexpr const char* kAnthropicMessagesFormat = "anthropic-messages";
inline constexpr const char* kOpenAiResponsesFormat = "openai-responses";
inline constexpr const char* kGoogleGenerativeFormat = "google-generative-ai";

// A group every model of which speaks Anthropic messages: its platform says so, or every model
// name holds "claude" (an empty list counts as such).
bool is_quvix_anthropic_group(std::string_view platform, const std::vector<std::string>& models);
// The wire format one model of a group is reached with.
std::string quvix_group_model_api_format(std::string_view platform, const std::vector<std::string>& models,
                                         std::string_view model);
// The one format DeepSeek Harness would use for every model of a (text) group; none when the
// group has no model, its platform is not one DeepSeek Harness reaches, its first model needs
// the Google protocol, or its models need different formats.
std::optional<std::string> dsh_api_format_for_group(std::string_view platform, const std::vector<std::string>& models);
// Trimmed, ASCII-lower-cased, starting with one of the (lower-case) prefixes.
bool model_matches_any_prefix(std::string_view model, std::span<const std::string_view> prefixes);

} // namespace quvix::records::quvix_groups
