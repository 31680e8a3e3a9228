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
using clients::shared::vendor_send;
using clients::shared::VendorReply;

namespace {

constexpr std::string_view kFixedWindows[] = {"five_hour", "seven_day", "seven_day_fable", "seven_day_opus",
                                              "seven_day_sonnet"};

SubscriptionQuota claude_failed(CredentialStatus status, std::string message) {
    return new_subscription_quota_error("claude", status, std::move(message));
}

std::optional<std::string> claude_text_member(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A window member that reads as a window with a utilization; one that does not read (a
// wrong type, an array of another length) is skipped.
std::optional<QuotaTier> usage_window(std::string name, const Json& value) {
    auto window = core::codec::Codec<ApiUsageWindow>::read(value);
    if (!window || !window->utilization) return std::nullopt;
    QuotaTier t;
    t.name = std::move(name);
    t.utilization = *window->utilization;
    t.resetsAt = window->resets_at;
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

} // namespace quvix::clients::claude

namespace quvix::core::codec {
namespace {
using namespace clients::claude;

const RecordCodec<ApiUsageWindow>& usage_window_codec() {
    static const RecordCodec<ApiUsageWindow> c = [] {
        RecordCodec<ApiUsageWindow> r("ApiUsageWindow");
        r.optional("utilization", &ApiUsageWindow::utilization).optional("resets_at", &ApiUsageWindow::resets_at);
        return r;
    }();
    return c;
}

const RecordCodec<ApiScopedUsageWindow>& scoped_window_codec() {
    static const RecordCodec<ApiScopedUsageWindow> c = [] {
        RecordCodec<ApiScopedUsageWindow> r("ApiScopedUsageWindow");
        r.required("percent", &ApiScopedUsageWindow::percent).optional("resets_at", &ApiScopedUsageWindow::resets_at);
        return r;
    }();
    return c;
}

const RecordCodec<ApiExtraUsage>& extra_usage_codec() {
    static const RecordCodec<ApiExtraUsage> c = [] {
        RecordCodec<ApiExtraUsage> r("ApiExtraUsage");
        r.optional("is_enabled", &ApiExtraUsage::is_enabled)
            .optional("monthly_limit", &ApiExtraUsage::monthly_limit)
            .optional("used_credits", &ApiExtraUsage::used_credits)
            .optional("utilization", &ApiExtraUsage::utilization)
            .optional("currency", &ApiExtraUsage::currency);
        return r;
    }();
    return c;
}

} // namespace

#define QUVIX_CLAUDE_USAGE_CODEC(T, codec)                                                                             \
    ReadResult<T> Codec<T>::read(const Json& v) { return codec().read(v); }                                            \
    Json Codec<T>::write(const T& r) { return codec().write(r); }
QUVIX_CLAUDE_USAGE_CODEC(ApiUsageWindow, usage_window_codec)
QUVIX_CLAUDE_USAGE_CODEC(ApiScopedUsageWindow, scoped_window_codec)
QUVIX_CLAUDE_USAGE_CODEC(ApiExtraUsage, extra_usage_codec)
#undef QUVIX_CLAUDE_USAGE_CODEC

} // namespace quvix::core::codec

namespace quvix::clients::claude {

int claude_usage_window_rank(std::string_view name) {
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
        if (key == "extra_usage" || key == "limits" || claude_usage_window_rank(key) < 5) continue;
        if (auto tier = usage_window(key, value)) quota.tiers.push_back(std::move(*tier));
    }
    if (auto limits = reply.find("limits"); limits != reply.end() && limits->is_array()) {
        std::vector<std::string> seen;
        for (const Json& limit : *limits) {
            auto name = scoped_window_name(limit);
            if (!name || std::find(seen.begin(), seen.end(), *name) != seen.end()) continue;
            const auto scoped = core::codec::Codec<ApiScopedUsageWindow>::read(limit);
            if (!scoped || !std::isfinite(scoped->percent) || scoped->percent < 0) continue;
            seen.push_back(*name);
            QuotaTier t;
            t.name = *name;
            t.utilization = scoped->percent;
            t.resetsAt = scoped->resets_at;
            auto existing = std::find_if(quota.tiers.begin(), quota.tiers.end(),
                                         [&](const QuotaTier& q) { return q.name == *name; });
            if (existing != quota.tiers.end())
                *existing = std::move(t);
            else
                quota.tiers.push_back(std::move(t));
        }
    }
    std::stable_sort(quota.tiers.begin(), quota.tiers.end(), [](const QuotaTier& a, const QuotaTier& b) {
        return claude_usage_window_rank(a.name) < claude_usage_window_rank(b.name);
    });

    if (auto extra = reply.find("extra_usage"); extra != reply.end()) {
        // Extra usage that does not read is left out; the windows still count.
        if (auto read = core::codec::Codec<ApiExtraUsage>::read(*extra)) {
            ExtraUsage e;
            e.isEnabled = read->is_enabled.value_or(false);
            e.monthlyLimit = read->monthly_limit;
            e.usedCredits = read->used_credits;
            e.utilization = read->utilization;
            e.currency = read->currency;
            quota.extraUsage = std::move(e);
        }
    }
    return quota;
}

std::expected<SubscriptionQuota, std::string> fetch_claude_oauth_usage(const std::string& access_token) {
    network::HttpRequest request;
    request.method = "GET";
    request.url = usage_vendor_origins().anthropic_api + "/api/oauth/usage";
    request.headers = {{"Authorization", "Bearer " + access_token},
                       {"anthropic-beta", "oauth-2025-04-20"},
                       {"Accept", "application/json"}};
    // A refused token is told by its status: the body is left unread.
    auto reply = vendor_send(std::move(request), access_token, clients::shared::head_refuses_key);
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
    // The read may run the Claude CLI; a read that breaks off is this query's error.
    std::optional<CachedClaudeUsage> cached;
    try {
        cached = clients::claude::read_cached_claude_usage();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (!cached) return answer;
    return apply_cached_claude_usage(
        std::move(*answer), ClaudeUsageSnapshot{cached->utilization, cached->fetched_at_ms}, now_unix_millis());
}

} // namespace quvix::clients::claude
