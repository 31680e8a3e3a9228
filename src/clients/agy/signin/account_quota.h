#pragma once
// The quota of a stored Antigravity account from Google's Cloud Code service, with the token
// refresh it needs: the client's current sign-in is landed in the store first, a token valid
// for more than 120 s is reused, else the stored refresh token is exchanged.
//
// Invariants:
//  1. One refresh per account at a time: a second caller waits and takes the token the first
//     one stored. A rotated refresh token is saved (durably, by the store) before the new
//     access token is used.
//  2. The store lock is never held across a Cloud Code request or a refresh exchange.
//  3. Cloud Code replies are read up to 256 KiB, token replies up to 64 KiB; no redirect is
//     followed with a token. No token reaches a log line or an error text.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/agy/signin/account_manager.h"
#include "core/codec/json.h"
#include "records/usage_result.h"

namespace quvix::clients::agy::signin {

inline constexpr std::uint64_t kAgyCloudCodeReplyLimit = 262144;

struct AgyQuota {
    std::vector<QuotaTier> windows; // sorted, never empty
    std::optional<std::string> plan_name;
};

struct AgyQuotaError {
    enum class Kind : std::uint8_t { Unauthorized, NotEligible, Http, Network, UnexpectedResponse };
    Kind kind = Kind::UnexpectedResponse;
    std::uint16_t status = 0;
    std::string text;
    bool operator==(const AgyQuotaError&) const = default;
};
std::string fmt_agy_quota_error(const AgyQuotaError& error);

struct AgyRefreshFailure {
    enum class Kind : std::uint8_t { NotFound, RequiresReauth, Failed };
    Kind kind = Kind::Failed;
    std::string text;
    bool operator==(const AgyRefreshFailure&) const = default;
};

// Status 0 with `error` when no response was obtained (or the body was too large).
struct AgyCloudCodeReply {
    std::uint16_t status = 0;
    std::string body;
    std::optional<AgyQuotaError> error;
};

std::expected<AgyQuota, AgyRefreshFailure> refresh_agy_account_and_quota(AgyAccountManager& manager,
                                                                         const std::string& account_id);
// A new access token for the account. When a valid token other than `stale` (the one the
// caller saw refused) is stored by the time this caller's turn comes, it is handed out and
// nothing is exchanged.
std::expected<std::string, AgyRefreshFailure>
refresh_agy_account_token(AgyAccountManager& manager, const std::string& account_id,
                          const std::optional<std::string>& stale = std::nullopt);
std::expected<AgyQuota, AgyQuotaError> fetch_agy_quota(const std::string& access_token);
AgyCloudCodeReply agy_load_code_assist(const std::string& access_token);
std::expected<std::vector<QuotaTier>, AgyQuotaError>
agy_retrieve_user_quota_summary(const std::string& access_token, const std::optional<std::string>& project);
AgyCloudCodeReply post_agy_cloudcode(const std::string& access_token, std::string_view method, const Json& body);

// The Cloud Code replies, read whole by the record codec: a wrong type anywhere, also under a
// key nothing uses, makes the reply unreadable.
struct AllowedTier {
    std::optional<std::string> id;
};
struct IneligibleTier {
    std::optional<std::string> tier_id;        // `tierId`
    std::optional<std::string> reason_message; // `reasonMessage`
};
// loadCodeAssist; the project and the two tiers are any value, looked into by their readers.
struct LoadCodeAssistResponse {
    std::optional<Json> project; // `cloudaicompanionProject`
    std::optional<Json> current_tier;
    std::optional<Json> paid_tier;
    std::optional<std::vector<AllowedTier>> allowed_tiers;
    std::optional<std::vector<IneligibleTier>> ineligible_tiers;
    std::optional<bool> gcp_managed;
};
// retrieveUserQuotaSummary.
struct SummaryBucket {
    std::optional<std::string> bucket_id;
    std::optional<double> remaining_fraction;
    std::optional<std::string> reset_time;
};
struct SummaryGroup {
    std::vector<SummaryBucket> buckets;
};
struct SummaryResponse {
    std::vector<SummaryGroup> groups;
};
// The body of a failed reply.
struct ErrorDetail {
    std::optional<std::string> message;
};
struct ErrorBody {
    std::optional<ErrorDetail> error;
};

// Readers of the loadCodeAssist body.
std::optional<std::string> agy_project_id(std::string_view body);
std::optional<std::string> agy_tier_display_name(std::string_view body);
std::optional<std::string> agy_ineligible_reason(std::string_view body);
std::string agy_paid_tier_label(std::string_view name, const std::optional<std::string>& id);
// The first 200 characters of "error"."message", else "".
std::string agy_quota_error_message(std::string_view body);
// The windows of a retrieveUserQuotaSummary body; none when it has no usable window.
std::optional<std::vector<QuotaTier>> parse_agy_quota_summary(std::string_view body);
std::optional<std::string> parse_agy_cli_version(std::string_view output);

// The outcome as the "agy" subscription quota.
SubscriptionQuota agy_subscription_quota(const std::expected<AgyQuota, AgyRefreshFailure>& outcome);

namespace detail {
// The CLI version used in the User-Agent, probed once (a test puts one in without probing).
struct AgyCliVersionCache {
    std::mutex mutex;
    std::optional<std::string> version;
};
AgyCliVersionCache& agy_cli_version_cache();
} // namespace detail

} // namespace quvix::clients::agy::signin

namespace quvix::core::codec {
#define QUVIX_AGY_REPLY_CODEC(T)                                                                                       \
    template <> struct Codec<clients::agy::signin::T> {                                                                \
        static ReadResult<clients::agy::signin::T> read(const Json& v);                                                \
        static Json write(const clients::agy::signin::T& r);                                                           \
    };
QUVIX_AGY_REPLY_CODEC(AllowedTier)
QUVIX_AGY_REPLY_CODEC(IneligibleTier)
QUVIX_AGY_REPLY_CODEC(LoadCodeAssistResponse)
QUVIX_AGY_REPLY_CODEC(SummaryBucket)
QUVIX_AGY_REPLY_CODEC(SummaryGroup)
QUVIX_AGY_REPLY_CODEC(SummaryResponse)
QUVIX_AGY_REPLY_CODEC(ErrorDetail)
QUVIX_AGY_REPLY_CODEC(ErrorBody)
#undef QUVIX_AGY_REPLY_CODEC
} // namespace quvix::core::codec
