#include "clients/claude/claude_quota.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "clients/claude/cached_usage.h"
#include "clients/shared/vendor_http.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "network/http_client.h"
#include "records/quota_answer.h"
#include "settings/accessors.h"

namespace quvix::clients::claude {

using clients::shared::usage_vendor_origins;
using clients::shared::vendor_get;
using clients::shared::VendorReply;

namespace {

constexpr std::string_view kFixedWindows[] = {"five_hour", "seven_day", "seven_day_fable", "seven_day_opus",
                                              "seven_day_sonnet"};

SubscriptionQuota claude_failed(CredentialStatus status, std::string message) {
    return new_subscription_quota_error("claude", status, std::move(message));
}

std::optional<double> finite_number(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<std::string> claude_text_member(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A window member: an object whose `utilization` is a number. A wrong-typed `resets_at` makes
// the member unusable.
std::optional<QuotaTier> usage_window(std::string name, const Json& window) {
    if (!window.is_object()) return std::nullopt;
    auto resets = window.find("resets_at");
    if (resets != window.end() && !resets->is_null() && !resets->is_string()) return std::nullopt;
    auto utilization = window.find("utilization");
    if (utilization == window.end() || utilization->is_null()) return std::nullopt;
    if (!utilization->is_number()) return std::nullopt;
    QuotaTier t;
    t.name = std::move(name);
    t.utilization = utilization->get<double>();
    if (resets != window.end() && resets->is_string()) t.resetsAt = resets->get<std::string>();
    return t;
}

// The window a scoped weekly limit stands for, or none.
std::optional<std::string> scoped_window_name(const Json& limit) {
    if (!limit.is_object()) return std::nullopt;
    if (claude_text_member(limit, "kind") != "weekly_scoped" || claude_text_member(limit, "group") != "weekly")
        return std::nullopt;
    const Json* scope = nullptr;
    if (auto it = limit.find("scope"); it != limit.end() && it->is_object()) scope = &*it;
    if (scope != nullptr)
        if (auto surface = scope->find("surface"); surface != scope->end() && !surface->is_null()) return std::nullopt;
    if (scope == nullptr) return std::nullopt;
    auto model = scope->find("model");
    if (model == scope->end() || !model->is_object()) return std::nullopt;
    auto display = claude_text_member(*model, "display_name");
    if (!display) return std::nullopt;
    const std::string name = core::text::ascii_lower(core::text::trim_white_space(*display));
    if (name == "opus" || name == "sonnet" || name == "fable") return "seven_day_" + name;
    return std::nullopt;
}

} // namespace

int claude_window_rank(std::string_view name) {
    for (int i = 0; i < 5; ++i)
        if (name == kFixedWindows[i]) return i;
    return 5;
}

SubscriptionQuota parse_claude_usage_reply(const Json& reply, std::int64_t queried_at) {
    SubscriptionQuota quota;
    quota.tool = "claude";
    quota.credentialStatus = CredentialStatus::Valid;
    quota.success = true;
    quota.queriedAt = queried_at;
    if (!reply.is_object()) return quota;

    for (std::string_view key : kFixedWindows)
        if (auto it = reply.find(key); it != reply.end())
            if (auto tier = usage_window(std::string(key), *it)) quota.tiers.push_back(std::move(*tier));
    for (const auto& [key, value] : reply.items()) {
        if (key == "extra_usage" || key == "limits" || claude_window_rank(key) < 5) continue;
        if (auto tier = usage_window(key, value)) quota.tiers.push_back(std::move(*tier));
    }
    if (auto limits = reply.find("limits"); limits != reply.end() && limits->is_array()) {
        std::vector<std::string> seen;
        for (const Json& limit : *limits) {
            auto name = scoped_window_name(limit);
            if (!name || std::find(seen.begin(), seen.end(), *name) != seen.end()) continue;
            const auto percent = finite_number(limit, "percent");
            if (!percent || !std::isfinite(*percent) || *percent < 0) continue;
            auto resets = limit.find("resets_at");
            if (resets != limit.end() && !resets->is_null() && !resets->is_string()) continue;
            seen.push_back(*name);
            QuotaTier t;
            t.name = *name;
            t.utilization = *percent;
            if (resets != limit.end() && resets->is_string()) t.resetsAt = resets->get<std::string>();
            auto existing = std::find_if(quota.tiers.begin(), quota.tiers.end(),
                                         [&](const QuotaTier& q) { return q.name == *name; });
            if (existing != quota.tiers.end())
                *existing = std::move(t);
            else
                quota.tiers.push_back(std::move(t));
        }
    }
    std::stable_sort(quota.tiers.begin(), quota.tiers.end(), [](const QuotaTier& a, const QuotaTier& b) {
        return claude_window_rank(a.name) < claude_window_rank(b.name);
    });

    if (auto extra = reply.find("extra_usage"); extra != reply.end() && extra->is_object()) {
        ExtraUsage e;
        bool usable = true;
        auto number = [&](std::string_view key) -> std::optional<double> {
            auto it = extra->find(key);
            if (it == extra->end() || it->is_null()) return std::nullopt;
            if (!it->is_number()) usable = false;
            return it->is_number() ? std::optional<double>(it->get<double>()) : std::nullopt;
        };
        if (auto enabled = extra->find("is_enabled"); enabled != extra->end() && !enabled->is_null()) {
            if (enabled->is_boolean())
                e.isEnabled = enabled->get<bool>();
            else
                usable = false;
        }
        e.monthlyLimit = number("monthly_limit");
        e.usedCredits = number("used_credits");
        e.utilization = number("utilization");
        if (auto currency = extra->find("currency"); currency != extra->end() && !currency->is_null()) {
            if (currency->is_string())
                e.currency = currency->get<std::string>();
            else
                usable = false;
        }
        if (usable) quota.extraUsage = std::move(e);
    }
    return quota;
}

std::expected<SubscriptionQuota, std::string> fetch_claude_oauth_usage(const std::string& access_token) {
    auto reply = vendor_get(usage_vendor_origins().anthropic_api + "/api/oauth/usage",
                            {{"Authorization", "Bearer " + access_token},
                             {"anthropic-beta", "oauth-2025-04-20"},
                             {"Accept", "application/json"}},
                            access_token);
    if (!reply) {
        // The shared reader words an unreadable body its own way; this endpoint's text names the API.
        std::string text = std::move(reply.error());
        constexpr std::string_view kRead = "Failed to read response: ";
        if (text.starts_with(kRead)) text = "Failed to read API response: " + text.substr(kRead.size());
        return std::unexpected(std::move(text));
    }
    const std::string status = network::format_status(reply->status);
    switch (reply->kind) {
    case VendorReply::Kind::AuthRejected:
        return claude_failed(CredentialStatus::Expired,
                             fmt::format("Authentication failed (HTTP {}). Please re-login with Claude CLI.", status));
    case VendorReply::Kind::HttpError:
        return claude_failed(CredentialStatus::Valid, fmt::format("API error (HTTP {}): {}", status, reply->text));
    case VendorReply::Kind::NotJson:
        return claude_failed(CredentialStatus::Valid, "Failed to parse API response: " + reply->text);
    case VendorReply::Kind::Json:
        break;
    }
    return parse_claude_usage_reply(reply->json, now_unix_millis());
}

std::expected<SubscriptionQuota, std::string>
query_claude_subscription_quota(const clients::claude::ClaudeCredentials& credentials) {
    switch (credentials.status) {
    case CredentialStatus::Valid:
        if (credentials.token) return fetch_claude_oauth_usage(*credentials.token);
        break;
    case CredentialStatus::NotFound:
        return new_subscription_quota_not_found("claude");
    case CredentialStatus::ParseError:
        return claude_failed(CredentialStatus::ParseError, credentials.message.value_or("Failed to parse credentials"));
    case CredentialStatus::Expired:
    case CredentialStatus::RefreshPending:
        break;
    }
    // A doubtful sign-in: the old token may still work; if not, the file's own verdict shows.
    const CredentialStatus status =
        credentials.status == CredentialStatus::Valid ? CredentialStatus::Expired : credentials.status;
    SubscriptionQuota expired = claude_failed(status, credentials.message.value_or("OAuth token has expired"));
    if (!credentials.token) return expired;
    auto answer = fetch_claude_oauth_usage(*credentials.token);
    if (!answer || answer->success) return answer;
    return expired;
}

SubscriptionQuota apply_cached_claude_usage(SubscriptionQuota kept, const std::optional<ClaudeUsageSnapshot>& snapshot,
                                            std::int64_t now_ms) {
    if (!snapshot) return kept;
    if (now_ms - snapshot->fetched_at_ms > 645'000) return kept;
    return parse_claude_usage_reply(snapshot->usage, snapshot->fetched_at_ms);
}

namespace {

bool claude_fallback_applies(const SubscriptionQuota& quota) {
    return !quota.success && (quota.credentialStatus == CredentialStatus::Expired ||
                              quota.credentialStatus == CredentialStatus::RefreshPending);
}

} // namespace

std::expected<SubscriptionQuota, std::string> query_claude_code_quota() {
    auto answer = query_claude_subscription_quota(clients::claude::read_claude_credentials());
    if (!answer || !claude_fallback_applies(*answer)) return answer;
    // With a folder of the user's choosing, Claude Code's default state is not this sign-in's.
    if (settings::get_claude_config_dir_override()) return answer;
    auto cached = clients::claude::read_cached_claude_usage();
    if (!cached) return answer;
    return apply_cached_claude_usage(
        std::move(*answer), ClaudeUsageSnapshot{cached->utilization, cached->fetched_at_ms}, now_unix_millis());
}

} // namespace quvix::clients::claude
