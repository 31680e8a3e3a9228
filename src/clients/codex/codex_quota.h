#pragma once
// The rate-limit windows, plan and credits of a ChatGPT sign-in that Codex uses, read from
// the ChatGPT back end's usage endpoint, joined with the reset credits the account may
// still redeem. Serves the Codex CLI's own sign-in and the Codex accounts signed in here.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/text/time.h"
#include "records/usage_result.h"

namespace quvix::clients::codex {

// The display name of a ChatGPT plan type; none for a blank or "unknown" one.
std::optional<std::string> codex_plan_display_name(std::string_view plan_type);
// "five_hour", "seven_day", "30_day", else whole hours below a day and whole days above.
std::string codex_window_name(std::int64_t seconds);
// The usable balance of the reply's `credits` member: positive and finite, never unlimited.
std::optional<double> codex_credits_balance(const Json& credits);
// What becomes of an available reset credit with this expiry text: none when it has expired (at
// `now` or before); kept otherwise, with its time, or without one when the text is absent or
// no RFC 3339 date-time.
std::optional<std::optional<core::text::Instant>> available_credit_expiry(const std::optional<std::string>& time_text,
                                                                          std::chrono::system_clock::time_point now);
// The available, unexpired reset credits of a reset-credit reply, dated ones first (earliest
// first), undated ones after in reply order; none when the body is not such a reply.
std::optional<ResetCredits> parse_codex_reset_credits(std::string_view body, std::chrono::system_clock::time_point now);

// The usage read alone: a quota (successful, or failed for a refused token, another error
// status or an unparsable reply) or an error text when nothing usable came back.
std::expected<SubscriptionQuota, std::string> fetch_codex_usage(const std::string& access_token,
                                                                const std::optional<std::string>& account_id,
                                                                std::string_view tool, std::string_view relogin_text);
// The reset-credit read alone; every failure is none.
std::optional<ResetCredits> fetch_codex_reset_credits(const std::string& access_token,
                                                      const std::optional<std::string>& account_id);

// Both reads at once; the reset credits join only a successful usage answer.
std::expected<SubscriptionQuota, std::string>
query_codex_usage_with_reset_credits(const std::string& access_token, const std::optional<std::string>& account_id,
                                     std::string_view tool, std::string_view relogin_text);

// The Codex CLI's own sign-in: its `auth.json` and the ChatGPT usage. Credential problems are
// quotas that say what is wrong; a stale token is still tried.
std::expected<SubscriptionQuota, std::string> query_codex_cli_quota();

} // namespace quvix::clients::codex
