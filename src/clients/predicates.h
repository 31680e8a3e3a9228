#pragma once
// The questions every part of the application asks of a provider: is it official, which
// sign-in does it use, which account is it bound to, where do its requests go and with
// which key. Pure functions: none takes a lock, touches a file or fails; an unexpected
// shape (settings that are not an object, a key of the wrong type) gives "no" or "".

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "records/app_type.h"
#include "records/provider.h"

namespace quvix::clients {

inline constexpr std::string_view kOfficialCategory = "official";
inline constexpr std::string_view kGoogleOfficialPromotionKey = "google-official";
inline constexpr std::string_view kXaiOauthType = "xai_oauth";
inline constexpr std::string_view kCodexOauthType = "codex_oauth";
inline constexpr std::string_view kGithubCopilotType = "github_copilot";
// Copilot's API host: a base URL containing it routes through a Copilot account.
inline constexpr std::string_view kCopilotHostMarker = "githubcopilot.com";

// ---- official and sign-in ---------------------------------------------------------------

bool provider_is_official(const Provider& provider);
// Also the official Google entry made from the "google-official" preset.
bool is_official_provider(const Provider& provider);
// Official, or settings without a `provider` object (Copilot cards that cannot be written).
bool is_official_or_without_provider_block(const Provider& provider);
bool is_xai_oauth_provider(const Provider& provider);
bool is_codex_oauth_provider(const Provider& provider);
bool is_github_copilot_provider(const Provider& provider);

// The account the metadata binds for the sign-in provider `auth_provider`: a managed binding
// of that provider, else (for "github_copilot" only) the older `githubAccountId`.
std::optional<std::string> resolve_bound_account_id(const ProviderMeta& meta, std::string_view auth_provider);

// ---- endpoint and key ------------------------------------------------------------------------

// (base URL without trailing "/", key as found); either may be empty.
std::pair<std::string, std::string> extract_provider_endpoint_and_key(const Provider& provider, AppType app);
// The reading of the clients' settings shapes behind it, for the client modules: a string
// member (or the string at a JSON pointer) as text, "" for anything else; the Anthropic and
// Gemini environment blocks, the `options` block, and the base URL of Pi-style settings (its
// own, else the first model's).
std::string settings_string_at(const Json& object, std::string_view key);
std::string settings_string_at_pointer(const Json& root, const char* pointer);
std::pair<std::string, std::string> anthropic_env_endpoint(const Json& settings);
std::pair<std::string, std::string> gemini_env_endpoint(const Json& settings);
std::pair<std::string, std::string> options_endpoint(const Json& settings);
std::string pi_style_base_url(const Json& settings);
// The first key of `keys` whose value in the object is a non-empty string; "" otherwise.
std::string first_non_empty_string_field(const Json& value, const std::vector<std::string_view>& keys);

// ---- small helpers of neighbouring writers ---------------------------------------------------

// Trimmed, without trailing "[1M]" repeats and then "[1m]" repeats; none when nothing is left.
std::optional<std::string> strip_1m_model_suffix(std::string_view model);
// Drops the entries of Kimi's `models` object that belong to `provider_id`.
void remove_kimi_models_of_provider(Json& models, std::string_view provider_id);

} // namespace quvix::clients
