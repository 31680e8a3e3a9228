#pragma once
// The Code Assist quota of a Google account that uses Gemini through the Gemini CLI: the
// account's project and tier, then the per-model quota buckets folded into one tier per
// model family. And the Google token refresh that renews an expired Gemini CLI token for
// one query.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/override_cell.h"
#include "records/usage_result.h"

namespace quvix::clients::gemini {

// "gemini_flash_lite", "gemini_flash", "gemini_pro", else the model id itself.
std::string gemini_model_family_key(std::string_view model_id);
// The three families first in that order (pro, flash, flash lite), every other tier after.
bool gemini_tier_rank_less(const QuotaTier& a, const QuotaTier& b);
// The project of a `cloudaicompanionProject` value: a text, or an object's `id` (text), else
// its `projectId` (text).
std::optional<std::string> gemini_project_id(const Json& value);
// The plan shown for a loadCodeAssist reply: the paid tier's name, else the current tier's.
std::optional<std::string> agy_tier_display_name(std::string_view load_code_assist_reply);

// The two Code Assist questions with an access token: a quota (successful, or failed for a
// refused token, another error status or an unparsable reply) or an error text.
std::expected<SubscriptionQuota, std::string> fetch_gemini_quota(const std::string& access_token);

// The Gemini CLI's OAuth client, which issued the refresh tokens its file holds: the settings
// `geminiOauthClientId` and `geminiOauthClientSecret`, by default the public client the Gemini
// CLI ships in its package (an installed application's client, whose "secret" is public by
// design). The token endpoint's origin is `geminiOauthTokenHost`, by default Google's.
inline constexpr const char* kGeminiCliOAuthClientId =
    "681255809395-oo8ft2oprdrnp9e3aqf6av3hmdib135j.apps.googleusercontent.com";
inline constexpr const char* kGeminiCliOAuthClientSecret = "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";
struct GoogleOAuthClient {
    std::string client_id;
    std::string client_secret;
};
// Never none in this build: the settings or their defaults.
std::optional<GoogleOAuthClient> gemini_oauth_client();
// The origin of the token endpoint ("/token" is appended).
std::string gemini_oauth_token_host();
namespace detail {
// The client in force while set (tests); none: the settings'.
extern core::OverrideCell<GoogleOAuthClient> gemini_oauth_client;
} // namespace detail

// A new access token for `refresh_token`, or none on any failure (nothing is logged).
std::optional<std::string> refresh_google_access_token(const std::string& refresh_token);

// The Gemini branch of the subscription quota: the CLI's file, a renewal when the token has
// expired, and the quota.
std::expected<SubscriptionQuota, std::string> query_gemini_subscription_quota();

} // namespace quvix::clients::gemini
